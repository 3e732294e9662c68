// Response generation for the DIN/DIS and the ISO 15118-2:2013 message sets, built in the
// protocol object's scratch area without allocation.

#include <cmath>
#include <cstring>
#include <limits>

#include "vehiclestack/V2GClock.hpp"
#include "vehiclestack/V2GMessageSets.hpp"
#include "vehiclestack/VQRXMessageIndicationHelper.hpp"
#include "vehiclestack/VQRXProtocolEVSE.hpp"

namespace {

// Response codes from FAILED on (the same in DIN 70121 and ISO 15118-2).
constexpr int32_t kFirstFailure = 4;

// Copies the text into a fixed EXI string field, cutting it at N bytes when it is longer. No
// terminator is written: charactersLen alone tells where the text ends, so an empty text gives
// length 0.
template <size_t N>
void setText(Exi_String<N>& out, const std::string& text) {
    const size_t n = std::min(text.size(), N);
    std::memcpy(out.characters, text.data(), n);
    out.charactersLen = static_cast<uint16_t>(n);
}

// Stores the id with its most significant byte first, so 0x0102030405060708 becomes the bytes 01
// 02 ... 08. The length is 8 even for small ids or zero; leading zero bytes are kept.
void writeSessionId(Exi_Bytes<8>& out, uint64_t id) {
    for (int i = 0; i < 8; ++i) out.bytes[i] = static_cast<uint8_t>(id >> (8 * (7 - i)));
    out.bytesLen = 8;
}

// Value and multiplier by the rule of the standards' physical values; `v` saturates.
void floatToValue(double x, int16_t& value, int8_t& multiplier) {
    // Three ways lead out of here: whole numbers in the int16 range are taken as they are, other
    // numbers in that range gain up to three decimals through a negative multiplier, and larger
    // ones lose digits through a positive one. The multiplier thus stays within -3 to 3.
    value = 0;
    multiplier = 0;
    // NaN is sent as 0 with multiplier 0. It must leave here because it fails every comparison
    // below and would reach a cast to int16, which is undefined for NaN.
    if (std::isnan(x)) return;
    const double t = std::trunc(x);
    // The truncated number is tested, so 32767.9 still takes this branch and ends as 32767 with
    // multiplier 0, since 327679 no longer fits in the first round of the loop.
    if (t >= -32768.0 && t <= 32767.0) {
        if (t == x) {
            value = static_cast<int16_t>(t);
            return;
        }
        // Set before the loop so that a valid value stands when not even one decimal fits.
        value = static_cast<int16_t>(t);
        double scale = 1;
        // Each round adds one decimal until the number is exact, the next digit would overflow, or
        // three decimals are reached. 12.5 gives 125 with -1 and stops as exact; 400.25 gives 4002
        // with -1, because 40025 does not fit.
        for (int k = 1; k <= 3; ++k) {
            scale *= 10;
            const double scaled = x * scale;
            const double tk = std::trunc(scaled);
            if (tk < -32768.0 || tk > 32767.0) return;  // keep the last value that fitted
            value = static_cast<int16_t>(tk);
            multiplier = static_cast<int8_t>(-k);
            if (tk == scaled) return;
        }
        // A number too small for three decimals, such as 0.0004, leaves the loop as 0 with -3; it
        // is brought back to the plain zero 0 with 0.
        if (value == 0) multiplier = 0;
        return;
    }
    const bool negative = x < 0;
    // The negative side of int16 reaches one further, so -327680 can still be sent as -32768 with
    // multiplier 1.
    const double bound = negative ? 32768.0 : 32767.0;
    double magnitude = std::fabs(t);
    int m = 0;
    // Digits are cut off, not rounded: 150000 becomes 15000 with 1, and 123456 becomes 12345 with
    // 1, which reads back as 123450.
    while (magnitude > bound && m < 3) {
        magnitude = std::trunc(magnitude / 10);
        ++m;
    }
    // Still too large after three divisions: 40000000 shrinks to 40000, which exceeds 32767, so
    // the result saturates at 32767 with multiplier 3. Infinity ends here too, as dividing does
    // not make it smaller.
    if (magnitude > bound) {
        value = static_cast<int16_t>(negative ? -32767 : 32767);
        multiplier = 3;
        return;
    }
    value = static_cast<int16_t>(negative ? -magnitude : magnitude);
    multiplier = static_cast<int8_t>(m);
}

// Adds one element to a counted EXI array. The capacity is not checked, so the caller must know
// that a slot is free; the uses here add at most two payment options or three transfer modes to a
// list that starts empty.
template <typename Array, typename V>
void append(Array& a, V v) {
    a.array[a.arrayLen++] = v;
}

// ISO can wait for the customer (2); DIN knows only finished (0) and ongoing (1).
template <typename Set, typename E>
void writeProcessing(E& field, int32_t evseProcessing) {
    // Any value other than 0 and, for ISO, 2 is written as ongoing. A 2 in a DIN session therefore
    // becomes 1, so the vehicle keeps asking instead of taking the step as finished.
    const int v = Set::kIso && evseProcessing == 2 ? 2 : evseProcessing != 0 ? 1 : 0;
    field = static_cast<E>(v);
}

// An optional limit of the response: present as the host set it.
template <typename Pv>
void writeLimit(Pv& pv, bool& used, const VQRXProtocolEVSE::Limit& limit, int unit) {
    // When the limit is absent only the flag is cleared; the value field is left as it was.
    used = limit.present;
    if (limit.present) VQRXProtocolEVSE::WriteFloatValue(&pv, limit.value, unit);
}

// DIN announces one transfer type where ISO sends a list, so the lowest allowed mode wins: with
// modes 3 and 4 allowed the answer is 3. Either AC mode, or no allowed mode at all, gives AC
// single phase core. The index is cast straight to the enum, so the order of the flags must follow
// the enum's numbers.
Exi_DIN_EVSESupportedEnergyTransferType dinEnergyTransferType(const bool (&allowed)[5]) {
    if (allowed[0] || allowed[1])
        return Exi_DIN_EVSESupportedEnergyTransferType_AC_single_phase_core;
    for (int mode = 2; mode <= 4; ++mode)
        if (allowed[mode]) return static_cast<Exi_DIN_EVSESupportedEnergyTransferType>(mode);
    return Exi_DIN_EVSESupportedEnergyTransferType_AC_single_phase_core;
}

}  // namespace

// In DIN the unit is optional, and -1 stands for no unit. The Unit field is then set to 0 instead
// of an invalid enum value, and the flag tells that it does not count.
void VQRXProtocolEVSE::WriteFloatValue(Exi_DIN_PhysicalValueType* pv, double x, int unit) {
    floatToValue(x, pv->Value, pv->Multiplier);
    pv->Unit_isUsed = unit != -1;
    pv->Unit = static_cast<Exi_DIN_unitSymbolType>(unit == -1 ? 0 : unit);
}

// The ISO type has no flag for the unit, so -1 has no special meaning here and a real unit number
// must be passed.
void VQRXProtocolEVSE::WriteFloatValue(Exi_ISO_PhysicalValueType* pv, double x, int unit) {
    floatToValue(x, pv->Value, pv->Multiplier);
    pv->Unit = static_cast<Exi_ISO_unitSymbolType>(unit);
}

