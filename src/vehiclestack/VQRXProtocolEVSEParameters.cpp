// The numbered parameters: typed setters and getters, and the text forms of enumerations.

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "vehiclestack/VQRXMessageIndicationHelper.hpp"
#include "vehiclestack/VQRXProtocolEVSE.hpp"

namespace {

// Double to integer without undefined behaviour: toward zero, saturating, NaN as 0.
template <typename I>
I saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (v >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

template <typename T>
bool isSet(T v) {
  if constexpr (std::is_floating_point_v<T>) return v != 0.0;
  else return v != 0;
}

template <typename T>
double toDouble(T v) {
  return static_cast<double>(v);
}

template <typename T>
int32_t toInt32(T v) {
  if constexpr (std::is_floating_point_v<T>) return saturate<int32_t>(v);
  else return static_cast<int32_t>(static_cast<uint32_t>(v));  // low 32 bits
}

template <typename T>
uint64_t toUint64(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  } else {
    return static_cast<uint64_t>(v);
  }
}

// Request value to the accessor's type: physical values and doubles toward zero, saturating.
template <typename T>
T fromDouble(double v) {
  if constexpr (std::is_floating_point_v<T>) return v;
  else return saturate<T>(v);
}
template <typename T, typename I>
T fromInt(I v) {
  if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v);
  else if constexpr (std::is_signed_v<I>) return static_cast<T>(static_cast<int64_t>(v));
  else return static_cast<T>(static_cast<uint64_t>(v));
}

template <typename Pv>
double physical(const Pv& pv) {
  return VQRXMessageIndicationHelper::ReadFloatValue(pv.Value, pv.Multiplier);
}

// Index below 1 selects the first entry, k from 1 up the entry after skipping k.
int32_t entryOf(int32_t index) { return index < 1 ? 0 : index; }

