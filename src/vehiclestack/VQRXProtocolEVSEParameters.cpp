// The numbered parameters: typed setters and getters, and the text forms of enumerations.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "vehiclestack/V2GMessageSets.hpp"
#include "vehiclestack/VQRXMessageIndicationHelper.hpp"
#include "vehiclestack/VQRXProtocolEVSE.hpp"

namespace {

// Double to integer without undefined behaviour: toward zero, saturating, NaN as 0.
template <typename I>
I saturate(double v) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    // The test is >= because the largest int64_t turns into 2^63 as a double, a value the cast
    // could not take. For int32_t, 3e9 gives 2147483647 and -3.9 gives -3.
    if (v >= static_cast<double>(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

template <typename T>
bool isSet(T v) {
    // The floating branch compares with 0.0 without rounding, so 0.4 counts as set, which a
    // conversion to an integer first would lose.
    if constexpr (std::is_floating_point_v<T>)
        return v != 0.0;
    else
        return v != 0;
}

template <typename T>
double toDouble(T v) {
    // Exact for 32-bit integers. 64-bit values above 2^53 are rounded to the nearest double.
    return static_cast<double>(v);
}

// Doubles saturate but integers wrap: 3e9 as a double gives 2147483647, while the uint32_t
// 3000000000 gives -1294967296.
template <typename T>
int32_t toInt32(T v) {
    if constexpr (std::is_floating_point_v<T>)
        return saturate<int32_t>(v);
    else
        return static_cast<int32_t>(static_cast<uint32_t>(v));  // low 32 bits
}

// Zero, negative and NaN doubles give 0, and fractions are cut off, so 12.9 gives 12.
template <typename T>
uint64_t toUint64(T v) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v) || v <= 0) return 0;
        // As a double this literal is 2^64, so each value that the cast could not represent is
        // caught here.
        if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(v);
    } else if constexpr (std::is_signed_v<T>) {
        // Widened with its sign, so the int32_t -1 becomes 18446744073709551615, whereas the
        // double -1.0 gives 0.
        return static_cast<uint64_t>(static_cast<int64_t>(v));
    } else {
        return static_cast<uint64_t>(v);
    }
}

// Request value to the accessor's type: physical values and doubles toward zero, saturating.
template <typename T>
T fromDouble(double v) {
    // The accessor type decides: 399.7 stays 399.7 for a double and becomes 399 for an integer. An
    // unsigned accessor reads a negative value as 0.
    if constexpr (std::is_floating_point_v<T>)
        return v;
    else
        return saturate<T>(v);
}
// The value is first widened by its own signedness and then cut to the accessor's size. -1
// therefore reads as -1.0 in a double and as 4294967295 in a uint32_t.
template <typename T, typename I>
T fromInt(I v) {
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(v);
    else if constexpr (std::is_signed_v<I>)
        return static_cast<T>(static_cast<int64_t>(v));
    else
        return static_cast<T>(static_cast<uint64_t>(v));
}

// Serves the physical value types of both message sets, as it needs only their Value and
// Multiplier. A Value of 230 with Multiplier 1 stands for 2300.
template <typename Pv>
double physical(const Pv& pv) {
    return VQRXMessageIndicationHelper::ReadFloatValue(pv.Value, pv.Multiplier);
}

// Index below 1 selects the first entry, k from 1 up the entry after skipping k.
int32_t entryOf(int32_t index) {
    // The result may lie beyond the list, so each caller compares it with arrayLen before
    // indexing.
    return index < 1 ? 0 : index;
}