// Packs the id as two characters per byte, the first in the high nibble. "49*12" becomes 49 A1 2F
// with length 3: '*' is stored as A, and the odd last character is padded with F. An empty id
// succeeds with length 0. On failure the length is 0, but bytes of `out` may already have been
// written, so callers must go by the length.
bool VQRXProtocolEVSE::PackDinEvseId(const std::string& id, uint8_t* out, uint16_t capacity,
                                     uint16_t& length) {
    length = 0;
    const size_t bytes = (id.size() + 1) / 2;
    // Checked before the first write, since the loop below writes without further bounds checks.
    if (bytes > capacity) return false;
    auto nibble = [](char c, uint8_t& n) {
        if (c >= '0' && c <= '9')
            n = static_cast<uint8_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            n = static_cast<uint8_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            n = static_cast<uint8_t>(c - 'a' + 10);
        else if (c == '*')
            n = 0xA;
        else
            return false;
        return true;
    };
    for (size_t i = 0; i < id.size(); i += 2) {
        uint8_t high = 0;
        // Stays F when an odd id has no second character for the last byte.
        uint8_t low = 0xF;
        if (!nibble(id[i], high)) return false;
        if (i + 1 < id.size() && !nibble(id[i + 1], low)) return false;
        out[i / 2] = static_cast<uint8_t>((high << 4) | low);
    }
    length = static_cast<uint16_t>(bytes);
    return true;
}

// Draws a 64-bit id and draws again if it happens to be zero, because zero means "no session" in
// the setup rule. A returned zero thus has one meaning for the caller: the random source failed.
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
    // Three cases, tested in this order. An id set beforehand is kept whatever the vehicle sends,
    // and counts as a new session (code 1). Otherwise a non-zero id equal to the last one stored
    // in the entity resumes that session (code 2). Anything else, zero included, gets a fresh
    // random id (code 1).
    const uint64_t last = entity->GetLastSessionId();
    if (sessionIdSet && sessionId != 0) {
        if (received != 0)
            ErrorMessageAt(3, "Cannot resume an established session with a different session ID");
        // The code is 1 here even if the vehicle sent an id; the message above is the only trace
        // of that.
        code = 1;
    } else if (received != 0 && received == last) {
        sessionId = last;
        code = 2;
        return true;
    } else {
        const uint64_t id = NewRandomSessionId();
        // Tested before sessionId is assigned, so a failed draw leaves the former id in place.
        if (id == 0) return false;
        sessionId = id;
        if (received != 0)
            ErrorMessageAt(3, "Cannot resume an established session with a different session ID");
        code = 1;
    }
    // A preset id serves one setup. With the flag cleared, the next SessionSetupReq resumes the
    // last session or draws a new id.
    sessionIdSet = false;
    return true;
}

// Without an environment the message is dropped, so the writers can report problems without
// testing for one.
void VQRXProtocolEVSE::ErrorMessageAt(uint8_t level, const char* text) const {
    if (env) env->Write(level, text, 0);
}

// ---- status and parameter writers ----

const VQRXProtocolEVSE::Service* VQRXProtocolEVSE::FindOfferedService(uint16_t id) const {
    // A service that is listed but not offered is treated like an unknown one. The first match
    // wins if an id occurs twice. The result points into serviceList and must not be kept across
    // changes of that list.
    for (const Service& s : serviceList)
        if (s.offered && s.id == id) return &s;
    return nullptr;
}

// The enabled parameter sets of a service with their named parameters (DIN or ISO lists).
template <typename Sets>
void VQRXProtocolEVSE::WriteParameterSets(const Service& service, Sets& sets) const {
    // Both limits are taken from the array types themselves, so the same code fits the DIN and the
    // ISO lists. The counts are carried on, not reset, so the list handed in must be empty.
    constexpr uint16_t kMaxSets = sizeof(sets.array) / sizeof(sets.array[0]);
    for (const ParameterSet& set : service.parameterSets) {
        // Disabled sets use no slot, and sets beyond the capacity are left out without an error.
        if (!set.enabled || sets.arrayLen >= kMaxSets) continue;
        auto& o = sets.array[sets.arrayLen++];
        constexpr uint16_t kMaxParameters =
            sizeof(o.Parameter.array) / sizeof(o.Parameter.array[0]);
        o.ParameterSetID = static_cast<int16_t>(set.id);
        for (const Parameter& p : set.parameters) {
            // Tested before a slot is taken, so a parameter without a name leaves no gap in the
            // array.
            if (p.name.empty() || o.Parameter.arrayLen >= kMaxParameters) continue;
            auto& op = o.Parameter.array[o.Parameter.arrayLen++];
            setText(op.Name, p.name);
            // Compiled only for the parameter type that has a ValueType field. The numbers differ
            // from the host's: 1 (int) and 3 (byte) change places, so an int parameter is sent
            // with ValueType 3. This mapping and the switch below must be kept in step.
            if constexpr (requires { op.ValueType; })
                op.ValueType = static_cast<decltype(op.ValueType)>(p.type == 0   ? 0
                                                                   : p.type == 1 ? 3
                                                                   : p.type == 2 ? 2
                                                                   : p.type == 3 ? 1
                                                                   : p.type == 4 ? 4
                                                                                 : 5);
            // Each case fills one value field and sets the flag of that same field, so a parameter
            // carries one value. Types outside 0 to 4 are sent as strings.
            switch (p.type) {
                case 0:
                    op.boolValue = p.value.b;
                    op.boolValue_isUsed = true;
                    break;
                case 1:
                    op.intValue = p.value.i;
                    op.intValue_isUsed = true;
                    break;
                case 2:
                    op.shortValue = p.value.s;
                    op.shortValue_isUsed = true;
                    break;
                case 3:
                    op.byteValue = p.value.c;
                    op.byteValue_isUsed = true;
                    break;
                case 4:
                    // The unit number is fixed at 0 here; the parameter's own unit is not carried
                    // over.
                    WriteFloatValue(&op.physicalValue, p.value.d, 0);
                    op.physicalValue_isUsed = true;
                    break;
                default:
                    // The host's buffer may be filled to its last byte without a terminator, so
                    // the length search stops at the buffer's size. setText then cuts the text to
                    // the size of the field.
                    setText(op.stringValue,
                            std::string(p.value.text, strnlen(p.value.text, sizeof(p.value.text))));
                    op.stringValue_isUsed = true;
                    break;
            }
        }
    }
}