bool equalsCaseInvariant(const char* a, const char* b) {
  const size_t n = std::strlen(a);
  if (n != std::strlen(b)) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

template <size_t N>
int32_t parse(const char* const (&table)[N], const char* text) {
  for (size_t i = 0; i < N; ++i)
    if (equalsCaseInvariant(table[i], text)) return static_cast<int32_t>(i);
  return static_cast<int32_t>(N);
}

constexpr const char* kDinCodes[] = {"OK", "OK_NewSessionEstablished", "OK_OldSessionJoined", "OK_CertificateExpiresSoon",
    "FAILED", "FAILED_SequenceError", "FAILED_ServiceIDInvalid", "FAILED_UnknownSession",
    "FAILED_ServiceSelectionInvalid", "FAILED_PaymentSelectionInvalid", "FAILED_CertificateExpired",
    "FAILED_SignatureError", "FAILED_NoCertificateAvailable", "FAILED_CertChainError", "FAILED_ChallengeInvalid",
    "FAILED_ContractCanceled", "FAILED_WrongChargeParameter", "FAILED_PowerDeliveryNotApplied",
    "FAILED_TariffSelectionInvalid", "FAILED_ChargingProfileInvalid", "FAILED_EVSEPresentVoltageToLow",
    "FAILED_MeteringSignatureNotValid", "FAILED_WrongEnergyTransferType"};
constexpr const char* kIsoCodes[] = {"OK", "OK_NewSessionEstablished", "OK_OldSessionJoined", "OK_CertificateExpiresSoon",
    "FAILED", "FAILED_SequenceError", "FAILED_ServiceIDInvalid", "FAILED_UnknownSession",
    "FAILED_ServiceSelectionInvalid", "FAILED_PaymentSelectionInvalid", "FAILED_CertificateExpired",
    "FAILED_SignatureError", "FAILED_NoCertificateAvailable", "FAILED_CertChainError", "FAILED_ChallengeInvalid",
    "FAILED_ContractCanceled", "FAILED_WrongChargeParameter", "FAILED_PowerDeliveryNotApplied",
    "FAILED_TariffSelectionInvalid", "FAILED_ChargingProfileInvalid", "FAILED_MeteringSignatureNotValid",
    "FAILED_NoChargeServiceSelected", "FAILED_WrongEnergyTransferMode", "FAILED_ContactorError",
    "FAILED_CertificateNotAllowedAtThisEVSE", "FAILED_CertificateRevoked"};
constexpr const char* kSapCodes[] = {"OK_SuccessfulNegotiation", "OK_SuccessfulNegotiationWithMinorDeviation",
                                     "Failed_NoNegotiation"};
constexpr const char* kStatusCodesSet[] = {"EVSE_NotReady", "EVSE_Ready", "EVSE_Shutdown", "EVSE_UtilityInterruptEvent",
    "EVSE_IsolationMonitoringActive", "EVSE_EmergencyShutdown", "EVSE_Malfunction", "Reserved_8", "Reserved_9",
    "Reserved_A", "Reserved_B", "Reserved_C"};
constexpr const char* kStatusCodesRead[] = {"EVSE_NotReady", "EVSE_Ready", "EVSE_Shutdown", "EVSE_UtilityInterruptEvent",
    "EVSE_Precharge", "EVSE_IsolationMonitoringActive", "EVSE_EmergencyShutdown", "EVSE_Malfunction", "Reserved_8",
    "Reserved_9", "Reserved_A", "Reserved_B", "Reserved_C"};
constexpr const char* kDinIsolation[] = {"Invalid", "Valid", "Warning", "Fault"};
constexpr const char* kIsoIsolation[] = {"Invalid", "Valid", "Warning", "Fault", "No_IMD"};
constexpr const char* kNotifications[] = {"None", "StopCharging", "ReNegotiation"};
constexpr const char* kTransferTypesSet[] = {"AC_single_phase_core", "AC_three_phase_core", "DC_core", "DC_extended",
    "DC_combo_core", "DC_dual", "AC_core1p_DC_extended", "AC_single_DC_core",
    "AC_single_phase_three_phase_core_DC_extended", "AC_core3p_DC_extended"};
constexpr const char* kTransferTypesRead[] = {"AC_single_phase_core", "AC_three_phase_core", "DC_core", "DC_extended",
                                              "DC_combo_core", "DC_unique"};
constexpr const char* kEvErrorCodes[] = {"NO_ERROR", "FAILED_RESSTemperatureInhibit", "FAILED_EVShiftPosition",
    "FAILED_ChargerConnectorLockFault", "FAILED_EVRESSMalfunction", "FAILED_ChargingCurrentdifferential",
    "FAILED_ChargingVoltageOutOfRange", "Reserved_A", "Reserved_B", "Reserved_C",
    "FAILED_ChargingSystemIncompatibility", "NoData"};
constexpr const char* kServiceCategories[] = {"EVCharging", "Internet", "ContractCertificate", "OtherCustom"};

template <size_t N>
std::string nameOf(const char* const (&table)[N], uint32_t value) {
  return value < N ? table[value] : "";
}

}  // namespace

bool StrEqualsCaseInvariant(const char* a, const char* b) { return a && b && equalsCaseInvariant(a, b); }

// ---- typed setter ----

template <typename T>
bool VQRXProtocolEVSE::SetParameterGeneric(QRXMsgParameter id, T value, bool include) {
  auto physicalLimit = [&](Limit& l) {
    l.value = toDouble(value);
    l.present = include;
    return true;
  };
  switch (id) {
    case FreeService: freeService = isSet(value); return true;
    case ReceiptRequired: receiptRequired = isSet(value); return true;
    case AuxStatusFlag5: status.AuxStatusFlag5 = isSet(value); return true;
    case AuxStatusFlag1: status.AuxStatusFlag1 = isSet(value); return true;
    case AuxStatusFlag2: status.AuxStatusFlag2 = isSet(value); return true;
    case PowerSwitchClosed: status.PowerSwitchClosed = isSet(value); return true;
    case RCD: status.RCD = isSet(value); return true;
    case AuxStatusFlag3: status.AuxStatusFlag3 = isSet(value) ? 1 : 0; return true;
    case AuxStatusFlag6: status.AuxStatusFlag6 = isSet(value); return true;
    case AuxStatusFlag7: status.AuxStatusFlag7 = isSet(value); return true;
    case AuxStatusFlag4: status.AuxStatusFlag4 = isSet(value); return true;
    case MaxPower: return physicalLimit(maxPower);
    case MaxVoltage: return physicalLimit(maxVoltage);
    case MinVoltage: return physicalLimit(minVoltage);
    case MaxCurrent: return physicalLimit(maxCurrent);
    case MinCurrent: return physicalLimit(minCurrent);
    case PeakCurrentRipple: return physicalLimit(peakCurrentRipple);
    case CurrentRegulationTolerance: return physicalLimit(currentRegulationTolerance);
    case EnergyToBeDelivered: return physicalLimit(energyToBeDelivered);
    case PresentVoltage: presentVoltage = toDouble(value); return dcMode;
    case PresentCurrent: presentCurrent = toDouble(value); return dcMode;
    case MeterReading: meterReading = toUint64(value); return true;
    case EVSEProcessing: {
      const int32_t v = toInt32(value);
      if (RxIso())
        evseProcessing = (v == 0 || v == 2) ? v : 1;
      else
        evseProcessing = v == 0 ? 0 : 1;
      return true;
    }
    case NotificationMaxDelay: status.notificationMaxDelay = toInt32(value); return true;
    default: return false;
  }
}

