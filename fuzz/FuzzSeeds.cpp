// Writes the seeds that come from the tests' builders rather than from fixture files, one
// folder per target under the given one (fuzz_seeds <folder>; merged into fuzz/corpus with
// libFuzzer's -merge=1):
//   exi_N     every global element of each schema, minimal and with every optional part filled,
//             and each body element inside a V2G_Message (the round-trip tests' filler)
//   v2gtp     a vehicle's opening of a DIN 70121 and an ISO 15118-2 session, and discovery
//   slac      a vehicle's parameter exchange, sounding, characterisation and match
//   sessions  a session file the store writes

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "domain/Sessions.hpp"
#include "exi/ExiFiller.hpp"
#include "framework/async/Loop.hpp"
#include "framework/process/Environment.hpp"
#include "sim/ev/EvMessages.hpp"
#include "sim/homeplug/ScriptedVehicle.hpp"

namespace {

using namespace exitest;

constexpr uint16_t kMaxSeed = 1024;  // bytes; larger encodings add size, not new paths

// Encodes one structure and saves it as a seed. The fill callback gets zeroed storage and sets
// only what it needs. The file is opened last, so an encoding that fails or is too large leaves no
// file, and the caller is not told.
template <typename Fill>
void write(const std::string& path, uint16_t id, bool fragment, uint16_t selector, Fill fill) {
  auto s = std::make_unique<Storage>();
  // Zeroed so that optional parts the filler leaves alone read as absent.
  std::memset(s->bytes, 0, sizeof(s->bytes));
  fill(s->bytes);
  // The largest size the encoder's 16-bit length can express.
  std::vector<uint8_t> out(65535);
  Exi_EncodeWorkspaceType enc;
  Exi_InitEncodeWorkspace(&enc, s->bytes, out.data(), static_cast<uint16_t>(out.size()), 0);
  enc.rootElementId = id;
  // Only the fragment encoder takes the schema selector; for a document the argument plays no
  // part.
  if ((fragment ? Exi_EncodeFragment(&enc, selector) : Exi_Encode(&enc)) != EXI_E_OK) return;
  // The stream is finalized before bytesWritten is read, so the limit applies to the finished
  // encoding. Exactly 1024 bytes still passes.
  if (Exi_FinalizeExiStream(&enc) != EXI_E_OK || enc.bytesWritten > kMaxSeed) return;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), enc.bytesWritten);
}

// Writes without a size limit, for step sequences already put together. The folder must exist, as
// the stream does not create it.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void exiSeeds(const std::string& root) {
  for (uint16_t selector = 0; selector < 4; ++selector) {
    const SchemaDesc& s = *kSchemas[selector];
    const std::string dir = root + "/exi_" + std::to_string(selector) + "/";
    std::filesystem::create_directories(dir);
    for (bool fragment : {false, true}) {
      const uint16_t count = fragment ? s.fragmentCount : s.documentCount;
      const ElementDesc* list = fragment ? s.fragment : s.document;
      for (uint16_t i = 0; i < count; ++i) {
        const ElementDesc& e = list[i];
        // Leaves out entries that cannot be filled as they stand: an abstract element, or a
        // complex one with no type to describe its fields. Those with elementId 0xFFFF are passed
        // over too.
        if (e.elementId == 0xFFFF || e.value.rep == Rep::Abstract || (e.value.rep == Rep::Complex && !e.value.type))
          continue;
        for (bool atCaps : {false, true}) {
          // Documents and fragments share the folder, and the prefix keeps them apart: a fragment
          // element Foo gives fragment-Foo-minimal and fragment-Foo-full.
          const std::string path = dir + (fragment ? "fragment-" : "") + e.localName + (atCaps ? "-full" : "-minimal");
          try {
            Filler filler(i, atCaps);
            // The filler runs inside write, before the file is opened, so an exception from it
            // leaves nothing half written.
            write(path, e.elementId, fragment, selector, [&](uint8_t* p) { filler.element(e.value, p); });
          } catch (const std::exception&) {  // wildcard-only content: nothing to seed
          }
        }
      }
    }
    // Schemas 0 and 1 are done here; the rest of the loop needs a V2G_Message root, which is
    // looked up for 2 and 3 only.
    if (selector < 2) continue;
    const ElementDesc& msg = documentElement(selector, "V2G_Message");
    const FieldDesc& header = field(*msg.value.type, "Header");
    const FieldDesc& body = field(*msg.value.type, "Body");
    const FieldDesc& bodyElement = field(*body.value.type, "BodyElement");
    const GroupDesc& g = *bodyElement.value.group;
    // One minimal message for each concrete member of the body's substitution group, named by its
    // element id.
    for (uint16_t m = 0; m < g.memberCount; ++m) {
      if (g.members[m].value.rep == Rep::Abstract) continue;
      const std::string path = dir + "message-" + std::to_string(g.members[m].elementId);
      Filler filler(m, false);
      write(path, msg.elementId, false, selector, [&](uint8_t* p) {
        filler.element(header.value, p + header.offset);
        uint8_t* b = p + body.offset;
        // BodyElement is optional and its presence flag lies in Body, outside the group that the
        // filler is handed. Unless it is set here, the encoder would take the body as empty.
        b[bodyElement.flagOffset] = 1;
        filler.group(g, m, b + bodyElement.offset);
      });
    }
  }
}

