// Seeded mutation run over ReceiveEthernet: truncated frames, random MMTYPEs and counts, mixed
// into live sessions. Under AddressSanitizer any read past a received frame or write past the
// transmit buffer fails the run; every frame the stack sends stays within 1,024 bytes.

#include <gtest/gtest.h>

#include <random>

#include "tests/vehiclestack_slac/SlacBench.hpp"

namespace vstest {
namespace {

// Each seed gets a fresh bench with a key set and polling on, shared by four vehicles whose frames
// interleave. Every iteration draws a well-formed frame, may damage it, may cut it short, hands it
// to the entity and now and then switches the link or lets time pass. What the entity sent is
// checked for size once the seed's iterations are done.
TEST(SlacMutation, ReceiveEthernetSurvivesMalformedFrames) {
  const uint16_t types[] = {0x6008, 0x6009, 0x601C, 0x601D, 0x6064, 0x6065, 0x606A, 0x606E, 0x606F, 0x6076,
                            0x6078, 0x6079, 0x607C, 0x607D, 0x6086, 0xA050, 0xA051, 0xA0B8, 0xA0B9, 0xA14E};
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    // Each random choice comes from this one generator, so a seed replays the same run. Adding or
    // removing a single draw changes everything after it.
    std::mt19937 rng(seed);
    SlacBench bench;
    bench.entity.QRX_SetNmkAndNid(ByteString(16, 9), ByteString(7, 8), false, true);
    bench.entity.QRX_SetLinkStatePollingInterval(100, true);
    std::vector<ScriptedVehicle> vehicles;
    for (uint8_t i = 1; i <= 4; ++i) vehicles.emplace_back(vehicleMac(i), runId(i));
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int iteration = 0; iteration < 4000; ++iteration) {
      const ScriptedVehicle& v = vehicles[pick(vehicles.size())];
      Frame base;
      switch (pick(9)) {
        case 0: base = v.slacParmReq(); break;
        case 1: base = v.startAttenCharInd(); break;
        case 2: base = v.mnbcSound(static_cast<uint8_t>(pick(10))); break;
        case 3: base = v.attenProfile(kEvseMac, std::vector<uint8_t>(pick(300) % 256, 30)); break;
        case 4: base = v.attenCharRsp(kEvseMac); break;
        case 5: base = v.validateReq(kEvseMac, static_cast<uint8_t>(pick(3)), static_cast<uint8_t>(pick(2))); break;
        case 6: base = v.slacMatchReq(kEvseMac, kEvseMac); break;
        // Up to 2,959 entries, so some maps are too long for one of the charger's frames.
        case 7: base = v.ampMapReq(kEvseMac, std::vector<uint8_t>(pick(2960), 60)); break;
        default: base = v.ampMapCnf(kEvseMac, static_cast<uint8_t>(pick(2))); break;
      }
      // Values 0 and 5 match no branch below and leave the frame as built, so sessions can still
      // make progress between damaged frames.
      const int mutation = static_cast<int>(pick(6));
      if (mutation == 1 && base.size() > 17) {
        const uint16_t t = pick(4) == 0 ? static_cast<uint16_t>(rng()) : types[pick(std::size(types))];
        // The type follows the 14-byte Ethernet header and the version byte, low byte first.
        base[15] = static_cast<uint8_t>(t & 0xFF);
        base[16] = static_cast<uint8_t>(t >> 8);
      } else if (mutation == 2) {
        // Offsets count from the start of the Ethernet frame. 19 and 20 hold the entry count of an
        // amplitude map, and 70 the group count of 0x606E (14 + 56).
        for (size_t at : {size_t{19}, size_t{20}, size_t{25}, size_t{26}, size_t{27}, size_t{70}}) {
          if (at < base.size()) base[at] = static_cast<uint8_t>(rng());
        }
      } else if (mutation == 3 && !base.empty()) {
        base[pick(base.size())] = static_cast<uint8_t>(rng());
      } else if (mutation == 4) {
        std::copy(kModem.begin(), kModem.end(), base.begin() + 6);  // as if from the modem
      }
      // Cutting comes last, since the edits above rely on the offsets of the full frame. The new
      // length can be anything from 0 to the unchanged size.
      if (pick(3) == 0) base.resize(pick(base.size() + 1));  // truncated
      bench.direct(base);
      if (pick(8) == 0) bench.modem.forceLink(pick(2) == 0);
      if (pick(4) == 0) bench.tick();
    }
    for (const auto& f : bench.env.frames) ASSERT_LE(f.size(), 1024u);
  }
}

}  // namespace
}  // namespace vstest