// Both texts must be non-null; StrEqualsCaseInvariant below is the form that accepts null.
bool equalsCaseInvariant(const char* a, const char* b) {
    const size_t n = std::strlen(a);
    if (n != std::strlen(b)) return false;
    // The casts to unsigned char matter because tolower is undefined for a negative char.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Gives the position of the name, or the table size N if it is not there. "renegotiation" in
// kNotifications gives 2, and an unknown word gives 3.
template <size_t N>
int32_t parse(const char* const (&table)[N], const char* text) {
    for (size_t i = 0; i < N; ++i)
        if (equalsCaseInvariant(table[i], text)) return static_cast<int32_t>(i);
    return static_cast<int32_t>(N);
}

// The position of a name is the number stored as response code, so entries must not be moved. Up
// to 19 the names equal those of the ISO table; from 20 they differ, for example
// FAILED_MeteringSignatureNotValid is 21 here and 20 there.
constexpr const char* kDinCodes[] = {"OK",
                                     "OK_NewSessionEstablished",
                                     "OK_OldSessionJoined",
                                     "OK_CertificateExpiresSoon",
                                     "FAILED",
                                     "FAILED_SequenceError",
                                     "FAILED_ServiceIDInvalid",
                                     "FAILED_UnknownSession",
                                     "FAILED_ServiceSelectionInvalid",
                                     "FAILED_PaymentSelectionInvalid",
                                     "FAILED_CertificateExpired",
                                     "FAILED_SignatureError",
                                     "FAILED_NoCertificateAvailable",
                                     "FAILED_CertChainError",
                                     "FAILED_ChallengeInvalid",
                                     "FAILED_ContractCanceled",
                                     "FAILED_WrongChargeParameter",
                                     "FAILED_PowerDeliveryNotApplied",
                                     "FAILED_TariffSelectionInvalid",
                                     "FAILED_ChargingProfileInvalid",
                                     "FAILED_EVSEPresentVoltageToLow",
                                     "FAILED_MeteringSignatureNotValid",
                                     "FAILED_WrongEnergyTransferType"};
// Positions are codes as above. The last three, 23 to 25, have no counterpart in the DIN table.
constexpr const char* kIsoCodes[] = {"OK",
                                     "OK_NewSessionEstablished",
                                     "OK_OldSessionJoined",
                                     "OK_CertificateExpiresSoon",
                                     "FAILED",
                                     "FAILED_SequenceError",
                                     "FAILED_ServiceIDInvalid",
                                     "FAILED_UnknownSession",
                                     "FAILED_ServiceSelectionInvalid",
                                     "FAILED_PaymentSelectionInvalid",
                                     "FAILED_CertificateExpired",
                                     "FAILED_SignatureError",
                                     "FAILED_NoCertificateAvailable",
                                     "FAILED_CertChainError",
                                     "FAILED_ChallengeInvalid",
                                     "FAILED_ContractCanceled",
                                     "FAILED_WrongChargeParameter",
                                     "FAILED_PowerDeliveryNotApplied",
                                     "FAILED_TariffSelectionInvalid",
                                     "FAILED_ChargingProfileInvalid",
                                     "FAILED_MeteringSignatureNotValid",
                                     "FAILED_NoChargeServiceSelected",
                                     "FAILED_WrongEnergyTransferMode",
                                     "FAILED_ContactorError",
                                     "FAILED_CertificateNotAllowedAtThisEVSE",
                                     "FAILED_CertificateRevoked"};
// The handshake has its own three codes, so the FAILED names of the other two tables are unknown
// while a handshake request is held.
constexpr const char* kSapCodes[] = {"OK_SuccessfulNegotiation",
                                     "OK_SuccessfulNegotiationWithMinorDeviation",
                                     "Failed_NoNegotiation"};
// SetParameter compares the search result with the literal 12, the size of this table, so a change
// in the number of entries has to be made there too.
constexpr const char* kStatusCodesSet[] = {"EVSE_NotReady",
                                           "EVSE_Ready",
                                           "EVSE_Shutdown",
                                           "EVSE_UtilityInterruptEvent",
                                           "EVSE_IsolationMonitoringActive",
                                           "EVSE_EmergencyShutdown",
                                           "EVSE_Malfunction",
                                           "Reserved_8",
                                           "Reserved_9",
                                           "Reserved_A",
                                           "Reserved_B",
                                           "Reserved_C"};
constexpr const char* kStatusCodesRead[] = {"EVSE_NotReady",
                                            "EVSE_Ready",
                                            "EVSE_Shutdown",
                                            "EVSE_UtilityInterruptEvent",
                                            "EVSE_Precharge",
                                            "EVSE_IsolationMonitoringActive",
                                            "EVSE_EmergencyShutdown",
                                            "EVSE_Malfunction",
                                            "Reserved_8",
                                            "Reserved_9",
                                            "Reserved_A",
                                            "Reserved_B",
                                            "Reserved_C"};
constexpr const char* kDinIsolation[] = {"Invalid", "Valid", "Warning", "Fault"};
// Position 4 is a real level here, while for the DIN table above 4 is the result for an unknown
// name.
constexpr const char* kIsoIsolation[] = {"Invalid", "Valid", "Warning", "Fault", "No_IMD"};
// The setter tests for the literal 3, the size of this table, to detect an unknown name.
constexpr const char* kNotifications[] = {"None", "StopCharging", "ReNegotiation"};
// Only the positions 2 to 4 can be switched on by the host; the other names are found but refused.
constexpr const char* kTransferTypesSet[] = {
    "AC_single_phase_core",  "AC_three_phase_core", "DC_core",
    "DC_extended",           "DC_combo_core",       "DC_dual",
    "AC_core1p_DC_extended", "AC_single_DC_core",   "AC_single_phase_three_phase_core_DC_extended",
    "AC_core3p_DC_extended"};
// Indexed by the number in the request. Positions 0 and 1 are AC and 2 to 5 DC, the same split
// that chargingMode uses.
constexpr const char* kTransferTypesRead[] = {
    "AC_single_phase_core", "AC_three_phase_core", "DC_core",
    "DC_extended",          "DC_combo_core",       "DC_unique"};
// Indexed by the error code of the vehicle's DC status, 0 to 11. A higher code has no name and is
// reported as no text.
constexpr const char* kEvErrorCodes[] = {"NO_ERROR",
                                         "FAILED_RESSTemperatureInhibit",
                                         "FAILED_EVShiftPosition",
                                         "FAILED_ChargerConnectorLockFault",
                                         "FAILED_EVRESSMalfunction",
                                         "FAILED_ChargingCurrentdifferential",
                                         "FAILED_ChargingVoltageOutOfRange",
                                         "Reserved_A",
                                         "Reserved_B",
                                         "Reserved_C",
                                         "FAILED_ChargingSystemIncompatibility",
                                         "NoData"};
constexpr const char* kServiceCategories[] = {"EVCharging", "Internet", "ContractCertificate",
                                              "OtherCustom"};

// Whether `index` (of parse) found a name of the table.
template <size_t N>
bool named(const char* const (&)[N], int32_t index) {
    // parse returns N for an unknown name, so only a smaller index is a real entry. Taking N from
    // the table keeps the test right when entries are added.
    return index < static_cast<int32_t>(N);
}

template <size_t N>
std::string nameOf(const char* const (&table)[N], uint32_t value) {
    // value is unsigned, so a negative number cast by the caller becomes a large one and gives the
    // empty text and not an access before the table.
    return value < N ? table[value] : "";
}

// The status flags the host sets as booleans.
bool VQRXProtocolEVSE::EVSEStatus::*statusFlag(QRXMsgParameter id) {
    using S = VQRXProtocolEVSE::EVSEStatus;
    // Returns a pointer to member, so one assignment in the setter serves all these flags.
    // AuxStatusFlag3 is left out because it is an int32_t and cannot be reached through a pointer
    // to a bool member.
    switch (id) {
        case AuxStatusFlag1:
            return &S::AuxStatusFlag1;
        case AuxStatusFlag2:
            return &S::AuxStatusFlag2;
        case PowerSwitchClosed:
            return &S::PowerSwitchClosed;
        case RCD:
            return &S::RCD;
        case AuxStatusFlag4:
            return &S::AuxStatusFlag4;
        case AuxStatusFlag5:
            return &S::AuxStatusFlag5;
        case AuxStatusFlag6:
            return &S::AuxStatusFlag6;
        case AuxStatusFlag7:
            return &S::AuxStatusFlag7;
        // Null means that the id is not a flag, and the setter goes on to its own switch.
        default:
            return nullptr;
    }
}

}  // namespace