// The enum fields are plain casts, so the host's status numbers must be those of the message set.
// The isolation level is sent in every DC status.
void VQRXProtocolEVSE::WriteDCEVSEStatus(Exi_DIN_DC_EVSEStatusType& s) const {
    s.NotificationMaxDelay = static_cast<uint32_t>(status.notificationMaxDelay);
    s.EVSEStatusCode = static_cast<Exi_DIN_DC_EVSEStatusCodeType>(status.statusCode);
    s.EVSENotification = static_cast<Exi_DIN_EVSENotificationType>(status.notification);
    s.EVSEIsolationStatus = static_cast<Exi_DIN_isolationLevelType>(status.isolationLevel);
    s.EVSEIsolationStatus_isUsed = true;
}
void VQRXProtocolEVSE::WriteDCEVSEStatus(Exi_ISO_DC_EVSEStatusType& s) const {
    // ISO carries this delay in 16 bits where DIN has 32, so the host's value must lie within 0 to
    // 65535 to arrive unchanged.
    s.NotificationMaxDelay = static_cast<uint16_t>(status.notificationMaxDelay);
    s.EVSEStatusCode = static_cast<Exi_ISO_DC_EVSEStatusCodeType>(status.statusCode);
    s.EVSENotification = static_cast<Exi_ISO_EVSENotificationType>(status.notification);
    s.EVSEIsolationStatus = static_cast<Exi_ISO_isolationLevelType>(status.isolationLevel);
    s.EVSEIsolationStatus_isUsed = true;
}
// The DIN status also reports the power switch, which is why RefusePowerDelivery updates that
// state before it has the status written.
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

// Limits without a flag in the message are written from their value even if the host never marked
// them present. The optional ones go through writeLimit and are left out when absent.
void VQRXProtocolEVSE::WriteDcChargeParameter(Exi_DIN_DC_EVSEChargeParameterType& p) const {
    WriteDCEVSEStatus(p.DC_EVSEStatus);
    WriteFloatValue(&p.EVSEMaximumCurrentLimit, maxCurrent.value, DinMessageSet::kAmpere);
    WriteFloatValue(&p.EVSEMinimumCurrentLimit, minCurrent.value, DinMessageSet::kAmpere);
    WriteFloatValue(&p.EVSEMaximumVoltageLimit, maxVoltage.value, DinMessageSet::kVolt);
    WriteFloatValue(&p.EVSEMinimumVoltageLimit, minVoltage.value, DinMessageSet::kVolt);
    writeLimit(p.EVSEMaximumPowerLimit, p.EVSEMaximumPowerLimit_isUsed, maxPower,
               DinMessageSet::kWatt);
    WriteFloatValue(&p.EVSEPeakCurrentRipple, peakCurrentRipple.value, DinMessageSet::kAmpere);
    writeLimit(p.EVSECurrentRegulationTolerance, p.EVSECurrentRegulationTolerance_isUsed,
               currentRegulationTolerance, DinMessageSet::kAmpere);
    writeLimit(p.EVSEEnergyToBeDelivered, p.EVSEEnergyToBeDelivered_isUsed, energyToBeDelivered,
               DinMessageSet::kWattHour);
}
// Differs from the DIN writer in the power limit: the ISO field has no flag here, so
// maxPower.value is sent whether or not the host marked it present.
void VQRXProtocolEVSE::WriteDcChargeParameter(Exi_ISO_DC_EVSEChargeParameterType& p) const {
    WriteDCEVSEStatus(p.DC_EVSEStatus);
    WriteFloatValue(&p.EVSEMaximumCurrentLimit, maxCurrent.value, IsoMessageSet::kAmpere);
    WriteFloatValue(&p.EVSEMinimumCurrentLimit, minCurrent.value, IsoMessageSet::kAmpere);
    WriteFloatValue(&p.EVSEMaximumVoltageLimit, maxVoltage.value, IsoMessageSet::kVolt);
    WriteFloatValue(&p.EVSEMinimumVoltageLimit, minVoltage.value, IsoMessageSet::kVolt);
    WriteFloatValue(&p.EVSEMaximumPowerLimit, maxPower.value, IsoMessageSet::kWatt);
    WriteFloatValue(&p.EVSEPeakCurrentRipple, peakCurrentRipple.value, IsoMessageSet::kAmpere);
    writeLimit(p.EVSECurrentRegulationTolerance, p.EVSECurrentRegulationTolerance_isUsed,
               currentRegulationTolerance, IsoMessageSet::kAmpere);
    writeLimit(p.EVSEEnergyToBeDelivered, p.EVSEEnergyToBeDelivered_isUsed, energyToBeDelivered,
               IsoMessageSet::kWattHour);
}
// AC has no limits of its own: the maximum current and the nominal voltage come from the same
// maxCurrent and maxVoltage the DC writers use.
void VQRXProtocolEVSE::WriteAcChargeParameter(Exi_ISO_AC_EVSEChargeParameterType& p) const {
    WriteACEVSEStatus(p.AC_EVSEStatus);
    WriteFloatValue(&p.EVSEMaxCurrent, maxCurrent.value, IsoMessageSet::kAmpere);
    WriteFloatValue(&p.EVSENominalVoltage, maxVoltage.value, IsoMessageSet::kVolt);
}

bool VQRXProtocolEVSE::WriteISOMeterInfo(Exi_ISO_MeterInfoType& m) const {
    // A reading of zero counts as no meter data. The caller stores the result as the flag of
    // MeterInfo, so the element is then left out.
    if (meterReading == 0) return false;
    setText(m.MeterID, meterId);
    m.MeterReading = meterReading;
    m.MeterReading_isUsed = true;
    m.TMeter = V2GNow();
    m.TMeter_isUsed = true;
    return true;
}

// Takes the first three schedules and the first 24 entries of each; the rest is left out without
// an error. These numbers bound the writes into the message arrays. The tuple id serves as the id
// of its PMaxSchedule as well.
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
            auto& out =
                t.PMaxSchedule.PMaxScheduleEntry.array[t.PMaxSchedule.PMaxScheduleEntry.arrayLen++];
            // PMax is a plain 16-bit number in DIN, without a multiplier, so it saturates: an
            // entry of 50000 is sent as 32767.
            out.PMax = static_cast<int16_t>(std::clamp(e.pMax, -32768.0, 32767.0));
            out.TimeInterval.elementId = Exi_DIN_RelativeTimeInterval_ElementId;
            out.TimeInterval.RelativeTimeInterval.start = e.start;
            // A duration of -1 means that none is given. The flag must then be off, and the value
            // is not converted, as it would turn into a huge unsigned number.
            out.TimeInterval.RelativeTimeInterval.duration_isUsed = e.duration != -1;
            if (e.duration != -1)
                out.TimeInterval.RelativeTimeInterval.duration = static_cast<uint32_t>(e.duration);
        }
    }
}
// Same limits of three tuples and 24 entries as the DIN list, but a power above 32767 W keeps its
// size, since PMax is a physical value: 50000 is sent as 5000 with multiplier 1.
void VQRXProtocolEVSE::WriteSAScheduleList(Exi_ISO_SAScheduleListType& list) const {
    list.SAScheduleTuple.arrayLen = 0;
    for (const auto& [tupleId, entries] : pmaxSchedules) {
        if (list.SAScheduleTuple.arrayLen >= 3) break;
        auto& t = list.SAScheduleTuple.array[list.SAScheduleTuple.arrayLen++];
        t.SAScheduleTupleID = tupleId;
        t.PMaxSchedule.PMaxScheduleEntry.arrayLen = 0;
        for (const PMaxScheduleEntry& e : entries) {
            if (t.PMaxSchedule.PMaxScheduleEntry.arrayLen >= 24) break;
            auto& out =
                t.PMaxSchedule.PMaxScheduleEntry.array[t.PMaxSchedule.PMaxScheduleEntry.arrayLen++];
            WriteFloatValue(&out.PMax, e.pMax, IsoMessageSet::kWatt);
            out.TimeInterval.elementId = Exi_ISO_RelativeTimeInterval_ElementId;
            out.TimeInterval.RelativeTimeInterval.start = e.start;
            out.TimeInterval.RelativeTimeInterval.duration_isUsed = e.duration != -1;
            if (e.duration != -1)
                out.TimeInterval.RelativeTimeInterval.duration = static_cast<uint32_t>(e.duration);
        }
        // A tariff is attached by the tuple id. A missing entry and an entry holding a null
        // pointer are treated alike: the schedule goes out without a tariff.
        const auto tariff = salesTariffs.find(tupleId);
        if (tariff != salesTariffs.end() && tariff->second) {
            t.SalesTariff = *tariff->second;
            t.SalesTariff_isUsed = true;
        }
    }
}

