// Every numbered parameter read from a table of DIN, ISO and handshake requests, against the
// transcript in data/request_parameters.txt: what each id reads (and how it converts) per
// request body, entry index and value type.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "tests/vehiclestack_v2g/ChargerHost.hpp"

namespace vstest {
namespace {

// Holds a request as the protocol's current message, as a decode leaves it.
struct Probe : VQRXProtocolEVSE {
    using VQRXProtocolEVSE::VQRXProtocolEVSE;
    // Id and pointer have to be set together, since the id tells how the untyped pointer is to be
    // read. The message is not owned: it must stay alive until the next Hold, and kEmpty with null
    // stands for no message.
    void Hold(uint16_t rootId, void* message) {
        rx.rootElementId = rootId;
        rx.root = message;
    }
};

// Every id of the protocol object.
constexpr QRXMsgParameter kIds[] = {EVSEStatusBlock,
                                    AuxStatusFlag3Value,
                                    ChargingMode,
                                    EnergyTransferMode,
                                    AppProtocolNamespace,
                                    AppProtocolVersionMajor,
                                    AppProtocolVersionMinor,
                                    AppProtocolSchemaID,
                                    AppProtocolPriority,
                                    EVCCID,
                                    ServiceScope,
                                    ServiceCategory,
                                    FreeService,
                                    SelectedServiceID,
                                    SelectedParameterSetID,
                                    MaxPower,
                                    MaxVoltage,
                                    MinVoltage,
                                    MaxCurrent,
                                    MinCurrent,
                                    PeakCurrentRipple,
                                    FullSOC,
                                    BulkSOC,
                                    MaxEntriesSAScheduleTuple,
                                    ChargingProfileEntryStart,
                                    ChargingProfileEntryMaxPower,
                                    ChargingProfileEntryMaxNumberOfPhasesInUse,
                                    SAScheduleTupleID,
                                    ReceiptRequired,
                                    RemainingTimeToFullSOC,
                                    RemainingTimeToBulkSOC,
                                    AuxStatusFlag5,
                                    AuxStatusFlag1,
                                    AuxStatusFlag2,
                                    PowerSwitchClosed,
                                    RCD,
                                    AuxStatusFlag3,
                                    AuxStatusFlag6,
                                    AuxStatusFlag7,
                                    AuxStatusFlag4,
                                    ResponseCode,
                                    DCEVSEStatusCode,
                                    IsolationLevel,
                                    GenChallenge,
                                    CurrentRegulationTolerance,
                                    EnergyToBeDelivered,
                                    MeterID,
                                    MeterReading,
                                    SigMeterReading,
                                    MeterStatus,
                                    TMeter,
                                    EVErrorCode,
                                    EVErrorCodeName,
                                    EVSEProcessing,
                                    PresentVoltage,
                                    PresentCurrent,
                                    EVSENotification,
                                    NotificationMaxDelay,
                                    ChargingSession};

// The quantity is value times ten to the power of multiplier, so 1255 with -1 means 125.5 and 1500
// with 2 means 150000. Being a template, it serves the DIN and the ISO type alike.
template <typename P>
void setPv(P& p, int16_t value, int8_t multiplier) {
    p.Value = value;
    p.Multiplier = multiplier;
}
// Copies no terminating zero; the length alone marks the end. The text is not checked against N,
// so it must fit.
template <size_t N>
void setText(Exi_String<N>& s, const std::string& t) {
    std::memcpy(s.characters, t.data(), t.size());
    s.charactersLen = static_cast<uint16_t>(t.size());
}
// Sets the length back to zero and then appends, so a second call replaces the content. Zero bytes
// count like others, and more than N values would run past the array.
template <size_t N>
void setBytes(Exi_Bytes<N>& b, std::initializer_list<uint8_t> bytes) {
    b.bytesLen = 0;
    for (uint8_t x : bytes) b.bytes[b.bytesLen++] = x;
}

// One table case. The untyped shared pointer still destroys the message as the type it was created
// with, which lets DIN, ISO and handshake messages share one vector. The name is printed on the
// transcript lines, so renaming a case changes the expected file.
struct Request {
    std::string name;
    uint16_t root = QRXExiElement::kEmpty;
    std::shared_ptr<void> message;
};

// Wraps one body in a value-initialized message, so fields that fill leaves alone keep their
// initial values. A body of 0 makes a message without a body element, and an empty fill is
// skipped, which is how the bare cases are built.
Request din(const std::string& name, uint16_t body,
            const std::function<void(Exi_DIN_BodyElementGroup&)>& fill) {
    auto m = std::make_shared<Exi_DIN_V2G_Message>();
    m->Body.BodyElement_isUsed = body != 0;
    m->Body.BodyElement.elementId = body;
    if (fill) fill(m->Body.BodyElement);
    return {name, Exi_DIN_V2G_Message_ElementId, m};
}
// Works as din does, with the ISO message and its own root id; that root id is what later tells
// the reader which schema the held message follows.
Request iso(const std::string& name, uint16_t body,
            const std::function<void(Exi_ISO_BodyElementGroup&)>& fill) {
    auto m = std::make_shared<Exi_ISO_V2G_Message>();
    m->Body.BodyElement_isUsed = body != 0;
    m->Body.BodyElement.elementId = body;
    if (fill) fill(m->Body.BodyElement);
    return {name, Exi_ISO_V2G_Message_ElementId, m};
}

// The DIN and ISO status types have different enums. Casting to the field's own type lets one
// helper take a plain number, including one without a named enumerator.
template <typename Status>
void evError(Status& s, int code) {
    s.EVErrorCode = static_cast<decltype(s.EVErrorCode)>(code);
}

// The order of this list is the order of the transcript, so a new case belongs where its lines are
// expected. The DIN cases that set an error code use different ones (3, 1, 6, 4, 5, 11), so a
// value read from the wrong body would stand out.
std::vector<Request> dinRequests() {
    return {
        din("din no body", 0, {}),
        din("din SessionSetupReq", Exi_DIN_SessionSetupReq_ElementId,
            [](auto& b) {
                // Starts with a zero byte, so the transcript shows whether leading zeros survive
                // the conversion to text and to numbers.
                setBytes(b.SessionSetupReq.EVCCID, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05});
            }),
        din("din ServiceDiscoveryReq", Exi_DIN_ServiceDiscoveryReq_ElementId,
            [](auto& b) {
                setText(b.ServiceDiscoveryReq.ServiceScope, "Scope1");
                // The value alone is not enough: an optional field counts as present only with its
                // flag set, and the cases without flags cover the absent side.
                b.ServiceDiscoveryReq.ServiceScope_isUsed = true;
                b.ServiceDiscoveryReq.ServiceCategory =
                    Exi_DIN_serviceCategoryType_ContractCertificate;
                b.ServiceDiscoveryReq.ServiceCategory_isUsed = true;
            }),
        din("din ServicePaymentSelectionReq", Exi_DIN_ServicePaymentSelectionReq_ElementId,
            [](auto& b) {
                auto& list = b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService;
                // With two entries, index 1 of the readers hits the second one and index 5 lies
                // past the end.
                list.arrayLen = 2;
                list.array[0].ServiceID = 1;
                list.array[1].ServiceID = 3;
                // Only the second entry has a parameter set, and a negative one, so the transcript
                // records both a present optional per entry and the sign handling in the unsigned
                // read.
                list.array[1].ParameterSetID = -2;
                list.array[1].ParameterSetID_isUsed = true;
            }),
        din("din ChargeParameterDiscoveryReq DC", Exi_DIN_ChargeParameterDiscoveryReq_ElementId,
            [](auto& b) {
                auto& r = b.ChargeParameterDiscoveryReq;
                r.EVRequestedEnergyTransferType = Exi_DIN_EVRequestedEnergyTransferType_DC_extended;
                r.EVChargeParameter.elementId = Exi_DIN_DC_EVChargeParameter_ElementId;
                auto& p = r.EVChargeParameter.DC_EVChargeParameter;
                evError(p.DC_EVStatus, 3);
                // Stands for 125.5, a value with a fraction, so the integer and the floating-point
                // reads have to differ.
                setPv(p.EVMaximumCurrentLimit, 1255, -1);
                setPv(p.EVMaximumVoltageLimit, 450, 0);
                // Stands for 150000, which no longer fits into 16 bits although the stored value
                // 1500 does.
                setPv(p.EVMaximumPowerLimit, 1500, 2);
                p.EVMaximumPowerLimit_isUsed = true;
                // More than a percentage can be and more than a signed byte can hold, so the
                // transcript fixes what a read makes of such a value.
                p.FullSOC = 200;
                p.FullSOC_isUsed = true;
                p.BulkSOC = 80;
                p.BulkSOC_isUsed = true;
            }),
        din("din ChargeParameterDiscoveryReq DC minimal",
            Exi_DIN_ChargeParameterDiscoveryReq_ElementId,
            [](auto& b) {
                // Leaves the optional limits and charge levels without their flags, which shows
                // how those ids read when the DC parameter is there but the fields are not.
                auto& r = b.ChargeParameterDiscoveryReq;
                r.EVRequestedEnergyTransferType = Exi_DIN_EVRequestedEnergyTransferType_DC_core;
                r.EVChargeParameter.elementId = Exi_DIN_DC_EVChargeParameter_ElementId;
                // Stands for -7000, a negative limit, which the unsigned read has to deal with
                // too.
                setPv(r.EVChargeParameter.DC_EVChargeParameter.EVMaximumCurrentLimit, -7, 3);
            }),
        din("din ChargeParameterDiscoveryReq AC", Exi_DIN_ChargeParameterDiscoveryReq_ElementId,
            [](auto& b) {
                // The AC variant is selected, so the ids that live in the DC parameter are read
                // against a group that does not hold it.
                b.ChargeParameterDiscoveryReq.EVRequestedEnergyTransferType =
                    Exi_DIN_EVRequestedEnergyTransferType_AC_three_phase_core;
                b.ChargeParameterDiscoveryReq.EVChargeParameter.elementId =
                    Exi_DIN_AC_EVChargeParameter_ElementId;
            }),
        din("din ChargeParameterDiscoveryReq mode 6", Exi_DIN_ChargeParameterDiscoveryReq_ElementId,
            [](auto& b) {
                // Forced in by a cast, to record how a mode is read that the enumerators used in
                // the other cases do not cover. No charge parameter variant is selected either.
                b.ChargeParameterDiscoveryReq.EVRequestedEnergyTransferType =
                    static_cast<Exi_DIN_EVRequestedEnergyTransferType>(6);
            }),
        din("din CableCheckReq", Exi_DIN_CableCheckReq_ElementId,
            [](auto& b) { evError(b.CableCheckReq.DC_EVStatus, 1); }),
        din("din PreChargeReq", Exi_DIN_PreChargeReq_ElementId,
            [](auto& b) { evError(b.PreChargeReq.DC_EVStatus, 6); }),
        din("din PowerDeliveryReq", Exi_DIN_PowerDeliveryReq_ElementId,
            [](auto& b) {
                auto& r = b.PowerDeliveryReq;
                r.ChargingProfile_isUsed = true;
                // In DIN the schedule id sits inside the optional charging profile, so the bare
                // case below has none; in ISO it is a field of the request itself.
                r.ChargingProfile.SAScheduleTupleID = 7;
                r.ChargingProfile.ProfileEntry.arrayLen = 2;
                // DIN entries hold a start and a plain power number, without the multiplier that
                // ISO entries have. The second entry is negative to cover the sign.
                r.ChargingProfile.ProfileEntry.array[0] = {0, 300};
                r.ChargingProfile.ProfileEntry.array[1] = {3600, -5};
                r.EVPowerDeliveryParameter_isUsed = true;
                r.EVPowerDeliveryParameter.elementId =
                    Exi_DIN_DC_EVPowerDeliveryParameter_ElementId;
                evError(r.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.DC_EVStatus, 4);
            }),
        din("din PowerDeliveryReq bare", Exi_DIN_PowerDeliveryReq_ElementId, {}),
        din("din CurrentDemandReq", Exi_DIN_CurrentDemandReq_ElementId,
            [](auto& b) {
                // The limits and times come out as 410, 200.1, 90000, 1800 and 90.5, a mix of
                // whole, fractional and scaled values. The bare case after this one reads the same
                // ids with none of the flags set.
                auto& r = b.CurrentDemandReq;
                evError(r.DC_EVStatus, 5);
                setPv(r.EVMaximumVoltageLimit, 4100, -1);
                r.EVMaximumVoltageLimit_isUsed = true;
                setPv(r.EVMaximumCurrentLimit, 2001, -1);
                r.EVMaximumCurrentLimit_isUsed = true;
                setPv(r.EVMaximumPowerLimit, 90, 3);
                r.EVMaximumPowerLimit_isUsed = true;
                setPv(r.RemainingTimeToFullSoC, 1800, 0);
                r.RemainingTimeToFullSoC_isUsed = true;
                setPv(r.RemainingTimeToBulkSoC, 905, -1);
                r.RemainingTimeToBulkSoC_isUsed = true;
            }),
        din("din CurrentDemandReq bare", Exi_DIN_CurrentDemandReq_ElementId, {}),
        din("din WeldingDetectionReq", Exi_DIN_WeldingDetectionReq_ElementId,
            [](auto& b) { evError(b.WeldingDetectionReq.DC_EVStatus, 11); }),
        din("din SessionStopReq", Exi_DIN_SessionStopReq_ElementId, {}),
    };
}

// Mirrors the DIN list, with values that differ in most places, and adds the bodies and fields
// that only ISO has here, such as the authorization challenge, the metering receipt and the pause
// of a session.
std::vector<Request> isoRequests() {
    return {
        iso("iso no body", 0, {}),
        iso("iso SessionSetupReq", Exi_ISO_SessionSetupReq_ElementId,
            [](auto& b) {
                // Mostly zeros with a single 1 in the fifth byte, so dropping zeros at the front
                // or at the back would change the result.
                setBytes(b.SessionSetupReq.EVCCID, {0x00, 0x00, 0x00, 0x00, 0x01, 0x00});
            }),
        iso("iso ServiceDiscoveryReq", Exi_ISO_ServiceDiscoveryReq_ElementId,
            [](auto& b) {
                setText(b.ServiceDiscoveryReq.ServiceScope, "Scope2");
                b.ServiceDiscoveryReq.ServiceScope_isUsed = true;
                b.ServiceDiscoveryReq.ServiceCategory = Exi_ISO_serviceCategoryType_Internet;
                b.ServiceDiscoveryReq.ServiceCategory_isUsed = true;
            }),
        iso("iso PaymentServiceSelectionReq", Exi_ISO_PaymentServiceSelectionReq_ElementId,
            [](auto& b) {
                auto& list = b.PaymentServiceSelectionReq.SelectedServiceList.SelectedService;
                list.arrayLen = 2;
                // The reverse of the DIN case: here the first entry has a parameter set and the
                // second has none, so index 1 covers the absent optional.
                list.array[0].ServiceID = 1;
                list.array[0].ParameterSetID = 9;
                list.array[0].ParameterSetID_isUsed = true;
                list.array[1].ServiceID = 2;
            }),
        iso("iso AuthorizationReq", Exi_ISO_AuthorizationReq_ElementId,
            [](auto& b) {
                // Five bytes with a zero in the middle. Read as a C string the text ends after
                // abc, so the transcript shows how a binary challenge passes through the text
                // read.
                setBytes(b.AuthorizationReq.GenChallenge, {'a', 'b', 'c', 0x00, 'd'});
                b.AuthorizationReq.GenChallenge_isUsed = true;
            }),
        iso("iso ChargeParameterDiscoveryReq DC", Exi_ISO_ChargeParameterDiscoveryReq_ElementId,
            [](auto& b) {
                auto& r = b.ChargeParameterDiscoveryReq;
                r.RequestedEnergyTransferMode = Exi_ISO_EnergyTransferModeType_DC_combo_core;
                r.MaxEntriesSAScheduleTuple = 12;
                r.MaxEntriesSAScheduleTuple_isUsed = true;
                r.EVChargeParameter.elementId = Exi_ISO_DC_EVChargeParameter_ElementId;
                auto& p = r.EVChargeParameter.DC_EVChargeParameter;
                evError(p.DC_EVStatus, 2);
                setPv(p.EVMaximumCurrentLimit, 200, 0);
                // Stands for 920.1; together with the 200 above and the 150000 below it covers a
                // negative, a zero and a positive multiplier in one message.
                setPv(p.EVMaximumVoltageLimit, 9201, -1);
                setPv(p.EVMaximumPowerLimit, 15, 4);
                p.EVMaximumPowerLimit_isUsed = true;
                p.FullSOC = 95;
                p.FullSOC_isUsed = true;
                // Here the bulk level is the one beyond 100 and beyond a signed byte, while the
                // DIN case does this with the full level.
                p.BulkSOC = 130;
                p.BulkSOC_isUsed = true;
            }),
        iso("iso ChargeParameterDiscoveryReq AC", Exi_ISO_ChargeParameterDiscoveryReq_ElementId,
            [](auto& b) {
                b.ChargeParameterDiscoveryReq.RequestedEnergyTransferMode =
                    Exi_ISO_EnergyTransferModeType_AC_single_phase_core;
                b.ChargeParameterDiscoveryReq.EVChargeParameter.elementId =
                    Exi_ISO_AC_EVChargeParameter_ElementId;
            }),
        iso("iso ChargeParameterDiscoveryReq mode 7", Exi_ISO_ChargeParameterDiscoveryReq_ElementId,
            [](auto& b) {
                // A raw number cast into the enum, as in the DIN case, to record how a mode
                // outside the named ones used here is read.
                b.ChargeParameterDiscoveryReq.RequestedEnergyTransferMode =
                    static_cast<Exi_ISO_EnergyTransferModeType>(7);
            }),
        iso("iso CableCheckReq", Exi_ISO_CableCheckReq_ElementId,
            [](auto& b) { evError(b.CableCheckReq.DC_EVStatus, 7); }),
        iso("iso PreChargeReq", Exi_ISO_PreChargeReq_ElementId,
            [](auto& b) { evError(b.PreChargeReq.DC_EVStatus, 10); }),
        iso("iso PowerDeliveryReq", Exi_ISO_PowerDeliveryReq_ElementId,
            [](auto& b) {
                auto& r = b.PowerDeliveryReq;
                r.SAScheduleTupleID = 3;
                r.ChargingProfile_isUsed = true;
                auto& e = r.ChargingProfile.ProfileEntry;
                // Of the three entries index 1 is within the list and index 5 beyond it.
                e.arrayLen = 3;
                e.array[0].ChargingProfileEntryStart = 0;
                setPv(e.array[0].ChargingProfileEntryMaxPower, 1100, 1);
                // Only the first entry states its phases, so index 1 reads an entry in which this
                // optional is missing.
                e.array[0].ChargingProfileEntryMaxNumberOfPhasesInUse = 3;
                e.array[0].ChargingProfileEntryMaxNumberOfPhasesInUse_isUsed = true;
                e.array[1].ChargingProfileEntryStart = 900;
                // Stands for -2.5, both negative and fractional, which the integer reads cannot
                // represent exactly.
                setPv(e.array[1].ChargingProfileEntryMaxPower, -25, -1);
                // Above the signed 32-bit maximum of 2147483647 but within the unsigned range, so
                // a read that narrows it would show.
                e.array[2].ChargingProfileEntryStart = 4000000000u;
                // The largest 16-bit value scaled by 1000 gives 32767000, which still fits into 32
                // bits.
                setPv(e.array[2].ChargingProfileEntryMaxPower, 32767, 3);
                r.EVPowerDeliveryParameter_isUsed = true;
                r.EVPowerDeliveryParameter.elementId =
                    Exi_ISO_DC_EVPowerDeliveryParameter_ElementId;
                evError(r.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.DC_EVStatus, 8);
            }),
        iso("iso PowerDeliveryReq bare", Exi_ISO_PowerDeliveryReq_ElementId,
            [](auto& b) { b.PowerDeliveryReq.SAScheduleTupleID = 2; }),
        iso("iso CurrentDemandReq", Exi_ISO_CurrentDemandReq_ElementId,
            [](auto& b) {
                // Power limit and bulk time stay without flags here, so this body mixes present
                // and absent optionals. The remaining time is 42 times ten, hence 420.
                auto& r = b.CurrentDemandReq;
                evError(r.DC_EVStatus, 9);
                setPv(r.EVMaximumVoltageLimit, 500, 0);
                r.EVMaximumVoltageLimit_isUsed = true;
                setPv(r.EVMaximumCurrentLimit, 3500, -1);
                r.EVMaximumCurrentLimit_isUsed = true;
                setPv(r.RemainingTimeToFullSoC, 42, 1);
                r.RemainingTimeToFullSoC_isUsed = true;
            }),
        iso("iso MeteringReceiptReq", Exi_ISO_MeteringReceiptReq_ElementId,
            [](auto& b) {
                auto& mi = b.MeteringReceiptReq.MeterInfo;
                setText(mi.MeterID, "M-7");
                // Needs more than 32 bits, so the 32-bit read cannot return it whole while the
                // 64-bit one can.
                mi.MeterReading = 123456789012ull;
                mi.MeterReading_isUsed = true;
                // A zero inside and an unprintable 0x7F at the end: the first would end a C string
                // early, the second has to be escaped in the transcript.
                setBytes(mi.SigMeterReading, {0x5A, 0x00, 0x7F});
                mi.SigMeterReading_isUsed = true;
                // Status and time are both negative, and -1700000000 still fits into a signed
                // 32-bit number, so the signed and unsigned reads can be compared on it.
                mi.MeterStatus = -3;
                mi.MeterStatus_isUsed = true;
                mi.TMeter = -1700000000;
                mi.TMeter_isUsed = true;
            }),
        iso("iso MeteringReceiptReq bare", Exi_ISO_MeteringReceiptReq_ElementId, {}),
        iso("iso WeldingDetectionReq", Exi_ISO_WeldingDetectionReq_ElementId,
            [](auto& b) { evError(b.WeldingDetectionReq.DC_EVStatus, 1); }),
        iso("iso SessionStopReq Pause", Exi_ISO_SessionStopReq_ElementId,
            [](auto& b) { b.SessionStopReq.ChargingSession = Exi_ISO_chargingSessionType_Pause; }),
        iso("iso SessionStopReq Terminate", Exi_ISO_SessionStopReq_ElementId, {}),
    };
}

// The handshake request is itself the root, without the V2G message around a body, so it is built
// here and not by din or iso.
Request handshakeRequest() {
    auto m = std::make_shared<Exi_SAP_supportedAppProtocolReq>();
    m->AppProtocol.arrayLen = 2;
    setText(m->AppProtocol.array[0].ProtocolNamespace, "urn:iso:15118:2:2013:MsgDef");
    m->AppProtocol.array[0].VersionNumberMajor = 2;
    m->AppProtocol.array[0].VersionNumberMinor = 1;
    m->AppProtocol.array[0].SchemaID = 4;
    m->AppProtocol.array[0].Priority = 1;
    setText(m->AppProtocol.array[1].ProtocolNamespace, "urn:din:70121:2012:MsgDef");
    // Beyond the signed 32-bit range on purpose, while the first entry has an ordinary 2.
    m->AppProtocol.array[1].VersionNumberMajor = 4000000000u;
    m->AppProtocol.array[1].VersionNumberMinor = 0;
    // The largest value of an unsigned byte; a signed reading would turn it into -1.
    m->AppProtocol.array[1].SchemaID = 255;
    m->AppProtocol.array[1].Priority = 2;
    return {"handshake", Exi_SAP_supportedAppProtocolReq_ElementId, m};
}

// Seventeen significant digits tell any two doubles apart, so even a change in the last bit of a
// conversion shows in the transcript. Integers print the same with any precision.
template <typename T>
std::string number(T v) {
    std::ostringstream o;
    o.precision(17);
    o << v;
    return o.str();
}

// One line per read that succeeded or wrote its output.
template <typename T>
void readAll(Probe& p, const char* type, const std::string& name, int32_t index,
             std::ostringstream& out) {
    // A marker to recognize a read that wrote nothing. No request should contain 7777: a failed
    // read that happened to write it would be left out.
    constexpr T kUntouched = static_cast<T>(7777);
    for (QRXMsgParameter id : kIds) {
        // Set anew for each id, since a value left by the previous read would look like a write by
        // this one.
        T v = kUntouched;
        const bool ok = p.GetParameterGeneric(&v, id, index);
        // A failed read that still changed its output is listed as well, marked no, so side
        // effects on failure are part of what the transcript fixes. Failed reads that left the
        // output alone give no line.
        if (ok || v != kUntouched)
            out << name << " | " << id << " [" << index << "] " << type << ": "
                << (ok ? "ok " : "no ") << number(v) << "\n";
    }
}

// The text counterpart of readAll, with a filled buffer in the role of the marker value.
void readTexts(Probe& p, const std::string& name, int32_t index, std::ostringstream& out) {
    for (QRXMsgParameter id : kIds) {
        if (id == EVSEStatusBlock) continue;  // a block of flags, not text
        char buffer[256];
        // The fill makes a buffer nobody wrote to recognizable, and the zero in the last byte
        // keeps it a bounded string of 255 marks. GetParameter is not told the size, so the texts
        // in the requests have to stay well below 256.
        std::memset(buffer, '#', sizeof(buffer));
        buffer[sizeof(buffer) - 1] = 0;
        const bool ok = p.GetParameter(buffer, id, index);
        const std::string text(buffer, strnlen(buffer, sizeof(buffer)));
        // Skips only reads that failed and left the fill in place. A failed read that wrote even a
        // single terminator gives a line marked no with an empty text.
        if (!ok && text == std::string(sizeof(buffer) - 1, '#')) continue;
        std::string shown;
        // Unsigned, so that bytes from 0x80 up compare as large numbers and print as two hex
        // digits without sign extension.
        for (unsigned char c : text) {
            char hex[8];
            // Printable characters go out as they are and others as an escape: 0x5A becomes Z,
            // 0x7F becomes \x7F and a line feed \x0A. A text with a line feed thus stays on one
            // transcript line.
            std::snprintf(hex, sizeof(hex), c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
            shown += hex;
        }
        out << name << " | " << id << " [" << index << "] text: " << (ok ? "ok " : "no ") << shown
            << "\n";
    }
}

// Builds the text in a fixed nesting of request, index and value type, and then in the order of
// kIds. Reordering any of these changes the text even when the reads return the same.
std::string transcript() {
    ChargerHost host;
    VV2GTPEntity entity(&host, 10, "fe80::1", EvseIdType{"49A89A6F", "DE*ZPD*E1234"},
                        ByteString{0, 1, 2, 3, 4, 5});
    // A protocol object of its own on the same entity and host. No frame is received here;
    // messages are placed into it directly with Hold.
    Probe p(&entity, &host, EvseIdType{"49A89A6F", "DE*ZPD*E1234"});
    p.CreateDefaultConfig();
    // Set after the default configuration, so that it applies on top of the defaults, and once
    // before the loop, so that the requests are read with the same stored state.
    p.SetParameter(AuxStatusFlag3, int32_t{1}, true);
    // Starts with no message at all, which shows the ids that yield something without a request.
    std::vector<Request> requests = {Request{"nothing held", QRXExiElement::kEmpty, nullptr},
                                     handshakeRequest()};
    for (auto& r : dinRequests()) requests.push_back(std::move(r));
    for (auto& r : isoRequests()) requests.push_back(std::move(r));
    std::ostringstream out;
    for (const Request& r : requests) {
        // Only a raw pointer is handed over; the vector keeps the message alive while it is read.
        p.Hold(r.root, r.message.get());
        // One negative index, one that the two- and three-entry lists contain, and one past the
        // end of the lists filled here.
        for (int32_t index : {-1, 1, 5}) {
            readAll<int32_t>(p, "i32", r.name, index, out);
            readAll<uint64_t>(p, "u64", r.name, index, out);
            readAll<double>(p, "f64", r.name, index, out);
            readTexts(p, r.name, index, out);
        }
    }
    // The request vector is destroyed before the probe, being declared after it, so the probe must
    // let go of the last message first.
    p.Hold(QRXExiElement::kEmpty, nullptr);
    return out.str();
}

TEST(RequestParameterTable, EveryIdOfEveryRequestReadsAsTheTranscriptSays) {
    const std::string actual = transcript();
    const std::string path =
        std::string(CHARGER_SOURCE_DIR) + "/tests/vehiclestack_v2g/data/request_parameters.txt";
    std::ifstream in(path);
    // Stops with the path in the message when the expected file cannot be opened, instead of
    // comparing against an empty text.
    ASSERT_TRUE(in) << path;
    const std::string expected((std::istreambuf_iterator<char>(in)), {});
    // An exact comparison, so order and spacing count as much as the values.
    if (actual != expected) {
        const std::string written =
            std::string(CHARGER_BINARY_DIR) + "/request_parameters.actual.txt";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the failure is reported. The test does not touch the expected file; an intended change
        // has to be carried over from the written one by hand.
        std::ofstream(written) << actual;
        FAIL() << "the reads differ from " << path << "; what they read now is in " << written;
    }
}

}  // namespace
}  // namespace vstest
