#pragma once
// A charger host on a real entity: it answers the indications as a charger would (limits,
// EVSEProcessing, present values that follow the target in first order) and keeps every frame
// the stack sends.

#include <cmath>
#include <cstring>
#include <memory>

#include "sim/ev/EvMessages.hpp"
#include "tests/vehiclestack/support/RecordingEnvironment.hpp"
#include "vehiclestack/VQRXProtocolEVSE.hpp"
#include "vehiclestack/VV2GTPEntity.hpp"

namespace vstest {

class ChargerHost : public RecordingEnvironment {
 public:
  std::vector<sim::Bytes> stream;    // frames sent on the stream
  std::vector<sim::Bytes> datagrams; // SDP responses
  VV2GTPEntity* entity = nullptr;
  double presentVoltage = 0;
  double targetVoltage = 0;
  double targetCurrent = 0;
  int cableCheckRounds = 1;  // CableCheckRes Ongoing this many times first
  int cpdRounds = 1;         // ChargeParameterDiscoveryRes Ongoing this many times first
  std::function<void(const char*)> during;  // runs inside every indication, after the host's answer
  bool offerContract = false;   // ISO: Contract payment offered besides ExternalPayment
  bool chainValid = true;       // the answer of ValidateCertificateChain
  int verdictAfter = 0;         // AuthorizationReq indications before the verdict is reported
  bool verdict = true;          // the reported certificate verdict
  uint64_t meterReading = 0;    // set in CurrentDemand when not 0
  bool receiptRequired = false;
  size_t receiptEvery = 1;      // CurrentDemand cycles between two receipts asked for
  std::vector<uint8_t> challenge;  // GenChallenge read in the AuthorizationReq indication
  std::vector<std::string> certificateChain;  // what ValidateCertificateChain got, as byte strings

  bool ValidateCertificateChain(uint64_t, const QrxCertType* certs, uint8_t count) override {
    certificateChain.clear();
    for (uint8_t i = 0; i < count; ++i)
      certificateChain.emplace_back(reinterpret_cast<const char*>(certs[i].data), certs[i].length);
    return chainValid;
  }
  void IndPaymentDetails(uint64_t id, const char* emaid) override {
    RecordingEnvironment::IndPaymentDetails(id, emaid);
    reports.back().data.assign(emaid, emaid + std::strlen(emaid));
    hook("IndPaymentDetails");
  }
  void IndCertificateInstallation(uint64_t id, const uint8_t* exi, uint16_t n) override {
    RecordingEnvironment::IndCertificateInstallation(id, exi, n);
    reports.back().data.assign(exi, exi + n);
  }
  void IndMeteringReceipt(uint64_t id, int32_t tuple, bool signature) override {
    RecordingEnvironment::IndMeteringReceipt(id, tuple, signature);
    hook("IndMeteringReceipt");
  }

  std::function<void(const sim::Bytes&)> onStream;  // every stream frame, after it is kept

  int32_t Send(VV2GRawMessage& frame, bool isStream) override {
    (isStream ? stream : datagrams).emplace_back(frame.data, frame.data + frame.length);
    if (isStream && onStream) onStream(stream.back());
    return static_cast<int32_t>(frame.length);
  }

  // One 0.1 s step: the output voltage follows the target in first order (time constant 0.3 s).
  void tick() {
    presentVoltage += (targetVoltage - presentVoltage) * (1 - std::exp(-0.1 / 0.3));
    entity->MainFunction(100);
  }

