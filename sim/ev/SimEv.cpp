/*
 * Plays the vehicle's side of a charging session as a state machine over a byte pipe. send()
 * builds and writes the request of a step and arms its timeout; onBytes() cuts the replies into
 * frames, and the handler for DIN or ISO records the response and picks the following step, which
 * next() schedules on the loop. One request is outstanding at a time, except when the handshake
 * and session setup are joined. The configuration selects faults that bend this path, and the
 * first outcome passed to end() closes the session.
 */
#include "sim/ev/SimEv.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vehiclestack/XmlSecurity.hpp"

namespace sim {

namespace {

constexpr const char* kDin = "urn:din:70121:2012:MsgDef";
constexpr const char* kIso = "urn:iso:15118:2:2013:MsgDef";

// Text longer than the field's N characters is cut without notice.
template <size_t N>
void text(Exi_String<N>& s, const std::string& t) {
  const size_t n = std::min(t.size(), N);
  std::memcpy(s.characters, t.data(), n);
  s.charactersLen = static_cast<uint16_t>(n);
}
// Same rule for byte fields: the length is the number of bytes copied, at most N.
template <size_t N>
void bytes(Exi_Bytes<N>& b, const Bytes& v) {
  const size_t n = std::min(v.size(), N);
  std::memcpy(b.bytes, v.data(), n);
  b.bytesLen = static_cast<uint16_t>(n);
}
// Encodes x as Value * 10^Multiplier in an int16: 12.5 becomes 125 with multiplier -1, 400 becomes
// 400 with 0. The 3276 bound keeps x * 10 within 32767; a larger fraction is rounded to whole
// units, so 3300.4 becomes 3300. Callers must keep x itself within the int16 range.
template <typename Pv>
void physical(Pv& p, double x, int unit) {
  // Whole units or tenths: enough for the vehicle's own values.
  if (std::fabs(x) < 3276.0 && std::trunc(x) != x) {
    p.Value = static_cast<int16_t>(std::lround(x * 10));
    p.Multiplier = -1;
  } else {
    p.Value = static_cast<int16_t>(std::lround(x));
    p.Multiplier = 0;
  }
  p.Unit = static_cast<decltype(p.Unit)>(unit);
  // Some of the physical value types have an optional unit, and the unit counts as present once
  // this flag is set.
  if constexpr (requires { p.Unit_isUsed; }) p.Unit_isUsed = true;
}
// Inverse of physical(): Value 4005 with multiplier -1 gives 400.5.
template <typename Pv>
double valueOf(const Pv& p) {
  return p.Value * std::pow(10.0, p.Multiplier);
}

// The V2G_EVCC_Msg_Timeout of the request.
double timeoutOf(const char* step) {
  // The strings must match those of SimEv::name(). A step renamed there without a change here
  // would fall through to the 2 second default.
  if (std::strcmp(step, "CurrentDemand") == 0) return 0.25;
  if (std::strcmp(step, "PaymentDetails") == 0 || std::strcmp(step, "CertificateInstallation") == 0 ||
      std::strcmp(step, "CertificateUpdate") == 0)
    return 5.0;
  return 2.0;
}

// DIN 70121 and ISO 15118-2 number the values a stop is read from alike.
static_assert(static_cast<int>(Exi_DIN_EVSENotificationType_StopCharging) ==
              static_cast<int>(Exi_ISO_EVSENotificationType_StopCharging));
static_assert(static_cast<int>(Exi_DIN_DC_EVSEStatusCodeType_EVSE_Shutdown) ==
              static_cast<int>(Exi_ISO_DC_EVSEStatusCodeType_EVSE_Shutdown));
static_assert(static_cast<int>(Exi_DIN_DC_EVSEStatusCodeType_EVSE_EmergencyShutdown) ==
              static_cast<int>(Exi_ISO_DC_EVSEStatusCodeType_EVSE_EmergencyShutdown));

// Shared by both protocols, as their status structs use the same member names. An isolation status
// that was not sent is kept as -1, apart from the real codes.
template <typename Status>
void readStatus(SimEvResponse& r, const Status& s) {
  r.statusCode = static_cast<int>(s.EVSEStatusCode);
  r.notification = static_cast<int>(s.EVSENotification);
  r.isolation = s.EVSEIsolationStatus_isUsed ? static_cast<int>(s.EVSEIsolationStatus) : -1;
}

// One reader for both protocols: the caller passes the element ids of its schema, and elementId
// tells which response the body holds. Other responses match no branch and leave r as it was.
template <typename Body>
void readBody(SimEvResponse& r, const Body& b, uint16_t cableCheck, uint16_t preCharge, uint16_t welding,
              uint16_t currentDemand, uint16_t parameters, uint16_t dcParameters) {
  if (b.elementId == cableCheck) {
    r.processing = static_cast<int>(b.CableCheckRes.EVSEProcessing);
    readStatus(r, b.CableCheckRes.DC_EVSEStatus);
  } else if (b.elementId == preCharge) {
    readStatus(r, b.PreChargeRes.DC_EVSEStatus);
    r.presentVoltage = valueOf(b.PreChargeRes.EVSEPresentVoltage);
  } else if (b.elementId == welding) {
    readStatus(r, b.WeldingDetectionRes.DC_EVSEStatus);
    r.presentVoltage = valueOf(b.WeldingDetectionRes.EVSEPresentVoltage);
  } else if (b.elementId == currentDemand) {
    const auto& c = b.CurrentDemandRes;
    readStatus(r, c.DC_EVSEStatus);
    r.presentVoltage = valueOf(c.EVSEPresentVoltage);
    r.presentCurrent = valueOf(c.EVSEPresentCurrent);
    // The three limits are optional in this response. An absent one leaves its field untouched,
    // and recorded() then keeps the maximum it learned earlier.
    if (c.EVSEMaximumCurrentLimit_isUsed) r.maxCurrent = valueOf(c.EVSEMaximumCurrentLimit);
    if (c.EVSEMaximumVoltageLimit_isUsed) r.maxVoltage = valueOf(c.EVSEMaximumVoltageLimit);
    if (c.EVSEMaximumPowerLimit_isUsed) r.maxPower = valueOf(c.EVSEMaximumPowerLimit);
    r.currentLimitAchieved = c.EVSECurrentLimitAchieved ? 1 : 0;
    r.powerLimitAchieved = c.EVSEPowerLimitAchieved ? 1 : 0;
  } else if (b.elementId == parameters) {
    const auto& c = b.ChargeParameterDiscoveryRes;
    r.processing = static_cast<int>(c.EVSEProcessing);
    // The voltage, current and power limits are read from the DC variant alone; another charge
    // parameter type leaves them untouched.
    if (c.EVSEChargeParameter.elementId == dcParameters) {
      const auto& p = c.EVSEChargeParameter.DC_EVSEChargeParameter;
      readStatus(r, p.DC_EVSEStatus);
      r.maxCurrent = valueOf(p.EVSEMaximumCurrentLimit);
      r.maxVoltage = valueOf(p.EVSEMaximumVoltageLimit);
      r.maxPower = valueOf(p.EVSEMaximumPowerLimit);
    }
  }
}

}  // namespace

// Works for DIN responses as well, although it names ISO constants; the static_asserts above hold
// the two sets of numbers together. A stop can come as a notification or as a shutdown status, and
// either is enough.
bool evseAsksToStop(const SimEvResponse& r) {
  return r.notification == Exi_ISO_EVSENotificationType_StopCharging ||
         r.statusCode == Exi_ISO_DC_EVSEStatusCodeType_EVSE_Shutdown ||
         r.statusCode == Exi_ISO_DC_EVSEStatusCodeType_EVSE_EmergencyShutdown;
}

SimEv::SimEv(framework::Loop& loop, BytePipe& toCharger, SimEvConfig config)
    : loop_(loop), pipe_(toCharger), config_(std::move(config)) {}

// Both callbacks capture this, so neither may fire after destruction.
SimEv::~SimEv() {
  timeout_.cancel();
  pending_.cancel();
}

// These names also select the timeout in timeoutOf() and are stored as the step where a session
// ended.
const char* SimEv::name(Step step) {
  switch (step) {
    case Step::Handshake: return "Handshake";
    case Step::SessionSetup: return "SessionSetup";
    case Step::ServiceDiscovery: return "ServiceDiscovery";
    case Step::PaymentSelection: return "PaymentSelection";
    case Step::CertificateInstallation: return "CertificateInstallation";
    case Step::CertificateUpdate: return "CertificateUpdate";
    case Step::PaymentDetails: return "PaymentDetails";
    case Step::Authorization: return "Authorization";
    case Step::ChargeParameterDiscovery: return "ChargeParameterDiscovery";
    case Step::CableCheck: return "CableCheck";
    case Step::PreCharge: return "PreCharge";
    case Step::PowerDeliveryStart: return "PowerDeliveryStart";
    case Step::CurrentDemand: return "CurrentDemand";
    case Step::MeteringReceipt: return "MeteringReceipt";
    case Step::PowerDeliveryRenegotiate: return "PowerDeliveryRenegotiate";
    case Step::PowerDeliveryStop: return "PowerDeliveryStop";
    case Step::WeldingDetection: return "WeldingDetection";
    case Step::SessionStop: return "SessionStop";
  }
  return "";
}

// With the Garbage fault the junk goes out ahead of a normal handshake, so the charger's handling
// of a broken start can be observed.
void SimEv::start() {
  if (config_.fault == SimEvConfig::Fault::Garbage) {
    const uint8_t junk[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0xFE, 0x80, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3};
    pipe_.write(junk, sizeof(junk));
  }
  // Set before the first send, because joined frames build the SessionSetupReq, which carries this
  // id, within that same call.
  messages_.sessionId = config_.resumeSessionId;
  send(Step::Handshake);
}

// The first outcome stands: a timeout or failure arriving later finds done() true and changes
// nothing. Cancelling both timers also drops a request that was scheduled but not sent.
void SimEv::end(SimEvResult::Outcome outcome) {
  if (done()) return;
  result_.outcome = outcome;
  result_.step = name(step_);
  result_.sessionId = messages_.sessionId;
  timeout_.cancel();
  pending_.cancel();
}

// The callback hears of changes only, so repeated steps such as CableCheck do not report again.
// The SwitchOpen fault refuses closing, and opening still passes.
void SimEv::setSwitch(bool closed) {
  if (closed == switchClosed_ || (closed && config_.fault == SimEvConfig::Fault::SwitchOpen)) return;
  switchClosed_ = closed;
  if (onSwitch_) onSwitch_(closed);
}

// Lowers the cycle limit to the count reached so far. With 7 of 100 cycles done the limit becomes
// 7, and the next response makes the count 8, which is past it. A limit that is already lower
// stays.
void SimEv::stopCharging() {
  // The next CurrentDemand response (or the first) leads to PowerDelivery with Stop.
  config_.currentDemandCycles = std::min(config_.currentDemandCycles, result_.currentDemandCycles);
}

// The pause flag is read when the ISO SessionStopReq is built; the DIN request does not use it.
void SimEv::pauseCharging() {
  config_.pause = true;
  stopCharging();
}

// Takes effect in the next request that carries a vehicle status; one already sent is not
// repeated.
void SimEv::reportStatus(bool ready, uint8_t errorCode) {
  evReady_ = ready;
  evErrorCode_ = errorCode;
}

// Uses the Silence fault with the present count, so the next send() ends the session instead of
// writing. A request already out can still be answered or time out.
void SimEv::goSilent() {
  config_.fault = SimEvConfig::Fault::Silence;
  config_.silentAfter = sent_;
}

// Runs after a response is fully read and before its code is checked, so failed responses are kept
// and reported too. The charger's latest current and power maxima are remembered here for
// current().
void SimEv::recorded() {
  const SimEvResponse& latest = result_.details.back();
  if (latest.maxCurrent != SimEvResponse::NONE) evseMaxCurrent_ = latest.maxCurrent;
  if (latest.maxPower != SimEvResponse::NONE) evseMaxPower_ = latest.maxPower;
  if (onResponse_) onResponse_(result_.details.back());
  // Zero means no trimming. With a limit of 100, the 101st entry makes drop 101 - 50 = 51, which
  // leaves the newest 50.
  const size_t limit = config_.historyLimit;
  if (limit == 0 || result_.details.size() <= limit) return;
  // The older half goes at once, so trimming costs a constant per response.
  const auto drop = static_cast<std::ptrdiff_t>(result_.details.size() - limit / 2);
  result_.details.erase(result_.details.begin(), result_.details.begin() + drop);
  // responses also holds the handshake's answer, so it is measured by its own size and cut to the
  // newest half limit.
  if (result_.responses.size() > limit / 2)
    result_.responses.erase(result_.responses.begin(),
                            result_.responses.end() - static_cast<std::ptrdiff_t>(limit / 2));
}

// SplitFrames hands over one byte per write, so the receiver has to reassemble the frame.
void SimEv::write(const Bytes& frame) {
  if (config_.fault == SimEvConfig::Fault::SplitFrames) {
    for (uint8_t b : frame) pipe_.write(&b, 1);
  } else {
    pipe_.write(frame.data(), frame.size());
  }
}

// Sets step_ first, since the reply is interpreted by it and end() reports it. The order matters
// further down as well: the silence check precedes the build, and the count goes up only for a
// request that could be built.
void SimEv::send(Step step) {
  if (done()) return;
  step_ = step;
  // With silentAfter at 3, three requests go out and the fourth ends the session as Silent.
  if (config_.fault == SimEvConfig::Fault::Silence && sent_ >= config_.silentAfter) {
    end(SimEvResult::Outcome::Silent);
    return;
  }
  Bytes frame = build(step);
  // Empty when the codec refused the message or the protocol has no request for this step.
  if (frame.empty()) {
    end(SimEvResult::Outcome::Failed);
    return;
  }
  ++sent_;
  // Copied into the response's details next to its arrival time, so the charger's reaction time
  // can be computed.
  sentAt_ = loop_.monotonic();
  if (step == Step::Handshake && config_.fault == SimEvConfig::Fault::JoinFrames) {
    // The handshake and the SessionSetupReq in one write.
    const Bytes setup = build(Step::SessionSetup);
    frame.insert(frame.end(), setup.begin(), setup.end());
    // onFrame() must know that the setup request is already out, or it would send it a second
    // time. The pair counts as one in sent_.
    joinedSetup_ = true;
  }
  write(frame);
  timeout_.cancel();
  // The factor scales the protocol's limit: CurrentDemand with a factor of 4 waits 0.25 * 4 = 1
  // second.
  timeout_ = loop_.callLater(timeoutOf(name(step)) * config_.timeoutFactor, [this] { end(SimEvResult::Outcome::Timeout); });
}

// Goes through the loop instead of calling send() directly, so a handler returns before the next
// request is written. A step still pending is replaced, which leaves one request scheduled at
// most.
void SimEv::next(Step step) {
  // The vehicle closes its switch as it goes on to ask for energy, before the request.
  if (step == Step::CableCheck || step == Step::PreCharge || step == Step::PowerDeliveryStart ||
      step == Step::CurrentDemand)
    setSwitch(true);
  pending_.cancel();
  pending_ = loop_.callLater(config_.thinkTime, [this, step] { send(step); });
}

// Collects bytes until a whole frame is there, whatever pieces they arrive in. A header announcing
// 20 bytes waits for 28; if 40 have come, the first 28 are handled and 12 stay for the next round.
// The loop stops once the session is over.
void SimEv::onBytes(const uint8_t* data, size_t length) {
  rx_.insert(rx_.end(), data, data + length);
  while (rx_.size() >= 8 && !done()) {
    const uint32_t payload = (uint32_t{rx_[4]} << 24) | (uint32_t{rx_[5]} << 16) | (uint32_t{rx_[6]} << 8) | rx_[7];
    // Checked before waiting for the payload, so a wrong header or an oversized length fails at
    // once instead of waiting for bytes that may not come.
    if (rx_[0] != 0x01 || rx_[1] != 0xFE || payload > 5112) {
      end(SimEvResult::Outcome::Failed);
      return;
    }
    if (rx_.size() < 8 + payload) return;
    // The frame is copied out and removed from rx_ before it is handled, so rx_ starts at the next
    // header by then.
    const Bytes frame(rx_.begin(), rx_.begin() + 8 + payload);
    rx_.erase(rx_.begin(), rx_.begin() + 8 + payload);
    onFrame(frame);
  }
}

// The step last sent decides how the frame is decoded: the handshake has its own schema, and after
// it the configured protocol applies.
void SimEv::onFrame(const Bytes& frame) {
  if (done()) return;
  timeout_.cancel();
  if (step_ == Step::Handshake) {
    const auto* res = messages_.handshakeResponse(frame);
    if (!res) return end(SimEvResult::Outcome::Failed);
    result_.responses.emplace_back(Exi_SAP_supportedAppProtocolRes_ElementId, res->ResponseCode);
    // NoNegotiation alone ends the session here; the other handshake codes go on.
    if (res->ResponseCode == Exi_SAP_responseCodeType_Failed_NoNegotiation) return end(SimEvResult::Outcome::Failed);
    if (joinedSetup_) {
      // Nothing is left to send, so the state moves on by hand and the SessionSetup answer gets
      // its own 2 second limit, the same as timeoutOf() gives that step.
      step_ = Step::SessionSetup;  // already sent with the handshake
      timeout_ = loop_.callLater(2.0 * config_.timeoutFactor, [this] { end(SimEvResult::Outcome::Timeout); });
      return;
    }
    return next(Step::SessionSetup);
  }
  // Keeps the raw EXI bytes without the 8-byte header. They are stored before decoding, so a
  // certificate response that cannot be decoded is still available.
  if (step_ == Step::CertificateInstallation || step_ == Step::CertificateUpdate)
    result_.certificateResponses.emplace_back(frame.begin() + 8, frame.end());
  if (config_.protocol == SimEvConfig::Protocol::Din) {
    const auto* m = messages_.dinResponse(frame);
    if (!m || !m->Body.BodyElement_isUsed) return end(SimEvResult::Outcome::Failed);
    handleDin(*m);
  } else {
    const auto* m = messages_.isoResponse(frame);
    if (!m || !m->Body.BodyElement_isUsed) return end(SimEvResult::Outcome::Failed);
    handleIso(*m);
  }
}

// The IgnoreStop fault makes the vehicle carry on as if the charger had not asked.
bool SimEv::obeysStop(const SimEvResponse& response) const {
  return config_.fault != SimEvConfig::Fault::IgnoreStop && evseAsksToStop(response);
}

// Without a configured maximum the limit is 50 V above the target: 400 V gives 450 V.
double SimEv::maxVoltage() const { return config_.maxVoltage > 0 ? config_.maxVoltage : config_.targetVoltage + 50; }

// The ramp rises with each answered cycle, starting at one step rather than zero. With maxCurrent
// 100, rampPerCycle 10 and 3 cycles done it gives 40 A; a charger maximum of 10000 W at a 400 V
// target then lowers that to 25 A.
double SimEv::current() const {
  double current = std::min(config_.maxCurrent, config_.rampPerCycle * (result_.currentDemandCycles + 1));
  if (config_.fault == SimEvConfig::Fault::IgnoreMaxima) return current;
  // A vehicle asks for no more than the charger offers (charging limits only).
  if (evseMaxCurrent_ >= 0) current = std::min(current, evseMaxCurrent_);
  if (evseMaxPower_ >= 0 && config_.targetVoltage > 0) current = std::min(current, evseMaxPower_ / config_.targetVoltage);
  return current;
}

// Without configured offers the vehicle offers its own protocol as version 2.0, schema id 1,
// priority 1. Configured offers change the handshake alone: later messages follow
// config_.protocol, not the schema the charger picked.
Bytes SimEv::build(Step step) {
  if (step == Step::Handshake) {
    std::vector<AppOffer> offers = config_.offers;
    if (offers.empty())
      offers.push_back(config_.protocol == SimEvConfig::Protocol::Din ? AppOffer{kDin, 2, 0, 1, 1}
                                                                        : AppOffer{kIso, 2, 0, 1, 1});
    return messages_.handshake(offers);
  }
  return config_.protocol == SimEvConfig::Protocol::Din ? buildDin(step) : buildIso(step);
}

// ---- DIN 70121 ----

Bytes SimEv::buildDin(Step step) {
  // Reads the ready flag and error code at build time, so reportStatus() reaches the next request.
  // The state of charge is a fixed figure per step, from 30 before charging to 80 at welding
  // detection, and does not follow the energy delivered.
  auto status = [this](Exi_DIN_DC_EVStatusType& s, uint8_t soc) {
    s.EVReady = evReady_;
    s.EVErrorCode = static_cast<Exi_DIN_DC_EVErrorCodeType>(evErrorCode_);
    s.EVRESSSOC = soc;
  };
  switch (step) {
    case Step::SessionSetup:
      return messages_.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) {
        b.SessionSetupReq.EVCCID.bytesLen = 6;
        const uint8_t mac[6] = {0x00, 0x7D, 0xFA, 0x01, 0x02, 0x03};
        std::memcpy(b.SessionSetupReq.EVCCID.bytes, mac, 6);
      });
    case Step::ServiceDiscovery: return messages_.din(Exi_DIN_ServiceDiscoveryReq_ElementId);
    case Step::PaymentSelection:
      return messages_.din(Exi_DIN_ServicePaymentSelectionReq_ElementId, [](auto& b) {
        b.ServicePaymentSelectionReq.SelectedPaymentOption = Exi_DIN_paymentOptionType_ExternalPayment;
        b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.arrayLen = 1;
        b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.array[0].ServiceID = 1;
      });
    // DIN names this request ContractAuthentication; it is sent for external payment too, and no
    // fill means a zeroed body.
    case Step::Authorization: return messages_.din(Exi_DIN_ContractAuthenticationReq_ElementId);
    case Step::ChargeParameterDiscovery:
      return messages_.din(Exi_DIN_ChargeParameterDiscoveryReq_ElementId, [&](auto& b) {
        auto& r = b.ChargeParameterDiscoveryReq;
        r.EVRequestedEnergyTransferType = Exi_DIN_EVRequestedEnergyTransferType_DC_extended;
        r.EVChargeParameter.elementId = Exi_DIN_DC_EVChargeParameter_ElementId;
        auto& p = r.EVChargeParameter.DC_EVChargeParameter;
        status(p.DC_EVStatus, 30);
        physical(p.EVMaximumCurrentLimit, config_.maxCurrent, Exi_DIN_unitSymbolType_A);
        physical(p.EVMaximumVoltageLimit, maxVoltage(), Exi_DIN_unitSymbolType_V);
      });
    case Step::CableCheck:
      return messages_.din(Exi_DIN_CableCheckReq_ElementId, [&](auto& b) { status(b.CableCheckReq.DC_EVStatus, 30); });
    case Step::PreCharge:
      return messages_.din(Exi_DIN_PreChargeReq_ElementId, [&](auto& b) {
        status(b.PreChargeReq.DC_EVStatus, 30);
        physical(b.PreChargeReq.EVTargetVoltage, config_.targetVoltage, Exi_DIN_unitSymbolType_V);
        physical(b.PreChargeReq.EVTargetCurrent, 2, Exi_DIN_unitSymbolType_A);
      });
    // Start and stop are the same request with opposite flags: ReadyToChargeState is true for the
    // start, ChargingComplete for the stop.
    case Step::PowerDeliveryStart:
    case Step::PowerDeliveryStop:
      return messages_.din(Exi_DIN_PowerDeliveryReq_ElementId, [&](auto& b) {
        auto& r = b.PowerDeliveryReq;
        r.ReadyToChargeState = step == Step::PowerDeliveryStart;
        r.EVPowerDeliveryParameter_isUsed = true;
        r.EVPowerDeliveryParameter.elementId = Exi_DIN_DC_EVPowerDeliveryParameter_ElementId;
        status(r.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.DC_EVStatus, 60);
        r.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.ChargingComplete = step == Step::PowerDeliveryStop;
      });
    case Step::CurrentDemand:
      return messages_.din(Exi_DIN_CurrentDemandReq_ElementId, [&](auto& b) {
        auto& r = b.CurrentDemandReq;
        status(r.DC_EVStatus, 40);
        physical(r.EVTargetCurrent, current(), Exi_DIN_unitSymbolType_A);
        physical(r.EVTargetVoltage, config_.targetVoltage, Exi_DIN_unitSymbolType_V);
      });
    case Step::WeldingDetection:
      return messages_.din(Exi_DIN_WeldingDetectionReq_ElementId, [&](auto& b) { status(b.WeldingDetectionReq.DC_EVStatus, 80); });
    case Step::SessionStop: return messages_.din(Exi_DIN_SessionStopReq_ElementId);
    // Steps without a DIN request, such as the certificate ones or the metering receipt, return an
    // empty frame, which send() turns into Failed.
    default: return {};
  }
}