int VQRXProtocolEVSE::ReadChargingMode() {
    // Cleared first, so that DC mode holds only if the current request names a DC mode. Later DC
    // responses are refused while it is off.
    dcMode = false;
    int mode = -1;
    if (const auto* m = RxDin(); m && RxBodyId() == Exi_DIN_ChargeParameterDiscoveryReq_ElementId)
        mode = m->Body.BodyElement.ChargeParameterDiscoveryReq.EVRequestedEnergyTransferType;
    else if (const auto* i = RxIso();
             i && RxBodyId() == Exi_ISO_ChargeParameterDiscoveryReq_ElementId)
        mode = i->Body.BodyElement.ChargeParameterDiscoveryReq.RequestedEnergyTransferMode;
    // Reached when the current message is not a ChargeParameterDiscoveryReq of either set. It is
    // logged, but the result is 0 and responseCode is left as it was.
    if (mode < 0) {
        ErrorMessage("Unknown energy transfer type");
        return 0;
    }
    if (mode >= 2 && mode <= 4) {
        // Set before the permission is tested, so that a DC mode that is not allowed is still
        // answered with DC parameters, together with the failure code.
        dcMode = true;
        if (allowedModes[mode]) {
            responseCode = 0;
            return 0;
        }
        responseCode = 22;
        return 3;
    }
    // Mode 5 counts as DC but lies outside allowedModes, which ends at index 4. It is refused here
    // without a lookup.
    if (mode == 5) {
        dcMode = true;
        responseCode = 22;
        return 3;
    }
    // The AC modes 0 and 1 and numbers above 5 end here, whatever allowedModes says, with dcMode
    // still off.
    responseCode = 22;
    ErrorMessage("Unknown energy transfer type");
    return 3;
}

// ---- response builders of both sets ----

int VQRXProtocolEVSE::UnknownMessage() const {
    // The result 4 tells that there is no response to send. SessionSetupRes and PaymentDetailsRes
    // return it too when no random bytes could be drawn.
    ErrorMessage("Unknown message - cannot reply");
    return 4;
}

// A new response in the scratch area with the session's header; the body is to be filled.
template <typename Message>
Message& VQRXProtocolEVSE::StartResponse() {
    auto* out = NewTx<Message>(MessageSet<Message>::kRoot);
    // This is the id known before the request is handled. SessionSetupRes has to write the header
    // again, because its rule may change the id.
    writeSessionId(out->Header.SessionID, sessionId);
    // A signature is attached only if one was asked for and one is stored; a request without a
    // stored signature gives an unsigned response.
    if (signNextResponse && storedSignature) {
        out->Header.Signature = *storedSignature;
        out->Header.Signature_isUsed = true;
    }
    out->Body.BodyElement_isUsed = true;
    return *out;
}

// Names the body and sets its code: the host's, else `fallback`.
template <typename Body, typename Res>
int VQRXProtocolEVSE::Answer(Body& body, Res& res, uint16_t elementId, int32_t fallback) {
    // The element id must belong to the same message as `res`: it decides which part of the body
    // is encoded, and the compiler cannot check that the two match.
    body.elementId = elementId;
    const int32_t code = Code(fallback);
    res.ResponseCode = static_cast<decltype(res.ResponseCode)>(code);
    return Result(code);
}

// The body is complete before the refusal: a FAILED response must encode like any other.
template <typename Body, typename Res>
int VQRXProtocolEVSE::RefuseDcOnly(Body& body, Res& res, uint16_t elementId) {
    ErrorMessage("Unexpected QRX message received or wrong state, aborting protocol");
    return Answer(body, res, elementId, MessageSet<Body>::kFailedSequenceError);
}

// DC status in DC mode, else AC.
template <typename Set, typename Choice>
void VQRXProtocolEVSE::WriteEVSEStatusChoice(Choice& s) const {
    // The element id and the filled member must change together, as the id tells which of the two
    // statuses is sent.
    if (dcMode) {
        s.elementId = Set::kDcEvseStatus;
        WriteDCEVSEStatus(s.DC_EVSEStatus);
    } else {
        s.elementId = Set::kAcEvseStatus;
        WriteACEVSEStatus(s.AC_EVSEStatus);
    }
}

// The order matters: the rule settles sessionId, then the header is written with it, then the body
// is filled. The rule's code passes through WriteSessionSetup, which may replace it, before Answer
// decides on the final one.
template <typename Message>
int VQRXProtocolEVSE::SessionSetupRes(const Message& in, Message& out) {
    using Set = MessageSet<Message>;
    int32_t fallback = Set::kOkNewSessionEstablished;
    if (!SessionSetupRule(sessionIdOf(in.Header.SessionID), fallback)) return 4;
    writeSessionId(out.Header.SessionID, sessionId);
    auto& res = out.Body.BodyElement.SessionSetupRes;
    fallback = WriteSessionSetup(res, fallback);
    const int r = Answer(out.Body.BodyElement, res, Set::kSessionSetupRes, fallback);
    // Remembered only after a successful answer, so that a later request cannot resume a session
    // whose setup was refused.
    if (r == 0) entity->SetLastSessionId(sessionId);
    return r;
}

// The code stays `fallback` but for an EVSE id that cannot be packed.
int32_t VQRXProtocolEVSE::WriteSessionSetup(Exi_DIN_SessionSetupResType& res,
                                            int32_t fallback) const {
    res.DateTimeNow = V2GNow();
    res.DateTimeNow_isUsed = true;
    uint16_t length = 0;
    // 32 bytes hold up to 64 characters. If the id is too long or has a character that cannot be
    // packed, length is 0 and the response goes out with an empty EVSEID and the code FAILED.
    if (!PackDinEvseId(dinEvseId, res.EVSEID.bytes, 32, length))
        fallback = Exi_DIN_responseCodeType_FAILED;
    res.EVSEID.bytesLen = length;
    return fallback;
}
int32_t VQRXProtocolEVSE::WriteSessionSetup(Exi_ISO_SessionSetupResType& res,
                                            int32_t fallback) const {
    // Sent as text, so there is no packing that could fail; an id longer than the field is cut.
    setText(res.EVSEID, isoEvseId);
    res.EVSETimeStamp = V2GNow();
    res.EVSETimeStamp_isUsed = true;
    return fallback;
}