// A null on either side counts as unequal, even if both are null.
bool StrEqualsCaseInvariant(const char* a, const char* b) {
    return a && b && equalsCaseInvariant(a, b);
}

// ---- typed setter ----

// The response limits the host sets with their presence.
VQRXProtocolEVSE::Limit* VQRXProtocolEVSE::LimitOf(QRXMsgParameter id) {
    // These ids address the station's limits when written. Read through GetParameterGeneric,
    // MaxPower, MaxVoltage and MaxCurrent come from the vehicle's request instead, so a written
    // value is not read back.
    switch (id) {
        case MaxPower:
            return &maxPower;
        case MaxVoltage:
            return &maxVoltage;
        case MinVoltage:
            return &minVoltage;
        case MaxCurrent:
            return &maxCurrent;
        case MinCurrent:
            return &minCurrent;
        case PeakCurrentRipple:
            return &peakCurrentRipple;
        case CurrentRegulationTolerance:
            return &currentRegulationTolerance;
        case EnergyToBeDelivered:
            return &energyToBeDelivered;
        default:
            return nullptr;
    }
}

// Tries the limits first, then the boolean flags, then the remaining ids. True means that the id
// was taken; an unknown id changes nothing and returns false.
template <typename T>
bool VQRXProtocolEVSE::SetParameterGeneric(QRXMsgParameter id, T value, bool include) {
    if (Limit* limit = LimitOf(id)) {
        limit->value = toDouble(value);
        // The value is stored even with include false, so withdrawing a limit still overwrites its
        // number.
        limit->present = include;
        return true;
    }
    if (bool EVSEStatus::*flag = statusFlag(id)) {
        status.*flag = isSet(value);
        return true;
    }
    switch (id) {
        case FreeService:
            freeService = isSet(value);
            return true;
        case ReceiptRequired:
            receiptRequired = isSet(value);
            return true;
        case AuxStatusFlag3:
            // Stored as 0 or 1 so that the value read back does not depend on the number the host
            // passed.
            status.AuxStatusFlag3 = isSet(value) ? 1 : 0;
            return true;
        case PresentVoltage:
            // The value is stored in AC mode too, but the result is then false, as it tells
            // whether the session runs in DC mode.
            presentVoltage = toDouble(value);
            return dcMode;
        case PresentCurrent:
            presentCurrent = toDouble(value);
            return dcMode;
        case MeterReading:
            // A double keeps only its whole part, and a negative one is stored as 0.
            meterReading = toUint64(value);
            return true;
        case EVSEProcessing: {
            const int32_t v = toInt32(value);
            // Only ISO knows the third state, 2. While an ISO request is held 2 stays 2 and 7
            // becomes 1; otherwise 2 becomes 1 as well, so the value depends on the request held
            // at the time of the call.
            if (RxIso())
                evseProcessing = (v == 0 || v == 2) ? v : 1;
            else
                evseProcessing = v == 0 ? 0 : 1;
            return true;
        }
        case NotificationMaxDelay:
            status.notificationMaxDelay = toInt32(value);
            return true;
        default:
            return false;
    }
}

// The inline overloads in the header call the template from other sources, where its body is not
// visible. Each type they use must be instantiated here, or the program does not link.
template bool VQRXProtocolEVSE::SetParameterGeneric<int32_t>(QRXMsgParameter, int32_t, bool);
template bool VQRXProtocolEVSE::SetParameterGeneric<uint32_t>(QRXMsgParameter, uint32_t, bool);
template bool VQRXProtocolEVSE::SetParameterGeneric<int64_t>(QRXMsgParameter, int64_t, bool);
template bool VQRXProtocolEVSE::SetParameterGeneric<uint64_t>(QRXMsgParameter, uint64_t, bool);
template bool VQRXProtocolEVSE::SetParameterGeneric<double>(QRXMsgParameter, double, bool);

// ---- typed getter ----

