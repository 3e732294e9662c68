// Response generation for the DIN/DIS and the ISO 15118-2:2013 message sets, built in the
// protocol object's scratch area without allocation.

#include <cmath>
#include <cstring>
#include <limits>

#include "vehiclestack/V2GClock.hpp"
#include "vehiclestack/VQRXMessageIndicationHelper.hpp"
#include "vehiclestack/VQRXProtocolEVSE.hpp"

namespace {

constexpr int kDinA = 3, kDinV = 5, kDinW = 7, kDinWh = 9;
constexpr int kIsoA = 3, kIsoV = 4, kIsoW = 5, kIsoWh = 6;
// Response codes from FAILED on (the same in DIN 70121 and ISO 15118-2).
constexpr int32_t kFirstFailure = 4;

template <size_t N>
void setText(Exi_String<N>& out, const std::string& text) {
  const size_t n = std::min(text.size(), N);
  std::memcpy(out.characters, text.data(), n);
  out.charactersLen = static_cast<uint16_t>(n);
}

void writeSessionId(Exi_Bytes<8>& out, uint64_t id) {
  for (int i = 0; i < 8; ++i) out.bytes[i] = static_cast<uint8_t>(id >> (8 * (7 - i)));
  out.bytesLen = 8;
}

// Value and multiplier by the rule of the standards' physical values; `v` saturates.
void floatToValue(double x, int16_t& value, int8_t& multiplier) {
  value = 0;
  multiplier = 0;
  if (std::isnan(x)) return;
  const double t = std::trunc(x);
  if (t >= -32768.0 && t <= 32767.0) {
    if (t == x) {
      value = static_cast<int16_t>(t);
      return;
    }
    value = static_cast<int16_t>(t);
    double scale = 1;
    for (int k = 1; k <= 3; ++k) {
      scale *= 10;
      const double scaled = x * scale;
      const double tk = std::trunc(scaled);
      if (tk < -32768.0 || tk > 32767.0) return;  // keep the last value that fitted
      value = static_cast<int16_t>(tk);
      multiplier = static_cast<int8_t>(-k);
      if (tk == scaled) return;
    }
    if (value == 0) multiplier = 0;
    return;
  }
  const bool negative = x < 0;
  const double bound = negative ? 32768.0 : 32767.0;
  double magnitude = std::fabs(t);
  int m = 0;
  while (magnitude > bound && m < 3) {
    magnitude = std::trunc(magnitude / 10);
    ++m;
  }
  if (magnitude > bound) {
    value = static_cast<int16_t>(negative ? -32767 : 32767);
    multiplier = 3;
    return;
  }
  value = static_cast<int16_t>(negative ? -magnitude : magnitude);
  multiplier = static_cast<int8_t>(m);
}

}  // namespace

void VQRXProtocolEVSE::WriteFloatValue(Exi_DIN_PhysicalValueType* pv, double x, int unit) {
  floatToValue(x, pv->Value, pv->Multiplier);
  pv->Unit_isUsed = unit != -1;
  pv->Unit = static_cast<Exi_DIN_unitSymbolType>(unit == -1 ? 0 : unit);
}

void VQRXProtocolEVSE::WriteFloatValue(Exi_ISO_PhysicalValueType* pv, double x, int unit) {
  floatToValue(x, pv->Value, pv->Multiplier);
  pv->Unit = static_cast<Exi_ISO_unitSymbolType>(unit);
}

bool VQRXProtocolEVSE::PackDinEvseId(const std::string& id, uint8_t* out, uint16_t capacity, uint16_t& length) {
  length = 0;
  const size_t bytes = (id.size() + 1) / 2;
  if (bytes > capacity) return false;
  auto nibble = [](char c, uint8_t& n) {
    if (c >= '0' && c <= '9') n = static_cast<uint8_t>(c - '0');
    else if (c >= 'A' && c <= 'F') n = static_cast<uint8_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') n = static_cast<uint8_t>(c - 'a' + 10);
    else if (c == '*') n = 0xA;
    else return false;
    return true;
  };
  for (size_t i = 0; i < id.size(); i += 2) {
    uint8_t high = 0;
    uint8_t low = 0xF;
    if (!nibble(id[i], high)) return false;
    if (i + 1 < id.size() && !nibble(id[i + 1], low)) return false;
    out[i / 2] = static_cast<uint8_t>((high << 4) | low);
  }
  length = static_cast<uint16_t>(bytes);
  return true;
}

uint64_t VQRXProtocolEVSE::NewRandomSessionId() {
  uint64_t id = 0;
  while (id == 0) {
    uint8_t bytes[8];
    if (!crypto->GenerateRandom(bytes, sizeof(bytes))) return 0;
    for (uint8_t b : bytes) id = (id << 8) | b;
  }
  return id;
}

// Session id rule of SessionSetupRes; false when no id could be drawn.
bool VQRXProtocolEVSE::SessionSetupRule(uint64_t received, int32_t& code) {
  const uint64_t last = entity->GetLastSessionId();
  if (sessionIdSet && sessionId != 0) {
    if (received != 0) ErrorMessageAt(3, "Cannot resume an established session with a different session ID");
    code = 1;
  } else if (received != 0 && received == last) {
    sessionId = last;
    code = 2;
    return true;
  } else {
    const uint64_t id = NewRandomSessionId();
    if (id == 0) return false;
    sessionId = id;
    if (received != 0) ErrorMessageAt(3, "Cannot resume an established session with a different session ID");
    code = 1;
  }
  sessionIdSet = false;
  return true;
}

void VQRXProtocolEVSE::ErrorMessageAt(uint8_t level, const char* text) const {
  if (env) env->Write(level, text, 0);
}

// ---- status and parameter writers ----