template bool VQRXProtocolEVSE::SetParameterGeneric<int32_t>(QRXMsgParameter, int32_t, bool);
template bool VQRXProtocolEVSE::SetParameterGeneric<uint32_t>(QRXMsgParameter, uint32_t, bool);
template bool VQRXProtocolEVSE::SetParameterGeneric<int64_t>(QRXMsgParameter, int64_t, bool);
template bool VQRXProtocolEVSE::SetParameterGeneric<uint64_t>(QRXMsgParameter, uint64_t, bool);
template bool VQRXProtocolEVSE::SetParameterGeneric<double>(QRXMsgParameter, double, bool);

// ---- typed getter ----

template <typename T>
bool VQRXProtocolEVSE::GetParameterGeneric(T* out, QRXMsgParameter id, int32_t index) {
  if (!out) return false;
  const Exi_DIN_V2G_Message* din = RxDin();
  const Exi_ISO_V2G_Message* iso = RxIso();
  const Exi_SAP_supportedAppProtocolReq* sap = RxHandshake();
  if (id == ChargingMode || id == EVErrorCode || id == ChargingSession) *out = fromInt<T>(int32_t{-1});
  if (id == AuxStatusFlag3Value) {
    *out = fromInt<T>(status.AuxStatusFlag3);
    return true;
  }
  if (sap) {
    if (id < AppProtocolVersionMajor || id > AppProtocolPriority) return false;
    const int32_t e = entryOf(index);
    if (e >= sap->AppProtocol.arrayLen) return false;
    const auto& p = sap->AppProtocol.array[e];
    switch (id) {
      case AppProtocolVersionMajor: *out = fromInt<T>(p.VersionNumberMajor); return true;
      case AppProtocolVersionMinor: *out = fromInt<T>(p.VersionNumberMinor); return true;
      case AppProtocolSchemaID: *out = fromInt<T>(p.SchemaID); return true;
      case AppProtocolPriority: *out = fromInt<T>(p.Priority); return true;
      default: return false;
    }
  }
  auto readDcStatus = [&](auto& b, uint16_t body, bool isDin) -> const auto* {
    using S = std::remove_cvref_t<decltype(b.CableCheckReq.DC_EVStatus)>;
    const S* s = nullptr;
    const uint16_t cc = isDin ? 4 : 63, cd = isDin ? 16 : 73, pc = isDin ? 37 : 96, wd = isDin ? 55 : 111,
                   cpd = isDin ? 10 : 69, pd = isDin ? 35 : 94;
    if (body == cc) s = &b.CableCheckReq.DC_EVStatus;
    else if (body == cd) s = &b.CurrentDemandReq.DC_EVStatus;
    else if (body == pc) s = &b.PreChargeReq.DC_EVStatus;
    else if (body == wd) s = &b.WeldingDetectionReq.DC_EVStatus;
    else if (body == cpd && b.ChargeParameterDiscoveryReq.EVChargeParameter.elementId == (isDin ? 18 : 75))
      s = &b.ChargeParameterDiscoveryReq.EVChargeParameter.DC_EVChargeParameter.DC_EVStatus;
    else if (body == pd && b.PowerDeliveryReq.EVPowerDeliveryParameter_isUsed &&
             b.PowerDeliveryReq.EVPowerDeliveryParameter.elementId == (isDin ? 19 : 76))
      s = &b.PowerDeliveryReq.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.DC_EVStatus;
    return s;
  };
  auto common = [&](const auto& m, bool isDin) -> bool {
    if (!m.Body.BodyElement_isUsed) return false;
    const auto& b = m.Body.BodyElement;
    const uint16_t body = b.elementId;
    const uint16_t cpdId = isDin ? 10 : 69, cdId = isDin ? 16 : 73, pdId = isDin ? 35 : 94, spsId = isDin ? 48 : 92;
    const uint16_t dcParam = isDin ? 18 : 75;
    switch (id) {
      case ChargingMode: {
        if (body != cpdId) return false;
        uint8_t mode;
        if constexpr (requires { b.ChargeParameterDiscoveryReq.EVRequestedEnergyTransferType; })
          mode = b.ChargeParameterDiscoveryReq.EVRequestedEnergyTransferType;
        else
          mode = b.ChargeParameterDiscoveryReq.RequestedEnergyTransferMode;
        if (mode <= 1) *out = fromInt<T>(int32_t{0});
        else if (mode <= 5) *out = fromInt<T>(int32_t{1});
        else return false;
        return true;
      }
      case SelectedServiceID:
      case SelectedParameterSetID: {
        if (body != spsId) return false;
        const auto& list = [&]() -> const auto& {
          if constexpr (requires { b.ServicePaymentSelectionReq.SelectedServiceList; })
            return b.ServicePaymentSelectionReq.SelectedServiceList;
          else
            return b.PaymentServiceSelectionReq.SelectedServiceList;
        }();
        const int32_t e = entryOf(index);
        if (e >= list.SelectedService.arrayLen) return false;
        const auto& s = list.SelectedService.array[e];
        if (id == SelectedServiceID) {
          *out = fromInt<T>(s.ServiceID);
          return true;
        }
        if (!s.ParameterSetID_isUsed) return false;
        *out = fromInt<T>(s.ParameterSetID);
        return true;
      }
      case MaxPower:
      case MaxVoltage:
      case MaxCurrent: {
        if (body == cpdId && b.ChargeParameterDiscoveryReq.EVChargeParameter.elementId == dcParam) {
          const auto& p = b.ChargeParameterDiscoveryReq.EVChargeParameter.DC_EVChargeParameter;
          if (id == MaxPower) {
            if (!p.EVMaximumPowerLimit_isUsed) return false;
            *out = fromDouble<T>(physical(p.EVMaximumPowerLimit));
          } else {
            *out = fromDouble<T>(physical(id == MaxVoltage ? p.EVMaximumVoltageLimit : p.EVMaximumCurrentLimit));
          }
          return true;
        }
        if (body == cdId) {
          const auto& r = b.CurrentDemandReq;
          const bool used = id == MaxPower     ? r.EVMaximumPowerLimit_isUsed
                            : id == MaxVoltage ? r.EVMaximumVoltageLimit_isUsed
                                               : r.EVMaximumCurrentLimit_isUsed;
          if (!used) return false;
          *out = fromDouble<T>(physical(id == MaxPower     ? r.EVMaximumPowerLimit
                                        : id == MaxVoltage ? r.EVMaximumVoltageLimit
                                                           : r.EVMaximumCurrentLimit));
          return true;
        }
        return false;
      }
      case FullSOC:
      case BulkSOC: {
        if (body != cpdId || b.ChargeParameterDiscoveryReq.EVChargeParameter.elementId != dcParam) return false;
        const auto& p = b.ChargeParameterDiscoveryReq.EVChargeParameter.DC_EVChargeParameter;
        if (id == FullSOC ? !p.FullSOC_isUsed : !p.BulkSOC_isUsed) return false;
        *out = fromInt<T>(static_cast<int8_t>(id == FullSOC ? p.FullSOC : p.BulkSOC));
        return true;
      }
      case ChargingProfileEntryStart:
      case ChargingProfileEntryMaxPower: {
        if (body != pdId || !b.PowerDeliveryReq.ChargingProfile_isUsed) return false;
        const auto& entries = b.PowerDeliveryReq.ChargingProfile.ProfileEntry;
        const int32_t e = entryOf(index);
        if (e >= entries.arrayLen) return false;
        const auto& pe = entries.array[e];
        if (id == ChargingProfileEntryStart) {
          *out = fromInt<T>(pe.ChargingProfileEntryStart);
        } else if constexpr (requires { pe.ChargingProfileEntryMaxPower.Multiplier; }) {
          *out = fromDouble<T>(physical(pe.ChargingProfileEntryMaxPower));
        } else {
          *out = fromInt<T>(pe.ChargingProfileEntryMaxPower);
        }
        return true;
      }
      case SAScheduleTupleID: {
        if (body != pdId) return false;
        if constexpr (requires { b.PowerDeliveryReq.ChargingProfile.SAScheduleTupleID; }) {
          if (!b.PowerDeliveryReq.ChargingProfile_isUsed) return false;
          *out = fromInt<T>(b.PowerDeliveryReq.ChargingProfile.SAScheduleTupleID);
        } else {
          *out = fromInt<T>(b.PowerDeliveryReq.SAScheduleTupleID);
        }
        return true;
      }
      case RemainingTimeToFullSOC:
      case RemainingTimeToBulkSOC: {
        if (body != cdId) return false;
        const auto& r = b.CurrentDemandReq;
        if (id == RemainingTimeToFullSOC ? !r.RemainingTimeToFullSoC_isUsed : !r.RemainingTimeToBulkSoC_isUsed)
          return false;
        *out = fromDouble<T>(physical(id == RemainingTimeToFullSOC ? r.RemainingTimeToFullSoC : r.RemainingTimeToBulkSoC));
        return true;
      }
      case EVErrorCode: {
        const auto* s = readDcStatus(b, body, isDin);
        if (!s) return false;
        *out = fromInt<T>(static_cast<uint32_t>(s->EVErrorCode));
        return true;
      }
      default: return false;
    }
  };
  if (din) {
    switch (id) {
      case ChargingMode: case SelectedServiceID: case SelectedParameterSetID: case MaxPower: case MaxVoltage:
      case MaxCurrent: case FullSOC: case BulkSOC: case ChargingProfileEntryStart: case ChargingProfileEntryMaxPower:
      case SAScheduleTupleID: case RemainingTimeToFullSOC: case RemainingTimeToBulkSOC: case EVErrorCode:
        return common(*din, true);
      default: return false;
    }
  }
  if (iso) {
    if (!iso->Body.BodyElement_isUsed) return false;
    const auto& b = iso->Body.BodyElement;
    switch (id) {
      case MaxEntriesSAScheduleTuple:
        if (b.elementId != 69 || !b.ChargeParameterDiscoveryReq.MaxEntriesSAScheduleTuple_isUsed) return false;
        *out = fromInt<T>(b.ChargeParameterDiscoveryReq.MaxEntriesSAScheduleTuple);
        return true;
      case ChargingProfileEntryMaxNumberOfPhasesInUse: {
        if (b.elementId != 94 || !b.PowerDeliveryReq.ChargingProfile_isUsed) return false;
        const auto& entries = b.PowerDeliveryReq.ChargingProfile.ProfileEntry;
        const int32_t e = entryOf(index);
        if (e >= entries.arrayLen || !entries.array[e].ChargingProfileEntryMaxNumberOfPhasesInUse_isUsed) return false;
        *out = fromInt<T>(entries.array[e].ChargingProfileEntryMaxNumberOfPhasesInUse);
        return true;
      }
      case MeterReading:
      case MeterStatus:
      case TMeter: {
        if (b.elementId != 87) return false;
        const auto& mi = b.MeteringReceiptReq.MeterInfo;
        if (id == MeterReading) {
          if (!mi.MeterReading_isUsed) return false;
          *out = fromInt<T>(mi.MeterReading);
        } else if (id == MeterStatus) {
          if (!mi.MeterStatus_isUsed) return false;
          *out = fromInt<T>(mi.MeterStatus);
        } else {
          if (!mi.TMeter_isUsed) return false;
          *out = fromInt<T>(mi.TMeter);
        }
        return true;
      }
      case ChargingSession:
        if (b.elementId != 108) return false;
        *out = fromInt<T>(static_cast<uint32_t>(b.SessionStopReq.ChargingSession));
        return true;
      case ChargingMode: case SelectedServiceID: case SelectedParameterSetID: case MaxPower: case MaxVoltage:
      case MaxCurrent: case FullSOC: case BulkSOC: case ChargingProfileEntryStart: case ChargingProfileEntryMaxPower:
      case SAScheduleTupleID: case RemainingTimeToFullSOC: case RemainingTimeToBulkSOC: case EVErrorCode:
        return common(*iso, false);
      default: return false;
    }
  }
  return false;
}