namespace {

// A request value in the accessor's type; none where the request does not carry it.
template <typename T>
using Read = std::optional<T>;

// Ties a value to the presence flag of its field, so that a field left out of the message is not
// reported as 0.
template <typename T, typename I>
Read<T> intIf(bool present, I v) {
    if (!present) return std::nullopt;
    return fromInt<T>(v);
}
// Goes through double, so an integer accessor gets the scaled value cut toward zero: 4005 with
// multiplier -1 reads as 400.
template <typename T, typename Pv>
Read<T> physicalIf(bool present, const Pv& pv) {
    if (!present) return std::nullopt;
    return fromDouble<T>(physical(pv));
}

// Reads one field of one protocol offered in the handshake. An index past the last entry gives no
// value, which lets a host walk the list until false comes back. Since 0 and negative indexes give
// the first entry, the second one is at index 1.
template <typename T>
Read<T> appProtocolValue(const Exi_SAP_supportedAppProtocolReq& sap, QRXMsgParameter id,
                         int32_t index) {
    const int32_t e = entryOf(index);
    if (e >= sap.AppProtocol.arrayLen) return std::nullopt;
    const auto& p = sap.AppProtocol.array[e];
    switch (id) {
        case AppProtocolVersionMajor:
            return fromInt<T>(p.VersionNumberMajor);
        case AppProtocolVersionMinor:
            return fromInt<T>(p.VersionNumberMinor);
        case AppProtocolSchemaID:
            return fromInt<T>(p.SchemaID);
        case AppProtocolPriority:
            return fromInt<T>(p.Priority);
        default:
            return std::nullopt;
    }
}

// The two message sets use different names for this request. The overloads hide that, so
// selectedService can be written once for both.
const Exi_DIN_ServicePaymentSelectionReqType& paymentSelection(const Exi_DIN_BodyElementGroup& b) {
    return b.ServicePaymentSelectionReq;
}
const Exi_ISO_PaymentServiceSelectionReqType& paymentSelection(const Exi_ISO_BodyElementGroup& b) {
    return b.PaymentServiceSelectionReq;
}
// The field is named differently in DIN and ISO. Both forms need a ChargeParameterDiscoveryReq as
// body, which the callers check first.
uint8_t requestedEnergyTransfer(const Exi_DIN_BodyElementGroup& b) {
    return b.ChargeParameterDiscoveryReq.EVRequestedEnergyTransferType;
}
uint8_t requestedEnergyTransfer(const Exi_ISO_BodyElementGroup& b) {
    return b.ChargeParameterDiscoveryReq.RequestedEnergyTransferMode;
}

// The DC parameters of a ChargeParameterDiscoveryReq; null for any other body.
template <typename Body>
auto dcChargeParameter(const Body& b)
    -> decltype(&b.ChargeParameterDiscoveryReq.EVChargeParameter.DC_EVChargeParameter) {
    using Set = MessageSet<Body>;
    // The body kind is tested before the inner elementId, because that inner id means something
    // only in a ChargeParameterDiscoveryReq. The inner test then rejects AC parameters.
    const auto& p = b.ChargeParameterDiscoveryReq.EVChargeParameter;
    if (b.elementId != Set::kChargeParameterDiscoveryReq ||
        p.elementId != Set::kDcEvChargeParameter)
        return nullptr;
    return &p.DC_EVChargeParameter;
}

// The entry of the charging profile of a PowerDeliveryReq; null for any other body.
template <typename Body>
auto profileEntry(const Body& b, int32_t index)
    -> decltype(&b.PowerDeliveryReq.ChargingProfile.ProfileEntry.array[0]) {
    // The profile is optional in a PowerDeliveryReq, so its presence flag is tested before its
    // length is used.
    const auto& r = b.PowerDeliveryReq;
    if (b.elementId != MessageSet<Body>::kPowerDeliveryReq || !r.ChargingProfile_isUsed)
        return nullptr;
    const int32_t e = entryOf(index);
    if (e >= r.ChargingProfile.ProfileEntry.arrayLen) return nullptr;
    return &r.ChargingProfile.ProfileEntry.array[e];
}

// The vehicle's DC status of the requests that carry one.
template <typename Body>
auto dcEvStatus(const Body& b) -> decltype(&b.CableCheckReq.DC_EVStatus) {
    using Set = MessageSet<Body>;
    const auto& pd = b.PowerDeliveryReq;
    // Each request keeps the status in a place of its own, and two of them carry it only in their
    // DC form. The returned pointer refers into the request and is valid only as long as that
    // message.
    switch (b.elementId) {
        case Set::kCableCheckReq:
            return &b.CableCheckReq.DC_EVStatus;
        case Set::kCurrentDemandReq:
            return &b.CurrentDemandReq.DC_EVStatus;
        case Set::kPreChargeReq:
            return &b.PreChargeReq.DC_EVStatus;
        case Set::kWeldingDetectionReq:
            return &b.WeldingDetectionReq.DC_EVStatus;
        case Set::kChargeParameterDiscoveryReq: {
            const auto* p = dcChargeParameter(b);
            return p ? &p->DC_EVStatus : nullptr;
        }
        case Set::kPowerDeliveryReq:
            // A PowerDeliveryReq may come without a DC parameter, and then there is no status to
            // point at.
            if (!pd.EVPowerDeliveryParameter_isUsed ||
                pd.EVPowerDeliveryParameter.elementId != Set::kDcEvPowerDeliveryParameter)
                return nullptr;
            return &pd.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.DC_EVStatus;
        default:
            return nullptr;
    }
}

// 0 AC, 1 DC.
template <typename T, typename Body>
Read<T> chargingMode(const Body& b) {
    // The requested mode belongs to this one request, so for any other body the getter keeps the
    // -1 it has set beforehand.
    if (b.elementId != MessageSet<Body>::kChargeParameterDiscoveryReq) return std::nullopt;
    const uint8_t mode = requestedEnergyTransfer(b);
    // 1 (AC_three_phase_core) gives 0, 4 (DC_combo_core) gives 1, and 6 or more gives no value and
    // not a guess.
    if (mode <= 1) return fromInt<T>(int32_t{0});
    if (mode <= 5) return fromInt<T>(int32_t{1});
    return std::nullopt;
}

template <typename T, typename Body>
Read<T> selectedService(const Body& b, QRXMsgParameter id, int32_t index) {
    // Serves both the service id and the parameter set id of the entry chosen by index. An entry
    // can lack a parameter set, and only then does the second id give no value.
    if (b.elementId != MessageSet<Body>::kPaymentSelectionReq) return std::nullopt;
    const auto& list = paymentSelection(b).SelectedServiceList.SelectedService;
    const int32_t e = entryOf(index);
    if (e >= list.arrayLen) return std::nullopt;
    const auto& s = list.array[e];
    if (id == SelectedServiceID) return fromInt<T>(s.ServiceID);
    return intIf<T>(s.ParameterSetID_isUsed, s.ParameterSetID);
}

// From the DC charge parameters, else from a CurrentDemandReq.
template <typename T, typename Body>
Read<T> maxLimit(const Body& b, QRXMsgParameter id) {
    // Only the power limit has a presence flag among the charge parameters; voltage and current
    // are read directly. The id is MaxPower, MaxVoltage or MaxCurrent, as requestValue sends no
    // other here.
    if (const auto* p = dcChargeParameter(b)) {
        if (id == MaxPower)
            return physicalIf<T>(p->EVMaximumPowerLimit_isUsed, p->EVMaximumPowerLimit);
        return fromDouble<T>(
            physical(id == MaxVoltage ? p->EVMaximumVoltageLimit : p->EVMaximumCurrentLimit));
    }
    if (b.elementId != MessageSet<Body>::kCurrentDemandReq) return std::nullopt;
    // In a CurrentDemandReq all three limits are optional, so each one goes through its own flag.
    const auto& r = b.CurrentDemandReq;
    if (id == MaxPower) return physicalIf<T>(r.EVMaximumPowerLimit_isUsed, r.EVMaximumPowerLimit);
    if (id == MaxVoltage)
        return physicalIf<T>(r.EVMaximumVoltageLimit_isUsed, r.EVMaximumVoltageLimit);
    return physicalIf<T>(r.EVMaximumCurrentLimit_isUsed, r.EVMaximumCurrentLimit);
}

// The state of charge reads as a signed byte.
template <typename T, typename Body>
Read<T> stateOfCharge(const Body& b, QRXMsgParameter id) {
    // Available only from a DC ChargeParameterDiscoveryReq. Later requests give no value here, so
    // a host that needs these figures must read them while that request is held.
    const auto* p = dcChargeParameter(b);
    if (!p) return std::nullopt;
    if (id == FullSOC) return intIf<T>(p->FullSOC_isUsed, static_cast<int8_t>(p->FullSOC));
    return intIf<T>(p->BulkSOC_isUsed, static_cast<int8_t>(p->BulkSOC));
}

// ISO gives the entry's power as a physical value, DIN as a number of watts.
template <typename T, typename Body>
Read<T> profileEntryValue(const Body& b, QRXMsgParameter id, int32_t index) {
    // The lookup already covers a wrong body, a missing profile and an index past the end, so the
    // fields can be read directly below.
    const auto* pe = profileEntry(b, index);
    if (!pe) return std::nullopt;
    if (id == ChargingProfileEntryStart) return fromInt<T>(pe->ChargingProfileEntryStart);
    // Has to be decided at compile time: the DIN field is a plain number without Value and
    // Multiplier, and physical would not compile for it.
    if constexpr (MessageSet<Body>::kIso)
        return fromDouble<T>(physical(pe->ChargingProfileEntryMaxPower));
    else
        return fromInt<T>(pe->ChargingProfileEntryMaxPower);
}

// ISO names the tuple in the request, DIN in its charging profile.
template <typename T, typename Body>
Read<T> scheduleTupleId(const Body& b) {
    const auto& r = b.PowerDeliveryReq;
    if (b.elementId != MessageSet<Body>::kPowerDeliveryReq) return std::nullopt;
    // In DIN the id exists only with a profile, so a request without one gives no value. In ISO it
    // is read whenever the body is a PowerDeliveryReq.
    if constexpr (MessageSet<Body>::kIso)
        return fromInt<T>(r.SAScheduleTupleID);
    else
        return intIf<T>(r.ChargingProfile_isUsed, r.ChargingProfile.SAScheduleTupleID);
}

template <typename T, typename Body>
Read<T> remainingTime(const Body& b, QRXMsgParameter id) {
    // Both times are optional physical values, so an integer accessor gets whole units cut toward
    // zero.
    if (b.elementId != MessageSet<Body>::kCurrentDemandReq) return std::nullopt;
    const auto& r = b.CurrentDemandReq;
    if (id == RemainingTimeToFullSOC)
        return physicalIf<T>(r.RemainingTimeToFullSoC_isUsed, r.RemainingTimeToFullSoC);
    return physicalIf<T>(r.RemainingTimeToBulkSoC_isUsed, r.RemainingTimeToBulkSoC);
}

template <typename T, typename Body>
Read<T> evErrorCode(const Body& b) {
    // Works for each request that dcEvStatus knows. The numeric getter and the text form
    // EVErrorCodeName both rely on this function.
    const auto* s = dcEvStatus(b);
    if (!s) return std::nullopt;
    return fromInt<T>(static_cast<uint32_t>(s->EVErrorCode));
}

// The ids only ISO 15118-2:2013 requests carry.
template <typename T>
Read<T> isoOnlyValue(const Exi_ISO_BodyElementGroup& b, QRXMsgParameter id, int32_t index) {
    const auto& cpd = b.ChargeParameterDiscoveryReq;
    const auto& meter = b.MeteringReceiptReq.MeterInfo;
    // Shared by the three meter ids, whose fields mean something only in a MeteringReceiptReq.
    // Each of them has a presence flag of its own as well.
    const bool receipt = b.elementId == Exi_ISO_MeteringReceiptReq_ElementId;
    switch (id) {
        case MaxEntriesSAScheduleTuple:
            // This reads the vehicle's own limit from the request. The member of the same name
            // that bounds AddPMaxSchedule is not touched.
            return intIf<T>(b.elementId == Exi_ISO_ChargeParameterDiscoveryReq_ElementId &&
                                cpd.MaxEntriesSAScheduleTuple_isUsed,
                            cpd.MaxEntriesSAScheduleTuple);
        case ChargingProfileEntryMaxNumberOfPhasesInUse: {
            const auto* pe = profileEntry(b, index);
            if (!pe) return std::nullopt;
            // The phase count is optional within an entry, so one entry can have it while the next
            // does not.
            return intIf<T>(pe->ChargingProfileEntryMaxNumberOfPhasesInUse_isUsed,
                            pe->ChargingProfileEntryMaxNumberOfPhasesInUse);
        }
        case MeterReading:
            return intIf<T>(receipt && meter.MeterReading_isUsed, meter.MeterReading);
        case MeterStatus:
            return intIf<T>(receipt && meter.MeterStatus_isUsed, meter.MeterStatus);
        case TMeter:
            return intIf<T>(receipt && meter.TMeter_isUsed, meter.TMeter);
        case ChargingSession:
            // The number of the enumeration is returned here; the text getter serves the same id
            // with a name.
            return intIf<T>(b.elementId == Exi_ISO_SessionStopReq_ElementId,
                            static_cast<uint32_t>(b.SessionStopReq.ChargingSession));
        default:
            return std::nullopt;
    }
}

// A parameter of a DIN or ISO request body.
template <typename T, typename Message>
Read<T> requestValue(const Message& m, QRXMsgParameter id, int32_t index) {
    // A message can arrive without a body element, and then elementId must not be relied on.
    if (!m.Body.BodyElement_isUsed) return std::nullopt;
    const auto& b = m.Body.BodyElement;
    switch (id) {
        case ChargingMode:
            return chargingMode<T>(b);
        case SelectedServiceID:
        case SelectedParameterSetID:
            return selectedService<T>(b, id, index);
        case MaxPower:
        case MaxVoltage:
        case MaxCurrent:
            return maxLimit<T>(b, id);
        case FullSOC:
        case BulkSOC:
            return stateOfCharge<T>(b, id);
        case ChargingProfileEntryStart:
        case ChargingProfileEntryMaxPower:
            return profileEntryValue<T>(b, id, index);
        case SAScheduleTupleID:
            return scheduleTupleId<T>(b);
        case RemainingTimeToFullSOC:
        case RemainingTimeToBulkSOC:
            return remainingTime<T>(b, id);
        case EVErrorCode:
            return evErrorCode<T>(b);
        // Ids that both message sets share have returned by now. What is left can only be an ISO
        // field or an unknown id.
        default:
            break;
    }
    // A compile-time choice, since isoOnlyValue accepts only the ISO body type and a DIN message
    // could not be passed to it.
    if constexpr (MessageSet<Message>::kIso)
        return isoOnlyValue<T>(b, id, index);
    else
        return std::nullopt;
}

}  // namespace