void v2gtpSeeds(const std::string& root) {
  const std::string dir = root + "/v2gtp/";
  std::filesystem::create_directories(dir);
  // Step kinds as the target reads them. A tick carries no length or bytes, so it is pushed alone;
  // through appendStep its two length bytes would be read as further steps.
  constexpr uint8_t kStream = 0, kDatagram = 2, kTick = 3;
  // Never shown a response here, so the requests carry nothing learned from a charger.
  sim::EvMessages ev;
  // Discovery, the handshake for `ns`, then each message a tick after the one before.
  const auto opening = [&](const char* ns, const std::vector<sim::Bytes>& messages) {
    // Two messages give six steps: datagram, handshake, tick, message, tick, message.
    std::vector<uint8_t> steps;
    fuzz::appendStep(steps, kDatagram, sim::EvMessages::sdpRequest());
    fuzz::appendStep(steps, kStream, ev.handshake({{ns, 2, 0, 1, 1}}));
    for (const auto& m : messages) {
      steps.push_back(kTick);
      fuzz::appendStep(steps, kStream, m);
    }
    return steps;
  };
  writeBytes(dir + "din-opening", opening("urn:din:70121:2012:MsgDef", {ev.din(Exi_DIN_SessionSetupReq_ElementId),
                                                                       ev.din(Exi_DIN_ServiceDiscoveryReq_ElementId)}));
  writeBytes(dir + "iso-opening", opening("urn:iso:15118:2:2013:MsgDef", {ev.iso(Exi_ISO_SessionSetupReq_ElementId),
                                                                         ev.iso(Exi_ISO_ServiceDiscoveryReq_ElementId)}));
}

void slacSeeds(const std::string& root) {
  const std::string dir = root + "/slac/";
  std::filesystem::create_directories(dir);
  constexpr uint8_t kWire = 0, kTick = 3;
  const sim::ScriptedVehicle::Mac evse{0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
  const sim::ScriptedVehicle v({0x02, 0xEE, 0x00, 0x00, 0x00, 0x01}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01});
  std::vector<uint8_t> match;
  fuzz::appendStep(match, kWire, v.slacParmReq());
  fuzz::appendStep(match, kWire, v.startAttenCharInd(3, 6));
  // Three soundings counting down 2, 1, 0, in line with the 3 announced in the step before.
  for (int i = 2; i >= 0; --i) fuzz::appendStep(match, kWire, v.mnbcSound(static_cast<uint8_t>(i)));
  // Time passes between the last sounding and the vehicle's next message, which answers the
  // charger's attenuation report.
  match.push_back(kTick);
  match.push_back(kTick);
  fuzz::appendStep(match, kWire, v.attenCharRsp(evse));
  fuzz::appendStep(match, kWire, v.slacMatchReq(evse, evse));
  writeBytes(dir + "match", match);
  // A separate seed that goes straight to the amplitude map and validation, with no matching
  // before it.
  std::vector<uint8_t> ampMap;
  fuzz::appendStep(ampMap, kWire, v.ampMapReq(evse, {50, 60, 70, 80}));
  fuzz::appendStep(ampMap, kWire, v.validateReq(evse, 1, 1));
  writeBytes(dir + "amp-map-validate", ampMap);
}

void sessionSeeds(const std::string& root) {
  const std::string dir = root + "/sessions/";
  std::filesystem::create_directories(dir);
  // Declared before the store so that it outlives it, since the environment holds only a pointer
  // to the loop.
  framework::Loop loop{framework::Loop::Mode::Virtual};
  framework::Environment environment;
  environment.reactor = &loop;
  domain::Sessions sessions(environment, {.file = dir + "two-sessions"});
  // One started and one reserved session, on different plugs, so the file holds both kinds of
  // record.
  sessions.createSession("Plug1", 1, std::string("04A2B3C4"));
  sessions.createReservedSession(7, std::string("2030-01-01T00:00:00Z"), "04A2B3C4", "Plug2", std::string("PARENT1"));
  // The loop is never run here, so the file is written by a direct call and not left to anything
  // scheduled.
  sessions.writeFileNow();
}

}  // namespace

// Takes exactly one argument and returns 2 otherwise. Each step creates its own folders, parents
// included, so the corpus folder need not exist and the order of the four calls is free.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  exiSeeds(root);
  v2gtpSeeds(root);
  slacSeeds(root);
  sessionSeeds(root);
  return 0;
}