const VQRXProtocolEVSE::Service* VQRXProtocolEVSE::FindOfferedService(uint16_t id) const {
  for (const Service& s : serviceList)
    if (s.offered && s.id == id) return &s;
  return nullptr;
}

// The enabled parameter sets of a service with their named parameters (DIN or ISO lists).
template <typename Sets>
void VQRXProtocolEVSE::WriteParameterSets(const Service& service, Sets& sets) const {
  constexpr uint16_t kMaxSets = sizeof(sets.array) / sizeof(sets.array[0]);
  for (const ParameterSet& set : service.parameterSets) {
    if (!set.enabled || sets.arrayLen >= kMaxSets) continue;
    auto& o = sets.array[sets.arrayLen++];
    constexpr uint16_t kMaxParameters = sizeof(o.Parameter.array) / sizeof(o.Parameter.array[0]);
    o.ParameterSetID = static_cast<int16_t>(set.id);
    for (const Parameter& p : set.parameters) {
      if (p.name.empty() || o.Parameter.arrayLen >= kMaxParameters) continue;
      auto& op = o.Parameter.array[o.Parameter.arrayLen++];
      setText(op.Name, p.name);
      if constexpr (requires { op.ValueType; }) op.ValueType = static_cast<decltype(op.ValueType)>(
          p.type == 0 ? 0 : p.type == 1 ? 3 : p.type == 2 ? 2 : p.type == 3 ? 1 : p.type == 4 ? 4 : 5);
      switch (p.type) {
        case 0: op.boolValue = p.value.b; op.boolValue_isUsed = true; break;
        case 1: op.intValue = p.value.i; op.intValue_isUsed = true; break;
        case 2: op.shortValue = p.value.s; op.shortValue_isUsed = true; break;
        case 3: op.byteValue = p.value.c; op.byteValue_isUsed = true; break;
        case 4: WriteFloatValue(&op.physicalValue, p.value.d, 0); op.physicalValue_isUsed = true; break;
        default:
          setText(op.stringValue, std::string(p.value.text, strnlen(p.value.text, sizeof(p.value.text))));
          op.stringValue_isUsed = true;
          break;
      }
    }
  }
}

void VQRXProtocolEVSE::WriteDCEVSEStatus(Exi_DIN_DC_EVSEStatusType& s) const {
  s.NotificationMaxDelay = static_cast<uint32_t>(status.notificationMaxDelay);
  s.EVSEStatusCode = static_cast<Exi_DIN_DC_EVSEStatusCodeType>(status.statusCode);
  s.EVSENotification = static_cast<Exi_DIN_EVSENotificationType>(status.notification);
  s.EVSEIsolationStatus = static_cast<Exi_DIN_isolationLevelType>(status.isolationLevel);
  s.EVSEIsolationStatus_isUsed = true;
}
void VQRXProtocolEVSE::WriteDCEVSEStatus(Exi_ISO_DC_EVSEStatusType& s) const {
  s.NotificationMaxDelay = static_cast<uint16_t>(status.notificationMaxDelay);
  s.EVSEStatusCode = static_cast<Exi_ISO_DC_EVSEStatusCodeType>(status.statusCode);
  s.EVSENotification = static_cast<Exi_ISO_EVSENotificationType>(status.notification);
  s.EVSEIsolationStatus = static_cast<Exi_ISO_isolationLevelType>(status.isolationLevel);
  s.EVSEIsolationStatus_isUsed = true;
}
void VQRXProtocolEVSE::WriteACEVSEStatus(Exi_DIN_AC_EVSEStatusType& s) const {
  s.NotificationMaxDelay = static_cast<uint32_t>(status.notificationMaxDelay);
  s.EVSENotification = static_cast<Exi_DIN_EVSENotificationType>(status.notification);
  s.RCD = status.RCD;
  s.PowerSwitchClosed = status.PowerSwitchClosed;
}
void VQRXProtocolEVSE::WriteACEVSEStatus(Exi_ISO_AC_EVSEStatusType& s) const {
  s.NotificationMaxDelay = static_cast<uint16_t>(status.notificationMaxDelay);
  s.EVSENotification = static_cast<Exi_ISO_EVSENotificationType>(status.notification);
  s.RCD = status.RCD;
}

