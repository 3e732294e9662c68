/*
 * Describes the stack's C interface once, as lists of rows, and derives the rest from them. Each
 * list is a macro that takes another macro X and applies it to every row, so one row can become a
 * callback alias, a class member, a table entry or a compile-time check. VenvDLL holds the
 * resulting function pointers, and its constructor fills them through the bind functions of the
 * tables. Callers then call the members like ordinary functions, passing the stack instance
 * themselves.
 */
#pragma once
// Run-time binding of the vehicle stack's C interface ("Pellinor.so"): the library is loaded
// with dlopen, every export resolved into a typed member named like it, the 42 callback
// setters attached with their callback types. The tables below are data; VenvDLL.cpp checks
// every row against the C interface's header at compile time, so the two cannot drift.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Declared in the global namespace, outside vehiclelink, because the compile-time check compares
// the type with the one in the C header; inside the namespace it would be a different type. A
// declaration is enough, as the struct is used here through a pointer alone.
struct Exi_ISO_SalesTariffType;

namespace vehiclelink {

using InstancePtr = void*;
using CharPtr = char*;
using UInt8Ptr = uint8_t*;
using Int8Ptr = int8_t*;
using DoublePtr = double*;

// X(name, result, (arguments)), in binding order.
#define VENV_REQUIRED_FUNCTIONS(X)                                                                          \
  X(test, void, ())                                                                                         \
  X(CreateInstance, InstancePtr, (const char*, uint32_t, const uint8_t*, const char*, const char*))        \
  X(DeleteInstance, void, (InstancePtr))                                                                    \
  X(receive, bool, (InstancePtr, const char*, uint32_t, int32_t))                                           \
  X(receiveEthernet, void, (InstancePtr, uint32_t, const uint8_t*))                                         \
  X(mainFunction, void, (InstancePtr, uint16_t))                                                            \
  X(delayNextMessage, void, (InstancePtr))                                                                  \
  X(triggerDelayedMessage, void, (InstancePtr))                                                             \
  X(onSLACStarted, void, (InstancePtr, void*, void*))                                                       \
  X(onSLACFinished, void, (InstancePtr, void*, bool))                                                       \
  X(QRXGetChargingMode, int32_t, (InstancePtr, CharPtr))                                                    \
  X(QRXGetEVErrorCode, int32_t, (InstancePtr, CharPtr))                                                     \
  X(QRXGetSupportedAppProtocolReqNamespace, bool, (InstancePtr, int32_t, CharPtr))                          \
  X(QRXGetSupportedAppProtocolReqVersionNrMajor, int32_t, (InstancePtr, int32_t))                           \
  X(QRXGetSupportedAppProtocolReqVersionNrMinor, int32_t, (InstancePtr, int32_t))                           \
  X(QRXGetSupportedAppProtocolReqSchemaID, int32_t, (InstancePtr, int32_t))                                 \
  X(QRXGetSupportedAppProtocolReqPriority, int32_t, (InstancePtr, int32_t))                                 \
  X(QRXGetTargetNamespace, void, (InstancePtr, CharPtr))                                                    \
  X(QRXGetTargetVersionMajor, int32_t, (InstancePtr))                                                       \
  X(QRXGetTargetVersionMinor, int32_t, (InstancePtr))                                                       \
  X(QRXGetSessionSetupReqEVID, bool, (InstancePtr, CharPtr))                                                \
  X(QRXGetChargingSession, int32_t, (InstancePtr, CharPtr))                                                 \
  X(QRXGetEVMaxPower, double, (InstancePtr, DoublePtr))                                                     \
  X(QRXGetEVMaxVoltage, double, (InstancePtr, DoublePtr))                                                   \
  X(QRXGetEVMaxCurrent, double, (InstancePtr, DoublePtr))                                                   \
  X(QRXGetEVMinCurrent, double, (InstancePtr, DoublePtr))                                                   \
  X(QRXGetMeteringReceiptReqData, bool, (InstancePtr, UInt8Ptr, UInt8Ptr))                                  \
  X(QRXGetServiceDiscoveryReqServiceScope, bool, (InstancePtr, CharPtr))                                    \
  X(QRXGetServiceDiscoveryReqServiceType, bool, (InstancePtr, CharPtr))                                     \
  X(QRXGetServicePaymentSelectionReqServiceID, int32_t, (InstancePtr, int32_t))                             \
  X(QRXGetServicePaymentSelectionReqParameterSetID, int32_t, (InstancePtr, int32_t))                        \
  X(QRXGetFullSOC, int32_t, (InstancePtr))                                                                  \
  X(QRXGetBulkSOC, int32_t, (InstancePtr))                                                                  \
  X(QRXGetChargingProfileStart, int32_t, (InstancePtr, int32_t))                                            \
  X(QRXGetChargingProfileMaxPower, int32_t, (InstancePtr, int32_t))                                         \
  X(QRXGetChargingProfileSAScheduleTupleID, int32_t, (InstancePtr, int32_t))                                \
  X(QRXGetRemainingTimeToFullSOC, double, (InstancePtr, DoublePtr))                                         \
  X(QRXGetRemainingTimeToBulkSOC, double, (InstancePtr, DoublePtr))                                         \
  X(QRXSetRCD, bool, (InstancePtr, uint64_t, int32_t))                                                      \
  X(QRXSetSessionId, bool, (InstancePtr, uint64_t))                                                         \
  X(QRXSetResponseCode, bool, (InstancePtr, uint64_t, const char*))                                         \
  X(QRXStopSession, bool, (InstancePtr, uint64_t, bool))                                                    \
  X(QRXEnablePredefinedVAS, bool, (InstancePtr, bool, bool, uint8_t))                                       \
  X(QRXEnablePredefinedParamSet, bool, (InstancePtr, bool, uint8_t, uint8_t))                               \
  X(SendCertificateResMsg, bool, (InstancePtr, const uint8_t*, uint16_t))                                   \
  X(QRXCertificateChainValidationResult, void, (InstancePtr, bool))                                         \
  X(QRXAddSignatureToMessage, bool, (InstancePtr, UInt8Ptr, uint16_t))                                      \
  X(QRXAddPMaxSchedule, bool, (InstancePtr, uint64_t, uint8_t, uint32_t, int32_t, double))                  \
  X(QRXGetSessionId, uint64_t, (InstancePtr))                                                               \
  X(QRXSetDCStatusCode, bool, (InstancePtr, uint64_t, const char*))                                         \
  X(QRXResetDCStatusCode, bool, (InstancePtr, uint64_t))                                                    \
  X(QRXSetIsolationStatus, bool, (InstancePtr, uint64_t, const char*))                                      \
  X(QRXSetChargingMode, bool, (InstancePtr, uint64_t, const char*))                                         \
  X(QRXSetEVSEMaxPower, bool, (InstancePtr, uint64_t, double))                                              \
  X(QRXSetEVSEMaxVoltage, bool, (InstancePtr, uint64_t, double))                                            \
  X(QRXSetEVSEMaxCurrent, bool, (InstancePtr, uint64_t, double))                                            \
  X(QRXSetEVSEMinVoltage, bool, (InstancePtr, uint64_t, double))                                            \
  X(QRXSetEVSEMinCurrent, bool, (InstancePtr, uint64_t, double))                                            \
  X(QRXSetEVSEPeakCurrentRipple, bool, (InstancePtr, uint64_t, double))                                     \
  X(QRXSetEVSEPresentVoltage, bool, (InstancePtr, uint64_t, double))                                        \
  X(QRXSetEVSEPresentCurrent, bool, (InstancePtr, uint64_t, double))                                        \
  X(QRXSetEVSEEnergyToBeDelivered, bool, (InstancePtr, uint64_t, double, bool))                             \
  X(QRXSetEVSEProcessing, bool, (InstancePtr, uint64_t, bool, bool))                                        \
  X(QRXSetEVSENotification, bool, (InstancePtr, uint64_t, const char*))                                     \
  X(QRXSetNotificationMaxDelay, bool, (InstancePtr, uint64_t, int32_t))                                     \
  X(QRXSetNumToggles, bool, (InstancePtr, uint8_t))                                                         \
  X(QRXSetNmkAndNid, bool, (InstancePtr, const uint8_t*, const uint8_t*, bool, bool))                       \
  X(QRXSetLinkStatePollingInterval, bool, (InstancePtr, uint16_t, bool))                                    \
  X(QRXGetLinkState, uint8_t, (InstancePtr))                                                                \
  X(QRXSetListenPort, bool, (InstancePtr, uint16_t))                                                        \
  X(QRXSetTransportLayerSecurity, bool, (InstancePtr, uint8_t))                                             \
  X(QRXSetServiceListService, bool, (InstancePtr, uint16_t, bool, bool, const char*, const char*))          \
  X(QRXSetServiceListParameterSet, bool, (InstancePtr, uint16_t, uint16_t, bool))                           \
  X(QRXSetServiceListParameterSetParameter, bool,                                                           \
    (InstancePtr, uint16_t, uint16_t, const char*, bool, const char*, double, const char*))                 \
  X(QRXSetSupportedPaymentOptions, bool, (InstancePtr, uint64_t, bool, bool))                               \
  X(QRXSetServiceDiscoveryFreeService, bool, (InstancePtr, uint64_t, bool))                                 \
  X(QRXSetServiceDiscoveryServiceScope, bool, (InstancePtr, uint64_t, const char*))                         \
  X(QRXSetEVSECurrentRegulationTolerance, bool, (InstancePtr, uint64_t, double))                            \
  X(QRXSetSchemaToChoose, bool, (InstancePtr, const char*, uint32_t, uint32_t))

// QRXSetAttenuation has no export in the C interface: its member always stays empty.
#define VENV_OPTIONAL_FUNCTIONS(X)                                                                          \
  X(QRXSetAttenuation, bool, (InstancePtr, double, double))                                                 \
  VENV_OPTIONAL_EXPORTS(X)
// Kept apart from the list above so that the header check can expand just the rows with an export.
// The library may lack any of these functions without failing to load, so a caller has to test the
// member for null before calling it. A new row here also changes the count of optional functions
// asserted in VenvDLL.cpp.
#define VENV_OPTIONAL_EXPORTS(X)                                                                            \
  X(QRXGetMaxEntriesSaScheduleTuple, int32_t, (InstancePtr))                                                \
  X(QRXGetChargingProfileMaxNumberOfPhasesInUse, double, (InstancePtr, int32_t))                            \
  X(QRXSetReceiptRequired, bool, (InstancePtr, uint64_t, bool))                                             \
  X(QRXAddSalesTariff, bool, (InstancePtr, uint64_t, uint8_t, Exi_ISO_SalesTariffType*))                    \
  X(QRXSetMeterID, bool, (InstancePtr, uint64_t, const char*))                                              \
  X(QRXSetMeterReading, bool, (InstancePtr, uint64_t, double))

// Callback types in storage order. The three schedule and charge-state values are int32_t on
// every platform (never long, which is 64 bits on x86-64).
#define VENV_CALLBACK_TYPES(X)                                                                              \
  X(IndSupportedAppProtocol, void, (int32_t))                                                               \
  X(IndSessionSetup, void, (uint64_t, UInt8Ptr, uint16_t))                                                  \
  X(IndServiceDiscovery, void, (uint64_t, int32_t, int32_t))                                                \
  X(IndServiceDetail, void, (uint64_t, uint32_t))                                                           \
  X(IndServicePaymentSelection, void, (uint64_t, const char*, int32_t))                                     \
  X(IndPaymentDetails, void, (uint64_t, const char*))                                                       \
  X(IndContractAuthentication, void, (uint64_t, bool))                                                      \
  X(IndChargeParameterDiscoveryAC, void, (uint64_t, int32_t, double, int32_t))                              \
  X(IndChargeParameterDiscoveryDC, void, (uint64_t, int32_t, UInt8Ptr, double, int32_t, double, int32_t))   \
  X(IndLineLock, void, (uint64_t, UInt8Ptr, int32_t))                                                       \
  X(IndPowerDeliveryAC, void, (uint64_t, int32_t, int32_t, int32_t))                                        \
  X(IndPowerDeliveryDC, void, (uint64_t, UInt8Ptr, int32_t, int32_t, int32_t, bool, bool))                  \
  X(IndMeteringStatus, void, (uint64_t, UInt8Ptr))                                                          \
  X(IndChargingStatus, void, (uint64_t))                                                                    \
  X(IndMeteringReceipt, void, (uint64_t, int32_t, bool))                                                    \
  X(IndCableCheck, void, (uint64_t, UInt8Ptr))                                                              \
  X(IndPreCharge, void, (uint64_t, UInt8Ptr, double, int32_t, double, int32_t))                             \
  X(IndCurrentDemand, void, (uint64_t, UInt8Ptr, double, int32_t, double, int32_t, int32_t, int32_t))       \
  X(IndWeldingDetection, void, (uint64_t, UInt8Ptr))                                                        \
  X(IndSessionStop, void, (uint64_t))                                                                       \
  X(IndCertificateInstallation, void, (uint64_t, UInt8Ptr, uint16_t))                                       \
  X(IndCertificateUpdate, void, (uint64_t, UInt8Ptr, uint16_t))                                             \
  X(IndSECCDiscovery, void, (uint8_t))                                                                      \
  X(IndStatusChange, void, (uint64_t))                                                                      \
  X(IndProtocolFinished, void, (uint64_t))                                                                  \
  X(IndV2GSequenceError, void, (uint64_t))                                                                  \
  X(Write, void, (uint8_t, const char*, int32_t))                                                           \
  X(Write2, void, (uint8_t, const char*, uint64_t, uint64_t))                                               \
  X(Write2Char, void, (uint8_t, const char*, const char*, const char*))                                     \
  X(Send, int32_t, (Int8Ptr, uint32_t, bool))                                                               \
  X(SendEthernetPacket, int32_t, (uint32_t, UInt8Ptr))                                                      \
  X(ValidateCertificateChain, bool, (uint64_t, void*, uint8_t))                                             \
  X(IndMSound, void, (UInt8Ptr, UInt8Ptr, int32_t))                                                         \
  X(IndStartAttenCharInd, void, (UInt8Ptr, UInt8Ptr, uint32_t, uint32_t))                                   \
  X(IndAttenCharRsp, void, (UInt8Ptr, UInt8Ptr, uint8_t))                                                   \
  X(IndValidateReq, void, (UInt8Ptr, UInt8Ptr, uint8_t, uint8_t))                                           \
  X(IndAttenProfileInd, void, (UInt8Ptr, uint8_t))                                                          \
  X(IndAttenCharInd, void, (UInt8Ptr, uint32_t, uint8_t, UInt8Ptr))                                         \
  X(IndVSSetKeyCnf, void, (uint8_t))                                                                        \
  X(IndCMSetKeyCnf, void, (uint8_t))                                                                        \
  X(IndSlacStarted, void, (UInt8Ptr, UInt8Ptr))                                                             \
  X(IndSlacFinished, void, (UInt8Ptr, bool))

// The setters in the order they are attached (differs from the storage order).
#define VENV_CALLBACK_SETTERS(X)                                                                            \
  X(IndSupportedAppProtocol) X(IndSessionSetup) X(IndServiceDiscovery) X(IndServiceDetail)                  \
  X(IndServicePaymentSelection) X(IndPaymentDetails) X(IndContractAuthentication)                           \
  X(IndChargeParameterDiscoveryAC) X(IndChargeParameterDiscoveryDC) X(IndLineLock) X(IndPowerDeliveryAC)    \
  X(IndPowerDeliveryDC) X(IndMeteringStatus) X(IndChargingStatus) X(IndMeteringReceipt) X(IndCableCheck)    \
  X(IndPreCharge) X(IndCurrentDemand) X(IndWeldingDetection) X(IndSessionStop) X(IndCertificateUpdate)      \
  X(IndCertificateInstallation) X(IndSECCDiscovery) X(IndV2GSequenceError) X(IndStatusChange)               \
  X(IndProtocolFinished) X(Write) X(Write2) X(Write2Char) X(Send) X(SendEthernetPacket)                     \
  X(ValidateCertificateChain) X(IndMSound) X(IndStartAttenCharInd) X(IndAttenCharRsp) X(IndValidateReq)     \
  X(IndAttenProfileInd) X(IndAttenCharInd) X(IndVSSetKeyCnf) X(IndCMSetKeyCnf) X(IndSlacStarted)           \
  X(IndSlacFinished)

// A type as declared in the tables: its result and its argument types, spelled as in the rows.
struct TypeDescriptor {
  // For the Send callback this is "int32_t", for IndSessionSetup "void". It is text for lookups
  // and messages; the compiler's view of the type is the venv_ alias in VenvDLL.
  std::string result;
  // One entry per argument, in call order, with the aliases left as written: IndSessionSetup gives
  // "uint64_t", "UInt8Ptr" and "uint16_t", not "uint8_t*". Code comparing these strings must
  // therefore use the alias names.
  std::vector<std::string> arguments;
};

// The rows below take a VenvDLL by reference in their bind pointers, and the class in turn uses
// the rows, so the name has to be known before either is complete.
class VenvDLL;

// One row of REQUIRED_FUNCTIONS / OPTIONAL_FUNCTIONS: name, result, arguments; `bind` gives a
// resolved symbol its row's type and stores it in the member named like the row.
struct FunctionDeclaration {
  // Serves twice: as the symbol looked up with dlsym and as the name of the member. Like the other
  // texts of a row it points to a string literal, so nobody owns or frees it and it stays valid
  // for the whole run.
  const char* name;
  // Together with the arguments a readable record of the signature. The binding reads neither;
  // changing the text alone would not change the member's type.
  const char* result;
  // The whole list in one string with its parentheses, such as "(InstancePtr, uint16_t)" for
  // mainFunction, unlike the split form in TypeDescriptor.
  const char* arguments;
  // A plain function pointer with no state of its own, so one table can serve several VenvDLL
  // objects. It copies the address without testing it; _bind_functions checks for null first.
  void (*bind)(VenvDLL&, void* symbol);
};
// One row of CALLBACK_SETTERS: the setter and the callback it fills.
struct CallbackSetter {
  // The exported name with its prefix, for example "set_venv_Send", as dlsym needs it.
  const char* setter;
  // The matching key in CALLBACK_TYPES, for example "venv_Send", so get_callback_type can give the
  // signature that belongs to a setter.
  const char* callback;
  // Fills the set_venv_ member with the address of the setter. The callback itself is not
  // registered by this; that takes a call of the member with an instance and a function.
  void (*bind)(VenvDLL&, void* symbol);
};

// These tables need extern because a const at namespace scope is otherwise private to each source
// file. They are filled by dynamic initialisation, so a VenvDLL built while another source file's
// globals are being initialised could still find them empty and bind nothing.
extern const std::vector<FunctionDeclaration> REQUIRED_FUNCTIONS;  // 79
// Starts with QRXSetAttenuation, followed by the rows of VENV_OPTIONAL_EXPORTS.
extern const std::vector<FunctionDeclaration> OPTIONAL_FUNCTIONS;  // 7
// Keeps the attaching order, which places IndCertificateUpdate before IndCertificateInstallation,
// while the type list has them the other way round. Pair the two tables by name and not by
// position.
extern const std::vector<CallbackSetter> CALLBACK_SETTERS;         // 42
// Being a map it iterates by name, not in the order of the rows. std::less<> allows a lookup with
// a string_view without building a std::string.
extern const std::map<std::string, TypeDescriptor, std::less<>> CALLBACK_TYPES;  // 42, "venv_" names

// A set of function pointers that lead straight into the loaded library, so a call such as
// receive(instance, ...) has no wrapper that checks arguments. After construction every required
// member and every setter is non-null; the optional ones may not be. The object doesn't keep the
// stack instance: CreateInstance returns it, and the caller passes it to each function that takes
// one and gives it back through DeleteInstance.
class VenvDLL {
 public:
// Gives each callback a named pointer type: the Send row becomes venv_Send_t, a pointer to a
// function taking Int8Ptr, uint32_t and bool and returning int32_t. The aliases have to come
// before the setter members at the end of the class, which use them as parameter types.
#define VENV_CALLBACK_ALIAS(name, result, args) using venv_##name##_t = result(*) args;
  VENV_CALLBACK_TYPES(VENV_CALLBACK_ALIAS)
#undef VENV_CALLBACK_ALIAS