  void IndSupportedAppProtocol(int32_t n) override {
    RecordingEnvironment::IndSupportedAppProtocol(n);
    hook("IndSupportedAppProtocol");
  }
  void IndSessionSetup(uint64_t id, const uint8_t* ev, uint16_t n) override {
    RecordingEnvironment::IndSessionSetup(id, ev, n);
    entity->QRX_SetChargingMode(id, "DC_extended", true);
    entity->QRX_SetDCStatusCode(id, "EVSE_Ready", true);
    entity->QRX_SetIsolationStatus(id, "Invalid", true);
    hook("IndSessionSetup");
  }
  void IndServiceDiscovery(uint64_t id, int32_t a, int32_t b) override {
    RecordingEnvironment::IndServiceDiscovery(id, a, b);
    entity->QRX_SetSupportedPaymentOptions(id, true, offerContract);
    hook("IndServiceDiscovery");
  }
  void IndServicePaymentSelection(uint64_t id, const char* o, int32_t n) override {
    RecordingEnvironment::IndServicePaymentSelection(id, o, n);
    hook("IndServicePaymentSelection");
  }
  void IndContractAuthentication(uint64_t id, bool s) override {
    RecordingEnvironment::IndContractAuthentication(id, s);
    char buffer[17] = {};
    if (entity->GetParameter(id, buffer, GenChallenge, -1)) challenge.assign(buffer, buffer + 16);
    if (verdictAfter-- == 0) entity->QRX_CertificateChainValidationResult(verdict);
    entity->QRX_SetEVSEProcessing(id, false, false, true);
    hook("IndContractAuthentication");
  }
  void IndChargeParameterDiscoveryDC(uint64_t id, int32_t d, const EvStatusBytes* s, double a, int32_t b, double c,
                                     int32_t e) override {
    RecordingEnvironment::IndChargeParameterDiscoveryDC(id, d, s, a, b, c, e);
    entity->QRX_SetEVSEMaxVoltage(id, 920, true);
    entity->QRX_SetEVSEMinVoltage(id, 150, true);
    entity->QRX_SetEVSEMaxCurrent(id, 200, true);
    entity->QRX_SetEVSEMinCurrent(id, 0, true);
    entity->QRX_SetEVSEMaxPower(id, 150000, true);
    entity->QRX_SetEVSEPeakCurrentRipple(id, 5, true);
    const bool ongoing = cpdRounds-- > 0;
    entity->QRX_SetEVSEProcessing(id, ongoing, false, true);
    if (!ongoing) entity->QRX_AddPMaxSchedule(id, 1, 0, 86400, 30000);
    hook("IndChargeParameterDiscoveryDC");
  }
  void IndCableCheck(uint64_t id, const EvStatusBytes* s) override {
    RecordingEnvironment::IndCableCheck(id, s);
    const bool ongoing = cableCheckRounds-- > 0;
    entity->QRX_SetEVSEProcessing(id, ongoing, false, true);
    entity->QRX_SetIsolationStatus(id, ongoing ? "Invalid" : "Valid", true);
    hook("IndCableCheck");
  }
  void IndPreCharge(uint64_t id, const EvStatusBytes* s, double v, int32_t vu, double c, int32_t cu) override {
    RecordingEnvironment::IndPreCharge(id, s, v, vu, c, cu);
    targetVoltage = v;
    entity->QRX_SetEVSEPresentVoltage(id, presentVoltage, true);
    hook("IndPreCharge");
  }
  void IndPowerDeliveryDC(uint64_t id, const EvStatusBytes* s, int32_t n, int32_t state, int32_t t, bool b,
                          bool c) override {
    RecordingEnvironment::IndPowerDeliveryDC(id, s, n, state, t, b, c);
    reports.back().values = {state};
    if (state == 1) targetVoltage = 0;
    hook("IndPowerDeliveryDC");
  }
  void IndCurrentDemand(uint64_t id, const EvStatusBytes* s, double v, int32_t vu, double c, int32_t cu, int32_t b,
                        int32_t done) override {
    RecordingEnvironment::IndCurrentDemand(id, s, v, vu, c, cu, b, done);
    targetVoltage = v;
    targetCurrent = c;
    entity->QRX_SetEVSEPresentVoltage(id, presentVoltage, true);
    entity->QRX_SetEVSEPresentCurrent(id, c, true);
    if (meterReading) entity->QRX_SetMeterReading(id, meterReading, true);
    entity->QRX_SetReceiptRequired(id, receiptRequired && count("IndCurrentDemand") % receiptEvery == 0, true);
    hook("IndCurrentDemand");
  }
  void IndWeldingDetection(uint64_t id, const EvStatusBytes* s) override {
    RecordingEnvironment::IndWeldingDetection(id, s);
    entity->QRX_SetEVSEPresentVoltage(id, presentVoltage, true);
    hook("IndWeldingDetection");
  }
  void IndSessionStop(uint64_t id) override {
    RecordingEnvironment::IndSessionStop(id);
    hook("IndSessionStop");
  }

 private:
  void hook(const char* name) {
    if (during) during(name);
  }
};

// An entity, its host and a vehicle, wired byte for byte.
struct V2GBench {
  ChargerHost host;
  VV2GTPEntity entity{&host, 10, "fe80::1", EvseIdType{"49A89A6F", "DE*ZPD*E1234"}, ByteString{0, 1, 2, 3, 4, 5}};
  sim::EvMessages ev;

  V2GBench() { host.entity = &entity; }

  // Hands a frame over the stream and returns what the charger sent back (empty when nothing).
  sim::Bytes exchange(const sim::Bytes& frame) {
    const size_t before = host.stream.size();
    VV2GRawMessage m;
    std::memcpy(m.data, frame.data(), frame.size());
    m.length = static_cast<uint32_t>(frame.size());
    lastResult = entity.Receive(&m, TCP);
    host.tick();
    return host.stream.size() > before ? host.stream.back() : sim::Bytes{};
  }
  bool datagram(const sim::Bytes& frame) {
    VV2GRawMessage m;
    std::memcpy(m.data, frame.data(), frame.size());
    m.length = static_cast<uint32_t>(frame.size());
    return entity.Receive(&m, UDP);
  }
  bool lastResult = false;
};

}  // namespace vstest