void VQRXProtocolEVSE::WriteDcChargeParameter(Exi_DIN_DC_EVSEChargeParameterType& p) const {
  WriteDCEVSEStatus(p.DC_EVSEStatus);
  WriteFloatValue(&p.EVSEMaximumCurrentLimit, maxCurrent.value, kDinA);
  WriteFloatValue(&p.EVSEMinimumCurrentLimit, minCurrent.value, kDinA);
  WriteFloatValue(&p.EVSEMaximumVoltageLimit, maxVoltage.value, kDinV);
  WriteFloatValue(&p.EVSEMinimumVoltageLimit, minVoltage.value, kDinV);
  p.EVSEMaximumPowerLimit_isUsed = maxPower.present;
  if (maxPower.present) WriteFloatValue(&p.EVSEMaximumPowerLimit, maxPower.value, kDinW);
  WriteFloatValue(&p.EVSEPeakCurrentRipple, peakCurrentRipple.value, kDinA);
  p.EVSECurrentRegulationTolerance_isUsed = currentRegulationTolerance.present;
  if (currentRegulationTolerance.present)
    WriteFloatValue(&p.EVSECurrentRegulationTolerance, currentRegulationTolerance.value, kDinA);
  p.EVSEEnergyToBeDelivered_isUsed = energyToBeDelivered.present;
  if (energyToBeDelivered.present) WriteFloatValue(&p.EVSEEnergyToBeDelivered, energyToBeDelivered.value, kDinWh);
}
void VQRXProtocolEVSE::WriteDcChargeParameter(Exi_ISO_DC_EVSEChargeParameterType& p) const {
  WriteDCEVSEStatus(p.DC_EVSEStatus);
  WriteFloatValue(&p.EVSEMaximumCurrentLimit, maxCurrent.value, kIsoA);
  WriteFloatValue(&p.EVSEMinimumCurrentLimit, minCurrent.value, kIsoA);
  WriteFloatValue(&p.EVSEMaximumVoltageLimit, maxVoltage.value, kIsoV);
  WriteFloatValue(&p.EVSEMinimumVoltageLimit, minVoltage.value, kIsoV);
  WriteFloatValue(&p.EVSEMaximumPowerLimit, maxPower.value, kIsoW);
  WriteFloatValue(&p.EVSEPeakCurrentRipple, peakCurrentRipple.value, kIsoA);
  p.EVSECurrentRegulationTolerance_isUsed = currentRegulationTolerance.present;
  if (currentRegulationTolerance.present)
    WriteFloatValue(&p.EVSECurrentRegulationTolerance, currentRegulationTolerance.value, kIsoA);
  p.EVSEEnergyToBeDelivered_isUsed = energyToBeDelivered.present;
  if (energyToBeDelivered.present) WriteFloatValue(&p.EVSEEnergyToBeDelivered, energyToBeDelivered.value, kIsoWh);
}
void VQRXProtocolEVSE::WriteAcChargeParameter(Exi_ISO_AC_EVSEChargeParameterType& p) const {
  WriteACEVSEStatus(p.AC_EVSEStatus);
  WriteFloatValue(&p.EVSEMaxCurrent, maxCurrent.value, kIsoA);
  WriteFloatValue(&p.EVSENominalVoltage, maxVoltage.value, kIsoV);
}

bool VQRXProtocolEVSE::WriteISOMeterInfo(Exi_ISO_MeterInfoType& m) const {
  if (meterReading == 0) return false;
  setText(m.MeterID, meterId);
  m.MeterReading = meterReading;
  m.MeterReading_isUsed = true;
  m.TMeter = V2GNow();
  m.TMeter_isUsed = true;
  return true;
}

void VQRXProtocolEVSE::WriteSAScheduleList(Exi_DIN_SAScheduleListType& list) const {
  list.SAScheduleTuple.arrayLen = 0;
  for (const auto& [tupleId, entries] : pmaxSchedules) {
    if (list.SAScheduleTuple.arrayLen >= 3) break;
    auto& t = list.SAScheduleTuple.array[list.SAScheduleTuple.arrayLen++];
    t.SAScheduleTupleID = tupleId;
    t.PMaxSchedule.PMaxScheduleID = tupleId;
    t.PMaxSchedule.PMaxScheduleEntry.arrayLen = 0;
    for (const PMaxScheduleEntry& e : entries) {
      if (t.PMaxSchedule.PMaxScheduleEntry.arrayLen >= 24) break;
      auto& out = t.PMaxSchedule.PMaxScheduleEntry.array[t.PMaxSchedule.PMaxScheduleEntry.arrayLen++];
      out.PMax = static_cast<int16_t>(std::clamp(e.pMax, -32768.0, 32767.0));
      out.TimeInterval.elementId = Exi_DIN_RelativeTimeInterval_ElementId;
      out.TimeInterval.RelativeTimeInterval.start = e.start;
      out.TimeInterval.RelativeTimeInterval.duration_isUsed = e.duration != -1;
      if (e.duration != -1) out.TimeInterval.RelativeTimeInterval.duration = static_cast<uint32_t>(e.duration);
    }
  }
}
void VQRXProtocolEVSE::WriteSAScheduleList(Exi_ISO_SAScheduleListType& list) const {
  list.SAScheduleTuple.arrayLen = 0;
  for (const auto& [tupleId, entries] : pmaxSchedules) {
    if (list.SAScheduleTuple.arrayLen >= 3) break;
    auto& t = list.SAScheduleTuple.array[list.SAScheduleTuple.arrayLen++];
    t.SAScheduleTupleID = tupleId;
    t.PMaxSchedule.PMaxScheduleEntry.arrayLen = 0;
    for (const PMaxScheduleEntry& e : entries) {
      if (t.PMaxSchedule.PMaxScheduleEntry.arrayLen >= 24) break;
      auto& out = t.PMaxSchedule.PMaxScheduleEntry.array[t.PMaxSchedule.PMaxScheduleEntry.arrayLen++];
      WriteFloatValue(&out.PMax, e.pMax, kIsoW);
      out.TimeInterval.elementId = Exi_ISO_RelativeTimeInterval_ElementId;
      out.TimeInterval.RelativeTimeInterval.start = e.start;
      out.TimeInterval.RelativeTimeInterval.duration_isUsed = e.duration != -1;
      if (e.duration != -1) out.TimeInterval.RelativeTimeInterval.duration = static_cast<uint32_t>(e.duration);
    }
    const auto tariff = salesTariffs.find(tupleId);
    if (tariff != salesTariffs.end() && tariff->second) {
      t.SalesTariff = *tariff->second;
      t.SalesTariff_isUsed = true;
    }
  }
}

int VQRXProtocolEVSE::ReadChargingMode() {
  dcMode = false;
  int mode = -1;
  if (const auto* m = RxDin(); m && RxBodyId() == Exi_DIN_ChargeParameterDiscoveryReq_ElementId)
    mode = m->Body.BodyElement.ChargeParameterDiscoveryReq.EVRequestedEnergyTransferType;
  else if (const auto* i = RxIso(); i && RxBodyId() == Exi_ISO_ChargeParameterDiscoveryReq_ElementId)
    mode = i->Body.BodyElement.ChargeParameterDiscoveryReq.RequestedEnergyTransferMode;
  if (mode < 0) {
    ErrorMessage("Unknown energy transfer type");
    return 0;
  }
  if (mode >= 2 && mode <= 4) {
    dcMode = true;
    if (allowedModes[mode]) {
      responseCode = 0;
      return 0;
    }
    responseCode = 22;
    return 3;
  }
  if (mode == 5) {
    dcMode = true;
    responseCode = 22;
    return 3;
  }
  responseCode = 22;
  ErrorMessage("Unknown energy transfer type");
  return 3;
}