// The requested id is copied into the response before any test, so that refusals name it as well.
// The charge service itself has no details to offer and is refused even if serviceList holds an
// entry with its id.
template <typename Body>
int VQRXProtocolEVSE::ServiceDetailRes(const Body& req, Body& body) {
    using Set = MessageSet<Body>;
    auto& res = body.ServiceDetailRes;
    const uint16_t id = req.ServiceDetailReq.ServiceID;
    res.ServiceID = id;
    if (id == chargeServiceId)
        return Answer(body, res, Set::kServiceDetailRes, Set::kFailedServiceIdInvalid);
    const Service* found = FindOfferedService(id);
    if (!found) {
        ErrorMessage("Service not found");
        return Answer(body, res, Set::kServiceDetailRes, Set::kFailedServiceIdInvalid);
    }
    WriteParameterSets(*found, res.ServiceParameterList.ParameterSet);
    // A service without enabled parameter sets is still answered with OK, but the list is left out
    // instead of being sent empty.
    res.ServiceParameterList_isUsed = res.ServiceParameterList.ParameterSet.arrayLen > 0;
    return Answer(body, res, Set::kServiceDetailRes, 0);
}

// The selection must name the charge service and an offered payment option.
template <typename Set, typename List>
int32_t VQRXProtocolEVSE::PaymentSelectionCode(const List& selected, bool optionOffered) const {
    // An empty selection fails here. The service is tested before the payment option, so when both
    // are wrong the vehicle is told about the service.
    bool found = false;
    for (uint16_t i = 0; i < selected.SelectedService.arrayLen; ++i)
        found = found || selected.SelectedService.array[i].ServiceID == chargeServiceId;
    if (!found) {
        ErrorMessage("Service not found");
        return Set::kFailedServiceSelectionInvalid;
    }
    if (!optionOffered) {
        ErrorMessage("Selected payment option not found in service list");
        return Set::kFailedPaymentSelectionInvalid;
    }
    return 0;
}

// Progress is told by EVSEProcessing, not by the response code: an unfinished check is still
// answered with OK, and the vehicle has to ask again.
template <typename Body>
int VQRXProtocolEVSE::CableCheckRes(Body& body) {
    using Set = MessageSet<Body>;
    auto& res = body.CableCheckRes;
    WriteDCEVSEStatus(res.DC_EVSEStatus);
    writeProcessing<Set>(res.EVSEProcessing, evseProcessing);
    if (!dcMode) return RefuseDcOnly(body, res, Set::kCableCheckRes);
    return Answer(body, res, Set::kCableCheckRes, 0);
}

// PreChargeRes and WeldingDetectionRes: the status and the present voltage.
template <typename Body, typename Res>
int VQRXProtocolEVSE::PresentVoltageRes(Body& body, Res& res, uint16_t elementId) {
    // The element id comes from the caller because both messages share these fields; it must be
    // the one that belongs to `res`.
    WriteDCEVSEStatus(res.DC_EVSEStatus);
    WriteFloatValue(&res.EVSEPresentVoltage, presentVoltage, MessageSet<Body>::kVolt);
    if (!dcMode) return RefuseDcOnly(body, res, elementId);
    return Answer(body, res, elementId, 0);
}

// Sends the measured values, the limits the host has set, and three flags telling whether a limit
// is reached. As in the other DC responses, everything is filled in before the mode is tested.
template <typename Body>
int VQRXProtocolEVSE::CurrentDemandRes(Body& body) {
    using Set = MessageSet<Body>;
    auto& res = body.CurrentDemandRes;
    WriteDCEVSEStatus(res.DC_EVSEStatus);
    WriteFloatValue(&res.EVSEPresentVoltage, presentVoltage, Set::kVolt);
    WriteFloatValue(&res.EVSEPresentCurrent, presentCurrent, Set::kAmpere);
    writeLimit(res.EVSEMaximumVoltageLimit, res.EVSEMaximumVoltageLimit_isUsed, maxVoltage,
               Set::kVolt);
    writeLimit(res.EVSEMaximumCurrentLimit, res.EVSEMaximumCurrentLimit_isUsed, maxCurrent,
               Set::kAmpere);
    writeLimit(res.EVSEMaximumPowerLimit, res.EVSEMaximumPowerLimit_isUsed, maxPower, Set::kWatt);
    const double power = presentVoltage * presentCurrent;
    // Reaching a limit exactly counts as achieved. The limit's value is used even if it is not
    // marked present, so with a limit of 0 the flag is on already at zero current.
    res.EVSECurrentLimitAchieved = maxCurrent.value <= presentCurrent;
    res.EVSEVoltageLimitAchieved = maxVoltage.value <= presentVoltage;
    // Without a power limit, the product of the voltage and current limits stands in. At 400 V and
    // 125 A the power is 50000 W: a power limit of 50000 is achieved, while limits of 500 V and
    // 200 A without one give 100000 W, which is not.
    res.EVSEPowerLimitAchieved =
        maxPower.present ? maxPower.value <= power : maxVoltage.value * maxCurrent.value <= power;
    // The DIN response lacks these fields, so the call must be removed at compile time; a plain
    // `if` would not compile for DIN.
    if constexpr (Set::kIso) WriteIsoCurrentDemand(res);
    if (!dcMode) return RefuseDcOnly(body, res, Set::kCurrentDemandRes);
    return Answer(body, res, Set::kCurrentDemandRes, 0);
}

void VQRXProtocolEVSE::WriteIsoCurrentDemand(Exi_ISO_CurrentDemandResType& res) const {
    setText(res.EVSEID, isoEvseId);
    // The tuple the vehicle named in its last PowerDeliveryReq, narrowed to the 8 bits of this
    // field.
    res.SAScheduleTupleID = static_cast<uint8_t>(selectedTuple);
    res.MeterInfo_isUsed = WriteISOMeterInfo(res.MeterInfo);
    // The flag is set when contract payment is selected. For other sessions ReceiptRequired is
    // left out altogether, which differs from sending it as false.
    if (!receiptInCurrentDemand) return;
    res.ReceiptRequired = receiptRequired;
    res.ReceiptRequired_isUsed = true;
}

// The refusal of a PowerDeliveryReq: outside DC mode the power switch counts as open.
template <typename Body, typename Res>
int VQRXProtocolEVSE::RefusePowerDelivery(Body& body, Res& res) {
    using Set = MessageSet<Body>;
    // Has to come before the status is written, because the DIN AC status reports the switch. In
    // DC mode the switch keeps its state: a refused request changes nothing there.
    if (!dcMode) {
        status.PowerSwitchClosed = false;
        status.RenegotiationRequested = false;
    }
    WriteEVSEStatusChoice<Set>(res.EVSEStatus);
    ErrorMessage("Power delivery request rejected - cannot enable/disable now");
    // The result of Answer is dropped on purpose of the fixed return value: a refusal returns 3
    // even if the host's code has replaced the failure in the message.
    Answer(body, res, Set::kPowerDeliveryRes, Set::kFailedPowerDeliveryNotApplied);
    return 3;
}