template bool VQRXProtocolEVSE::GetParameterGeneric<int32_t>(int32_t*, QRXMsgParameter, int32_t);
template bool VQRXProtocolEVSE::GetParameterGeneric<uint32_t>(uint32_t*, QRXMsgParameter, int32_t);
template bool VQRXProtocolEVSE::GetParameterGeneric<int64_t>(int64_t*, QRXMsgParameter, int32_t);
template bool VQRXProtocolEVSE::GetParameterGeneric<uint64_t>(uint64_t*, QRXMsgParameter, int32_t);
template bool VQRXProtocolEVSE::GetParameterGeneric<double>(double*, QRXMsgParameter, int32_t);

// ---- text ----

template <typename T>
std::string ToString(T value) {
  std::ostringstream out;
  out << value;
  if (out.fail()) throw std::runtime_error("ToString(value)");
  return out.str();
}

bool VQRXProtocolEVSE::SetParameter(QRXMsgParameter id, const char* text, bool) {
  if (id != DCEVSEStatusCode && (!text || !*text)) return false;
  const bool din = RxDin() != nullptr;
  const bool iso = RxIso() != nullptr;
  switch (id) {
    case EnergyTransferMode: {
      const int32_t mode = parse(kTransferTypesSet, text);
      if (mode >= 2 && mode <= 4) {
        allowedModes[mode] = true;
        return true;
      }
      if (std::strcmp(text, "delete") == 0) {
        for (bool& m : allowedModes) m = false;
        return true;
      }
      return false;
    }
    case ServiceScope: serviceScope = text; return true;
    case MeterID: meterId = text; return true;
    case ResponseCode: {
      int32_t code;
      if (din) {
        code = parse(kDinCodes, text);
        if (code == 23) return InvalidEnumMessage("DIN ResponseCode", text), false;
      } else if (iso) {
        code = parse(kIsoCodes, text);
        if (code == 26) return InvalidEnumMessage("ISO ResponseCode", text), false;
      } else if (RxHandshake()) {
        code = parse(kSapCodes, text);
        if (code == 3) return InvalidEnumMessage("SAP ResponseCode", text), false;
      } else {
        InvalidEnumMessage("ResponseCode", text);
        return false;
      }
      responseCode = code;
      return true;
    }
    case DCEVSEStatusCode: {
      if (!text) {
        if (!din && !iso) return false;
        status.statusCode = 1;
        return true;
      }
      const int32_t code = parse(kStatusCodesSet, text);
      if (code == 12) return InvalidEnumMessage("EVSEStatusCode", text), false;
      if (!din && !iso) return false;
      status.statusCode = code;
      return true;
    }
    case IsolationLevel: {
      if (!din && !iso) return false;
      const int32_t level = din ? parse(kDinIsolation, text) : parse(kIsoIsolation, text);
      if (level == (din ? 4 : 5)) return InvalidEnumMessage("EVSEIsolationLevel", text), false;
      status.isolationLevel = level;
      return true;
    }
    case EVSENotification: {
      const int32_t n = parse(kNotifications, text);
      if (n == 3) return InvalidEnumMessage("EVSENotification", text), false;
      status.notification = n;
      return true;
    }
    default: return false;
  }
}

