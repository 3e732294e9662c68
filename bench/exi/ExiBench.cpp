// EXI decode and encode per message, and validation of a signed AuthorizationReq.
// Counters: bytes of the stream and heap allocations per message.

#include "bench/support/AllocationCounter.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tests/exi/ExiFiller.hpp"
#include "vehiclestack/VCryptoModule.hpp"
#include "vehiclestack/XmlSecurity.hpp"


namespace {

using namespace exitest;

// One message in both forms: the structure that encode reads and the stream that decode reads.
// Copies share the structure through the pointer but have their own bytes.
struct Message {
  Message(uint16_t s, uint16_t i) : selector(s), id(i) {}
  uint16_t selector;
  uint16_t id;
  std::shared_ptr<Storage> structure = std::make_shared<Storage>();
  std::vector<uint8_t> bytes;
};

void encodeInto(Message& m) {
  // Large enough to encode into, and still within the uint16_t length the workspace takes, whose
  // limit is 65535.
  m.bytes.assign(32768, 0);
  Exi_EncodeWorkspaceType ws;
  Exi_InitEncodeWorkspace(&ws, m.structure->bytes, m.bytes.data(), static_cast<uint16_t>(m.bytes.size()), 0);
  ws.rootElementId = m.id;
  // Both calls return nonzero on failure, and the stream is finalized only if encoding succeeded.
  // Messages are built before any benchmark runs, so there is no benchmark state to report to and
  // the process aborts.
  if (Exi_Encode(&ws) || Exi_FinalizeExiStream(&ws)) std::abort();
  // Cut to the bytes written, so that decode gets the exact stream length and the "bytes" counter
  // shows the message's size.
  m.bytes.resize(ws.bytesWritten);
}

// A V2G_Message whose body is `member`, filled at its caps.
Message bodyMessage(uint16_t selector, uint16_t member) {
  // Works from the schema's descriptor tables instead of the generated types, which lets one
  // function build bodies for both the DIN and the ISO selector.
  Message m{selector, documentElement(selector, "V2G_Message").elementId};
  std::memset(m.structure->bytes, 0, sizeof(Storage));
  const ElementDesc& msg = documentElement(selector, "V2G_Message");
  const FieldDesc& header = field(*msg.value.type, "Header");
  const FieldDesc& body = field(*msg.value.type, "Body");
  const FieldDesc& bodyElement = field(*body.value.type, "BodyElement");
  const GroupDesc& g = *bodyElement.value.group;
  uint8_t* p = m.structure->bytes;
  Filler(1, false).element(header.value, p + header.offset);
  // The flag and element offsets are relative to Body, so the offset of Body within the message is
  // added to each. Without this flag the optional body element would count as absent.
  p[body.offset + bodyElement.flagOffset] = 1;
  // The filler takes a member's index within the group, while callers know its element id, hence
  // the search.
  for (uint16_t i = 0; i < g.memberCount; ++i)
    if (g.members[i].elementId == member) Filler(1, true).group(g, i, p + body.offset + bodyElement.offset);
  encodeInto(m);
  return m;
}

Message appProtocolReq() {
  Message m{0, Exi_SAP_supportedAppProtocolReq_ElementId};
  // Value-initialization zeroes the structure, so optional fields not set below stay marked as
  // unused.
  auto* req = new (m.structure->bytes) Exi_SAP_supportedAppProtocolReq{};
  const char* ns[] = {"urn:din:70121:2012:MsgDef", "urn:iso:15118:2:2013:MsgDef"};
  req->AppProtocol.arrayLen = 2;
  for (int i = 0; i < 2; ++i) {
    auto& a = req->AppProtocol.array[i];
    // Strings carry an explicit length; the terminator is neither counted nor copied.
    a.ProtocolNamespace.charactersLen = static_cast<uint16_t>(std::strlen(ns[i]));
    std::memcpy(a.ProtocolNamespace.characters, ns[i], a.ProtocolNamespace.charactersLen);
    a.VersionNumberMajor = 2;
    // The two entries get schema ids and priorities 1 and 2, in the order of ns.
    a.SchemaID = static_cast<uint8_t>(i + 1);
    a.Priority = static_cast<uint8_t>(i + 1);
  }
  encodeInto(m);
  return m;
}

// A large response with nested lists: three schedules of twelve power intervals, the first also
// with a sales tariff of four entries. Optional parts need their _isUsed flag, and parts with
// alternatives need the elementId of the one filled in.
Message chargeParameterDiscoveryRes() {
  Message m{3, Exi_ISO_V2G_Message_ElementId};
  auto* msg = new (m.structure->bytes) Exi_ISO_V2G_Message{};
  msg->Header.SessionID.bytesLen = 8;
  msg->Body.BodyElement_isUsed = true;
  msg->Body.BodyElement.elementId = Exi_ISO_ChargeParameterDiscoveryRes_ElementId;
  auto& res = msg->Body.BodyElement.ChargeParameterDiscoveryRes;
  res.SASchedules_isUsed = true;
  res.SASchedules.elementId = documentElement(3, "SAScheduleList").elementId;
  auto& list = res.SASchedules.SAScheduleList;
  list.SAScheduleTuple.arrayLen = 3;
  for (uint8_t t = 0; t < 3; ++t) {
    auto& tuple = list.SAScheduleTuple.array[t];
    tuple.SAScheduleTupleID = static_cast<uint8_t>(t + 1);
    tuple.PMaxSchedule.PMaxScheduleEntry.arrayLen = 12;
    for (uint32_t e = 0; e < 12; ++e) {
      auto& entry = tuple.PMaxSchedule.PMaxScheduleEntry.array[e];
      entry.TimeInterval.elementId = documentElement(3, "RelativeTimeInterval").elementId;
      // Starts are two hours apart: 0, 7200 and so on up to 79200 s, which is 22 h.
      entry.TimeInterval.RelativeTimeInterval.start = e * 7200;
      // A multiplier of 3 means thousands, so the twelve values run from 50 kW to 61 kW.
      entry.PMax = {3, Exi_ISO_unitSymbolType_W, static_cast<int16_t>(50 + e)};
    }
    // An interval without a duration lasts until the next one starts. The last has no successor,
    // so it gets an hour and ends at 82800 s, or 23 h.
    tuple.PMaxSchedule.PMaxScheduleEntry.array[11].TimeInterval.RelativeTimeInterval.duration = 3600;
    tuple.PMaxSchedule.PMaxScheduleEntry.array[11].TimeInterval.RelativeTimeInterval.duration_isUsed = true;
  }
  auto& tariff = list.SAScheduleTuple.array[0].SalesTariff;
  list.SAScheduleTuple.array[0].SalesTariff_isUsed = true;
  std::memcpy(tariff.Id.characters, "ST1", 3);
  tariff.Id.charactersLen = 3;
  tariff.Id_isUsed = true;
  tariff.SalesTariffID = 1;
  tariff.NumEPriceLevels = 2;
  tariff.NumEPriceLevels_isUsed = true;
  tariff.SalesTariffEntry.arrayLen = 4;
  for (uint32_t e = 0; e < 4; ++e) {
    auto& entry = tariff.SalesTariffEntry.array[e];
    entry.TimeInterval.elementId = documentElement(3, "RelativeTimeInterval").elementId;
    entry.TimeInterval.RelativeTimeInterval.start = e * 21600;
    // Gives the levels 1, 2, 1, 2, which stay within the NumEPriceLevels of 2 set above.
    entry.EPriceLevel = static_cast<uint8_t>(e % 2 + 1);
    entry.EPriceLevel_isUsed = true;
  }
  // Selects the DC variant; its fields keep their zeros.
  res.EVSEChargeParameter.elementId = Exi_ISO_DC_EVSEChargeParameter_ElementId;
  encodeInto(m);
  return m;
}

// The smallest DIN ServiceDiscoveryReq: an empty session id, no scope or category (5 bytes).
Message dinServiceDiscoveryReqSmallest() {
  Message m{2, Exi_DIN_V2G_Message_ElementId};
  // The zeroed header leaves the session id's length at 0, which is what makes the id empty.
  auto* msg = new (m.structure->bytes) Exi_DIN_V2G_Message{};
  msg->Body.BodyElement_isUsed = true;
  msg->Body.BodyElement.elementId = Exi_DIN_ServiceDiscoveryReq_ElementId;
  encodeInto(m);
  return m;
}

// Three schedules of twelve intervals and the charger's DC limits.
Message dinChargeParameterDiscoveryRes() {
  Message m{2, Exi_DIN_V2G_Message_ElementId};
  auto* msg = new (m.structure->bytes) Exi_DIN_V2G_Message{};
  msg->Header.SessionID.bytesLen = 8;
  msg->Body.BodyElement_isUsed = true;
  msg->Body.BodyElement.elementId = Exi_DIN_ChargeParameterDiscoveryRes_ElementId;
  auto& res = msg->Body.BodyElement.ChargeParameterDiscoveryRes;
  res.SASchedules.elementId = documentElement(2, "SAScheduleList").elementId;
  auto& list = res.SASchedules.SAScheduleList;
  list.SAScheduleTuple.arrayLen = 3;
  for (uint8_t t = 0; t < 3; ++t) {
    auto& tuple = list.SAScheduleTuple.array[t];
    tuple.SAScheduleTupleID = static_cast<int16_t>(t + 1);
    tuple.PMaxSchedule.PMaxScheduleID = static_cast<int16_t>(t + 1);
    tuple.PMaxSchedule.PMaxScheduleEntry.arrayLen = 12;
    for (uint32_t e = 0; e < 12; ++e) {
      auto& entry = tuple.PMaxSchedule.PMaxScheduleEntry.array[e];
      entry.TimeInterval.elementId = documentElement(2, "RelativeTimeInterval").elementId;
      entry.TimeInterval.RelativeTimeInterval.start = e * 7200;
      // PMax is a plain integer here, without the multiplier and unit of the ISO message.
      entry.PMax = static_cast<int16_t>(50 + e);
    }
  }
  res.EVSEChargeParameter.elementId = Exi_DIN_DC_EVSEChargeParameter_ElementId;
  encodeInto(m);
  return m;
}

// Times the decoding of one prepared stream. The target storage is allocated once, ahead of the
// first count, so it does not show up in the allocations per message.
void decode(benchmark::State& state, const Message& m) {
  auto storage = std::make_unique<Storage>();
  Exi_DecodeWorkspaceType ws;
  const uint64_t before = benchsupport::allocationCount();
  for (auto _ : state) {
    // The workspace is set up again in each pass, because a decode advances through it; this setup
    // is part of the measured time.
    Exi_InitDecodeWorkspace(&ws, m.bytes.data(), storage->bytes, static_cast<uint16_t>(m.bytes.size()),
                            sizeof(Storage), 0);
    ws.schemaSelector = m.selector;
    if (Exi_Decode(&ws)) state.SkipWithError("decode failed");
    // Keeps the compiler from removing a decode whose result is not otherwise used.
    benchmark::DoNotOptimize(ws.rootStructure);
  }
  state.counters["bytes"] = static_cast<double>(m.bytes.size());
  // The difference over the whole loop divided by its passes: 2000 allocations in 1000 iterations
  // read as 2.
  state.counters["allocs/msg"] = static_cast<double>(benchsupport::allocationCount() - before) / static_cast<double>(state.iterations());
}

// The reverse of decode: reads the shared structure and writes to a buffer of its own, reused in
// each pass. Finalizing the stream belongs to the measured work.
void encode(benchmark::State& state, const Message& m) {
  std::vector<uint8_t> out(32768);
  Exi_EncodeWorkspaceType ws;
  const uint64_t before = benchsupport::allocationCount();
  for (auto _ : state) {
    Exi_InitEncodeWorkspace(&ws, m.structure->bytes, out.data(), static_cast<uint16_t>(out.size()), 0);
    ws.rootElementId = m.id;
    if (Exi_Encode(&ws) || Exi_FinalizeExiStream(&ws)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(m.bytes.size());
  state.counters["allocs/msg"] = static_cast<double>(benchsupport::allocationCount() - before) / static_cast<double>(state.iterations());
}

// Everything one signed request needs, in one object, so that the validation callbacks can reach
// the message and the public key through a single user pointer.
struct Signed {
  Exi_ISO_AuthorizationReqType req{};
  alignas(8) uint8_t buffer[XMLSEC_SIGGEN_BUFFER_SIZE];
  Exi_XMLSIG_SignatureType* signature = nullptr;
  VCryptoModule::Block priv, pub;
};

// Tells the validator which element a signature reference means. Just one element is signed here,
// so the reference's text is ignored.
uint8_t deref(void* user, const void*& element, uint16_t& id, uint16_t& selector, const char*, uint16_t) {
  element = &static_cast<Signed*>(user)->req;
  id = Exi_ISO_AuthorizationReq_ElementId;
  selector = 3;
  return 0;
}

// Hands out a pointer into the Signed object, not a copy, so that object has to outlive the
// validation.
uint8_t key(void* user, const uint8_t*& k, uint16_t& length, uint8_t) {
  k = static_cast<Signed*>(user)->pub.data();
  length = 65;
  return 0;
}

// Signs one request during setup, then measures validation alone. The request must be complete
// before it is signed, since the signature covers its encoded content.
void validateAuthorizationReq(benchmark::State& state) {
  auto s = std::make_unique<Signed>();
  VCryptoModule crypto;
  crypto.GenerateDHPair(s->priv, s->pub);
  std::memcpy(s->req.Id.characters, "ID1", 3);
  s->req.Id.charactersLen = 3;
  s->req.Id_isUsed = true;
  s->req.GenChallenge.bytesLen = 16;
  s->req.GenChallenge_isUsed = true;
  XmlSecurity_InitMemory();
  XmlSecurity_Init(&XmlSecurity_Config);
  XmlSecurity_SigGenWorkspaceType gen{};
  XmlSecurity_InitSigGenWorkspace(&gen, s->buffer, sizeof(s->buffer), 4, 1);
  // The "ID1" given here matches the Id set in the request, which is how the signature's reference
  // names the signed element.
  XmlSecurity_AddExiReference(&gen, &s->req, Exi_ISO_AuthorizationReq_ElementId, "ID1", 3, 2, 3);
  XmlSecurity_GenerateSignature(&gen, s->priv.data(), 32);
  XmlSecurity_SigValWorkspaceType ws;
  // Passing s.get() gives deref and key the same object that was signed, so the digest and key
  // they lead to belong together.
  XmlSecurity_InitSigValWorkspace(&ws, s.get(), deref, key, 0, 0);
  // Counted from here, so key generation, signing and workspace setup stay out of the figure.
  const uint64_t before = benchsupport::allocationCount();
  for (auto _ : state) {
    if (XmlSecurity_ValidateExiSignature(&ws, gen.signature) != 0) state.SkipWithError("validation failed");
  }
  state.counters["allocs/msg"] = static_cast<double>(benchsupport::allocationCount() - before) / static_cast<double>(state.iterations());
}

// A namespace-scope object whose constructor runs before main, so the benchmarks are registered by
// the time the library looks for them.
const struct Registration {
  Registration() {
    // Has to come before the messages below, as building each of them already runs the encoder.
    Exi_InitMemory();
    Exi_Init(&Exi_Config);
    // Static because the registered lambdas keep pointers to these messages and run long after
    // this constructor has returned.
    static const Message app = appProtocolReq();
    static const Message dinReq = bodyMessage(2, Exi_DIN_CurrentDemandReq_ElementId);
    static const Message dinRes = bodyMessage(2, Exi_DIN_CurrentDemandRes_ElementId);
    static const Message isoReq = bodyMessage(3, Exi_ISO_CurrentDemandReq_ElementId);
    static const Message isoRes = bodyMessage(3, Exi_ISO_CurrentDemandRes_ElementId);
    static const Message dinDiscovery = bodyMessage(2, Exi_DIN_ServiceDiscoveryReq_ElementId);
    static const Message dinDiscoverySmallest = dinServiceDiscoveryReqSmallest();
    static const Message dinSetupReq = bodyMessage(2, Exi_DIN_SessionSetupReq_ElementId);
    static const Message dinSetupRes = bodyMessage(2, Exi_DIN_SessionSetupRes_ElementId);
    static const Message isoSetupReq = bodyMessage(3, Exi_ISO_SessionSetupReq_ElementId);
    static const Message isoSetupRes = bodyMessage(3, Exi_ISO_SessionSetupRes_ElementId);
    static const Message dinCpd = dinChargeParameterDiscoveryRes();
    static const Message cpd = chargeParameterDiscoveryRes();
    static const Message cert = bodyMessage(3, documentElement(3, "CertificateInstallationRes").elementId);
    const std::pair<const char*, const Message*> all[] = {
        {"supportedAppProtocolReq", &app}, {"DIN_ServiceDiscoveryReq", &dinDiscovery},
        {"DIN_ServiceDiscoveryReq_smallest", &dinDiscoverySmallest},
        {"DIN_SessionSetupReq", &dinSetupReq}, {"DIN_SessionSetupRes", &dinSetupRes},
        {"DIN_CurrentDemandReq", &dinReq}, {"DIN_CurrentDemandRes", &dinRes},
        {"DIN_ChargeParameterDiscoveryRes_3x12", &dinCpd},
        {"ISO_SessionSetupReq", &isoSetupReq}, {"ISO_SessionSetupRes", &isoSetupRes},
        {"ISO_CurrentDemandReq", &isoReq}, {"ISO_CurrentDemandRes", &isoRes},
        {"ISO_ChargeParameterDiscoveryRes_3x12", &cpd}, {"ISO_CertificateInstallationRes", &cert}};
    for (const auto& [name, m] : all) {
      // m = m copies the pointer out of the local array, which no longer exists when the benchmark
      // runs.
      benchmark::RegisterBenchmark((std::string("Decode/") + name).c_str(), [m = m](benchmark::State& st) { decode(st, *m); });
      benchmark::RegisterBenchmark((std::string("Encode/") + name).c_str(), [m = m](benchmark::State& st) { encode(st, *m); });
    }
    benchmark::RegisterBenchmark("Validate/ISO_AuthorizationReq_signed", validateAuthorizationReq);
  }
} registration;

}  // namespace

// Expands to a main that reads the benchmark flags and runs what the registration object has
// registered.
BENCHMARK_MAIN();
