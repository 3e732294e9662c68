// The modem link and the amplitude map exchange after a match, including maps that would not
// fit one frame and a vehicle map while the charger has none.

#include <gtest/gtest.h>

#include "tests/vehiclestack_slac/SlacBench.hpp"

namespace vstest {
namespace {

// The tests match a scripted vehicle against the entity on a shared bench, bring the modem link up
// or leave it down, and then play the amplitude map messages by hand. In a full exchange the
// charger sends its map as 0x601C and the vehicle confirms with 0x601D, the vehicle's own map
// follows the same way in reverse, and the merged map goes to the modem, which confirms it. A
// match has to come first, because charger maps are stored per run id. Results are read from the
// log lines, the recorded reports, the frames on the wire and the link state.
struct AmpMap : ::testing::Test, SlacBench {
  ScriptedVehicle v{vehicleMac(1), runId(1)};

  // Forcing the link only changes the modem. The entity learns of it at its next poll, so a test
  // that needs the exchange running calls untilPoll afterwards, and one that needs it still
  // waiting does not.
  void matchWithLinkUp() {
    match(v);
    modem.forceLink(true);
  }
  // Stores the map entry by entry under the vehicle's run id, so it has to follow match. A failed
  // assertion leaves only this helper, not the calling test.
  void setEvseMap(const std::vector<uint8_t>& values) {
    RunId id = v.runId();
    for (uint32_t i = 0; i < values.size(); ++i) ASSERT_TRUE(entity.QRX_SetEvseAmpMap(id.data(), i, values[i]));
  }
  // Ticks until the next link-status poll has been answered.
  void untilPoll() {
    const int before = modem.linkStatusRequests();
    // The bound of ten ticks ends the loop when no poll comes. The helper itself reports no
    // failure then, so the assertions after it have to catch that.
    for (int i = 0; i < 10 && modem.linkStatusRequests() == before; ++i) tick();
  }
};

TEST_F(AmpMap, BothMapsTheModemGetsTheLargerEntryOfEach) {
  const std::vector<uint8_t> evse{50, 60, 70, 80, 52, 54};
  const std::vector<uint8_t> ev{56, 58, 80, 50};
  match(v);
  setEvseMap(evse);
  modem.forceLink(true);
  untilPoll();
  EXPECT_TRUE(env.hasLine("SLAC: Link is up, send AmpMap to EV."));
  const auto toEv = onWire(0x601C, &v.mac());
  ASSERT_EQ(toEv.size(), 1u);
  // The entry count starts with its low byte, here 6 for the six entries set above.
  EXPECT_EQ(ScriptedVehicle::payload(toEv[0])[0], 6);
  EXPECT_EQ(entity.QRX_GetLinkState(), 0) << "exchanging maps";
  fromVehicle(v.ampMapCnf(kEvseMac, 0x00));
  EXPECT_TRUE(env.hasLine("SLAC: AmpMapCnf received from EV."));
  fromVehicle(v.ampMapReq(kEvseMac, ev));
  EXPECT_EQ(env.named("IndAmpMapReq").at(0).data, ByteString(ev.begin(), ev.end()));
  EXPECT_TRUE(env.named("IndAmpMapReq")[0].mac.empty()) << "no station address";
  const auto cnf = onWire(0x601D, &v.mac());
  ASSERT_EQ(cnf.size(), 1u);
  EXPECT_EQ(ScriptedVehicle::payload(cnf[0])[0], 0x00);
  // Merged entry by entry: max(50, 56) = 56, max(60, 58) = 60, max(70, 80) = 80 and max(80, 50) =
  // 80. The vehicle's map ends there, so 52 and 54 come from the charger's alone.
  EXPECT_EQ(modem.ampMap(), (std::vector<uint8_t>{56, 60, 80, 80, 52, 54}));
  EXPECT_TRUE(env.hasLine("SLAC: AmpMapCnf from QCA received."));
  EXPECT_EQ(env.count("IndAmpMapCnf"), 2u);
  EXPECT_EQ(entity.QRX_GetLinkState(), 1);
  // Completing the exchange already reports link state 1; a further poll is run before the link is
  // checked as established.
  untilPoll();
  EXPECT_TRUE(slac().IsLinkEstablished());
}

TEST_F(AmpMap, TheVehicleBeginsWhileTheLinkIsStillDown) {
  match(v);
  setEvseMap({60, 62});
  fromVehicle(v.ampMapReq(kEvseMac, {70}));  // waiting for link: accepted, our map goes out first
  EXPECT_TRUE(env.hasLine("SLAC: Sending AmpMapReq to EV."));
  EXPECT_EQ(onWire(0x601C, &v.mac()).size(), 1u);
  tick(3);  // no CNF within 200 ms
  EXPECT_TRUE(env.hasLine("SLAC: AmpMap exchange skipped, EV did not sent an AmpMapCnf."));
  EXPECT_FALSE(slac().IsAmpMapPending());
  // A confirmation that comes after the exchange was given up is only logged as unexpected and
  // does not revive it.
  fromVehicle(v.ampMapCnf(kEvseMac, 0x00));
  EXPECT_TRUE(env.hasLine("SLAC: CM_Amp_Map_Cnf received but message was not expected!")) << "after its time-out";
}

TEST_F(AmpMap, TimeOutsOfTheExchange) {
  struct Case {
    const char* name;
    bool evseMap;
    bool vehicleConfirms;
    bool modemAnswers;
    const char* line;
  } cases[] = {
      {"vehicle sends no map after its CNF", true, true, true, "SLAC: AmpMap exchange skipped, EV did not sent an AmpMapReq."},
      {"modem does not confirm", true, true, false, "SLAC: AmpMap exchange skipped, QCA did not sent an AmpMapCnf."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a bench of its own, so log lines or session state left by the previous case
    // cannot satisfy its checks.
    SlacBench b;
    ScriptedVehicle w(vehicleMac(1), runId(1));
    b.match(w);
    RunId id = w.runId();
    // One entry is enough for the charger to have a map; without one, the vehicle's map would end
    // the exchange before the time-outs under test.
    ASSERT_TRUE(b.entity.QRX_SetEvseAmpMap(id.data(), 0, 64));
    b.modem.forceLink(true);
    b.tick(5);
    ASSERT_TRUE(b.env.hasLine("SLAC: Link is up, send AmpMap to EV."));
    if (!c.modemAnswers) {
      // Replacing the callback cuts the modem off from the entity's frames. Both vehicle messages
      // are still handled, so the modem's confirmation is the one thing left to wait for.
      b.env.onFrame = [](const ByteString&) {};  // the modem is gone
      b.fromVehicle(w.ampMapReq(kEvseMac, {50}));
      b.fromVehicle(w.ampMapCnf(kEvseMac, 0x00));
    } else {
      // The vehicle confirms but sends no map of its own, which leaves the exchange waiting for
      // its request.
      b.fromVehicle(w.ampMapCnf(kEvseMac, 0x00));
    }
    b.tick(5);
    EXPECT_TRUE(b.env.hasLine(c.line));
    EXPECT_FALSE(b.slac().IsAmpMapActive());
    EXPECT_NE(b.entity.QRX_GetLinkState(), 0);
  }
}

TEST_F(AmpMap, ModemConfirmationWithoutLinkIsRefused) {
  match(v);
  Frame cnf = v.ampMapCnf(kEvseMac, 0x00);
  // Bytes 6 to 11 of an Ethernet frame are the source address. With the modem's address there, the
  // vehicle's confirmation is taken as the modem's, and the link was never brought up in this
  // test.
  std::copy(kModem.begin(), kModem.end(), cnf.begin() + 6);
  direct(cnf);
  EXPECT_TRUE(env.hasLine(
      "SLAC: CM_Amp_Map_Cnf received but message was not expected because there is no active link!"));
}

TEST_F(AmpMap, AVehicleMapWhileTheChargerHasNoneEndsTheExchange) {
  matchWithLinkUp();
  untilPoll();
  // The exchange becomes active even though the charger has no map; it is the vehicle's map that
  // ends it.
  ASSERT_TRUE(slac().IsAmpMapActive());
  fromVehicle(v.ampMapReq(kEvseMac, {60, 70, 80}));
  const auto cnf = onWire(0x601D, &v.mac());
  ASSERT_EQ(cnf.size(), 1u);
  EXPECT_EQ(ScriptedVehicle::payload(cnf[0])[0], 0x01) << "failure: nothing to merge";
  EXPECT_TRUE(env.hasLine("SLAC: AmpMap exchange skipped, application has not provided an AmpMap."));
  EXPECT_FALSE(slac().IsAmpMapActive());
  EXPECT_FALSE(slac().IsAmpMapPending());
  EXPECT_EQ(entity.QRX_GetLinkState(), 1) << "the link state is reported again";
  untilPoll();
  EXPECT_TRUE(slac().IsLinkEstablished()) << "the link is established";
}

TEST_F(AmpMap, AVehicleMapTooLongForOneFrameIsRefused) {
  matchWithLinkUp();
  setEvseMap({60, 62, 64});
  // Two entries share a byte, so 2,900 entries take 1,450 bytes. With the 2-byte count and the
  // 5-byte header that makes 1,457, more than the charger's own frames can carry.
  const std::vector<uint8_t> huge(2900, 66);  // fills a 1,500-byte frame
  fromVehicle(v.ampMapReq(kEvseMac, huge));  // while waiting for link
  for (const auto& f : env.frames) EXPECT_LE(f.size(), 1024u);
  const auto cnf = onWire(0x601D, &v.mac());
  ASSERT_EQ(cnf.size(), 1u);
  EXPECT_EQ(ScriptedVehicle::payload(cnf[0])[0], 0x01);
  EXPECT_TRUE(env.hasLine("SLAC: AmpMap exchange skipped, AmpMap of the EV does not fit into one frame."));
  EXPECT_TRUE(modem.ampMap().empty()) << "nothing went to the modem";
  EXPECT_NE(entity.QRX_GetLinkState(), 0);
  // A refused map is not reported to the application either.
  EXPECT_EQ(env.count("IndAmpMapReq"), 0u);
}

TEST_F(AmpMap, TheChargerMapIsBoundedToOneFrame) {
  match(v);
  RunId id = v.runId();
  // Indices run from 0 to kMaxAmpMapEntries - 1, so the limit itself is the first index refused
  // below. The value 49 is refused too, being just under the lowest level of 50.
  for (uint32_t i = 0; i < EVSEMMEHandler::kMaxAmpMapEntries; ++i) ASSERT_TRUE(entity.QRX_SetEvseAmpMap(id.data(), i, 80));
  EXPECT_FALSE(entity.QRX_SetEvseAmpMap(id.data(), EVSEMMEHandler::kMaxAmpMapEntries, 80));
  EXPECT_FALSE(entity.QRX_SetEvseAmpMap(id.data(), 5000, 80));
  EXPECT_FALSE(entity.QRX_SetEvseAmpMap(id.data(), 0, 49));
  RunId unknown = runId(9);
  EXPECT_FALSE(entity.QRX_SetEvseAmpMap(unknown.data(), 0, 60));
  // The longest map and the longest vehicle map still go out, merged, in one frame each.
  modem.forceLink(true);
  untilPoll();
  fromVehicle(v.ampMapCnf(kEvseMac, 0x00));
  fromVehicle(v.ampMapReq(kEvseMac, std::vector<uint8_t>(EVSEMMEHandler::kMaxAmpMapEntries, 50)));
  EXPECT_EQ(modem.ampMap().size(), EVSEMMEHandler::kMaxAmpMapEntries);
  for (const auto& f : env.frames) EXPECT_LE(f.size(), 1024u);
}

TEST_F(AmpMap, StartAndResetClearAnExchangeLeftRunning) {
  match(v);
  // The exchange is already pending after the match, before any link is up, and the link state
  // reads 0 for that time.
  ASSERT_TRUE(slac().IsAmpMapPending());
  EXPECT_EQ(entity.QRX_GetLinkState(), 0);
  slac().Start();
  EXPECT_FALSE(slac().IsAmpMapPending());
  EXPECT_EQ(entity.QRX_GetLinkState(), 0xFF);
  // The fixture's session has been through Start, so Reset is tried on a fresh bench, this time
  // with the exchange active and not just pending.
  SlacBench b;
  ScriptedVehicle w(vehicleMac(1), runId(1));
  b.match(w);
  b.modem.forceLink(true);
  b.tick(5);
  ASSERT_TRUE(b.slac().IsAmpMapActive());
  b.slac().Reset(false);
  EXPECT_FALSE(b.slac().IsAmpMapActive());
  EXPECT_EQ(b.slac().SessionCount(), 0u);
}

TEST_F(AmpMap, PollsKeysAndLinkState) {
  // Two polls without an answer: the second marks the state unknown before asking.
  modem.setAnswerLinkStatus(true);
  // No vehicle is matched here, so the link state follows the polls with no map exchange holding
  // it at 0.
  modem.forceLink(true);
  entity.QRX_SetLinkStatePollingInterval(200, true);
  tick(3);
  EXPECT_EQ(entity.QRX_GetLinkState(), 1);
  modem.setAnswerLinkStatus(false);
  // These three ticks contain one unanswered poll, which keeps the last known state. The next
  // three bring the second and with it 0xFF.
  tick(3);
  EXPECT_EQ(entity.QRX_GetLinkState(), 1) << "one unanswered poll";
  tick(3);
  EXPECT_EQ(entity.QRX_GetLinkState(), 0xFF);
  EXPECT_EQ(env.levelOf("SLAC: New link state: 1"), 5);

  // Interval 0: nothing is polled.
  SlacBench b;
  b.entity.QRX_SetLinkStatePollingInterval(0, true);
  b.tick(20);
  EXPECT_EQ(b.modem.linkStatusRequests(), 0);

  // Keys: both flags false store only; both true send only VS_SET_KEY.REQ.
  SlacBench k;
  k.entity.QRX_SetNmkAndNid(ByteString(16, 1), ByteString(7, 2), false, false);
  EXPECT_TRUE(k.env.frames.empty());
  k.entity.QRX_SetNmkAndNid(ByteString(16, 3), ByteString(7, 4), true, true);
  // Delivers the modem's answer to the entity, which the confirmation report checked below depends
  // on.
  k.pump();
  EXPECT_EQ(k.sentCount(0xA050), 1u);
  EXPECT_EQ(k.sentCount(0x6008), 0u);
  EXPECT_EQ(k.env.named("IndVSSetKeyCnf").at(0).values, std::vector<int64_t>{0});
  ASSERT_TRUE(k.modem.hostNmk());
  EXPECT_EQ(*k.modem.hostNmk(), (std::array<uint8_t, 16>{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
  k.tick(5);
  EXPECT_EQ(k.modem.linkStatusRequests(), 1) << "polling starts after the key";
}

}  // namespace
}  // namespace vstest