// Picks the reader that fits the message held: handshake, DIN or ISO. Without a value it returns
// false and leaves *out alone, apart from the three ids preset to -1, which an unsigned accessor
// sees as its largest value, for example 4294967295 in a uint32_t.
template <typename T>
bool VQRXProtocolEVSE::GetParameterGeneric(T* out, QRXMsgParameter id, int32_t index) {
    if (!out) return false;
    // These read -1 where the current request does not carry them.
    if (id == ChargingMode || id == EVErrorCode || id == ChargingSession)
        *out = fromInt<T>(int32_t{-1});
    std::optional<T> value;
    // The one id answered from the station's own status, so it works even when no request is held.
    if (id == AuxStatusFlag3Value)
        value = fromInt<T>(status.AuxStatusFlag3);
    else if (const auto* sap = RxHandshake())
        value = appProtocolValue<T>(*sap, id, index);
    else if (const auto* din = RxDin())
        value = requestValue<T>(*din, id, index);
    else if (const auto* iso = RxIso())
        value = requestValue<T>(*iso, id, index);
    // A value found replaces the preset -1; has_value alone decides the result, so a real 0 is
    // still reported as true.
    if (value) *out = *value;
    return value.has_value();
}

// Needed for the inline GetParameter overloads of the header, for the same reason as with the
// setter.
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
    // A failed stream would otherwise hand back a cut or empty text as if it were the value.
    if (out.fail()) throw std::runtime_error("ToString(value)");
    return out.str();
}