// ---- DIN 70121 / ISO 15118-2:2010 ----

int VQRXProtocolEVSE::Generate_DIN(QRXMessageDef def) {
  const Exi_DIN_V2G_Message* in = RxDin();
  if (!in) {
    ErrorMessage("Unknown message - cannot reply");
    return 4;
  }
  const auto& req = in->Body.BodyElement;
  auto* out = NewTx<Exi_DIN_V2G_Message>(Exi_DIN_V2G_Message_ElementId);
  writeSessionId(out->Header.SessionID, sessionId);
  if (signNextResponse && storedSignature) {
    out->Header.Signature = *storedSignature;
    out->Header.Signature_isUsed = true;
  }
  out->Body.BodyElement_isUsed = true;
  auto& body = out->Body.BodyElement;
  int32_t code = 0;
  auto finish = [&](auto& res, uint16_t elementId, int32_t fallback) {
    body.elementId = elementId;
    code = Code(fallback);
    res.ResponseCode = static_cast<Exi_DIN_responseCodeType>(code);
    return Result(code);
  };
  auto processing = [&]() {
    return static_cast<Exi_DIN_EVSEProcessingType>(evseProcessing != 0 ? 1 : 0);
  };
  auto dcOnlyRefused = [&](auto& res, uint16_t elementId) {
    ErrorMessage("Unexpected QRX message received or wrong state, aborting protocol");
    return finish(res, elementId, 5);
  };
  switch (def) {
    case QRX_SessionSetupRes: {
      auto& res = body.SessionSetupRes;
      int32_t fallback = 1;
      const uint64_t received = [&] {
        uint64_t v = 0;
        for (uint16_t i = 0; i < in->Header.SessionID.bytesLen && i < 8; ++i) v = (v << 8) | in->Header.SessionID.bytes[i];
        return v;
      }();
      if (!SessionSetupRule(received, fallback)) return 4;
      writeSessionId(out->Header.SessionID, sessionId);
      res.DateTimeNow = V2GNow();
      res.DateTimeNow_isUsed = true;
      uint16_t length = 0;
      if (!PackDinEvseId(dinEvseId, res.EVSEID.bytes, 32, length)) fallback = 4;
      res.EVSEID.bytesLen = length;
      const int r = finish(res, Exi_DIN_SessionSetupRes_ElementId, fallback);
      if (r == 0) entity->SetLastSessionId(sessionId);
      return r;
    }
    case QRX_ServiceDiscoveryRes: {
      auto& res = body.ServiceDiscoveryRes;
      auto& options = res.PaymentOptions.PaymentOption;
      if (paymentExternal || V2GVersionIs(sessionVersion, kV2GVersionDin))
        options.array[options.arrayLen++] = Exi_DIN_paymentOptionType_ExternalPayment;
      // The schema needs one entry: a failure answer stays valid.
      if (options.arrayLen == 0 && Code(0) >= kFirstFailure) options.array[options.arrayLen++] = Exi_DIN_paymentOptionType_ExternalPayment;
      res.ChargeService.ServiceTag.ServiceID = chargeServiceId;
      res.ChargeService.ServiceTag.ServiceCategory = static_cast<Exi_DIN_serviceCategoryType>(chargeServiceCategory);
      res.ChargeService.FreeService = freeService;
      Exi_DIN_EVSESupportedEnergyTransferType type = Exi_DIN_EVSESupportedEnergyTransferType_AC_single_phase_core;
      if (!allowedModes[0] && !allowedModes[1]) {
        for (int mode = 2; mode <= 4; ++mode) {
          if (allowedModes[mode]) {
            type = static_cast<Exi_DIN_EVSESupportedEnergyTransferType>(mode);
            break;
          }
        }
      }
      res.ChargeService.EnergyTransferType = type;
      return finish(res, Exi_DIN_ServiceDiscoveryRes_ElementId, 0);
    }
    case QRX_ServiceDetailRes: {
      auto& res = body.ServiceDetailRes;
      const uint16_t id = req.ServiceDetailReq.ServiceID;
      res.ServiceID = id;
      if (id == chargeServiceId) return finish(res, Exi_DIN_ServiceDetailRes_ElementId, 6);
      const Service* found = FindOfferedService(id);
      if (!found) {
        ErrorMessage("Service not found");
        return finish(res, Exi_DIN_ServiceDetailRes_ElementId, 6);
      }
      WriteParameterSets(*found, res.ServiceParameterList.ParameterSet);
      res.ServiceParameterList_isUsed = res.ServiceParameterList.ParameterSet.arrayLen > 0;
      return finish(res, Exi_DIN_ServiceDetailRes_ElementId, 0);
    }
    case QRX_ServicePaymentSelectionRes: {
      auto& res = body.ServicePaymentSelectionRes;
      const auto& r = req.ServicePaymentSelectionReq;
      bool found = false;
      for (uint16_t i = 0; i < r.SelectedServiceList.SelectedService.arrayLen; ++i)
        found = found || r.SelectedServiceList.SelectedService.array[i].ServiceID == chargeServiceId;
      // A DIN ServiceDiscoveryRes always offers ExternalPayment: its selection is always valid.
      const bool enabled = (r.SelectedPaymentOption == Exi_DIN_paymentOptionType_Contract && paymentContract) ||
                           r.SelectedPaymentOption == Exi_DIN_paymentOptionType_ExternalPayment;
      int32_t fallback = 0;
      if (!found) {
        ErrorMessage("Service not found");
        fallback = 8;
      } else if (!enabled) {
        ErrorMessage("Selected payment option not found in service list");
        fallback = 9;
      }
      if (r.SelectedPaymentOption == Exi_DIN_paymentOptionType_Contract && enabled) receiptInCurrentDemand = true;
      return finish(res, Exi_DIN_ServicePaymentSelectionRes_ElementId, fallback);
    }
    case QRX_ContractAuthenticationRes: {
      auto& res = body.ContractAuthenticationRes;
      if (certValidationState == 1) evseProcessing = 1;
      res.EVSEProcessing = processing();
      return finish(res, Exi_DIN_ContractAuthenticationRes_ElementId, 0);
    }
    case QRX_ChargeParameterDiscoveryRes: {
      auto& res = body.ChargeParameterDiscoveryRes;
      res.EVSEChargeParameter.elementId = Exi_DIN_DC_EVSEChargeParameter_ElementId;
      WriteDcChargeParameter(res.EVSEChargeParameter.DC_EVSEChargeParameter);
      if (!V2GVersionIs(sessionVersion, kV2GVersionDin)) res.EVSEChargeParameter.elementId = Exi_DIN_EVSEChargeParameter_ElementId;
      res.SASchedules.elementId = Exi_DIN_SASchedules_ElementId;
      if (!dcMode) {
        res.EVSEProcessing = Exi_DIN_EVSEProcessingType_Finished;
        return finish(res, Exi_DIN_ChargeParameterDiscoveryRes_ElementId, 16);
      }
      if (evseProcessing != 0) {
        res.EVSEProcessing = Exi_DIN_EVSEProcessingType_Ongoing;
      } else if (!pmaxSchedules.empty()) {
        res.EVSEProcessing = Exi_DIN_EVSEProcessingType_Finished;
        res.SASchedules.elementId = Exi_DIN_SAScheduleList_ElementId;
        WriteSAScheduleList(res.SASchedules.SAScheduleList);
      } else {
        res.EVSEProcessing = Exi_DIN_EVSEProcessingType_Ongoing;
        evseProcessing = 1;
      }
      return finish(res, Exi_DIN_ChargeParameterDiscoveryRes_ElementId, 0);
    }
    case QRX_PowerDeliveryRes: {
      auto& res = body.PowerDeliveryRes;
      const auto& r = req.PowerDeliveryReq;
      if (r.ChargingProfile_isUsed) selectedTuple = static_cast<uint16_t>(r.ChargingProfile.SAScheduleTupleID);
      const bool accept = dcMode && r.EVPowerDeliveryParameter_isUsed &&
                          r.EVPowerDeliveryParameter.elementId == Exi_DIN_DC_EVPowerDeliveryParameter_ElementId;
      if (accept) {
        status.PowerSwitchClosed = r.ReadyToChargeState;
        status.RenegotiationRequested = false;
        res.EVSEStatus.elementId = Exi_DIN_DC_EVSEStatus_ElementId;
        WriteDCEVSEStatus(res.EVSEStatus.DC_EVSEStatus);
        return finish(res, Exi_DIN_PowerDeliveryRes_ElementId, 0);
      }
      if (dcMode) ErrorMessage("Received new PowerDeliveryReq but accept is False");
      if (!dcMode) {
        status.PowerSwitchClosed = false;
        status.RenegotiationRequested = false;
        res.EVSEStatus.elementId = Exi_DIN_AC_EVSEStatus_ElementId;
        WriteACEVSEStatus(res.EVSEStatus.AC_EVSEStatus);
      } else {
        res.EVSEStatus.elementId = Exi_DIN_DC_EVSEStatus_ElementId;
        WriteDCEVSEStatus(res.EVSEStatus.DC_EVSEStatus);
      }
      ErrorMessage("Power delivery request rejected - cannot enable/disable now");
      finish(res, Exi_DIN_PowerDeliveryRes_ElementId, 17);
      return 3;
    }
    case QRX_CableCheckRes: {
      auto& res = body.CableCheckRes;
      if (!dcMode) return dcOnlyRefused(res, Exi_DIN_CableCheckRes_ElementId);
      WriteDCEVSEStatus(res.DC_EVSEStatus);
      res.EVSEProcessing = processing();
      return finish(res, Exi_DIN_CableCheckRes_ElementId, 0);
    }
    case QRX_PreChargeRes: {
      auto& res = body.PreChargeRes;
      if (!dcMode) return dcOnlyRefused(res, Exi_DIN_PreChargeRes_ElementId);
      WriteDCEVSEStatus(res.DC_EVSEStatus);
      WriteFloatValue(&res.EVSEPresentVoltage, presentVoltage, kDinV);
      return finish(res, Exi_DIN_PreChargeRes_ElementId, 0);
    }
    case QRX_WeldingDetectionRes: {
      auto& res = body.WeldingDetectionRes;
      if (!dcMode) return dcOnlyRefused(res, Exi_DIN_WeldingDetectionRes_ElementId);
      WriteDCEVSEStatus(res.DC_EVSEStatus);
      WriteFloatValue(&res.EVSEPresentVoltage, presentVoltage, kDinV);
      return finish(res, Exi_DIN_WeldingDetectionRes_ElementId, 0);
    }
    case QRX_CurrentDemandRes: {
      auto& res = body.CurrentDemandRes;
      if (!dcMode) return dcOnlyRefused(res, Exi_DIN_CurrentDemandRes_ElementId);
      WriteDCEVSEStatus(res.DC_EVSEStatus);
      WriteFloatValue(&res.EVSEPresentVoltage, presentVoltage, kDinV);
      WriteFloatValue(&res.EVSEPresentCurrent, presentCurrent, kDinA);
      res.EVSEMaximumVoltageLimit_isUsed = maxVoltage.present;
      if (maxVoltage.present) WriteFloatValue(&res.EVSEMaximumVoltageLimit, maxVoltage.value, kDinV);
      res.EVSEMaximumCurrentLimit_isUsed = maxCurrent.present;
      if (maxCurrent.present) WriteFloatValue(&res.EVSEMaximumCurrentLimit, maxCurrent.value, kDinA);
      res.EVSEMaximumPowerLimit_isUsed = maxPower.present;
      if (maxPower.present) WriteFloatValue(&res.EVSEMaximumPowerLimit, maxPower.value, kDinW);
      res.EVSECurrentLimitAchieved = maxCurrent.value <= presentCurrent;
      res.EVSEVoltageLimitAchieved = maxVoltage.value <= presentVoltage;
      res.EVSEPowerLimitAchieved = maxPower.present ? maxPower.value <= presentVoltage * presentCurrent
                                                    : maxVoltage.value * maxCurrent.value <= presentVoltage * presentCurrent;
      return finish(res, Exi_DIN_CurrentDemandRes_ElementId, 0);
    }
    case QRX_SessionStopRes: return finish(body.SessionStopRes, Exi_DIN_SessionStopRes_ElementId, 0);
    default: ErrorMessage("Unknown message - cannot reply"); return 4;
  }
}