// Records the response, then chooses the next step from the one just answered. Details must be
// complete before recorded() runs, as that passes them to the response callback.
void SimEv::handleDin(const Exi_DIN_V2G_Message& m) {
  const auto& b = m.Body.BodyElement;
  // Every DIN response starts with its ResponseCode.
  const int code = *reinterpret_cast<const uint8_t*>(&b.CableCheckRes.ResponseCode);
  result_.responses.emplace_back(b.elementId, code);
  SimEvResponse& detail = result_.details.emplace_back(SimEvResponse{.id = b.elementId, .code = code, .sentAt = sentAt_,
                                                                     .at = loop_.monotonic()});
  // The argument order must match readBody's parameters; they are all uint16_t, so swapped ids
  // would compile.
  readBody(detail, b, Exi_DIN_CableCheckRes_ElementId, Exi_DIN_PreChargeRes_ElementId, Exi_DIN_WeldingDetectionRes_ElementId,
           Exi_DIN_CurrentDemandRes_ElementId, Exi_DIN_ChargeParameterDiscoveryRes_ElementId,
           Exi_DIN_DC_EVSEChargeParameter_ElementId);
  // DIN marks the schedule list by its element id. Another kind of schedule counts as 0 tuples.
  if (b.elementId == Exi_DIN_ChargeParameterDiscoveryRes_ElementId)
    detail.tuples = b.ChargeParameterDiscoveryRes.SASchedules.elementId == Exi_DIN_SAScheduleList_ElementId
                        ? static_cast<int>(b.ChargeParameterDiscoveryRes.SASchedules.SAScheduleList.SAScheduleTuple.arrayLen)
                        : 0;
  if (b.elementId == Exi_DIN_ContractAuthenticationRes_ElementId)
    detail.processing = static_cast<int>(b.ContractAuthenticationRes.EVSEProcessing);
  recorded();
  // Relies on the enum's order: the OK codes come before FAILED and the failures from there on.
  if (code >= Exi_DIN_responseCodeType_FAILED) return end(SimEvResult::Outcome::Failed);
  switch (step_) {
    case Step::SessionSetup:
      // These two faults skip ahead from session setup, so the charger gets a request that does
      // not belong in this state.
      if (config_.fault == SimEvConfig::Fault::OutOfSequence) return next(Step::CableCheck);
      if (config_.fault == SimEvConfig::Fault::EarlyCurrentDemand) return next(Step::CurrentDemand);
      if (config_.fault == SimEvConfig::Fault::WrongSessionId) {
        // Later responses would restore the right id, so following is switched off first. Flipping
        // the lowest bit then guarantees a different id, for example 0x11 in place of 0x10.
        messages_.followSessionId = false;
        messages_.sessionId ^= 1;
      }
      return next(Step::ServiceDiscovery);
    case Step::ServiceDiscovery: return next(Step::PaymentSelection);
    case Step::PaymentSelection: return next(Step::Authorization);
    // Authorization, parameter discovery and cable check repeat their own request until the
    // charger reports Finished, with thinkTime between an answer and the next request. There is no
    // limit on the rounds here.
    case Step::Authorization:
      return next(b.ContractAuthenticationRes.EVSEProcessing == Exi_DIN_EVSEProcessingType_Finished
                      ? Step::ChargeParameterDiscovery
                      : Step::Authorization);
    case Step::ChargeParameterDiscovery:
      return next(b.ChargeParameterDiscoveryRes.EVSEProcessing == Exi_DIN_EVSEProcessingType_Finished
                      ? Step::CableCheck
                      : Step::ChargeParameterDiscovery);
    case Step::CableCheck:
      return next(b.CableCheckRes.EVSEProcessing == Exi_DIN_EVSEProcessingType_Finished ? Step::PreCharge
                                                                                      : Step::CableCheck);
    case Step::PreCharge:
      // A stop request comes before the voltage check, so a charger that shuts down during
      // pre-charge is not polled further.
      if (obeysStop(detail)) return next(Step::PowerDeliveryStop);
      presentVoltage_ = valueOf(b.PreChargeRes.EVSEPresentVoltage);
      // The difference must be below 20 V: with a 400 V target, 381 V starts power delivery and
      // 380 V asks again.
      return next(std::fabs(presentVoltage_ - config_.targetVoltage) < 20 ? Step::PowerDeliveryStart : Step::PreCharge);
    case Step::PowerDeliveryStart: return next(Step::CurrentDemand);
    case Step::CurrentDemand:
      // Counted before the comparison, so a limit of 5 stops on the fifth response. As the check
      // follows a response, at least one cycle runs even with a limit of 0.
      ++result_.currentDemandCycles;
      if (obeysStop(detail)) return next(Step::PowerDeliveryStop);
      return next(result_.currentDemandCycles >= config_.currentDemandCycles ? Step::PowerDeliveryStop
                                                                              : Step::CurrentDemand);
    case Step::PowerDeliveryStop:
      // The switch opens after the charger has answered the stop, not when the stop is sent, and
      // before welding detection, which measures with it open.
      setSwitch(false);
      return next(Step::WeldingDetection);
    // Two rounds are run whatever voltage the charger reports.
    case Step::WeldingDetection: return next(++weldingRounds_ >= 2 ? Step::SessionStop : Step::WeldingDetection);
    case Step::SessionStop: return end(SimEvResult::Outcome::Finished);
    default: return end(SimEvResult::Outcome::Failed);
  }
}