// A DC mode allows one more mode; "delete" (exactly) allows none.
bool VQRXProtocolEVSE::SetEnergyTransferModeText(const char* text) {
    // The search ignores case, so "dc_core" gives 2. Names outside 2 to 4 fall through, do not
    // equal "delete" and return false with the modes unchanged.
    const int32_t mode = parse(kTransferTypesSet, text);
    if (mode >= 2 && mode <= 4) {
        // Modes add up over several calls. To replace the selection, "delete" has to be sent
        // before the new modes.
        allowedModes[mode] = true;
        return true;
    }
    if (std::strcmp(text, "delete") != 0) return false;
    for (bool& m : allowedModes) m = false;
    return true;
}

// A name of the response codes of the current request's message set.
bool VQRXProtocolEVSE::SetResponseCodeText(const char* text) {
    // Which names are accepted depends on the request held: "FAILED_ContactorError" gives 23 for
    // ISO and is reported as invalid for DIN. The previous code stays in place on each failure.
    int32_t code;
    if (RxDin()) {
        code = parse(kDinCodes, text);
        // The comma operator runs the report first and then returns false.
        if (!named(kDinCodes, code)) return InvalidEnumMessage("DIN ResponseCode", text), false;
    } else if (RxIso()) {
        code = parse(kIsoCodes, text);
        if (!named(kIsoCodes, code)) return InvalidEnumMessage("ISO ResponseCode", text), false;
    } else if (RxHandshake()) {
        code = parse(kSapCodes, text);
        if (!named(kSapCodes, code)) return InvalidEnumMessage("SAP ResponseCode", text), false;
    } else {
        InvalidEnumMessage("ResponseCode", text);
        return false;
    }
    // Stays as the override that Code prefers to the builder's own result; nothing is sent at this
    // point.
    responseCode = code;
    return true;
}