// ---- DIN 70121 / ISO 15118-2:2010 ----

int VQRXProtocolEVSE::ServiceDiscoveryRes(Exi_DIN_BodyElementGroup& body) {
    auto& res = body.ServiceDiscoveryRes;
    auto& options = res.PaymentOptions.PaymentOption;
    // In a DIN 70121 session external payment is offered even when the host has not enabled it; in
    // other sessions that use this set, paymentExternal decides.
    if (paymentExternal || V2GVersionIs(sessionVersion, kV2GVersionDin))
        append(options, Exi_DIN_paymentOptionType_ExternalPayment);
    // The schema needs one entry: a failure answer stays valid.
    if (options.arrayLen == 0 && Code(0) >= kFirstFailure)
        append(options, Exi_DIN_paymentOptionType_ExternalPayment);
    res.ChargeService.ServiceTag.ServiceID = chargeServiceId;
    res.ChargeService.ServiceTag.ServiceCategory =
        static_cast<Exi_DIN_serviceCategoryType>(chargeServiceCategory);
    res.ChargeService.FreeService = freeService;
    res.ChargeService.EnergyTransferType = dinEnergyTransferType(allowedModes);
    return Answer(body, res, Exi_DIN_ServiceDiscoveryRes_ElementId, 0);
}

int VQRXProtocolEVSE::PaymentSelectionRes(const Exi_DIN_BodyElementGroup& req,
                                          Exi_DIN_BodyElementGroup& body) {
    const auto& r = req.ServicePaymentSelectionReq;
    const bool contract = r.SelectedPaymentOption == Exi_DIN_paymentOptionType_Contract;
    // A DIN ServiceDiscoveryRes always offers ExternalPayment: its selection is always valid.
    const bool offered = (contract && paymentContract) ||
                         r.SelectedPaymentOption == Exi_DIN_paymentOptionType_ExternalPayment;
    const int32_t fallback = PaymentSelectionCode<DinMessageSet>(r.SelectedServiceList, offered);
    // Depends on the payment option alone, so it is set even if the service selection has failed.
    if (contract && offered) receiptInCurrentDemand = true;
    return Answer(body, body.ServicePaymentSelectionRes,
                  Exi_DIN_ServicePaymentSelectionRes_ElementId, fallback);
}

int VQRXProtocolEVSE::ContractAuthenticationRes(Exi_DIN_BodyElementGroup& body) {
    auto& res = body.ContractAuthenticationRes;
    // While this state is 1 the vehicle is kept waiting. The member itself is changed, so later
    // responses report ongoing too until evseProcessing is set anew.
    if (certValidationState == 1) evseProcessing = 1;
    writeProcessing<DinMessageSet>(res.EVSEProcessing, evseProcessing);
    return Answer(body, res, Exi_DIN_ContractAuthenticationRes_ElementId, 0);
}

int VQRXProtocolEVSE::ChargeParameterDiscoveryRes(const Exi_DIN_BodyElementGroup&,
                                                  Exi_DIN_BodyElementGroup& body) {
    auto& res = body.ChargeParameterDiscoveryRes;
    // The DC parameters are filled in whatever the mode, so the AC refusal below carries a
    // complete parameter element as well.
    res.EVSEChargeParameter.elementId = Exi_DIN_DC_EVSEChargeParameter_ElementId;
    WriteDcChargeParameter(res.EVSEChargeParameter.DC_EVSEChargeParameter);
    // Sessions of another version that share this message set name the generic element instead.
    // This has to follow the line that sets the DC id, or it would be overwritten.
    if (!V2GVersionIs(sessionVersion, kV2GVersionDin))
        res.EVSEChargeParameter.elementId = Exi_DIN_EVSEChargeParameter_ElementId;
    // The generic element stands in until a schedule is ready; the finished case below replaces
    // the id with that of the list.
    res.SASchedules.elementId = Exi_DIN_SASchedules_ElementId;
    if (!dcMode) {
        res.EVSEProcessing = Exi_DIN_EVSEProcessingType_Finished;
        return Answer(body, res, Exi_DIN_ChargeParameterDiscoveryRes_ElementId,
                      Exi_DIN_responseCodeType_FAILED_WrongChargeParameter);
    }
    // A pending state wins over existing schedules. The vehicle gets Finished only together with a
    // schedule list, so a finished state without schedules is turned back into ongoing.
    if (evseProcessing != 0) {
        res.EVSEProcessing = Exi_DIN_EVSEProcessingType_Ongoing;
    } else if (!pmaxSchedules.empty()) {
        res.EVSEProcessing = Exi_DIN_EVSEProcessingType_Finished;
        res.SASchedules.elementId = Exi_DIN_SAScheduleList_ElementId;
        WriteSAScheduleList(res.SASchedules.SAScheduleList);
    } else {
        res.EVSEProcessing = Exi_DIN_EVSEProcessingType_Ongoing;
        // Kept for later requests: even if schedules arrive meanwhile, the answer stays ongoing
        // until evseProcessing is set back to 0.
        evseProcessing = 1;
    }
    return Answer(body, res, Exi_DIN_ChargeParameterDiscoveryRes_ElementId, 0);
}

int VQRXProtocolEVSE::PowerDeliveryRes(const Exi_DIN_BodyElementGroup& req,
                                       Exi_DIN_BodyElementGroup& body) {
    auto& res = body.PowerDeliveryRes;
    const auto& r = req.PowerDeliveryReq;
    // Without a charging profile the tuple chosen earlier stays in force.
    if (r.ChargingProfile_isUsed)
        selectedTuple = static_cast<uint16_t>(r.ChargingProfile.SAScheduleTupleID);
    // DIN insists on the DC delivery parameter; a request without it is refused, while the ISO
    // version accepts its absence.
    const bool accept =
        dcMode && r.EVPowerDeliveryParameter_isUsed &&
        r.EVPowerDeliveryParameter.elementId == Exi_DIN_DC_EVPowerDeliveryParameter_ElementId;
    if (!accept) {
        if (dcMode) ErrorMessage("Received new PowerDeliveryReq but accept is False");
        return RefusePowerDelivery(body, res);
    }
    // Changed only once the request is accepted: the vehicle's ready flag decides whether the
    // switch counts as closed.
    status.PowerSwitchClosed = r.ReadyToChargeState;
    status.RenegotiationRequested = false;
    res.EVSEStatus.elementId = Exi_DIN_DC_EVSEStatus_ElementId;
    WriteDCEVSEStatus(res.EVSEStatus.DC_EVSEStatus);
    return Answer(body, res, Exi_DIN_PowerDeliveryRes_ElementId, 0);
}

// The responses only DIN 70121 has.
int VQRXProtocolEVSE::SetOnlyResponse(QRXMessageDef def, const Exi_DIN_V2G_Message&,
                                      Exi_DIN_V2G_Message& out) {
    // Reached from the default case of GenerateResponse, with the response already started.
    if (def == QRX_ContractAuthenticationRes)
        return ContractAuthenticationRes(out.Body.BodyElement);
    return UnknownMessage();
}

