// The host's QRX_ operations that read requests and fill responses through the protocol
// object's numbered parameters, and the forwarders to its service list, schedules and
// contract authentication.

#include <stdexcept>

#include "vehiclestack/EVSEMMEHandler.hpp"
#include "vehiclestack/VQRXProtocolEVSE.hpp"
#include "vehiclestack/VV2GTPEntity.hpp"

// Routes a numeric parameter by its id to the SLAC responder, the entity's own configuration or
// the protocol object. The session id is ignored, so a stale id is not refused here.
template <typename T>
bool VV2GTPEntity::SetParameter(uint64_t, QRXMsgParameter id, T value, bool present) {
  // Tested first so that SLAC ids do not depend on the protocol object, which is absent before the
  // first handshake request. Without a responder the result is false.
  if (id >= kFirstSlacParameter) return slacHandler && slacHandler->SetParameter(id, value, present);
  if (id == TargetNamespace) {
    configuration.targetNamespace = std::to_string(value);
    return true;
  }
  // Both version ids are refused here before they can reach the protocol object; they are written
  // through SetV2gParameter, which takes them as uint32_t.
  if (id == TargetVersionMajor || id == TargetVersionMinor) return false;
  if (!protocol) return false;
  // A std::runtime_error from the protocol object becomes false, so the host sees a failed
  // operation and not an exception. Other exception types still pass through. The three accessors
  // that follow keep the same rule.
  try {
    return protocol->SetParameterGeneric(id, value, present);
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The template body is visible only in this source file, so code elsewhere can link only against
// the types instantiated here. A further value type needs its own line. Flags and enumerated
// values travel as int32_t.
template bool VV2GTPEntity::SetParameter<int32_t>(uint64_t, QRXMsgParameter, int32_t, bool);
template bool VV2GTPEntity::SetParameter<double>(uint64_t, QRXMsgParameter, double, bool);
template bool VV2GTPEntity::SetParameter<uint64_t>(uint64_t, QRXMsgParameter, uint64_t, bool);

// Reading has no SLAC route: ids from kFirstSlacParameter up give false even when a responder
// exists. Callers must go by the result and not by what *out holds after a failure.
template <typename T>
bool VV2GTPEntity::GetParameter(uint64_t, T* out, QRXMsgParameter id, int32_t index) {
  if (id >= kFirstSlacParameter || !protocol) return false;
  try {
    return protocol->GetParameterGeneric(out, id, index);
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Only int32_t and double can be read. A meter reading can be written as uint64_t through
// SetParameter but has no matching read.
template bool VV2GTPEntity::GetParameter<int32_t>(uint64_t, int32_t*, QRXMsgParameter, int32_t);
template bool VV2GTPEntity::GetParameter<double>(uint64_t, double*, QRXMsgParameter, int32_t);

// A const char* argument selects this overload because an ordinary function wins over an equally
// good template. It has no branch for the entity's own ids, so those go to the protocol object
// too. The text may be null: QRX_ResetDCStatusCode passes null with present false.
bool VV2GTPEntity::SetParameter(uint64_t, QRXMsgParameter id, const char* text, bool present) {
  if (id >= kFirstSlacParameter || !protocol) return false;
  try {
    return protocol->SetParameter(id, text, present);
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Text counterpart of the numeric read, selected by a char* argument. No buffer size is passed on,
// so the caller has to provide room for the longest text the parameter can have.
bool VV2GTPEntity::GetParameter(uint64_t, char* buffer, QRXMsgParameter id, int32_t index) {
  if (id >= kFirstSlacParameter || !protocol) return false;
  try {
    return protocol->GetParameter(buffer, id, index);
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Touches only the configuration, so it works before a protocol object exists.
// GetTargetVersionMajor and GetTargetVersionMinor return what is stored here. Any id other than
// these two gives false and changes nothing.
bool VV2GTPEntity::SetV2gParameter(QRXMsgParameter id, uint32_t value) {
  if (id == TargetVersionMajor) configuration.versionMajor = value;
  else if (id == TargetVersionMinor) configuration.versionMinor = value;
  else return false;
  return true;
}

// Doubles as the null check for the protocol object: a true result means it exists, so callers may
// dereference it after &&. The numbers in the lists are compared with the protocol object's
// GetState().
bool VV2GTPEntity::ProtocolInState(std::initializer_list<int32_t> states) const {
  if (!protocol) return false;
  // An empty list means any state will do. GetOr's default argument and the text setters without a
  // state list rely on this.
  if (states.size() == 0) return true;
  for (int32_t s : states)
    if (protocol->GetState() == s) return true;
  return false;
}

// Reads one numeric request field or returns the caller's failure value. A missing protocol object
// or a wrong state returns it silently; only a failed read is reported. QRX_GetFullSOC, for
// example, returns -1 without a report in state 8, but in state 7 a failed read reports the name
// and then returns -1.
template <typename T>
T VV2GTPEntity::GetOr(const char* operation, QRXMsgParameter id, int32_t index, T failure,
                      std::initializer_list<int32_t> states) {
  if (!ProtocolInState(states)) return failure;
  T value{};
  // GetParameter ignores its session id, so 0 serves here. The explicit <T> keeps the call on the
  // template.
  if (!GetParameter<T>(0, &value, id, index)) {
    errorInCallBackApi(operation);
    return failure;
  }
  return value;
}

namespace {
// Runs the operation once and reports its name if it gives false. Unlike GetOr, a wrong state or a
// missing protocol object is reported too, because those tests sit inside the operation. An
// exception from the operation leaves without a report.
template <typename F>
bool checked(VV2GTPEntity& e, const char* name, F&& f) {
  const bool ok = f();
  if (!ok) e.errorInCallBackApi(name);
  return ok;
}
}  // namespace

// Accepted only in states 0 and 1. The state test comes first because it also proves that the
// protocol object exists.
bool VV2GTPEntity::QRX_SetSchemaToChoose(const char* ns, uint32_t major, uint32_t minor) {
  return checked(*this, "QRX_SetSchemaToChoose",
                 [&] { return ProtocolInState({0, 1}) && protocol->SetSchemaToChoose(ns, major, minor); });
}
// Has no result to return, so without a protocol object the verdict is dropped and nothing is
// reported.
void VV2GTPEntity::QRX_CertificateChainValidationResult(bool valid) {
  if (protocol) protocol->CertificateChainValidationResult(valid);
}
// One of the few operations that compare the session id: an id other than the protocol object's
// current one is refused and the payment options stay as they were.
bool VV2GTPEntity::QRX_SetSupportedPaymentOptions(uint64_t sessionId, bool external, bool contract) {
  return checked(*this, "QRX_SetSupportedPaymentOptions", [&] {
    if (!protocol || sessionId != protocol->GetSessionId()) return false;
    protocol->SetSupportedPaymentOptions(external, contract);
    return true;
  });
}
bool VV2GTPEntity::QRX_AddSignatureToMessage(uint8_t* exi, uint16_t length) {
  return checked(*this, "QRX_AddSignatureToMessage", [&] { return protocol && protocol->AddSignatureToMessage(exi, length); });
}
// The session id is handed on with the schedule entry, as in QRX_AddSalesTariff, so any check of
// it is left to the protocol object.
bool VV2GTPEntity::QRX_AddPMaxSchedule(uint64_t sessionId, uint8_t tupleId, uint32_t start, int32_t duration,
                                       double pMax) {
  return checked(*this, "QRX_AddPMaxSchedule",
                 [&] { return protocol && protocol->AddPMaxSchedule(sessionId, tupleId, start, duration, pMax); });
}
bool VV2GTPEntity::QRX_AddSalesTariff(uint64_t sessionId, uint8_t tupleId, Exi_ISO_SalesTariffType* tariff) {
  return checked(*this, "QRX_AddSalesTariff",
                 [&] { return protocol && protocol->AddSalesTariff(sessionId, tupleId, tariff); });
}
bool VV2GTPEntity::QRX_EnablePredefinedVAS(bool offered, bool freeService, uint8_t serviceId) {
  return checked(*this, "QRX_EnablePredefinedVAS",
                 [&] { return protocol && protocol->EnablePredefinedVAS(offered, freeService, serviceId); });
}
bool VV2GTPEntity::QRX_EnablePredefinedParamSet(bool enabled, uint8_t serviceId, uint8_t parameterSetId) {
  return checked(*this, "QRX_EnablePredefinedParamSet",
                 [&] { return protocol && protocol->EnablePredefinedParamSet(enabled, serviceId, parameterSetId); });
}
bool VV2GTPEntity::QRX_SetServiceListService(uint16_t serviceId, bool offered, bool freeService, const char* name,
                                             const char* scope) {
  return checked(*this, "QRX_SetServiceListService", [&] {
    // Null name and scope become empty strings before the call, so the host may omit them.
    return protocol && protocol->SetServiceListService(serviceId, offered, freeService, name ? name : "", scope ? scope : "");
  });
}
bool VV2GTPEntity::QRX_SetServiceListParameterSet(uint16_t serviceId, uint16_t parameterSetId, bool enabled) {
  return checked(*this, "QRX_SetServiceListParameterSet",
                 [&] { return protocol && protocol->SetServiceListParameterSet(serviceId, parameterSetId, enabled); });
}
bool VV2GTPEntity::QRX_SetServiceListParameterSetParameter(uint16_t serviceId, uint16_t parameterSetId,
                                                           const char* name, bool set, const char* type, double value,
                                                           const char* text) {
  return checked(*this, "QRX_SetServiceListParameterSetParameter", [&] {
    // Name and type get the same null replacement, but text is passed on unchanged and may arrive
    // as null.
    return protocol && protocol->SetServiceListParameterSetParameter(serviceId, parameterSetId, name ? name : "", set,
                                                                     type ? type : "", value, text);
  });
}

// Generates one setter per double field. #op turns the operation's name into the string that is
// reported on failure, so the two cannot drift apart. There is no state test: the value goes to
// the protocol object in any state.
#define QRX_DOUBLE_SETTER(op, id)                                                                     \
  bool VV2GTPEntity::op(uint64_t sessionId, double value, bool present) {                          \
    return checked(*this, #op, [&] { return SetParameter<double>(sessionId, id, value, present); }); \
  }
QRX_DOUBLE_SETTER(QRX_SetEVSEMaxPower, MaxPower)
QRX_DOUBLE_SETTER(QRX_SetEVSEMaxVoltage, MaxVoltage)
QRX_DOUBLE_SETTER(QRX_SetEVSEMinVoltage, MinVoltage)
QRX_DOUBLE_SETTER(QRX_SetEVSEMaxCurrent, MaxCurrent)
QRX_DOUBLE_SETTER(QRX_SetEVSEMinCurrent, MinCurrent)
QRX_DOUBLE_SETTER(QRX_SetEVSEPeakCurrentRipple, PeakCurrentRipple)
QRX_DOUBLE_SETTER(QRX_SetEVSECurrentRegulationTolerance, CurrentRegulationTolerance)
QRX_DOUBLE_SETTER(QRX_SetEVSEEnergyToBeDelivered, EnergyToBeDelivered)
QRX_DOUBLE_SETTER(QRX_SetEVSEPresentVoltage, PresentVoltage)
QRX_DOUBLE_SETTER(QRX_SetEVSEPresentCurrent, PresentCurrent)
QRX_DOUBLE_SETTER(QRX_SetMeterReading, MeterReading)
#undef QRX_DOUBLE_SETTER

bool VV2GTPEntity::QRX_SetMeterReading(uint64_t sessionId, uint64_t value, bool present) {
  // Takes the reading to the protocol object without rounding. As a double, 9007199254740993 would
  // become 9007199254740992. With two overloads, a plain int argument is ambiguous and has to be
  // converted by the caller.
  return checked(*this, "QRX_SetMeterReading", [&] { return SetParameter<uint64_t>(sessionId, MeterReading, value, present); });
}

// Flags are stored as int32_t 1 or 0, which uses an existing instantiation of SetParameter; a bool
// one is not provided.
#define QRX_FLAG_SETTER(op, id)                                                                              \
  bool VV2GTPEntity::op(uint64_t sessionId, bool value, bool present) {                                    \
    return checked(*this, #op, [&] { return SetParameter<int32_t>(sessionId, id, value ? 1 : 0, present); }); \
  }
QRX_FLAG_SETTER(QRX_SetReceiptRequired, ReceiptRequired)
QRX_FLAG_SETTER(QRX_SetRCD, RCD)
QRX_FLAG_SETTER(QRX_SetServiceDiscoveryFreeService, FreeService)
#undef QRX_FLAG_SETTER

bool VV2GTPEntity::QRX_SetEVSEProcessing(uint64_t sessionId, bool processing, bool waiting, bool present) {
  // Waiting counts only while processing is set: processing with waiting gives 2, processing alone
  // gives 1, and waiting without processing gives 0.
  const int32_t value = processing && waiting ? 2 : processing ? 1 : 0;
  return checked(*this, "QRX_SetEVSEProcessing",
                 [&] { return SetParameter<int32_t>(sessionId, EVSEProcessing, value, present); });
}
bool VV2GTPEntity::QRX_SetNotificationMaxDelay(uint64_t sessionId, int32_t value, bool present) {
  return checked(*this, "QRX_SetNotificationMaxDelay",
                 [&] { return SetParameter<int32_t>(sessionId, NotificationMaxDelay, value, present); });
}

// The trailing macro arguments are the states in which the text may be set. With none,
// ProtocolInState gets an empty list and only needs the protocol object to exist. With 4, as for
// the service scope, a call in any other state fails and is reported.
#define QRX_TEXT_SETTER(op, id, ...)                                                       \
  bool VV2GTPEntity::op(uint64_t sessionId, const char* text, bool present) {           \
    return checked(*this, #op, [&] {                                                     \
      return ProtocolInState({__VA_ARGS__}) && SetParameter(sessionId, id, text, present); \
    });                                                                                  \
  }
QRX_TEXT_SETTER(QRX_SetResponseCode, ResponseCode)
QRX_TEXT_SETTER(QRX_SetDCStatusCode, DCEVSEStatusCode)
QRX_TEXT_SETTER(QRX_SetIsolationStatus, IsolationLevel)
QRX_TEXT_SETTER(QRX_SetChargingMode, EnergyTransferMode)
QRX_TEXT_SETTER(QRX_SetEVSENotification, EVSENotification)
QRX_TEXT_SETTER(QRX_SetServiceDiscoveryServiceScope, ServiceScope, 4)
QRX_TEXT_SETTER(QRX_SetMeterID, MeterID, 12)
#undef QRX_TEXT_SETTER

bool VV2GTPEntity::QRX_ResetDCStatusCode(uint64_t sessionId) {
  // The cast is needed: a bare nullptr would match the template better than the const char*
  // overload and select the wrong function. Present false with a null text withdraws the value.
  return checked(*this, "QRX_ResetDCStatusCode", [&] { return SetParameter(sessionId, DCEVSEStatusCode, static_cast<const char*>(nullptr), false); });
}

namespace {
// Settles the result of the getters that read a number and a text together. The number alone
// decides: a failed text read is neither reported nor visible in the result.
int32_t pairRead(VV2GTPEntity& e, bool intOk, int32_t value, const char* name) {
  if (!intOk) {
    e.errorInCallBackApi(name);
    return -1;
  }
  return value;
}
}  // namespace

// Outside state 7 it returns -1 without a report and leaves the text buffer alone. The number and
// the text come from two different parameter ids.
int32_t VV2GTPEntity::QRX_GetChargingMode(uint64_t sessionId, char* text) {
  if (!ProtocolInState({7})) return -1;
  int32_t v = -1;
  const bool ok = GetParameter<int32_t>(sessionId, &v, ChargingMode, -1);
  // A null text skips only this read, so a caller that needs just the number may pass null. The
  // text is read even if the number failed.
  if (text) GetParameter(sessionId, text, EnergyTransferMode, -1);
  return pairRead(*this, ok, v, "QRX_GetChargingMode");
}
int32_t VV2GTPEntity::QRX_GetEVErrorCode(uint64_t sessionId, char* text) {
  if (!protocol) return -1;
  int32_t v = -1;
  const bool ok = GetParameter<int32_t>(sessionId, &v, EVErrorCode, -1);
  if (text) GetParameter(sessionId, text, EVErrorCodeName, -1);
  return pairRead(*this, ok, v, "QRX_GetEVErrorCode");
}
// Number and text share one id here; the type of the output pointer decides which GetParameter
// overload is used. No particular state is required.
int32_t VV2GTPEntity::QRX_GetChargingSession(uint64_t sessionId, char* text) {
  if (!protocol) return -1;
  int32_t v = -1;
  const bool ok = GetParameter<int32_t>(sessionId, &v, ChargingSession, -1);
  if (text) GetParameter(sessionId, text, ChargingSession, -1);
  return pairRead(*this, ok, v, "QRX_GetChargingSession");
}

// Goes through checked, so a call in the wrong state is reported, whereas the numeric handshake
// getters that follow return -1 silently in that case. The index selects the offered protocol
// entry and is not range-checked here.
bool VV2GTPEntity::QRX_GetSupportedAppProtocolReqNamespace(uint64_t sessionId, int32_t index, char* text) {
  return checked(*this, "QRX_GetSupportedAppProtocolReqNamespace",
                 [&] { return ProtocolInState({0, 1, 3}) && GetParameter(sessionId, text, AppProtocolNamespace, index); });
}
int32_t VV2GTPEntity::QRX_GetSupportedAppProtocolReqVersionNrMajor(uint64_t, int32_t index) {
  return GetOr<int32_t>("QRX_GetSupportedAppProtocolReqVersionNrMajor", AppProtocolVersionMajor, index, -1, {0, 1, 3});
}
int32_t VV2GTPEntity::QRX_GetSupportedAppProtocolReqVersionNrMinor(uint64_t, int32_t index) {
  return GetOr<int32_t>("QRX_GetSupportedAppProtocolReqVersionNrMinor", AppProtocolVersionMinor, index, -1, {0, 1, 3});
}
int32_t VV2GTPEntity::QRX_GetSupportedAppProtocolReqSchemaID(uint64_t, int32_t index) {
  return GetOr<int32_t>("QRX_GetSupportedAppProtocolReqSchemaID", AppProtocolSchemaID, index, -1, {0, 1, 3});
}
int32_t VV2GTPEntity::QRX_GetSupportedAppProtocolReqPriority(uint64_t, int32_t index) {
  return GetOr<int32_t>("QRX_GetSupportedAppProtocolReqPriority", AppProtocolPriority, index, -1, {0, 1, 3});
}
// Index -1 is what these getters pass for a field that is not a list.
bool VV2GTPEntity::QRX_GetSessionSetupReqEVID(uint64_t sessionId, char* text) {
  return checked(*this, "QRX_GetSessionSetupReqEVID",
                 [&] { return ProtocolInState({0, 3}) && GetParameter(sessionId, text, EVCCID, -1); });
}
bool VV2GTPEntity::QRX_GetServiceDiscoveryReqServiceScope(uint64_t sessionId, char* text) {
  return checked(*this, "QRX_GetServiceDiscoveryReqServiceScope",
                 [&] { return ProtocolInState({4}) && GetParameter(sessionId, text, ServiceScope, -1); });
}
bool VV2GTPEntity::QRX_GetServiceDiscoveryReqServiceType(uint64_t sessionId, char* text) {
  return checked(*this, "QRX_GetServiceDiscoveryReqServiceType",
                 [&] { return ProtocolInState({4}) && GetParameter(sessionId, text, ServiceCategory, -1); });
}
// Returns -1 when the index cannot be read, so a host can walk the selected services upwards from
// its first index until -1 appears; that last read is reported as a failure.
int32_t VV2GTPEntity::QRX_GetServicePaymentSelectionReqServiceID(uint64_t, int32_t index) {
  return GetOr<int32_t>("QRX_GetServicePaymentSelectionReqServiceID", SelectedServiceID, index, -1, {5});
}
int32_t VV2GTPEntity::QRX_GetServicePaymentSelectionReqParameterSetID(uint64_t, int32_t index) {
  return GetOr<int32_t>("QRX_GetServicePaymentSelectionReqParameterSetID", SelectedParameterSetID, index, -1, {5});
}
// The failure value is 0.0, so a failed read cannot be told from a real zero by the result. The id
// is the one QRX_SetEVSEMaxPower writes; only the Get or Set call separates the two directions.
double VV2GTPEntity::QRX_GetEVMaxPower(uint64_t) { return GetOr<double>("QRX_GetEVMaxPower", MaxPower, -1, 0.0, {7, 15}); }
double VV2GTPEntity::QRX_GetEVMaxVoltage(uint64_t) {
  return GetOr<double>("QRX_GetEVMaxVoltage", MaxVoltage, -1, 0.0, {7, 15});
}
double VV2GTPEntity::QRX_GetEVMaxCurrent(uint64_t) {
  return GetOr<double>("QRX_GetEVMaxCurrent", MaxCurrent, -1, 0.0, {7, 15});
}
double VV2GTPEntity::QRX_GetEVMinCurrent(uint64_t) { return GetOr<double>("QRX_GetEVMinCurrent", MinCurrent, -1, 0.0, {7}); }
int32_t VV2GTPEntity::QRX_GetFullSOC(uint64_t) { return GetOr<int32_t>("QRX_GetFullSOC", FullSOC, -1, -1, {7}); }
int32_t VV2GTPEntity::QRX_GetBulkSOC(uint64_t) { return GetOr<int32_t>("QRX_GetBulkSOC", BulkSOC, -1, -1, {7}); }
int32_t VV2GTPEntity::QRX_GetMaxEntriesSaScheduleTuple(uint64_t) {
  return GetOr<int32_t>("QRX_GetMaxEntriesSaScheduleTuple", MaxEntriesSAScheduleTuple, -1, -1, {7});
}
// The charging profile getters give no state list, so they may be called in any state once the
// protocol object exists. Their failure value is -1, or -1.0 for the power, which keeps a start or
// power of 0 distinct from a failure.
int32_t VV2GTPEntity::QRX_GetChargingProfileStart(uint64_t, int32_t index) {
  return GetOr<int32_t>("QRX_GetChargingProfileStart", ChargingProfileEntryStart, index, -1);
}
double VV2GTPEntity::QRX_GetChargingProfileMaxPower(uint64_t, int32_t index) {
  return GetOr<double>("QRX_GetChargingProfileMaxPower", ChargingProfileEntryMaxPower, index, -1.0);
}
int32_t VV2GTPEntity::QRX_GetChargingProfileMaxNumberOfPhasesInUse(uint64_t, int32_t index) {
  return GetOr<int32_t>("QRX_GetChargingProfileMaxNumberOfPhasesInUse", ChargingProfileEntryMaxNumberOfPhasesInUse,
                        index, -1);
}
int32_t VV2GTPEntity::QRX_GetChargingProfileSAScheduleTupleID(uint64_t, int32_t index) {
  return GetOr<int32_t>("QRX_GetChargingProfileSAScheduleTupleID", SAScheduleTupleID, index, -1);
}
bool VV2GTPEntity::QRX_GetMeteringReceiptReqData(uint64_t sessionId, uint8_t* meterId, uint8_t* sig) {
  return checked(*this, "QRX_GetMeteringReceiptReqData", [&] {
    if (!ProtocolInState({8})) return false;
    // Both reads run before the results are combined, so a failed meter id does not keep the
    // signed reading from being fetched. After false, one of the two buffers may still have been
    // filled.
    const bool a = GetParameter(sessionId, reinterpret_cast<char*>(meterId), MeterID, -1);
    const bool b = GetParameter(sessionId, reinterpret_cast<char*>(sig), SigMeterReading, -1);
    return a && b;
  });
}
// Fails with -1.0, not 0.0, because zero remaining time is a meaningful answer.
double VV2GTPEntity::QRX_GetRemainingTimeToFullSOC(uint64_t) {
  return GetOr<double>("QRX_GetRemainingTimeToFullSOC", RemainingTimeToFullSOC, -1, -1.0, {15});
}
double VV2GTPEntity::QRX_GetRemainingTimeToBulkSOC(uint64_t) {
  return GetOr<double>("QRX_GetRemainingTimeToBulkSOC", RemainingTimeToBulkSOC, -1, -1.0, {15});
}