bool VQRXProtocolEVSE::SetParameter(QRXMsgParameter id, const char* text, bool) {
    // Null or empty text is refused for all ids but DCEVSEStatusCode, where null has a meaning of
    // its own. For that id an empty text passes here and is then reported as an unknown name.
    if (id != DCEVSEStatusCode && (!text || !*text)) return false;
    const bool din = RxDin() != nullptr;
    const bool iso = RxIso() != nullptr;
    switch (id) {
        case EnergyTransferMode:
            return SetEnergyTransferModeText(text);
        case ServiceScope:
            serviceScope = text;
            return true;
        case MeterID:
            meterId = text;
            return true;
        case ResponseCode:
            return SetResponseCodeText(text);
        case DCEVSEStatusCode: {
            // Null selects 1, EVSE_Ready, but only while a DIN or ISO request is held.
            if (!text) {
                if (!din && !iso) return false;
                status.statusCode = 1;
                return true;
            }
            // The name is checked before the request, so a misspelt name is reported even when no
            // request is held and the value could not be stored anyway.
            const int32_t code = parse(kStatusCodesSet, text);
            if (code == 12) return InvalidEnumMessage("EVSEStatusCode", text), false;
            if (!din && !iso) return false;
            status.statusCode = code;
            return true;
        }
        case IsolationLevel: {
            if (!din && !iso) return false;
            // "No_IMD" gives 4 in both cases: a valid level for ISO, but the unknown-name result
            // for DIN, whose table ends at 3. The comparison below therefore depends on the
            // message set.
            const int32_t level = din ? parse(kDinIsolation, text) : parse(kIsoIsolation, text);
            if (level == (din ? 4 : 5))
                return InvalidEnumMessage("EVSEIsolationLevel", text), false;
            status.isolationLevel = level;
            return true;
        }
        case EVSENotification: {
            // Unlike the two cases above, a notification can be stored without a request being
            // held.
            const int32_t n = parse(kNotifications, text);
            if (n == 3) return InvalidEnumMessage("EVSENotification", text), false;
            status.notification = n;
            return true;
        }
        default:
            return false;
    }
}