// ---- ISO 15118-2:2013 ----

void VQRXProtocolEVSE::WriteChargeService(Exi_ISO_ChargeServiceType& cs) const {
    // Name and scope are optional and flagged only if they are not empty. The transfer modes are
    // limited to the DC modes 2 to 4, so with only AC modes allowed the list stays empty.
    cs.ServiceID = chargeServiceId;
    cs.ServiceCategory = static_cast<Exi_ISO_serviceCategoryType>(chargeServiceCategory);
    cs.FreeService = freeService;
    cs.ServiceName_isUsed = !serviceName.empty();
    setText(cs.ServiceName, serviceName);
    cs.ServiceScope_isUsed = !serviceScope.empty();
    setText(cs.ServiceScope, serviceScope);
    for (int mode = 2; mode <= 4; ++mode)
        if (allowedModes[mode])
            append(cs.SupportedEnergyTransferMode.EnergyTransferMode,
                   static_cast<Exi_ISO_EnergyTransferModeType>(mode));
}

// The offered value-added services, at most eight.
void VQRXProtocolEVSE::WriteServiceList(Exi_ISO_ServiceListType& list) const {
    for (const Service& s : serviceList) {
        if (!s.offered || list.Service.arrayLen >= 8) continue;
        auto& o = list.Service.array[list.Service.arrayLen++];
        o.ServiceID = s.id;
        o.ServiceCategory = static_cast<Exi_ISO_serviceCategoryType>(s.category);
        o.FreeService = s.freeService;
        o.ServiceName_isUsed = !s.name.empty();
        setText(o.ServiceName, s.name);
        o.ServiceScope_isUsed = !s.scope.empty();
        setText(o.ServiceScope, s.scope);
    }
}

int VQRXProtocolEVSE::ServiceDiscoveryRes(Exi_ISO_BodyElementGroup& body) {
    auto& res = body.ServiceDiscoveryRes;
    auto& options = res.PaymentOptionList.PaymentOption;
    auto& modes = res.ChargeService.SupportedEnergyTransferMode.EnergyTransferMode;
    if (paymentContract) append(options, Exi_ISO_paymentOptionType_Contract);
    if (paymentExternal) append(options, Exi_ISO_paymentOptionType_ExternalPayment);
    WriteChargeService(res.ChargeService);
    // Asks for the code that Answer will use at the end. Both calls must pass the same fallback of
    // 0, or the lists could be filled for a different outcome than the one sent.
    if (Code(0) >= kFirstFailure) {
        // A failure still needs one entry in each list of the schema.
        if (options.arrayLen == 0) append(options, Exi_ISO_paymentOptionType_ExternalPayment);
        if (modes.arrayLen == 0) append(modes, Exi_ISO_EnergyTransferModeType_AC_single_phase_core);
    }
    WriteServiceList(res.ServiceList);
    // An offer without extra services leaves the list out, as an empty one is not sent.
    res.ServiceList_isUsed = res.ServiceList.Service.arrayLen > 0;
    return Answer(body, res, Exi_ISO_ServiceDiscoveryRes_ElementId, 0);
}

int VQRXProtocolEVSE::PaymentSelectionRes(const Exi_ISO_BodyElementGroup& req,
                                          Exi_ISO_BodyElementGroup& body) {
    const auto& r = req.PaymentServiceSelectionReq;
    const bool contract = r.SelectedPaymentOption == Exi_ISO_paymentOptionType_Contract;
    // Unlike in DIN, external payment must have been enabled by the host to be accepted.
    const bool offered =
        (contract && paymentContract) ||
        (r.SelectedPaymentOption == Exi_ISO_paymentOptionType_ExternalPayment && paymentExternal);
    const int32_t fallback = PaymentSelectionCode<IsoMessageSet>(r.SelectedServiceList, offered);
    // Makes CurrentDemandRes carry ReceiptRequired from now on; it is set here and not cleared
    // when another option is selected later.
    if (contract && offered) receiptInCurrentDemand = true;
    return Answer(body, body.PaymentServiceSelectionRes,
                  Exi_ISO_PaymentServiceSelectionRes_ElementId, fallback);
}

int VQRXProtocolEVSE::PaymentDetailsRes(Exi_ISO_BodyElementGroup& body) {
    auto& res = body.PaymentDetailsRes;
    // Without random bytes no challenge can be sent, so the answer is given up before the body is
    // named. On success the object keeps the same bytes as the response, and a repeated request
    // replaces them.
    if (!crypto->GenerateRandom(genChallenge, sizeof(genChallenge))) return 4;
    genChallengeLength = sizeof(genChallenge);
    std::memcpy(res.GenChallenge.bytes, genChallenge, sizeof(genChallenge));
    res.GenChallenge.bytesLen = sizeof(genChallenge);
    res.EVSETimeStamp = V2GNow();
    return Answer(body, res, Exi_ISO_PaymentDetailsRes_ElementId, 0);
}

// The departure time and the energy the vehicle asks for, from its DC parameters.
void VQRXProtocolEVSE::ReadEvChargeRequest(const Exi_ISO_ChargeParameterDiscoveryReqType& r) {
    // AC parameters leave the departure time and the energy of an earlier request untouched.
    if (r.EVChargeParameter.elementId != Exi_ISO_DC_EVChargeParameter_ElementId) return;
    const auto& p = r.EVChargeParameter.DC_EVChargeParameter;
    // A missing departure time is stored as 0, so an older one does not linger; a missing energy
    // request, in contrast, keeps the former value.
    departureTime = p.DepartureTime_isUsed ? p.DepartureTime : 0;
    if (!p.EVEnergyRequest_isUsed) return;
    energyToBeDelivered.value = VQRXMessageIndicationHelper::ReadFloatValue(
        p.EVEnergyRequest.Value, p.EVEnergyRequest.Multiplier);
    energyToBeDelivered.present = true;
}

int VQRXProtocolEVSE::ChargeParameterDiscoveryRes(const Exi_ISO_BodyElementGroup& req,
                                                  Exi_ISO_BodyElementGroup& body) {
    auto& res = body.ChargeParameterDiscoveryRes;
    // Must run before WriteDcChargeParameter, which sends energyToBeDelivered: the response then
    // repeats the energy from this very request.
    ReadEvChargeRequest(req.ChargeParameterDiscoveryReq);
    // AC is refused, yet its parameters are filled in first so that the failure response is
    // complete.
    if (!dcMode) {
        res.EVSEChargeParameter.elementId = Exi_ISO_AC_EVSEChargeParameter_ElementId;
        WriteAcChargeParameter(res.EVSEChargeParameter.AC_EVSEChargeParameter);
        res.EVSEProcessing = Exi_ISO_EVSEProcessingType_Finished;
        return Answer(body, res, Exi_ISO_ChargeParameterDiscoveryRes_ElementId,
                      Exi_ISO_responseCodeType_FAILED_WrongEnergyTransferMode);
    }
    res.EVSEChargeParameter.elementId = Exi_ISO_DC_EVSEChargeParameter_ElementId;
    WriteDcChargeParameter(res.EVSEChargeParameter.DC_EVSEChargeParameter);
    // A pending state may also be the wait for the customer here, which DIN cannot express; hence
    // the helper instead of a fixed value.
    if (evseProcessing != 0) {
        writeProcessing<IsoMessageSet>(res.EVSEProcessing, evseProcessing);
    } else if (!pmaxSchedules.empty()) {
        res.EVSEProcessing = Exi_ISO_EVSEProcessingType_Finished;
        // The schedules are optional in this set and are sent only together with Finished.
        res.SASchedules_isUsed = true;
        res.SASchedules.elementId = Exi_ISO_SAScheduleList_ElementId;
        WriteSAScheduleList(res.SASchedules.SAScheduleList);
    } else {
        res.EVSEProcessing = Exi_ISO_EVSEProcessingType_Ongoing;
        // Remembered as in the DIN version, so the next request is answered as ongoing until the
        // host reports the state as finished.
        evseProcessing = 1;
    }
    return Answer(body, res, Exi_ISO_ChargeParameterDiscoveryRes_ElementId, 0);
}