// ---- ISO 15118-2:2013 ----

namespace {

// Signs the AuthorizationReq or MeteringReceiptReq already in the body and puts the signature in
// the header. The reference points to "ID1", so the caller must have set that Id, and the body
// must not change afterwards. If a step of the signing fails, Signature_isUsed stays false and the
// request goes out unsigned.
void signBody(Exi_ISO_V2G_Message& m, const Bytes& key) {
  // Static, so calls share it and must not overlap; the finished signature is copied into the
  // message before the function returns.
  alignas(8) static uint8_t buffer[XMLSEC_SIGGEN_BUFFER_SIZE];
  XmlSecurity_SigGenWorkspaceType gen{};
  if (XmlSecurity_InitSigGenWorkspace(&gen, buffer, sizeof(buffer), 4, 1) != 0) return;
  auto& body = m.Body.BodyElement;
  const void* element = body.elementId == Exi_ISO_AuthorizationReq_ElementId ? static_cast<const void*>(&body.AuthorizationReq)
                                                                              : static_cast<const void*>(&body.MeteringReceiptReq);
  if (XmlSecurity_AddExiReference(&gen, element, body.elementId, "ID1", 3, 2, 3) != 0) return;
  if (XmlSecurity_GenerateSignature(&gen, key.data(), static_cast<uint16_t>(key.size())) != 0) return;
  // Copied by value, because gen ends with this function and the buffer is reused by the next
  // signature.
  m.Header.Signature = *gen.signature;
  m.Header.Signature_isUsed = true;
}

}  // namespace