namespace {

// A text of the current request; `bytes`: raw bytes, copied whatever they hold.
struct RequestText {
    std::string text;
    // Set for values that the vehicle chose byte by byte, so that a value which happens to spell
    // "Undefined" is still handed over.
    bool bytes = false;
};

// Empty text and the text "Undefined" read as none.
bool writeText(char* buffer, const RequestText& v) {
    // The buffer is emptied before false is returned, so the host does not see a text left over
    // from an earlier call.
    if (v.text.empty() || (!v.bytes && v.text == "Undefined")) {
        buffer[0] = 0;
        return false;
    }
    // Copied by length, as raw bytes may contain a zero at which a string copy would stop. The
    // buffer must hold the text and one byte more.
    std::memcpy(buffer, v.text.data(), v.text.size());
    buffer[v.text.size()] = 0;
    return true;
}

template <size_t N>
std::string bytesOf(const Exi_Bytes<N>& b) {
    // Built from pointer and length, so zero bytes inside the value are kept.
    return std::string(reinterpret_cast<const char*>(b.bytes), b.bytesLen);
}

// Only the namespace is a text in the handshake; the numeric fields of an entry go through
// appProtocolValue. The index rules are the same, so both calls address the same entry.
RequestText appProtocolText(const Exi_SAP_supportedAppProtocolReq& sap, QRXMsgParameter id,
                            int32_t index) {
    const int32_t e = entryOf(index);
    if (id != AppProtocolNamespace || e >= sap.AppProtocol.arrayLen) return {};
    const auto& ns = sap.AppProtocol.array[e].ProtocolNamespace;
    // Cut at 100 characters, so a buffer of 101 bytes is enough for any namespace.
    return {std::string(ns.characters, std::min<size_t>(ns.charactersLen, 100))};
}

// The vehicle's id as the decimal number of its bytes.
template <size_t N>
std::string evccidText(const Exi_Bytes<N>& ev) {
    uint64_t v = 0;
    // The first byte is the most significant: the bytes 01 02 give 1 * 256 + 2 = 258. Beyond eight
    // bytes the first ones are shifted out and only the last eight count.
    for (uint16_t i = 0; i < ev.bytesLen; ++i) v = (v << 8) | ev.bytes[i];
    return ToString(v);
}

// The texts only ISO 15118-2:2013 requests carry.
RequestText isoOnlyText(const Exi_ISO_BodyElementGroup& b, QRXMsgParameter id) {
    const auto& auth = b.AuthorizationReq;
    const auto& meter = b.MeteringReceiptReq.MeterInfo;
    const bool receipt = b.elementId == Exi_ISO_MeteringReceiptReq_ElementId;
    switch (id) {
        case GenChallenge:
            // The challenge is raw bytes and its length is not returned, so a host has to know how
            // long it is.
            if (b.elementId != Exi_ISO_AuthorizationReq_ElementId || !auth.GenChallenge_isUsed)
                return {};
            return {bytesOf(auth.GenChallenge), true};
        case MeterID:
            if (!receipt) return {};
            // Marked as bytes, so that a meter really called "Undefined" still reads as a text.
            return {std::string(meter.MeterID.characters, meter.MeterID.charactersLen), true};
        case SigMeterReading:
            if (!receipt || !meter.SigMeterReading_isUsed) return {};
            return {bytesOf(meter.SigMeterReading), true};
        case ChargingSession:
            if (b.elementId != Exi_ISO_SessionStopReq_ElementId) return {};
            // Only the two known values have a name; any other one gives the empty text and thus
            // false.
            if (b.SessionStopReq.ChargingSession == Exi_ISO_chargingSessionType_Terminate)
                return {"Terminate"};
            if (b.SessionStopReq.ChargingSession == Exi_ISO_chargingSessionType_Pause)
                return {"Pause"};
            return {};
        default:
            return {};
    }
}

template <typename Message>
RequestText requestText(const Message& m, QRXMsgParameter id) {
    using Set = MessageSet<Message>;
    // An empty RequestText stands for no value throughout; writeText turns it into an empty buffer
    // and false.
    if (!m.Body.BodyElement_isUsed) return {};
    const auto& b = m.Body.BodyElement;
    const auto& sd = b.ServiceDiscoveryReq;
    // Scope and category are optional filters of the same request, so each needs this test and its
    // own flag.
    const bool discovery = b.elementId == Set::kServiceDiscoveryReq;
    switch (id) {
        case EnergyTransferMode:
            if (b.elementId != Set::kChargeParameterDiscoveryReq) return {};
            // A mode of 6 or more has no name, so the text is empty and the host gets false.
            return {nameOf(kTransferTypesRead, requestedEnergyTransfer(b))};
        case EVCCID:
            if (b.elementId != Set::kSessionSetupReq) return {};
            return {evccidText(b.SessionSetupReq.EVCCID)};
        case ServiceScope:
            if (!discovery || !sd.ServiceScope_isUsed) return {};
            return {std::string(sd.ServiceScope.characters, sd.ServiceScope.charactersLen)};
        case ServiceCategory:
            if (!discovery || !sd.ServiceCategory_isUsed) return {};
            return {nameOf(kServiceCategories, sd.ServiceCategory)};
        case EVErrorCodeName: {
            // Two cases end without a text: a request without a DC status, and a code above 11,
            // for which nameOf finds no name.
            const Read<uint32_t> code = evErrorCode<uint32_t>(b);
            if (!code) return {};
            return {nameOf(kEvErrorCodes, *code)};
        }
        default:
            break;
    }
    if constexpr (Set::kIso)
        return isoOnlyText(b, id);
    else
        return {};
}

}  // namespace

// The status block and DCEVSEStatusCode come from the station's own state, the other ids from the
// request held. An id that is not served leaves the buffer alone, while a served id without a
// value empties it; both return false.
bool VQRXProtocolEVSE::GetParameter(char* buffer, QRXMsgParameter id, int32_t index) {
    if (!buffer) return false;
    if (id == EVSEStatusBlock) {
        // The flags occupy the fixed positions 1 to 5 and are written only in AC mode. Positions
        // not written keep what the caller put there, so the buffer should be initialised before
        // the call.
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
        // In AC mode the text "N/A" is written although the result is false, so the buffer is
        // filled in both cases.
        const std::string text =
            dcMode ? nameOf(kStatusCodesRead, static_cast<uint32_t>(status.statusCode)) : "N/A";
        // One byte more than the size, so the terminating zero is copied as well.
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return dcMode;
    }
    // The ids that a request can answer with text. A new case in requestText or isoOnlyText has no
    // effect until its id is listed here too.
    static constexpr QRXMsgParameter kServed[] = {
        EnergyTransferMode, AppProtocolNamespace, EVCCID,  ServiceScope,
        ServiceCategory,    GenChallenge,         MeterID, SigMeterReading,
        EVErrorCodeName,    ChargingSession};
    if (std::find(std::begin(kServed), std::end(kServed), id) == std::end(kServed)) return false;
    // Stays empty when no request is held, which writeText reports like a missing field.
    RequestText value;
    if (const auto* sap = RxHandshake())
        value = appProtocolText(*sap, id, index);
    else if (const auto* din = RxDin())
        value = requestText(*din, id);
    else if (const auto* iso = RxIso())
        value = requestText(*iso, id);
    return writeText(buffer, value);
}