// ---- ISO 15118-2:2013 ----

int VQRXProtocolEVSE::Generate_ISO(QRXMessageDef def) {
  const Exi_ISO_V2G_Message* in = RxIso();
  if (!in) {
    ErrorMessage("Unknown message - cannot reply");
    return 4;
  }
  const auto& req = in->Body.BodyElement;
  auto* out = NewTx<Exi_ISO_V2G_Message>(Exi_ISO_V2G_Message_ElementId);
  writeSessionId(out->Header.SessionID, sessionId);
  if (signNextResponse && storedSignature) {
    out->Header.Signature = *storedSignature;
    out->Header.Signature_isUsed = true;
  }
  out->Body.BodyElement_isUsed = true;
  auto& body = out->Body.BodyElement;
  int32_t code = 0;
  auto finish = [&](auto& res, uint16_t elementId, int32_t fallback) {
    body.elementId = elementId;
    code = Code(fallback);
    res.ResponseCode = static_cast<Exi_ISO_responseCodeType>(code);
    return Result(code);
  };
  auto processing = [&]() {
    return static_cast<Exi_ISO_EVSEProcessingType>(evseProcessing == 2 ? 2 : evseProcessing != 0 ? 1 : 0);
  };
  auto dcOnlyRefused = [&](auto& res, uint16_t elementId) {
    ErrorMessage("Unexpected QRX message received or wrong state, aborting protocol");
    return finish(res, elementId, 5);
  };
  switch (def) {
    case QRX_SessionSetupRes: {
      auto& res = body.SessionSetupRes;
      int32_t fallback = 1;
      uint64_t received = 0;
      for (uint16_t i = 0; i < in->Header.SessionID.bytesLen && i < 8; ++i)
        received = (received << 8) | in->Header.SessionID.bytes[i];
      if (!SessionSetupRule(received, fallback)) return 4;
      writeSessionId(out->Header.SessionID, sessionId);
      setText(res.EVSEID, isoEvseId);
      res.EVSETimeStamp = V2GNow();
      res.EVSETimeStamp_isUsed = true;
      const int r = finish(res, Exi_ISO_SessionSetupRes_ElementId, fallback);
      if (r == 0) entity->SetLastSessionId(sessionId);
      return r;
    }
    case QRX_ServiceDiscoveryRes: {
      auto& res = body.ServiceDiscoveryRes;
      auto& options = res.PaymentOptionList.PaymentOption;
      if (paymentContract) options.array[options.arrayLen++] = Exi_ISO_paymentOptionType_Contract;
      if (paymentExternal) options.array[options.arrayLen++] = Exi_ISO_paymentOptionType_ExternalPayment;
      auto& cs = res.ChargeService;
      cs.ServiceID = chargeServiceId;
      cs.ServiceCategory = static_cast<Exi_ISO_serviceCategoryType>(chargeServiceCategory);
      cs.FreeService = freeService;
      cs.ServiceName_isUsed = !serviceName.empty();
      setText(cs.ServiceName, serviceName);
      cs.ServiceScope_isUsed = !serviceScope.empty();
      setText(cs.ServiceScope, serviceScope);
      for (int mode = 2; mode <= 4; ++mode)
        if (allowedModes[mode])
          cs.SupportedEnergyTransferMode.EnergyTransferMode.array[cs.SupportedEnergyTransferMode.EnergyTransferMode.arrayLen++] =
              static_cast<Exi_ISO_EnergyTransferModeType>(mode);
      if (Code(0) >= kFirstFailure) {
        // A failure still needs one entry in each list of the schema.
        if (options.arrayLen == 0) options.array[options.arrayLen++] = Exi_ISO_paymentOptionType_ExternalPayment;
        if (cs.SupportedEnergyTransferMode.EnergyTransferMode.arrayLen == 0)
          cs.SupportedEnergyTransferMode.EnergyTransferMode.array[cs.SupportedEnergyTransferMode.EnergyTransferMode.arrayLen++] =
              Exi_ISO_EnergyTransferModeType_AC_single_phase_core;
      }
      for (const Service& s : serviceList) {
        if (!s.offered || res.ServiceList.Service.arrayLen >= 8) continue;
        auto& o = res.ServiceList.Service.array[res.ServiceList.Service.arrayLen++];
        o.ServiceID = s.id;
        o.ServiceCategory = static_cast<Exi_ISO_serviceCategoryType>(s.category);
        o.FreeService = s.freeService;
        o.ServiceName_isUsed = !s.name.empty();
        setText(o.ServiceName, s.name);
        o.ServiceScope_isUsed = !s.scope.empty();
        setText(o.ServiceScope, s.scope);
      }
      res.ServiceList_isUsed = res.ServiceList.Service.arrayLen > 0;
      return finish(res, Exi_ISO_ServiceDiscoveryRes_ElementId, 0);
    }
    case QRX_ServiceDetailRes: {
      auto& res = body.ServiceDetailRes;
      const uint16_t id = req.ServiceDetailReq.ServiceID;
      res.ServiceID = id;
      if (id == chargeServiceId) return finish(res, Exi_ISO_ServiceDetailRes_ElementId, 6);
      const Service* found = FindOfferedService(id);
      if (!found) {
        ErrorMessage("Service not found");
        return finish(res, Exi_ISO_ServiceDetailRes_ElementId, 6);
      }
      WriteParameterSets(*found, res.ServiceParameterList.ParameterSet);
      res.ServiceParameterList_isUsed = res.ServiceParameterList.ParameterSet.arrayLen > 0;
      return finish(res, Exi_ISO_ServiceDetailRes_ElementId, 0);
    }
    case QRX_ServicePaymentSelectionRes: {
      auto& res = body.PaymentServiceSelectionRes;
      const auto& r = req.PaymentServiceSelectionReq;
      bool found = false;
      for (uint16_t i = 0; i < r.SelectedServiceList.SelectedService.arrayLen; ++i)
        found = found || r.SelectedServiceList.SelectedService.array[i].ServiceID == chargeServiceId;
      const bool contract = r.SelectedPaymentOption == Exi_ISO_paymentOptionType_Contract;
      const bool enabled = (contract && paymentContract) ||
                           (r.SelectedPaymentOption == Exi_ISO_paymentOptionType_ExternalPayment && paymentExternal);
      int32_t fallback = 0;
      if (!found) {
        ErrorMessage("Service not found");
        fallback = 8;
      } else if (!enabled) {
        ErrorMessage("Selected payment option not found in service list");
        fallback = 9;
      }
      if (contract && enabled) receiptInCurrentDemand = true;
      return finish(res, Exi_ISO_PaymentServiceSelectionRes_ElementId, fallback);
    }
    case QRX_PaymentDetailsRes: {
      auto& res = body.PaymentDetailsRes;
      if (!crypto->GenerateRandom(genChallenge, sizeof(genChallenge))) return 4;
      genChallengeLength = sizeof(genChallenge);
      std::memcpy(res.GenChallenge.bytes, genChallenge, sizeof(genChallenge));
      res.GenChallenge.bytesLen = sizeof(genChallenge);
      res.EVSETimeStamp = V2GNow();
      return finish(res, Exi_ISO_PaymentDetailsRes_ElementId, 0);
    }
    case QRX_AuthorizationRes: {
      body.elementId = Exi_ISO_AuthorizationRes_ElementId;
      return GenerateAuthorizationRes(body.AuthorizationRes);
    }
    case QRX_ChargeParameterDiscoveryRes: {
      auto& res = body.ChargeParameterDiscoveryRes;
      if (req.ChargeParameterDiscoveryReq.EVChargeParameter.elementId == Exi_ISO_DC_EVChargeParameter_ElementId) {
        const auto& p = req.ChargeParameterDiscoveryReq.EVChargeParameter.DC_EVChargeParameter;
        departureTime = p.DepartureTime_isUsed ? p.DepartureTime : 0;
        if (p.EVEnergyRequest_isUsed) {
          energyToBeDelivered.value =
              VQRXMessageIndicationHelper::ReadFloatValue(p.EVEnergyRequest.Value, p.EVEnergyRequest.Multiplier);
          energyToBeDelivered.present = true;
        }
      }
      if (!dcMode) {
        res.EVSEChargeParameter.elementId = Exi_ISO_AC_EVSEChargeParameter_ElementId;
        WriteAcChargeParameter(res.EVSEChargeParameter.AC_EVSEChargeParameter);
        res.EVSEProcessing = Exi_ISO_EVSEProcessingType_Finished;
        return finish(res, Exi_ISO_ChargeParameterDiscoveryRes_ElementId, 22);
      }
      res.EVSEChargeParameter.elementId = Exi_ISO_DC_EVSEChargeParameter_ElementId;
      WriteDcChargeParameter(res.EVSEChargeParameter.DC_EVSEChargeParameter);
      if (evseProcessing != 0) {
        res.EVSEProcessing = processing();
      } else if (!pmaxSchedules.empty()) {
        res.EVSEProcessing = Exi_ISO_EVSEProcessingType_Finished;
        res.SASchedules_isUsed = true;
        res.SASchedules.elementId = Exi_ISO_SAScheduleList_ElementId;
        WriteSAScheduleList(res.SASchedules.SAScheduleList);
      } else {
        res.EVSEProcessing = Exi_ISO_EVSEProcessingType_Ongoing;
        evseProcessing = 1;
      }
      return finish(res, Exi_ISO_ChargeParameterDiscoveryRes_ElementId, 0);
    }
    case QRX_PowerDeliveryRes: {
      auto& res = body.PowerDeliveryRes;
      const auto& r = req.PowerDeliveryReq;
      selectedTuple = r.SAScheduleTupleID;
      const bool parameterOk = !r.EVPowerDeliveryParameter_isUsed ||
                               r.EVPowerDeliveryParameter.elementId == Exi_ISO_DC_EVPowerDeliveryParameter_ElementId;
      if (dcMode && parameterOk) {
        status.PowerSwitchClosed = r.ChargeProgress == Exi_ISO_chargeProgressType_Start ||
                                   r.ChargeProgress == Exi_ISO_chargeProgressType_Renegotiate;
        status.RenegotiationRequested = r.ChargeProgress == Exi_ISO_chargeProgressType_Renegotiate;
        res.EVSEStatus.elementId = Exi_ISO_DC_EVSEStatus_ElementId;
        WriteDCEVSEStatus(res.EVSEStatus.DC_EVSEStatus);
        return finish(res, Exi_ISO_PowerDeliveryRes_ElementId, 0);
      }
      if (!dcMode) ErrorMessage("Received new PowerDeliveryReq but DCMode not active");
      if (!parameterOk) ErrorMessage("Received new PowerDeliveryReq but accept is False");
      if (!dcMode) {
        status.PowerSwitchClosed = false;
        status.RenegotiationRequested = false;
        res.EVSEStatus.elementId = Exi_ISO_AC_EVSEStatus_ElementId;
        WriteACEVSEStatus(res.EVSEStatus.AC_EVSEStatus);
      } else {
        res.EVSEStatus.elementId = Exi_ISO_DC_EVSEStatus_ElementId;
        WriteDCEVSEStatus(res.EVSEStatus.DC_EVSEStatus);
      }
      ErrorMessage("Power delivery request rejected - cannot enable/disable now");
      finish(res, Exi_ISO_PowerDeliveryRes_ElementId, 17);
      return 3;
    }
    case QRX_MeteringReceiptRes: {
      auto& res = body.MeteringReceiptRes;
      if (dcMode) {
        res.EVSEStatus.elementId = Exi_ISO_DC_EVSEStatus_ElementId;
        WriteDCEVSEStatus(res.EVSEStatus.DC_EVSEStatus);
      } else {
        res.EVSEStatus.elementId = Exi_ISO_AC_EVSEStatus_ElementId;
        WriteACEVSEStatus(res.EVSEStatus.AC_EVSEStatus);
      }
      bool valid = false;
      if (in->Header.Signature_isUsed) {
        const auto& r = req.MeteringReceiptReq;
        valid = r.Id_isUsed &&
                VerifySignature(in->Header.Signature, &r, Exi_ISO_MeteringReceiptReq_ElementId, r.Id.characters,
                                r.Id.charactersLen);
      }
      return finish(res, Exi_ISO_MeteringReceiptRes_ElementId, valid ? 0 : 20);
    }
    case QRX_CableCheckRes: {
      auto& res = body.CableCheckRes;
      if (!dcMode) return dcOnlyRefused(res, Exi_ISO_CableCheckRes_ElementId);
      WriteDCEVSEStatus(res.DC_EVSEStatus);
      res.EVSEProcessing = processing();
      return finish(res, Exi_ISO_CableCheckRes_ElementId, 0);
    }
    case QRX_PreChargeRes: {
      auto& res = body.PreChargeRes;
      if (!dcMode) return dcOnlyRefused(res, Exi_ISO_PreChargeRes_ElementId);
      WriteDCEVSEStatus(res.DC_EVSEStatus);
      WriteFloatValue(&res.EVSEPresentVoltage, presentVoltage, kIsoV);
      return finish(res, Exi_ISO_PreChargeRes_ElementId, 0);
    }
    case QRX_WeldingDetectionRes: {
      auto& res = body.WeldingDetectionRes;
      if (!dcMode) return dcOnlyRefused(res, Exi_ISO_WeldingDetectionRes_ElementId);
      WriteDCEVSEStatus(res.DC_EVSEStatus);
      WriteFloatValue(&res.EVSEPresentVoltage, presentVoltage, kIsoV);
      return finish(res, Exi_ISO_WeldingDetectionRes_ElementId, 0);
    }
    case QRX_CurrentDemandRes: {
      auto& res = body.CurrentDemandRes;
      if (!dcMode) return dcOnlyRefused(res, Exi_ISO_CurrentDemandRes_ElementId);
      WriteDCEVSEStatus(res.DC_EVSEStatus);
      WriteFloatValue(&res.EVSEPresentVoltage, presentVoltage, kIsoV);
      WriteFloatValue(&res.EVSEPresentCurrent, presentCurrent, kIsoA);
      res.EVSEMaximumVoltageLimit_isUsed = maxVoltage.present;
      if (maxVoltage.present) WriteFloatValue(&res.EVSEMaximumVoltageLimit, maxVoltage.value, kIsoV);
      res.EVSEMaximumCurrentLimit_isUsed = maxCurrent.present;
      if (maxCurrent.present) WriteFloatValue(&res.EVSEMaximumCurrentLimit, maxCurrent.value, kIsoA);
      res.EVSEMaximumPowerLimit_isUsed = maxPower.present;
      if (maxPower.present) WriteFloatValue(&res.EVSEMaximumPowerLimit, maxPower.value, kIsoW);
      res.EVSECurrentLimitAchieved = maxCurrent.value <= presentCurrent;
      res.EVSEVoltageLimitAchieved = maxVoltage.value <= presentVoltage;
      res.EVSEPowerLimitAchieved = maxPower.present ? maxPower.value <= presentVoltage * presentCurrent
                                                    : maxVoltage.value * maxCurrent.value <= presentVoltage * presentCurrent;
      setText(res.EVSEID, isoEvseId);
      res.SAScheduleTupleID = static_cast<uint8_t>(selectedTuple);
      res.MeterInfo_isUsed = WriteISOMeterInfo(res.MeterInfo);
      if (receiptInCurrentDemand) {
        res.ReceiptRequired = receiptRequired;
        res.ReceiptRequired_isUsed = true;
      }
      return finish(res, Exi_ISO_CurrentDemandRes_ElementId, 0);
    }
    case QRX_SessionStopRes: return finish(body.SessionStopRes, Exi_ISO_SessionStopRes_ElementId, 0);
    default: ErrorMessage("Unknown message - cannot reply"); return 4;
  }
}