int VQRXProtocolEVSE::PowerDeliveryRes(const Exi_ISO_BodyElementGroup& req,
                                       Exi_ISO_BodyElementGroup& body) {
    auto& res = body.PowerDeliveryRes;
    const auto& r = req.PowerDeliveryReq;
    // Stored before the request is judged, so a refused request changes the tuple too.
    // CurrentDemandRes reports it.
    selectedTuple = r.SAScheduleTupleID;
    // A missing parameter is fine; only one of the wrong kind leads to a refusal.
    const bool parameterOk =
        !r.EVPowerDeliveryParameter_isUsed ||
        r.EVPowerDeliveryParameter.elementId == Exi_ISO_DC_EVPowerDeliveryParameter_ElementId;
    if (!dcMode || !parameterOk) {
        if (!dcMode) ErrorMessage("Received new PowerDeliveryReq but DCMode not active");
        if (!parameterOk) ErrorMessage("Received new PowerDeliveryReq but accept is False");
        return RefusePowerDelivery(body, res);
    }
    // Renegotiation keeps the switch closed, so Start gives closed, Renegotiate gives closed with
    // the renegotiation flag, and other values open it.
    status.PowerSwitchClosed = r.ChargeProgress == Exi_ISO_chargeProgressType_Start ||
                               r.ChargeProgress == Exi_ISO_chargeProgressType_Renegotiate;
    status.RenegotiationRequested = r.ChargeProgress == Exi_ISO_chargeProgressType_Renegotiate;
    res.EVSEStatus.elementId = Exi_ISO_DC_EVSEStatus_ElementId;
    WriteDCEVSEStatus(res.EVSEStatus.DC_EVSEStatus);
    return Answer(body, res, Exi_ISO_PowerDeliveryRes_ElementId, 0);
}

// Accepted only with the vehicle's valid signature over the request.
int VQRXProtocolEVSE::MeteringReceiptRes(const Exi_ISO_V2G_Message& in,
                                         Exi_ISO_BodyElementGroup& body) {
    auto& res = body.MeteringReceiptRes;
    WriteEVSEStatusChoice<IsoMessageSet>(res.EVSEStatus);
    const auto& r = in.Body.BodyElement.MeteringReceiptReq;
    // The tests run from left to right: the signature is verified only if the header has one and
    // the request carries an Id, because the check needs both. A missing signature or Id gives the
    // same failure as a wrong signature.
    const bool valid =
        in.Header.Signature_isUsed && r.Id_isUsed &&
        VerifySignature(in.Header.Signature, &r, Exi_ISO_MeteringReceiptReq_ElementId,
                        r.Id.characters, r.Id.charactersLen);
    return Answer(body, res, Exi_ISO_MeteringReceiptRes_ElementId,
                  valid ? 0 : Exi_ISO_responseCodeType_FAILED_MeteringSignatureNotValid);
}

// The responses only ISO 15118-2:2013 has.
int VQRXProtocolEVSE::SetOnlyResponse(QRXMessageDef def, const Exi_ISO_V2G_Message& in,
                                      Exi_ISO_V2G_Message& out) {
    auto& body = out.Body.BodyElement;
    switch (def) {
        case QRX_PaymentDetailsRes:
            return PaymentDetailsRes(body);
        case QRX_AuthorizationRes:
            // Set here because the called method receives only the response, not the body that
            // names it.
            body.elementId = Exi_ISO_AuthorizationRes_ElementId;
            return GenerateAuthorizationRes(body.AuthorizationRes);
        case QRX_MeteringReceiptRes:
            return MeteringReceiptRes(in, body);
        default:
            return UnknownMessage();
    }
}

// ---- both sets ----

// The response to the current request of the set, built in the scratch area.
template <typename Message>
int VQRXProtocolEVSE::GenerateResponse(QRXMessageDef def) {
    const Message* in = nullptr;
    if constexpr (MessageSet<Message>::kIso)
        in = RxIso();
    else
        in = RxDin();
    // Tested before StartResponse, so without a request of this set no new response is begun in
    // the scratch area.
    if (!in) return UnknownMessage();
    auto& out = StartResponse<Message>();
    const auto& req = in->Body.BodyElement;
    auto& body = out.Body.BodyElement;
    switch (def) {
        case QRX_SessionSetupRes:
            return SessionSetupRes(*in, out);
        case QRX_ServiceDiscoveryRes:
            return ServiceDiscoveryRes(body);
        case QRX_ServiceDetailRes:
            return ServiceDetailRes(req, body);
        case QRX_ServicePaymentSelectionRes:
            return PaymentSelectionRes(req, body);
        case QRX_ChargeParameterDiscoveryRes:
            return ChargeParameterDiscoveryRes(req, body);
        case QRX_PowerDeliveryRes:
            return PowerDeliveryRes(req, body);
        case QRX_CableCheckRes:
            return CableCheckRes(body);
        case QRX_PreChargeRes:
            return PresentVoltageRes(body, body.PreChargeRes, MessageSet<Message>::kPreChargeRes);
        case QRX_WeldingDetectionRes:
            return PresentVoltageRes(body, body.WeldingDetectionRes,
                                     MessageSet<Message>::kWeldingDetectionRes);
        case QRX_CurrentDemandRes:
            return CurrentDemandRes(body);
        case QRX_SessionStopRes:
            return Answer(body, body.SessionStopRes, MessageSet<Message>::kSessionStopRes, 0);
        default:
            // The type of the request picks the DIN or the ISO overload, so a message known to
            // only one set is refused as unknown in the other.
            return SetOnlyResponse(def, *in, out);
    }
}

// The templates above are defined in this source file, so this call and the ISO one below are what
// instantiate the builders for their message types.
int VQRXProtocolEVSE::Generate_DIN(QRXMessageDef def) {
    return GenerateResponse<Exi_DIN_V2G_Message>(def);
}
int VQRXProtocolEVSE::Generate_ISO(QRXMessageDef def) {
    return GenerateResponse<Exi_ISO_V2G_Message>(def);
}
