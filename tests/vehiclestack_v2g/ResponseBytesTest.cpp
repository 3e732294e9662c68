// The bytes of every response the charger generates for a table of DIN and ISO sessions (DC,
// AC, refusals, failures), at a pinned clock and session id, against the transcript in
// data/response_bytes.txt.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/vehiclestack_v2g/ChargerHost.hpp"
#include "vehiclestack/V2GClock.hpp"

namespace vstest {
namespace {

// Plays scripted charging sessions against a charger entity and compares the hex of its replies,
// as one text, with a stored transcript. A Session does the handshake when it is built; after that
// each din or iso call sends one request and appends one line to the shared stream. Small helpers
// fill the request bodies, larger ones chain them into phases, and dinSessions and isoSessions
// string the phases into named cases. The order of the cases and of their requests is the order of
// the transcript, so moving or renaming one changes the expected text. The clock has to be pinned
// before the first session and is released after the last.
constexpr uint64_t kSessionId = 0x1122334455667788ull;

// The physical quantity is value times ten to the power of multiplier: 4500 with -1 is 450.0, and
// 125 with 0 is 125. It is a template because DIN and ISO have separate structs and unit enums.
template <typename P, typename U>
void pv(P& p, int16_t value, int8_t multiplier, U unit) {
    p.Value = value;
    p.Multiplier = multiplier;
    p.Unit = unit;
    // Some of these structs have a presence flag for the unit and some do not. The requires test
    // depends on P, so the assignment is dropped at compile time where the member does not exist,
    // and one helper serves both standards.
    if constexpr (requires { p.Unit_isUsed; }) p.Unit_isUsed = true;
}
template <typename S>
void ready(S& s, uint8_t soc) {
    // Sets just these two fields of the status, so anything else in it keeps the value the message
    // was created with.
    s.EVReady = true;
    s.EVRESSSOC = soc;
}

// One session on a fresh entity; every exchange goes into the transcript.
struct Session : V2GBench {
    // A reference, since the sessions of a run write one after another into the same stream, which
    // has to outlive them.
    std::ostringstream& out;
    std::string name;
    Session(std::ostringstream& o, std::string n, const char* ns) : out(o), name(std::move(n)) {
        // A single protocol is offered, so the namespace passed in decides whether the session
        // speaks DIN or ISO. The reply is recorded like any other and is therefore the first line
        // of each case.
        record("handshake", exchange(ev.handshake({{ns, 2, 0, 1, 1}})));
        // Set after the handshake and before any session request, so replies that carry the id
        // have the same bytes on each run.
        entity.QRX_SetSessionId(kSessionId);
    }
    // Writes one line of the form "name | step: HEX", with "-" in place of the hex when no reply
    // came. A request left unanswered therefore still shows in the transcript.
    void record(const std::string& step, const sim::Bytes& reply) {
        out << name << " | " << step << ": ";
        if (reply.empty()) out << "-";
        for (uint8_t b : reply) {
            // Two hex digits and the terminating zero that snprintf writes.
            char hex[3];
            // The padding keeps two digits for each byte: 0x0A becomes "0A", so neighbouring bytes
            // cannot run together ambiguously.
            std::snprintf(hex, sizeof(hex), "%02X", b);
            out << hex;
        }
        out << "\n";
        // The V2GTP header takes 8 bytes, so a reply has a payload to decode only if it is longer
        // than that.
        if (!reply.empty() && reply.size() > 8) {
            // The ISO decoder gets the reply only when the DIN one returns false. The results go
            // no further, so these calls matter just for what they do to the simulated vehicle,
            // not for the transcript.
            if (!ev.dinResponse(reply)) ev.isoResponse(reply);
        }
    }
    void din(const std::string& step, uint16_t body,
             const std::function<void(Exi_DIN_BodyElementGroup&)>& fill = {}) {
        record(step, exchange(ev.din(body, fill)));
    }
    void iso(const std::string& step, uint16_t body,
             const std::function<void(Exi_ISO_BodyElementGroup&)>& fill = {}) {
        // ev.iso hands its callback the whole message, so this lambda narrows it to the body
        // element and lets callers fill ISO bodies the way they fill DIN ones. The check on fill
        // is needed because calling an empty std::function throws.
        record(step, exchange(ev.iso(body, [&](Exi_ISO_V2G_Message& m) {
                   if (fill) fill(m.Body.BodyElement);
               })));
    }
};

// ---- DIN 70121 ----

void dinSetup(Session& s, uint16_t serviceId, Exi_DIN_paymentOptionType option) {
    // Gives the EVCCID the length of a MAC address, six bytes. Its content is not written here.
    s.din("SessionSetupReq", Exi_DIN_SessionSetupReq_ElementId,
          [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; });
    s.din("ServiceDiscoveryReq", Exi_DIN_ServiceDiscoveryReq_ElementId);
    s.din("ServicePaymentSelectionReq", Exi_DIN_ServicePaymentSelectionReq_ElementId, [&](auto& b) {
        b.ServicePaymentSelectionReq.SelectedPaymentOption = option;
        // The length has to match the entries filled below; one entry means just the service
        // passed in is selected.
        b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.arrayLen = 1;
        b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.array[0].ServiceID =
            serviceId;
    });
    // Sent whatever the selection was answered with, because the helper does not look at replies.
    // Cases with a refused selection thus also record how the charger treats the request that
    // follows.
    s.din("ContractAuthenticationReq", Exi_DIN_ContractAuthenticationReq_ElementId);
}

// Repeats an identical request, so any difference between the answers of two rounds comes from the
// charger's side and not from the vehicle.
void dinChargeParameters(Session& s, Exi_DIN_EVRequestedEnergyTransferType type, int rounds) {
    for (int i = 0; i < rounds; ++i)
        s.din("ChargeParameterDiscoveryReq", Exi_DIN_ChargeParameterDiscoveryReq_ElementId,
              [&](auto& b) {
                  auto& r = b.ChargeParameterDiscoveryReq;
                  r.EVRequestedEnergyTransferType = type;
                  // The DC parameters are sent for every type, so the AC cases differ from the DC
                  // ones in the requested transfer type and not in this part.
                  r.EVChargeParameter.elementId = Exi_DIN_DC_EVChargeParameter_ElementId;
                  auto& p = r.EVChargeParameter.DC_EVChargeParameter;
                  ready(p.DC_EVStatus, 30);
                  pv(p.EVMaximumCurrentLimit, 125, 0, Exi_DIN_unitSymbolType_A);
                  // 4500 with multiplier -1 is 450.0 V. The ISO counterpart states the same
                  // voltage as 450 with multiplier 0.
                  pv(p.EVMaximumVoltageLimit, 4500, -1, Exi_DIN_unitSymbolType_V);
              });
}

// start chooses between the two ends of charging, and parameter decides whether the vehicle's DC
// status goes along. The two are independent, so a start without the status can be sent as well.
void dinPowerDelivery(Session& s, bool start, bool parameter) {
    s.din(start ? "PowerDeliveryReq start" : "PowerDeliveryReq stop",
          Exi_DIN_PowerDeliveryReq_ElementId, [&](auto& b) {
              auto& r = b.PowerDeliveryReq;
              r.ReadyToChargeState = start;
              // The profile fields below are filled in both cases; this flag is what marks the
              // profile as present, for a start and not for a stop.
              r.ChargingProfile_isUsed = start;
              r.ChargingProfile.SAScheduleTupleID = 1;
              r.ChargingProfile.ProfileEntry.arrayLen = 1;
              r.ChargingProfile.ProfileEntry.array[0] = {0, 300};
              // With false the element is still filled below but marked as not present, which is
              // what the case without a parameter relies on.
              r.EVPowerDeliveryParameter_isUsed = parameter;
              r.EVPowerDeliveryParameter.elementId = Exi_DIN_DC_EVPowerDeliveryParameter_ElementId;
              ready(r.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.DC_EVStatus, 30);
          });
}

void dinCableCheck(Session& s) {
    s.din("CableCheckReq", Exi_DIN_CableCheckReq_ElementId,
          [](auto& b) { ready(b.CableCheckReq.DC_EVStatus, 30); });
}
void dinPreCharge(Session& s) {
    s.din("PreChargeReq", Exi_DIN_PreChargeReq_ElementId, [](auto& b) {
        ready(b.PreChargeReq.DC_EVStatus, 30);
        // 3800 with multiplier -1 asks for 380.0 V, a little under the 390.0 V that
        // dinCurrentDemand asks for later.
        pv(b.PreChargeReq.EVTargetVoltage, 3800, -1, Exi_DIN_unitSymbolType_V);
        pv(b.PreChargeReq.EVTargetCurrent, 2, 0, Exi_DIN_unitSymbolType_A);
    });
}
// Just the current varies between calls; voltage and state of charge stay fixed, so differing
// replies within a session trace back to amps or to the charger's own state.
void dinCurrentDemand(Session& s, int16_t amps) {
    s.din("CurrentDemandReq", Exi_DIN_CurrentDemandReq_ElementId, [&](auto& b) {
        auto& r = b.CurrentDemandReq;
        ready(r.DC_EVStatus, 40);
        pv(r.EVTargetCurrent, amps, 0, Exi_DIN_unitSymbolType_A);
        pv(r.EVTargetVoltage, 3900, -1, Exi_DIN_unitSymbolType_V);
    });
}
void dinWeldingDetection(Session& s) {
    s.din("WeldingDetectionReq", Exi_DIN_WeldingDetectionReq_ElementId,
          [](auto& b) { ready(b.WeldingDetectionReq.DC_EVStatus, 80); });
}

// Runs the DC part from cable check to session stop, twelve exchanges in total. It expects
// dinSetup and dinChargeParameters to have run on the same session; no reply is checked on the
// way, so a failure shows up as changed lines and not as an early end.
void dinCharge(Session& s) {
    for (int i = 0; i < 2; ++i) dinCableCheck(s);
    for (int i = 0; i < 3; ++i) dinPreCharge(s);
    dinPowerDelivery(s, true, true);
    // Covers no current, a value inside the 125 A limit that dinChargeParameters announced, and
    // 250 A, which is above it.
    for (int16_t amps : {0, 60, 250}) dinCurrentDemand(s, amps);
    dinPowerDelivery(s, false, true);
    dinWeldingDetection(s);
    s.din("SessionStopReq", Exi_DIN_SessionStopReq_ElementId);
}

// Each case sits in its own block, so its bench is destroyed before the next one is built and no
// state passes from case to case.
void dinSessions(std::ostringstream& out) {
    constexpr const char* kDin = "urn:din:70121:2012:MsgDef";
    {
        Session s(out, "din dc", kDin);
        dinSetup(s, 1, Exi_DIN_paymentOptionType_ExternalPayment);
        dinChargeParameters(s, Exi_DIN_EVRequestedEnergyTransferType_DC_extended, 2);
        dinCharge(s);
    }
    {
        Session s(out, "din dc without power limit", kDin);
        // The host calls this with the name of an indication while the request is being handled,
        // so the limits change in mid-exchange. Capturing s by reference works because the host is
        // part of s and goes away with it.
        s.host.during = [&](const char* n) {
            // The name arrives as a character pointer; wrapping it in a string compares the text
            // and not the address.
            if (std::string(n) == "IndChargeParameterDiscoveryDC")
                s.entity.QRX_SetEVSEMaxPower(0, 0, false);
            if (std::string(n) == "IndCurrentDemand") s.entity.QRX_SetEVSEMaxVoltage(0, 0, false);
        };
        dinSetup(s, 1, Exi_DIN_paymentOptionType_ExternalPayment);
        dinChargeParameters(s, Exi_DIN_EVRequestedEnergyTransferType_DC_extended, 2);
        dinCharge(s);
    }
    // An AC session: each DC request after the charge parameters is refused.
    const std::vector<std::pair<std::string, std::function<void(Session&)>>> dcOnly = {
        {"cable check", dinCableCheck},
        {"precharge", dinPreCharge},
        {"power delivery", [](Session& s) { dinPowerDelivery(s, true, true); }},
        {"current demand", [](Session& s) { dinCurrentDemand(s, 10); }},
        {"welding detection", dinWeldingDetection},
    };
    // Each step gets a session of its own, so a refusal of one request cannot influence the answer
    // to the next.
    for (const auto& [step, send] : dcOnly) {
        Session s(out, "din ac " + step, kDin);
        dinSetup(s, 1, Exi_DIN_paymentOptionType_ExternalPayment);
        // One round with an AC type is enough here, since the step under test follows straight
        // after it.
        dinChargeParameters(s, Exi_DIN_EVRequestedEnergyTransferType_AC_three_phase_core, 1);
        send(s);
    }
    {
        Session s(out, "din unknown service", kDin);
        dinSetup(s, 2, Exi_DIN_paymentOptionType_ExternalPayment);
    }
    {
        Session s(out, "din contract not offered", kDin);
        dinSetup(s, 1, Exi_DIN_paymentOptionType_Contract);
    }
    {
        Session s(out, "din contract offered", kDin);
        // Has to be set before dinSetup, which already sends the service discovery. The requests
        // equal those of the case above, so the two transcripts differ through this switch alone.
        s.host.offerContract = true;
        dinSetup(s, 1, Exi_DIN_paymentOptionType_Contract);
    }
    {
        Session s(out, "din power delivery without parameter", kDin);
        dinSetup(s, 1, Exi_DIN_paymentOptionType_ExternalPayment);
        dinChargeParameters(s, Exi_DIN_EVRequestedEnergyTransferType_DC_extended, 2);
        for (int i = 0; i < 2; ++i) dinCableCheck(s);
        dinPreCharge(s);
        // A start whose DC parameter is marked as not present, after the same kind of preparation
        // as in a normal DC session.
        dinPowerDelivery(s, true, false);
    }
    {
        Session s(out, "din service details", kDin);
        // Sent one by one because dinSetup would go on to the payment selection, and the detail
        // requests belong before it.
        s.din("SessionSetupReq", Exi_DIN_SessionSetupReq_ElementId,
              [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; });
        s.din("ServiceDiscoveryReq", Exi_DIN_ServiceDiscoveryReq_ElementId);
        // The id becomes part of the step name, so the four lines can be told apart in the
        // transcript.
        for (uint16_t id : {1, 2, 3, 99})
            s.din("ServiceDetailReq " + std::to_string(id), Exi_DIN_ServiceDetailReq_ElementId,
                  [&](auto& b) { b.ServiceDetailReq.ServiceID = id; });
    }
    {
        Session s(out, "din no schedule yet", kDin);
        // Changes the processing state while the charge parameters are being handled; the single
        // round below records the answer given in that state.
        s.host.during = [&](const char* n) {
            if (std::string(n) == "IndChargeParameterDiscoveryDC")
                s.entity.QRX_SetEVSEProcessing(0, false, false, true);
        };
        dinSetup(s, 1, Exi_DIN_paymentOptionType_ExternalPayment);
        dinChargeParameters(s, Exi_DIN_EVRequestedEnergyTransferType_DC_extended, 1);
    }
    {
        Session s(out, "din failed by the host", kDin);
        // The host forces the failure during service discovery. dinSetup still sends its two
        // remaining requests, so the transcript also holds what the charger does after a failed
        // response.
        s.host.during = [&](const char* n) {
            if (std::string(n) == "IndServiceDiscovery")
                s.entity.QRX_SetResponseCode(0, "FAILED", true);
        };
        dinSetup(s, 1, Exi_DIN_paymentOptionType_ExternalPayment);
    }
}

// ---- ISO 15118-2:2013 ----

void isoSetup(Session& s, uint16_t serviceId, Exi_ISO_paymentOptionType option) {
    s.iso("SessionSetupReq", Exi_ISO_SessionSetupReq_ElementId,
          [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; });
    s.iso("ServiceDiscoveryReq", Exi_ISO_ServiceDiscoveryReq_ElementId);
    // The last step of this helper. Unlike dinSetup it sends no authorization, so cases that go
    // further send AuthorizationReq themselves, and those about a refused selection end here.
    s.iso("PaymentServiceSelectionReq", Exi_ISO_PaymentServiceSelectionReq_ElementId, [&](auto& b) {
        auto& r = b.PaymentServiceSelectionReq;
        r.SelectedPaymentOption = option;
        r.SelectedServiceList.SelectedService.arrayLen = 1;
        r.SelectedServiceList.SelectedService.array[0].ServiceID = serviceId;
    });
}

// Like its DIN counterpart it sends the DC parameters whatever the mode, and the same request in
// each round.
void isoChargeParameters(Session& s, Exi_ISO_EnergyTransferModeType mode, int rounds) {
    for (int i = 0; i < rounds; ++i)
        s.iso("ChargeParameterDiscoveryReq", Exi_ISO_ChargeParameterDiscoveryReq_ElementId,
              [&](auto& b) {
                  auto& r = b.ChargeParameterDiscoveryReq;
                  r.RequestedEnergyTransferMode = mode;
                  r.MaxEntriesSAScheduleTuple = 5;
                  // Optional fields need their flag as well as their value; the energy request and
                  // the departure time below follow the same rule.
                  r.MaxEntriesSAScheduleTuple_isUsed = true;
                  r.EVChargeParameter.elementId = Exi_ISO_DC_EVChargeParameter_ElementId;
                  auto& p = r.EVChargeParameter.DC_EVChargeParameter;
                  ready(p.DC_EVStatus, 20);
                  pv(p.EVMaximumCurrentLimit, 200, 0, Exi_ISO_unitSymbolType_A);
                  pv(p.EVMaximumVoltageLimit, 450, 0, Exi_ISO_unitSymbolType_V);
                  // 5000 with multiplier 1 is 50000 Wh, that is 50 kWh.
                  pv(p.EVEnergyRequest, 5000, 1, Exi_ISO_unitSymbolType_Wh);
                  p.EVEnergyRequest_isUsed = true;
                  // In seconds, so the vehicle plans to leave in two hours.
                  p.DepartureTime = 7200;
                  p.DepartureTime_isUsed = true;
              });
}

// The parameter argument is the element id of the delivery parameter, and 0 means that none is
// sent. The step name contains the numeric value of progress, so a change to the enum's numbering
// would alter the transcript even if the replies stayed the same.
void isoPowerDelivery(Session& s, Exi_ISO_chargeProgressType progress, uint16_t parameter) {
    s.iso("PowerDeliveryReq " + std::to_string(progress), Exi_ISO_PowerDeliveryReq_ElementId,
          [&](auto& b) {
              auto& r = b.PowerDeliveryReq;
              r.ChargeProgress = progress;
              r.SAScheduleTupleID = 1;
              r.EVPowerDeliveryParameter_isUsed = parameter != 0;
              r.EVPowerDeliveryParameter.elementId = parameter;
              // Filled even when parameter is 0; the flag above decides whether it counts.
              ready(r.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.DC_EVStatus, 20);
          });
}

void isoCableCheck(Session& s) {
    s.iso("CableCheckReq", Exi_ISO_CableCheckReq_ElementId,
          [](auto& b) { ready(b.CableCheckReq.DC_EVStatus, 20); });
}
void isoPreCharge(Session& s) {
    s.iso("PreChargeReq", Exi_ISO_PreChargeReq_ElementId, [](auto& b) {
        ready(b.PreChargeReq.DC_EVStatus, 20);
        pv(b.PreChargeReq.EVTargetVoltage, 400, 0, Exi_ISO_unitSymbolType_V);
        pv(b.PreChargeReq.EVTargetCurrent, 1, 0, Exi_ISO_unitSymbolType_A);
    });
}
// As in DIN, amps is the one value that changes between calls, here at a fixed 410 V.
void isoCurrentDemand(Session& s, int16_t amps) {
    s.iso("CurrentDemandReq", Exi_ISO_CurrentDemandReq_ElementId, [&](auto& b) {
        auto& r = b.CurrentDemandReq;
        ready(r.DC_EVStatus, 50);
        pv(r.EVTargetCurrent, amps, 0, Exi_ISO_unitSymbolType_A);
        pv(r.EVTargetVoltage, 410, 0, Exi_ISO_unitSymbolType_V);
    });
}
void isoWeldingDetection(Session& s) {
    s.iso("WeldingDetectionReq", Exi_ISO_WeldingDetectionReq_ElementId,
          [](auto& b) { ready(b.WeldingDetectionReq.DC_EVStatus, 80); });
}

// Kept apart from isoCharge so that the renegotiation case can reach the charging phase without
// also running the stop that isoCharge ends with.
void isoToCharging(Session& s) {
    for (int i = 0; i < 2; ++i) isoCableCheck(s);
    for (int i = 0; i < 3; ++i) isoPreCharge(s);
    isoPowerDelivery(s, Exi_ISO_chargeProgressType_Start,
                     Exi_ISO_DC_EVPowerDeliveryParameter_ElementId);
}

void isoCharge(Session& s) {
    isoToCharging(s);
    // The last value, 250 A, is above the 200 A limit announced in isoChargeParameters.
    for (int16_t amps : {0, 90, 250}) isoCurrentDemand(s, amps);
    isoPowerDelivery(s, Exi_ISO_chargeProgressType_Stop,
                     Exi_ISO_DC_EVPowerDeliveryParameter_ElementId);
    isoWeldingDetection(s);
    s.iso("SessionStopReq", Exi_ISO_SessionStopReq_ElementId);
}

void isoSessions(std::ostringstream& out) {
    constexpr const char* kIso = "urn:iso:15118:2:2013:MsgDef";
    {
        Session s(out, "iso dc", kIso);
        // Gives the host a non-zero meter reading before the session starts; the other cases here
        // leave the host's default.
        s.host.meterReading = 4711;
        isoSetup(s, 1, Exi_ISO_paymentOptionType_ExternalPayment);
        s.iso("AuthorizationReq", Exi_ISO_AuthorizationReq_ElementId);
        isoChargeParameters(s, Exi_ISO_EnergyTransferModeType_DC_extended, 2);
        isoCharge(s);
    }
    {
        Session s(out, "iso dc waiting for the customer", kIso);
        // Differs from the case without a schedule in the two middle flags, true here and false
        // there. Two rounds show whether the answer stays the same while this state is set again
        // each time.
        s.host.during = [&](const char* n) {
            if (std::string(n) == "IndChargeParameterDiscoveryDC")
                s.entity.QRX_SetEVSEProcessing(0, true, true, true);
        };
        isoSetup(s, 1, Exi_ISO_paymentOptionType_ExternalPayment);
        s.iso("AuthorizationReq", Exi_ISO_AuthorizationReq_ElementId);
        isoChargeParameters(s, Exi_ISO_EnergyTransferModeType_DC_extended, 2);
    }
    // An AC session: each DC request after the charge parameters is refused.
    const std::vector<std::pair<std::string, std::function<void(Session&)>>> dcOnly = {
        {"cable check", isoCableCheck},
        {"precharge", isoPreCharge},
        {"power delivery",
         [](Session& s) {
             isoPowerDelivery(s, Exi_ISO_chargeProgressType_Start,
                              Exi_ISO_DC_EVPowerDeliveryParameter_ElementId);
         }},
        {"current demand", [](Session& s) { isoCurrentDemand(s, 10); }},
        {"welding detection", isoWeldingDetection},
    };
    // A fresh session for each step, as in the DIN list, but with the authorization sent
    // explicitly because isoSetup leaves it out.
    for (const auto& [step, send] : dcOnly) {
        Session s(out, "iso ac " + step, kIso);
        isoSetup(s, 1, Exi_ISO_paymentOptionType_ExternalPayment);
        s.iso("AuthorizationReq", Exi_ISO_AuthorizationReq_ElementId);
        isoChargeParameters(s, Exi_ISO_EnergyTransferModeType_AC_three_phase_core, 1);
        send(s);
    }
    {
        Session s(out, "iso service details", kIso);
        s.iso("SessionSetupReq", Exi_ISO_SessionSetupReq_ElementId,
              [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; });
        s.iso("ServiceDiscoveryReq", Exi_ISO_ServiceDiscoveryReq_ElementId);
        for (uint16_t id : {1, 2, 3, 99})
            s.iso("ServiceDetailReq " + std::to_string(id), Exi_ISO_ServiceDetailReq_ElementId,
                  [&](auto& b) { b.ServiceDetailReq.ServiceID = id; });
    }
    {
        Session s(out, "iso no schedule yet", kIso);
        s.host.during = [&](const char* n) {
            if (std::string(n) == "IndChargeParameterDiscoveryDC")
                s.entity.QRX_SetEVSEProcessing(0, false, false, true);
        };
        isoSetup(s, 1, Exi_ISO_paymentOptionType_ExternalPayment);
        s.iso("AuthorizationReq", Exi_ISO_AuthorizationReq_ElementId);
        isoChargeParameters(s, Exi_ISO_EnergyTransferModeType_DC_extended, 1);
    }
    {
        Session s(out, "iso unknown service", kIso);
        isoSetup(s, 2, Exi_ISO_paymentOptionType_ExternalPayment);
    }
    {
        Session s(out, "iso contract not offered", kIso);
        isoSetup(s, 1, Exi_ISO_paymentOptionType_Contract);
    }
    {
        Session s(out, "iso failed by the host without payment options", kIso);
        // Three settings are made in the same indication, so the service discovery answer has to
        // be built with no payment option, a changed charging mode and a forced failure at once.
        s.host.during = [&](const char* n) {
            if (std::string(n) != "IndServiceDiscovery") return;
            // This setter gets the pinned session id, where the others in these cases get 0 as
            // their first argument.
            s.entity.QRX_SetSupportedPaymentOptions(kSessionId, false, false);
            s.entity.QRX_SetChargingMode(0, "delete", true);
            s.entity.QRX_SetResponseCode(0, "FAILED", true);
        };
        isoSetup(s, 1, Exi_ISO_paymentOptionType_ExternalPayment);
    }
    {
        Session s(out, "iso renegotiate", kIso);
        // The power limit changes while current is already flowing, before the vehicle asks to
        // renegotiate.
        s.host.during = [&](const char* n) {
            if (std::string(n) == "IndCurrentDemand") s.entity.QRX_SetEVSEMaxPower(0, 0, false);
        };
        isoSetup(s, 1, Exi_ISO_paymentOptionType_ExternalPayment);
        s.iso("AuthorizationReq", Exi_ISO_AuthorizationReq_ElementId);
        isoChargeParameters(s, Exi_ISO_EnergyTransferModeType_DC_extended, 2);
        isoToCharging(s);
        isoCurrentDemand(s, 50);
        isoPowerDelivery(s, Exi_ISO_chargeProgressType_Renegotiate,
                         Exi_ISO_DC_EVPowerDeliveryParameter_ElementId);
        // After the renegotiation request the vehicle goes back to the charge parameters within
        // the same session, without repeating setup or authorization.
        isoChargeParameters(s, Exi_ISO_EnergyTransferModeType_DC_extended, 1);
    }
}

TEST(ResponseBytes, EveryGeneratedResponseKeepsItsBytes) {
    // A constant clock, so time values in the responses do not depend on when the test runs.
    SetV2GClock([]() -> int64_t { return 4102444800; });
    std::ostringstream out;
    dinSessions(out);
    isoSessions(out);
    // Put back before the first assertion: ASSERT_TRUE and FAIL leave the function at once, and a
    // pinned clock would then leak into later tests of the same process.
    SetV2GClock(nullptr);
    const std::string actual = out.str();
    const std::string path =
        std::string(CHARGER_SOURCE_DIR) + "/tests/vehiclestack_v2g/data/response_bytes.txt";
    std::ifstream in(path);
    // Stops if the transcript cannot be opened; otherwise the comparison would run against an
    // empty string.
    ASSERT_TRUE(in) << path;
    const std::string expected((std::istreambuf_iterator<char>(in)), {});
    // Compared by hand and not with EXPECT_EQ, so a mismatch yields a file that can be diffed in
    // place of two huge strings in the test log.
    if (actual != expected) {
        const std::string written = std::string(CHARGER_BINARY_DIR) + "/response_bytes.actual.txt";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the failure message names it.
        std::ofstream(written) << actual;
        FAIL() << "the responses differ from " << path << "; what they are now is in " << written;
    }
}

}  // namespace
}  // namespace vstest