bool VQRXProtocolEVSE::GetParameter(char* buffer, QRXMsgParameter id, int32_t index) {
  if (!buffer) return false;
  const Exi_DIN_V2G_Message* din = RxDin();
  const Exi_ISO_V2G_Message* iso = RxIso();
  const Exi_SAP_supportedAppProtocolReq* sap = RxHandshake();
  if (id == EVSEStatusBlock) {
    if (!dcMode) {
      buffer[1] = status.AuxStatusFlag2;
      buffer[2] = status.PowerSwitchClosed;
      buffer[3] = status.RCD;
      buffer[4] = static_cast<char>(status.AuxStatusFlag3 & 0xFF);
      buffer[5] = status.AuxStatusFlag4;
    }
    if (sessionVersion.protocol == V2GProtocol::DIN && sessionVersion.major == 2)
      buffer[9] = static_cast<char>(status.isolationLevel & 0xFF);
    return true;
  }
  if (id == DCEVSEStatusCode) {
    const std::string text = dcMode ? nameOf(kStatusCodesRead, static_cast<uint32_t>(status.statusCode)) : "N/A";
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return dcMode;
  }
  static constexpr QRXMsgParameter kServed[] = {EnergyTransferMode, AppProtocolNamespace, EVCCID, ServiceScope,
                                               ServiceCategory, GenChallenge, MeterID, SigMeterReading,
                                               EVErrorCodeName, ChargingSession};
  bool known = false;
  for (QRXMsgParameter p : kServed) known = known || p == id;
  if (!known) return false;
  std::string text;
  size_t length = std::string::npos;  // bytes copied for byte values
  auto finish = [&]() {
    if (length == std::string::npos) {
      if (text.empty() || text == "Undefined") {
        buffer[0] = 0;
        return false;
      }
      std::memcpy(buffer, text.data(), text.size());
      buffer[text.size()] = 0;
      return true;
    }
    if (length == 0) {
      buffer[0] = 0;
      return false;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = 0;
    return true;
  };
  if (sap) {
    if (id == AppProtocolNamespace) {
      const int32_t e = entryOf(index);
      if (e < sap->AppProtocol.arrayLen) {
        const auto& ns = sap->AppProtocol.array[e].ProtocolNamespace;
        text.assign(ns.characters, std::min<size_t>(ns.charactersLen, 100));
      }
    }
    return finish();
  }
  auto common = [&](const auto& m, bool isDin) {
    if (!m.Body.BodyElement_isUsed) return;
    const auto& b = m.Body.BodyElement;
    const uint16_t body = b.elementId;
    switch (id) {
      case EnergyTransferMode:
        if (body == (isDin ? 10 : 69)) {
          if constexpr (requires { b.ChargeParameterDiscoveryReq.EVRequestedEnergyTransferType; })
            text = nameOf(kTransferTypesRead, b.ChargeParameterDiscoveryReq.EVRequestedEnergyTransferType);
          else
            text = nameOf(kTransferTypesRead, b.ChargeParameterDiscoveryReq.RequestedEnergyTransferMode);
        }
        break;
      case EVCCID:
        if (body == (isDin ? 50 : 106)) {
          const auto& ev = b.SessionSetupReq.EVCCID;
          uint64_t v = 0;
          for (uint16_t i = 0; i < ev.bytesLen; ++i) v = (v << 8) | ev.bytes[i];
          text = ToString(v);
        }
        break;
      case ServiceScope:
        if (body == (isDin ? 46 : 104) && b.ServiceDiscoveryReq.ServiceScope_isUsed)
          text.assign(b.ServiceDiscoveryReq.ServiceScope.characters, b.ServiceDiscoveryReq.ServiceScope.charactersLen);
        break;
      case ServiceCategory:
        if (body == (isDin ? 46 : 104) && b.ServiceDiscoveryReq.ServiceCategory_isUsed)
          text = nameOf(kServiceCategories, b.ServiceDiscoveryReq.ServiceCategory);
        break;
      case EVErrorCodeName: {
        uint32_t code = 0;
        if (GetParameterGeneric(&code, EVErrorCode, -1)) text = nameOf(kEvErrorCodes, code);
        break;
      }
      default: break;
    }
  };
  if (din) {
    common(*din, true);
    return finish();
  }
  if (iso) {
    common(*iso, false);
    if (iso->Body.BodyElement_isUsed) {
      const auto& b = iso->Body.BodyElement;
      if (id == GenChallenge && b.elementId == 60 && b.AuthorizationReq.GenChallenge_isUsed) {
        text.assign(reinterpret_cast<const char*>(b.AuthorizationReq.GenChallenge.bytes),
                    b.AuthorizationReq.GenChallenge.bytesLen);
        length = text.size();
      } else if (id == MeterID && b.elementId == 87) {
        text.assign(b.MeteringReceiptReq.MeterInfo.MeterID.characters, b.MeteringReceiptReq.MeterInfo.MeterID.charactersLen);
        length = text.size();
      } else if (id == SigMeterReading && b.elementId == 87 && b.MeteringReceiptReq.MeterInfo.SigMeterReading_isUsed) {
        const auto& sig = b.MeteringReceiptReq.MeterInfo.SigMeterReading;
        text.assign(reinterpret_cast<const char*>(sig.bytes), sig.bytesLen);
        length = text.size();
      } else if (id == ChargingSession && b.elementId == 108) {
        text = b.SessionStopReq.ChargingSession == 0 ? "Terminate" : b.SessionStopReq.ChargingSession == 1 ? "Pause" : "";
      }
    }
    return finish();
  }
  return finish();
}