Bytes SimEv::buildIso(Step step) {
  // Takes the first 4 subordinate certificates and drops the rest. With none configured, the
  // optional element is left out instead of being sent empty.
  auto contractChain = [&](Exi_ISO_CertificateChainType& chain) {
    bytes(chain.Certificate, config_.contractCertificate);
    auto& sub = chain.SubCertificates.Certificate;
    for (const Bytes& c : config_.subCertificates)
      if (sub.arrayLen < 4) bytes(sub.array[sub.arrayLen++], c);
    chain.SubCertificates_isUsed = sub.arrayLen > 0;
  };
  // One root the vehicle knows (the V2G root of the test PKI by name).
  auto rootIds = [](Exi_ISO_ListOfRootCertificateIDsType& list) {
    list.RootCertificateID.arrayLen = 1;
    auto& id = list.RootCertificateID.array[0];
    text(id.X509IssuerName, "CN=V2G Root CA");
    id.X509SerialNumber.negative = 0;
    id.X509SerialNumber.bytesLen = 1;
    id.X509SerialNumber.bytes[0] = 1;
  };
  auto status = [this](Exi_ISO_DC_EVStatusType& s, uint8_t soc) {
    s.EVReady = evReady_;
    s.EVErrorCode = static_cast<Exi_ISO_DC_EVErrorCodeType>(evErrorCode_);
    s.EVRESSSOC = soc;
  };
  // Start, renegotiate and stop differ in the progress value, and ChargingComplete is true for the
  // stop alone.
  auto powerDelivery = [&](Exi_ISO_chargeProgressType progress) {
    return messages_.iso(Exi_ISO_PowerDeliveryReq_ElementId, [&](auto& m) {
      auto& r = m.Body.BodyElement.PowerDeliveryReq;
      r.ChargeProgress = progress;
      r.SAScheduleTupleID = 1;
      r.EVPowerDeliveryParameter_isUsed = true;
      r.EVPowerDeliveryParameter.elementId = Exi_ISO_DC_EVPowerDeliveryParameter_ElementId;
      status(r.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.DC_EVStatus, 60);
      r.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.ChargingComplete = progress == Exi_ISO_chargeProgressType_Stop;
    });
  };
  switch (step) {
    case Step::SessionSetup:
      return messages_.iso(Exi_ISO_SessionSetupReq_ElementId, [](auto& m) {
        const uint8_t mac[6] = {0x00, 0x7D, 0xFA, 0x01, 0x02, 0x03};
        std::memcpy(m.Body.BodyElement.SessionSetupReq.EVCCID.bytes, mac, 6);
        m.Body.BodyElement.SessionSetupReq.EVCCID.bytesLen = 6;
      });
    case Step::ServiceDiscovery: return messages_.iso(Exi_ISO_ServiceDiscoveryReq_ElementId);
    case Step::PaymentSelection:
      return messages_.iso(Exi_ISO_PaymentServiceSelectionReq_ElementId, [&](auto& m) {
        auto& r = m.Body.BodyElement.PaymentServiceSelectionReq;
        // The same setting later decides whether payment details are sent and whether the
        // authorization is signed.
        r.SelectedPaymentOption = config_.contract ? Exi_ISO_paymentOptionType_Contract : Exi_ISO_paymentOptionType_ExternalPayment;
        r.SelectedServiceList.SelectedService.arrayLen = 1;
        r.SelectedServiceList.SelectedService.array[0].ServiceID = 1;
      });
    case Step::CertificateInstallation:
      return messages_.iso(Exi_ISO_CertificateInstallationReq_ElementId, [&](auto& m) {
        auto& r = m.Body.BodyElement.CertificateInstallationReq;
        text(r.Id, "ID1");
        bytes(r.OEMProvisioningCert, config_.oemProvisioningCertificate);
        rootIds(r.ListOfRootCertificateIDs);
      });
    case Step::CertificateUpdate:
      return messages_.iso(Exi_ISO_CertificateUpdateReq_ElementId, [&](auto& m) {
        auto& r = m.Body.BodyElement.CertificateUpdateReq;
        text(r.Id, "ID1");
        contractChain(r.ContractSignatureCertChain);
        text(r.eMAID, config_.emaid);
        rootIds(r.ListOfRootCertificateIDs);
      });
    case Step::PaymentDetails:
      return messages_.iso(Exi_ISO_PaymentDetailsReq_ElementId, [&](auto& m) {
        auto& r = m.Body.BodyElement.PaymentDetailsReq;
        text(r.eMAID, config_.emaid);
        contractChain(r.ContractSignatureCertChain);
      });
    case Step::Authorization:
      return messages_.iso(Exi_ISO_AuthorizationReq_ElementId, [&](auto& m) {
        // With external payment the request stays empty: no Id, no challenge and no signature.
        if (!config_.contract) return;
        auto& r = m.Body.BodyElement.AuthorizationReq;
        text(r.Id, "ID1");
        r.Id_isUsed = true;
        // Returns the challenge the charger gave in its PaymentDetailsRes, which handleIso()
        // stored.
        bytes(r.GenChallenge, genChallenge_);
        r.GenChallenge_isUsed = true;
        // Must come last, since the signature covers the Id and the challenge set above.
        signBody(m, config_.contractKey);
      });
    case Step::ChargeParameterDiscovery:
      return messages_.iso(Exi_ISO_ChargeParameterDiscoveryReq_ElementId, [&](auto& m) {
        auto& r = m.Body.BodyElement.ChargeParameterDiscoveryReq;
        r.RequestedEnergyTransferMode = Exi_ISO_EnergyTransferModeType_DC_extended;
        r.EVChargeParameter.elementId = Exi_ISO_DC_EVChargeParameter_ElementId;
        auto& p = r.EVChargeParameter.DC_EVChargeParameter;
        status(p.DC_EVStatus, 30);
        // negativeLimits sends the current with its sign flipped, so a maximum of 100 A goes out
        // as -100. The voltage limit stays positive.
        physical(p.EVMaximumCurrentLimit, config_.negativeLimits ? -config_.maxCurrent : config_.maxCurrent,
                 Exi_ISO_unitSymbolType_A);
        physical(p.EVMaximumVoltageLimit, maxVoltage(), Exi_ISO_unitSymbolType_V);
      });
    case Step::CableCheck:
      return messages_.iso(Exi_ISO_CableCheckReq_ElementId, [&](auto& m) { status(m.Body.BodyElement.CableCheckReq.DC_EVStatus, 30); });
    case Step::PreCharge:
      return messages_.iso(Exi_ISO_PreChargeReq_ElementId, [&](auto& m) {
        auto& r = m.Body.BodyElement.PreChargeReq;
        status(r.DC_EVStatus, 30);
        physical(r.EVTargetVoltage, config_.targetVoltage, Exi_ISO_unitSymbolType_V);
        physical(r.EVTargetCurrent, 2, Exi_ISO_unitSymbolType_A);
      });
    case Step::PowerDeliveryStart: return powerDelivery(Exi_ISO_chargeProgressType_Start);
    case Step::PowerDeliveryRenegotiate: return powerDelivery(Exi_ISO_chargeProgressType_Renegotiate);
    case Step::PowerDeliveryStop: return powerDelivery(Exi_ISO_chargeProgressType_Stop);
    case Step::CurrentDemand:
      return messages_.iso(Exi_ISO_CurrentDemandReq_ElementId, [&](auto& m) {
        auto& r = m.Body.BodyElement.CurrentDemandReq;
        status(r.DC_EVStatus, 40);
        physical(r.EVTargetCurrent, config_.negativeLimits ? -current() : current(), Exi_ISO_unitSymbolType_A);
        physical(r.EVTargetVoltage, config_.targetVoltage, Exi_ISO_unitSymbolType_V);
        // The optional maximum is added in this mode only; otherwise the limit from parameter
        // discovery is the one the charger has.
        if (config_.negativeLimits) {
          physical(r.EVMaximumCurrentLimit, -config_.maxCurrent, Exi_ISO_unitSymbolType_A);
          r.EVMaximumCurrentLimit_isUsed = true;
        }
      });
    case Step::MeteringReceipt:
      return messages_.iso(Exi_ISO_MeteringReceiptReq_ElementId, [&](auto& m) {
        auto& r = m.Body.BodyElement.MeteringReceiptReq;
        text(r.Id, "ID1");
        r.Id_isUsed = true;
        // iso() writes the header's id before it calls this function, so body and header carry the
        // same session.
        r.SessionID = m.Header.SessionID;
        r.SAScheduleTupleID = 1;
        r.SAScheduleTupleID_isUsed = true;
        // Sends back the meter reading from the latest CurrentDemandRes that had one; the
        // signature below then covers it.
        r.MeterInfo = meterInfo_;
        signBody(m, config_.contractKey);
      });
    case Step::WeldingDetection:
      return messages_.iso(Exi_ISO_WeldingDetectionReq_ElementId, [&](auto& m) { status(m.Body.BodyElement.WeldingDetectionReq.DC_EVStatus, 80); });
    case Step::SessionStop:
      return messages_.iso(Exi_ISO_SessionStopReq_ElementId, [&](auto& m) {
        m.Body.BodyElement.SessionStopReq.ChargingSession =
            config_.pause ? Exi_ISO_chargingSessionType_Pause : Exi_ISO_chargingSessionType_Terminate;
      });
    // Only the handshake has no request here, and build() handles that before it comes to this
    // switch.
    default: return {};
  }
}