  struct Library {
    // Null until dlopen succeeds, and needed by both bind methods for dlsym. The class has no
    // destructor that closes it; closing it by hand would leave every function member pointing
    // into unloaded code.
    void* handle = nullptr;
    std::string name;  // as given to the loader, for error texts
  };

  // Loads `dllPath` (a path, or a bare name looked up along the run path) and binds every row.
  // Throws std::runtime_error: the loader's text, or "<name> not found in <dllPath>" with the
  // loader's error nested. The library stays loaded for the life of the process.
  explicit VenvDLL(const std::string& dllPath);
  // Deleting the copy operations also means no move operations are generated, so the object stays
  // where it was built. Share it by pointer or reference, which stays good as long as the object
  // lives.
  VenvDLL(const VenvDLL&) = delete;
  VenvDLL& operator=(const VenvDLL&) = delete;

  // The type of a callback by its name ("venv_Write"); throws std::out_of_range otherwise.
  static const TypeDescriptor& get_callback_type(std::string_view name);

  // Needs an open handle. Rows are bound in table order, and with `optional` false the first
  // missing symbol throws, leaving later members null. With `optional` true a missing symbol is
  // skipped and its member keeps the nullptr it started with.
  void _bind_functions(const std::vector<FunctionDeclaration>& functions, bool optional = false);
  // Also needs an open handle. It resolves the addresses of the setters and attaches no handler to
  // an instance.
  void _bind_callback_setters();

  // Its name part is the path given to the constructor and reappears in the "not found in" errors.
  Library dll;

// The mainFunction row becomes `void(*mainFunction)(InstancePtr, uint16_t) = nullptr`. Since the
// member takes its type from the same row that is checked against the C header, a call with wrong
// arguments fails to compile. The null start value is what marks an optional function as absent.
#define VENV_MEMBER(name, result, args) result(*name) args = nullptr;
  // Many getters report through a pointer argument, some with a return value besides. The limit
  // getters, such as QRXGetEVMaxPower, are used in TesmaroStatus.cpp by setting a double to 0.0,
  // passing its address and reading it afterwards. The text getters carry no buffer length in
  // their signature, so the size of the buffer is the caller's responsibility.
  VENV_REQUIRED_FUNCTIONS(VENV_MEMBER)
  VENV_OPTIONAL_FUNCTIONS(VENV_MEMBER)
#undef VENV_MEMBER
#define VENV_SETTER_MEMBER(name, result, args) void (*set_venv_##name)(InstancePtr, venv_##name##_t) = nullptr;
  VENV_CALLBACK_TYPES(VENV_SETTER_MEMBER)
#undef VENV_SETTER_MEMBER
};

}  // namespace vehiclelink
