// Requests the stack refuses, on a real entity: each is answered with its FAILED response as a
// frame (out of sequence: FAILED_SequenceError; of another session: FAILED_UnknownSession, never
// shown to the host), a handshake the host refused lets no session follow, and a response that
// does not go out ends the protocol with the host told.

#include <gtest/gtest.h>

#include <memory>

#include "tests/vehiclestack_v2g/ChargerHost.hpp"

namespace vstest {
namespace {

// The test cases here offer one of these namespaces at a time in the handshake, so the schema the
// stack settles on is known beforehand and the later requests can be encoded for it.
constexpr const char* kDin = "urn:din:70121:2012:MsgDef";
constexpr const char* kIso = "urn:iso:15118:2:2013:MsgDef";

// Picks the offered namespace, the encoder for requests and the decoder for replies together. The
// three have to agree, or a reply would be decoded with the wrong schema.
enum class Schema { Din, Iso };

// One row of a sweep. The indication must be spelt exactly as the host records it: the tests
// expect a count of zero for it, and a misspelt name would also count zero and prove nothing.
struct Request {
  const char* name;
  uint16_t id;  // the body element; its response is the next one
  const char* indication;  // what the host would see of it
};

// What a vehicle puts into a request where an empty one would not encode.
sim::Bytes request(sim::EvMessages& ev, Schema schema, uint16_t id) {
  // An id without a branch, such as CableCheck, leaves the body as the encoder handed it over, so
  // only the element id sets the request apart.
  if (schema == Schema::Din)
    return ev.din(id, [id](Exi_DIN_BodyElementGroup& b) {
      if (id == Exi_DIN_ChargeParameterDiscoveryReq_ElementId) {
        b.ChargeParameterDiscoveryReq.EVRequestedEnergyTransferType = Exi_DIN_EVRequestedEnergyTransferType_DC_extended;
        // The charge parameter is a choice between variants, and its element id says which one is
        // encoded. DC is chosen to match the DC indication listed in the tables.
        b.ChargeParameterDiscoveryReq.EVChargeParameter.elementId = Exi_DIN_DC_EVChargeParameter_ElementId;
      } else if (id == Exi_DIN_PowerDeliveryReq_ElementId) {
        b.PowerDeliveryReq.ReadyToChargeState = true;
        // An optional element needs both settings: the flag puts it into the message, and the
        // element id names the variant it holds.
        b.PowerDeliveryReq.EVPowerDeliveryParameter_isUsed = true;
        b.PowerDeliveryReq.EVPowerDeliveryParameter.elementId = Exi_DIN_DC_EVPowerDeliveryParameter_ElementId;
      } else if (id == Exi_DIN_ServicePaymentSelectionReq_ElementId) {
        b.ServicePaymentSelectionReq.SelectedPaymentOption = Exi_DIN_paymentOptionType_ExternalPayment;
        // The length decides how many array entries count, so it has to be set along with the
        // entry itself.
        b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.arrayLen = 1;
        b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.array[0].ServiceID = 1;
      }
    });
  // The ISO callback receives the whole message instead of only the body, because the metering
  // receipt below needs the session id from the header.
  return ev.iso(id, [id](Exi_ISO_V2G_Message& m) {
    auto& b = m.Body.BodyElement;
    if (id == Exi_ISO_ChargeParameterDiscoveryReq_ElementId) {
      b.ChargeParameterDiscoveryReq.RequestedEnergyTransferMode = Exi_ISO_EnergyTransferModeType_DC_extended;
      b.ChargeParameterDiscoveryReq.EVChargeParameter.elementId = Exi_ISO_DC_EVChargeParameter_ElementId;
    } else if (id == Exi_ISO_PowerDeliveryReq_ElementId) {
      b.PowerDeliveryReq.SAScheduleTupleID = 1;
    } else if (id == Exi_ISO_PaymentServiceSelectionReq_ElementId) {
      b.PaymentServiceSelectionReq.SelectedServiceList.SelectedService.arrayLen = 1;
      b.PaymentServiceSelectionReq.SelectedServiceList.SelectedService.array[0].ServiceID = 1;
    } else if (id == Exi_ISO_MeteringReceiptReq_ElementId) {
      // The receipt carries the session id a second time in its body. Copying it from the header
      // keeps both equal, whatever id the simulated vehicle currently uses.
      b.MeteringReceiptReq.SessionID = m.Header.SessionID;
      b.MeteringReceiptReq.MeterInfo.MeterID.charactersLen = 1;
      b.MeteringReceiptReq.MeterInfo.MeterID.characters[0] = 'M';
    } else if (id == Exi_ISO_PaymentDetailsReq_ElementId) {
      b.PaymentDetailsReq.eMAID.charactersLen = 1;
      b.PaymentDetailsReq.eMAID.characters[0] = 'E';
      b.PaymentDetailsReq.ContractSignatureCertChain.Certificate.bytesLen = 1;
    }
  });
}

// The body element and response code of a response frame; {0, -1} when it is none.
std::pair<uint16_t, int> answer(sim::EvMessages& ev, Schema schema, const sim::Bytes& frame) {
  if (schema == Schema::Din) {
    const auto* m = ev.dinResponse(frame);
    // A frame that does not decode and a message without a body give the same pair. Its -1 cannot
    // come from the byte read below, so it equals no real response code.
    if (!m || !m->Body.BodyElement_isUsed) return {0, -1};
    // Every response starts with its ResponseCode.
    return {m->Body.BodyElement.elementId, *reinterpret_cast<const uint8_t*>(&m->Body.BodyElement.CableCheckRes.ResponseCode)};
  }
  const auto* m = ev.isoResponse(frame);
  if (!m || !m->Body.BodyElement_isUsed) return {0, -1};
  // The byte is read through CableCheckRes whatever response the element id names. This relies on
  // the responses overlaying one another with the code at the same offset, and on the code fitting
  // into that first byte.
  return {m->Body.BodyElement.elementId, *reinterpret_cast<const uint8_t*>(&m->Body.BodyElement.CableCheckRes.ResponseCode)};
}

constexpr int kFailedSequenceError = 5;  // the same in both schemas
constexpr int kFailedUnknownSession = 7;

// A bench tied to one schema. The handshake has to come before the setup, and a bench serves a
// single case, since the host's counts add up over its lifetime.
struct Bench : V2GBench {
  Schema schema;
  explicit Bench(Schema s) : schema(s) {}
  // Offers a single protocol and succeeds only on a successful negotiation; a reply that is
  // missing or does not decode gives a null result and counts as failure.
  bool handshake() {
    const auto* res = ev.handshakeResponse(exchange(ev.handshake({{schema == Schema::Din ? kDin : kIso, 2, 0, 1, 1}})));
    return res && res->ResponseCode == Exi_SAP_responseCodeType_OK_SuccessfulNegotiation;
  }
  // Checks the element id as well as the code. The id after the request's is its response; the sum
  // is an int, hence the cast back to the 16-bit id.
  bool setup() {
    const uint16_t id = schema == Schema::Din ? Exi_DIN_SessionSetupReq_ElementId : Exi_ISO_SessionSetupReq_ElementId;
    const sim::Bytes reply = exchange(request(ev, schema, id));
    return answer(ev, schema, reply) == std::pair<uint16_t, int>{static_cast<uint16_t>(id + 1), 1};
  }
};

// These are out of order both directly after the handshake and directly after the session setup.
// ServiceDiscovery is left out because it is the regular step after the setup and would be
// accepted there.
const std::vector<Request> kDinRequests = {
    {"ServiceDetail", Exi_DIN_ServiceDetailReq_ElementId, "IndServiceDetail"},
    {"ServicePaymentSelection", Exi_DIN_ServicePaymentSelectionReq_ElementId, "IndServicePaymentSelection"},
    {"ContractAuthentication", Exi_DIN_ContractAuthenticationReq_ElementId, "IndContractAuthentication"},
    {"ChargeParameterDiscovery", Exi_DIN_ChargeParameterDiscoveryReq_ElementId, "IndChargeParameterDiscoveryDC"},
    {"CableCheck", Exi_DIN_CableCheckReq_ElementId, "IndCableCheck"},
    {"PreCharge", Exi_DIN_PreChargeReq_ElementId, "IndPreCharge"},
    {"PowerDelivery", Exi_DIN_PowerDeliveryReq_ElementId, "IndPowerDeliveryDC"},
    {"CurrentDemand", Exi_DIN_CurrentDemandReq_ElementId, "IndCurrentDemand"},
    {"WeldingDetection", Exi_DIN_WeldingDetectionReq_ElementId, "IndWeldingDetection"},
};
// Indication names do not always follow the ISO message names: PaymentServiceSelection is expected
// as IndServicePaymentSelection and Authorization as IndContractAuthentication, the names the DIN
// table uses for its counterparts.
const std::vector<Request> kIsoRequests = {
    {"ServiceDetail", Exi_ISO_ServiceDetailReq_ElementId, "IndServiceDetail"},
    {"PaymentServiceSelection", Exi_ISO_PaymentServiceSelectionReq_ElementId, "IndServicePaymentSelection"},
    {"PaymentDetails", Exi_ISO_PaymentDetailsReq_ElementId, "IndPaymentDetails"},
    {"Authorization", Exi_ISO_AuthorizationReq_ElementId, "IndContractAuthentication"},
    {"ChargeParameterDiscovery", Exi_ISO_ChargeParameterDiscoveryReq_ElementId, "IndChargeParameterDiscoveryDC"},
    {"CableCheck", Exi_ISO_CableCheckReq_ElementId, "IndCableCheck"},
    {"PreCharge", Exi_ISO_PreChargeReq_ElementId, "IndPreCharge"},
    {"PowerDelivery", Exi_ISO_PowerDeliveryReq_ElementId, "IndPowerDeliveryDC"},
    {"CurrentDemand", Exi_ISO_CurrentDemandReq_ElementId, "IndCurrentDemand"},
    {"MeteringReceipt", Exi_ISO_MeteringReceiptReq_ElementId, "IndMeteringReceipt"},
    {"WeldingDetection", Exi_ISO_WeldingDetectionReq_ElementId, "IndWeldingDetection"},
};

// Sends 9 DIN and 11 ISO requests at two points of the sequence, which makes 40 cases.
TEST(RefusedRequests, EveryRequestOutOfSequenceGetsItsSequenceErrorAsAFrame) {
  for (const Schema schema : {Schema::Din, Schema::Iso}) {
    for (const bool setUp : {false, true}) {
      for (const Request& r : schema == Schema::Din ? kDinRequests : kIsoRequests) {
        SCOPED_TRACE(std::string(schema == Schema::Din ? "DIN " : "ISO ") + r.name +
                     (setUp ? " after the session setup" : " right after the handshake"));
        // A refusal ends the protocol, so the next case needs a new bench, whose counts also start
        // at zero.
        auto bench = std::make_unique<Bench>(schema);
        ASSERT_TRUE(bench->handshake());
        if (setUp) {
          ASSERT_TRUE(bench->setup());
        }
        const sim::Bytes req = request(bench->ev, schema, r.id);
        // Separates a request that could not be encoded from a stack that stayed silent; without
        // this check both would surface as a missing reply.
        ASSERT_FALSE(req.empty()) << "the vehicle's request encodes";
        const sim::Bytes reply = bench->exchange(req);
        ASSERT_FALSE(reply.empty()) << "no frame";
        EXPECT_EQ(answer(bench->ev, schema, reply), (std::pair<uint16_t, int>{static_cast<uint16_t>(r.id + 1), kFailedSequenceError}));
        EXPECT_EQ(bench->host.count("IndV2GSequenceError"), 1u);
        EXPECT_EQ(bench->host.count(r.indication), 0u) << "the host acts on no refused request";
        // The refusal is answered and then ends the protocol, with the host told exactly once.
        EXPECT_EQ(bench->host.count("IndProtocolFinished"), 1u);
        EXPECT_EQ(bench->entity.GetProtocol()->GetState(), 0);
        // This line belongs to the path where a response is lost, which the last test provokes.
        // Its absence shows that the protocol ended because of the refusal itself.
        EXPECT_FALSE(bench->host.hasLine("Response could not be sent, aborting protocol"));
      }
    }
  }
}

// After the setup, ServiceDiscovery is in order while PreCharge and CurrentDemand are not.
// Expecting code 7 and not 5 for all of them pins that the session is checked before the sequence.
TEST(RefusedRequests, ARequestOfAnotherSessionIsAnsweredUnknownSessionWithoutReachingTheHost) {
  struct Case {
    Schema schema;
    Request request;
  } cases[] = {
      {Schema::Din, {"ServiceDiscovery", Exi_DIN_ServiceDiscoveryReq_ElementId, "IndServiceDiscovery"}},
      {Schema::Din, {"PreCharge", Exi_DIN_PreChargeReq_ElementId, "IndPreCharge"}},
      {Schema::Din, {"CurrentDemand", Exi_DIN_CurrentDemandReq_ElementId, "IndCurrentDemand"}},
      {Schema::Iso, {"ServiceDiscovery", Exi_ISO_ServiceDiscoveryReq_ElementId, "IndServiceDiscovery"}},
      {Schema::Iso, {"PreCharge", Exi_ISO_PreChargeReq_ElementId, "IndPreCharge"}},
      {Schema::Iso, {"CurrentDemand", Exi_ISO_CurrentDemandReq_ElementId, "IndCurrentDemand"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.schema == Schema::Din ? "DIN " : "ISO ") + c.request.name);
    auto bench = std::make_unique<Bench>(c.schema);
    ASSERT_TRUE(bench->handshake());
    ASSERT_TRUE(bench->setup());
    // Switched off before the id is altered, so that the vehicle keeps the altered id instead of
    // taking over the one the stack assigned.
    bench->ev.followSessionId = false;
    // Flipping the lowest bit gives a different id whatever was assigned: 6 becomes 7, and 7
    // becomes 6.
    bench->ev.sessionId ^= 1;
    const sim::Bytes reply = bench->exchange(request(bench->ev, c.schema, c.request.id));
    ASSERT_FALSE(reply.empty()) << "no frame";
    EXPECT_EQ(answer(bench->ev, c.schema, reply),
              (std::pair<uint16_t, int>{static_cast<uint16_t>(c.request.id + 1), kFailedUnknownSession}));
    EXPECT_EQ(bench->host.count(c.request.indication), 0u) << "the host never sees another session's request";
    EXPECT_EQ(bench->host.count("IndProtocolFinished"), 1u);
    EXPECT_EQ(bench->entity.GetProtocol()->GetState(), 0);
  }
}

TEST(RefusedRequests, AfterAHandshakeTheHostRefusedNoSessionIsSetUp) {
  for (const Schema schema : {Schema::Din, Schema::Iso}) {
    SCOPED_TRACE(schema == Schema::Din ? "DIN" : "ISO");
    auto bench = std::make_unique<Bench>(schema);
    // The host refuses from inside the indication, which is early enough for its code to go into
    // the handshake response checked below.
    bench->host.during = [&](const char* name) {
      if (std::string(name) == "IndSupportedAppProtocol") bench->entity.QRX_SetResponseCode(0, "Failed_NoNegotiation", true);
    };
    // The response itself is needed here, and handshake() would only report that the negotiation
    // failed.
    const auto* res = bench->ev.handshakeResponse(
        bench->exchange(bench->ev.handshake({{schema == Schema::Din ? kDin : kIso, 2, 0, 1, 1}})));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->ResponseCode, Exi_SAP_responseCodeType_Failed_NoNegotiation);
    EXPECT_FALSE(res->SchemaID_isUsed);
    // Without this reset the host would refuse the closing handshake as well.
    bench->host.during = nullptr;
    const uint16_t setup = schema == Schema::Din ? Exi_DIN_SessionSetupReq_ElementId : Exi_ISO_SessionSetupReq_ElementId;
    // In contrast to a request out of sequence, which gets a FAILED frame, this one gets no frame
    // at all.
    EXPECT_TRUE(bench->exchange(request(bench->ev, schema, setup)).empty()) << "no session after a refused handshake";
    EXPECT_EQ(bench->host.count("IndSessionSetup"), 0u);
    EXPECT_EQ(bench->entity.GetProtocol()->GetState(), 0);
    // The next handshake the host takes starts a session as usual.
    EXPECT_TRUE(bench->handshake());
    EXPECT_TRUE(bench->setup());
  }
}

// The entity is wired by hand here because the case needs a host with its own Send.
TEST(RefusedRequests, AResponseThatDoesNotGoOutEndsTheProtocolAndTheHostHearsIt) {
  struct Case {
    const char* name;
    bool delayed;  // the lost response is the one held and triggered later
  } cases[] = {{"sent at once", false}, {"held, then triggered", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host's transport sends nothing once `lose` is set, as on a lost connection.
    struct Host : ChargerHost {
      bool lose = false;
      int32_t Send(VV2GRawMessage& frame, bool stream) override {
        const int32_t sent = ChargerHost::Send(frame, stream);
        // The base class still handles the frame; only the reported count becomes 0, and only for
        // stream traffic.
        return stream && lose ? 0 : sent;
      }
    };
    auto host = std::make_unique<Host>();
    // Declared after the host it points to, so it is destroyed first and its host pointer stays
    // valid throughout.
    VV2GTPEntity entity{host.get(), 10, "fe80::1", EvseIdType{"49A89A6F", "DE*ZPD*E1234"}, ByteString{0, 1, 2, 3, 4, 5}};
    host->entity = &entity;
    sim::EvMessages ev;
    auto feed = [&](const sim::Bytes& frame) {
      VV2GRawMessage m;
      // Copies without a bound, so a frame must fit into the message's data array.
      std::memcpy(m.data, frame.data(), frame.size());
      m.length = static_cast<uint32_t>(frame.size());
      entity.Receive(&m, TCP);
    };
    feed(ev.handshake({{kDin, 2, 0, 1, 1}}));
    // The handshake response has to be out before the transport starts losing, so that the session
    // setup response is the one lost.
    ASSERT_EQ(host->stream.size(), 1u);
    host->lose = true;
    if (c.delayed)
      host->during = [&](const char* name) {
        // Called while the setup is being indicated, so the message held back is the response to
        // that setup.
        if (std::string(name) == "IndSessionSetup") entity.DelayNextMessage();
      };
    feed(request(ev, Schema::Din, Exi_DIN_SessionSetupReq_ElementId));
    if (c.delayed) {
      // Nothing has been tried on the transport yet, so the loss may only be noticed once the held
      // message is triggered.
      EXPECT_EQ(host->count("IndProtocolFinished"), 0u) << "held, not lost yet";
      entity.TriggerDelayedMessage();
    }
    EXPECT_TRUE(host->hasLine("Response could not be sent, aborting protocol"));
    EXPECT_EQ(host->levelOf("Response could not be sent, aborting protocol"), 1);
    EXPECT_EQ(host->count("IndProtocolFinished"), 1u) << "the host ends the session";
    EXPECT_EQ(entity.GetProtocol()->GetState(), 0);
  }
}

}  // namespace
}  // namespace vstest