// The ISO counterpart of handleDin, with further branches for contract payment, metering receipts
// and renegotiation. The message lies in the decoder's shared memory, so what later requests need,
// the challenge and the meter reading, is copied into members.
void SimEv::handleIso(const Exi_ISO_V2G_Message& m) {
  const auto& b = m.Body.BodyElement;
  // Read through CableCheckRes whichever response it is, which relies on ResponseCode being the
  // first member of the response structs.
  const int code = *reinterpret_cast<const uint8_t*>(&b.CableCheckRes.ResponseCode);
  result_.responses.emplace_back(b.elementId, code);
  SimEvResponse& detail = result_.details.emplace_back(SimEvResponse{.id = b.elementId, .code = code, .sentAt = sentAt_,
                                                                     .at = loop_.monotonic()});
  readBody(detail, b, Exi_ISO_CableCheckRes_ElementId, Exi_ISO_PreChargeRes_ElementId, Exi_ISO_WeldingDetectionRes_ElementId,
           Exi_ISO_CurrentDemandRes_ElementId, Exi_ISO_ChargeParameterDiscoveryRes_ElementId,
           Exi_ISO_DC_EVSEChargeParameter_ElementId);
  // ISO marks the schedules with a presence flag instead of an element id; absent schedules count
  // as 0 tuples.
  if (b.elementId == Exi_ISO_ChargeParameterDiscoveryRes_ElementId)
    detail.tuples = b.ChargeParameterDiscoveryRes.SASchedules_isUsed
                        ? static_cast<int>(b.ChargeParameterDiscoveryRes.SASchedules.SAScheduleList.SAScheduleTuple.arrayLen)
                        : 0;
  if (b.elementId == Exi_ISO_AuthorizationRes_ElementId) detail.processing = static_cast<int>(b.AuthorizationRes.EVSEProcessing);
  recorded();
  if (code >= Exi_ISO_responseCodeType_FAILED) return end(SimEvResult::Outcome::Failed);
  switch (step_) {
    case Step::SessionSetup:
      if (config_.fault == SimEvConfig::Fault::OutOfSequence) return next(Step::CableCheck);
      if (config_.fault == SimEvConfig::Fault::EarlyCurrentDemand) return next(Step::CurrentDemand);
      if (config_.fault == SimEvConfig::Fault::WrongSessionId) {
        messages_.followSessionId = false;
        messages_.sessionId ^= 1;
      }
      return next(Step::ServiceDiscovery);
    case Step::ServiceDiscovery: {
      const auto& sd = b.ServiceDiscoveryRes;
      // Cleared first, so the lists describe the latest response and do not grow.
      result_.paymentOptions.clear();
      for (uint16_t i = 0; i < sd.PaymentOptionList.PaymentOption.arrayLen; ++i)
        result_.paymentOptions.push_back(static_cast<int>(sd.PaymentOptionList.PaymentOption.array[i]));
      result_.serviceIds.clear();
      if (sd.ServiceList_isUsed)
        for (uint16_t i = 0; i < sd.ServiceList.Service.arrayLen; ++i)
          result_.serviceIds.push_back(sd.ServiceList.Service.array[i].ServiceID);
      return next(Step::PaymentSelection);
    }
    // A certificate request is made with contract payment alone and leads on to PaymentDetails,
    // the step a contract session without one goes to directly.
    case Step::PaymentSelection:
      if (config_.contract && config_.certificateRequest == SimEvConfig::CertificateRequest::Installation)
        return next(Step::CertificateInstallation);
      if (config_.contract && config_.certificateRequest == SimEvConfig::CertificateRequest::Update)
        return next(Step::CertificateUpdate);
      return next(config_.contract ? Step::PaymentDetails : Step::Authorization);
    case Step::CertificateInstallation:
    case Step::CertificateUpdate: return next(Step::PaymentDetails);
    case Step::PaymentDetails:
      genChallenge_.assign(b.PaymentDetailsRes.GenChallenge.bytes,
                           b.PaymentDetailsRes.GenChallenge.bytes + b.PaymentDetailsRes.GenChallenge.bytesLen);
      return next(Step::Authorization);
    case Step::Authorization:
      // The stopAfterAuthorization check below is reached after Finished, so a pending
      // authorization is polled to its end first.
      if (b.AuthorizationRes.EVSEProcessing != Exi_ISO_EVSEProcessingType_Finished) return next(Step::Authorization);
      if (config_.stopAfterAuthorization) return end(SimEvResult::Outcome::Finished);
      return next(Step::ChargeParameterDiscovery);
    // Also the way back after a renegotiation, which therefore passes through cable check,
    // pre-charge and the power delivery start again before current flows.
    case Step::ChargeParameterDiscovery:
      return next(b.ChargeParameterDiscoveryRes.EVSEProcessing == Exi_ISO_EVSEProcessingType_Finished
                      ? Step::CableCheck
                      : Step::ChargeParameterDiscovery);
    case Step::CableCheck:
      return next(b.CableCheckRes.EVSEProcessing == Exi_ISO_EVSEProcessingType_Finished ? Step::PreCharge
                                                                                      : Step::CableCheck);
    case Step::PreCharge:
      if (obeysStop(detail)) return next(Step::PowerDeliveryStop);
      presentVoltage_ = valueOf(b.PreChargeRes.EVSEPresentVoltage);
      return next(std::fabs(presentVoltage_ - config_.targetVoltage) < 20 ? Step::PowerDeliveryStart : Step::PreCharge);
    case Step::PowerDeliveryStart: return next(Step::CurrentDemand);
    case Step::PowerDeliveryRenegotiate:
      ++result_.renegotiations;
      return next(Step::ChargeParameterDiscovery);
    // The order of the checks sets the priority: the charger's stop, then a receipt it requires,
    // then the planned renegotiation, then the cycle limit.
    case Step::CurrentDemand: {
      ++result_.currentDemandCycles;
      const auto& cd = b.CurrentDemandRes;
      // Stored before the branches, because the receipt built next must carry this very reading.
      if (cd.MeterInfo_isUsed) meterInfo_ = cd.MeterInfo;
      if (obeysStop(detail)) return next(Step::PowerDeliveryStop);
      if (cd.ReceiptRequired_isUsed && cd.ReceiptRequired && config_.contract) return next(Step::MeteringReceipt);
      // Equality makes this happen once, as the count never goes back; 0 never matches, since the
      // count is at least 1 here. When both limits are 5, renegotiation wins at cycle 5 and the
      // stop follows at cycle 6.
      if (result_.currentDemandCycles == config_.renegotiateAfter) return next(Step::PowerDeliveryRenegotiate);
      return next(result_.currentDemandCycles >= config_.currentDemandCycles ? Step::PowerDeliveryStop
                                                                              : Step::CurrentDemand);
    }
    // A receipt does not count as a cycle, so the limit is checked here against the count of the
    // CurrentDemand before it.
    case Step::MeteringReceipt:
      ++result_.receipts;
      return next(result_.currentDemandCycles >= config_.currentDemandCycles ? Step::PowerDeliveryStop
                                                                              : Step::CurrentDemand);
    case Step::PowerDeliveryStop:
      // As in DIN, the switch stays closed until the stop has been answered.
      setSwitch(false);
      return next(Step::WeldingDetection);
    case Step::WeldingDetection: return next(++weldingRounds_ >= 2 ? Step::SessionStop : Step::WeldingDetection);
    case Step::SessionStop: return end(SimEvResult::Outcome::Finished);
    default: return end(SimEvResult::Outcome::Failed);
  }
}

}  // namespace sim
