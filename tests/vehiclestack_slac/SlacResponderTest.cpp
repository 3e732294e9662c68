// The SLAC responder on MainFunction ticks, against the modem stand-in and scripted vehicles.

#include <gtest/gtest.h>

#include "tests/vehiclestack_slac/SlacBench.hpp"

namespace vstest {
namespace {

ByteString bytes(const RunId& r) { return ByteString(r.begin(), r.end()); }
ByteString bytes(const Mac& m) { return ByteString(m.begin(), m.end()); }

// Inheriting the bench gives each TEST_F its own entity, modem and recordings, and lets the bodies
// call tick(), direct() and the rest unqualified.
struct Slac : ::testing::Test, SlacBench {};

// Walks the whole exchange once and checks each frame by byte offset, so a change of frame layout
// shows up here first.
TEST_F(Slac, OneVehicleMatchesWithTheNetworkKey) {
  const ByteString nmk{0x50, 0xD3, 0xE4, 0x93, 0x3F, 0x85, 0x5B, 0x70, 0x40, 0x78, 0x4D, 0xF8, 0x15, 0xAA, 0x8D, 0xB7};
  const ByteString nid{0xB0, 0xF2, 0xE6, 0x95, 0x66, 0x6B, 0x03};
  ASSERT_TRUE(entity.QRX_SetNmkAndNid(nmk, nid, false, true));
  // The modem's answer to the key request waits in toHost. QRX_SetNmkAndNid() is called on the
  // entity directly, so nothing delivers that answer until pump() runs, and the confirmation
  // report below would be absent.
  pump();
  EXPECT_EQ(env.named("IndCMSetKeyCnf").at(0).values, std::vector<int64_t>{1});
  ASSERT_TRUE(modem.hostNmk());
  EXPECT_EQ(ByteString(modem.hostNmk()->begin(), modem.hostNmk()->end()), nmk);
  EXPECT_EQ(ByteString(modem.hostNid()->begin(), modem.hostNid()->end()), nid);

  // Must precede the sounds, because the modem attaches this attenuation to each one. Ten equal
  // profiles of 23 average to 23, the value expected in all 58 groups of the report.
  modem.setAttenuation(23);
  ScriptedVehicle v(vehicleMac(1), runId(1));
  fromVehicle(v.slacParmReq());
  ASSERT_EQ(env.count("IndSlacStarted"), 1u);
  EXPECT_EQ(env.named("IndSlacStarted")[0].runId, bytes(v.runId()));
  EXPECT_EQ(env.named("IndSlacStarted")[0].mac, bytes(v.mac()));
  const auto cnf = onWire(0x6065, &v.mac());
  ASSERT_EQ(cnf.size(), 1u);
  // p points into cnf[0], so the vector is held in a named variable for as long as the payload is
  // read.
  const uint8_t* p = ScriptedVehicle::payload(cnf[0]);
  EXPECT_EQ(ByteString(p, p + 6), ByteString(6, 0xFF));
  EXPECT_EQ(p[6], 10);
  EXPECT_EQ(p[7], 6);
  EXPECT_EQ(p[8], 0x01);
  EXPECT_EQ(ByteString(p + 9, p + 15), bytes(v.mac()));
  EXPECT_EQ(ByteString(p + 17, p + 25), bytes(v.runId()));

  fromVehicle(v.startAttenCharInd());
  // The counter runs down and 0 marks the last sound. Each pass also brings one profile from the
  // modem, hence ten of both below.
  for (int i = 9; i >= 0; --i) fromVehicle(v.mnbcSound(static_cast<uint8_t>(i)));
  EXPECT_EQ(env.named("IndStartAttenCharInd").at(0).values, (std::vector<int64_t>{10, 6}));
  EXPECT_EQ(env.count("IndMSound"), 10u);
  EXPECT_EQ(env.count("IndAttenProfileInd"), 10u);
  EXPECT_EQ(env.named("IndAttenProfileInd")[0].values, std::vector<int64_t>{58});
  EXPECT_EQ(env.count("IndAttenCharInd"), 0u) << "deferred while the profile was processed";
  tick();
  EXPECT_EQ(env.count("IndAttenCharInd"), 0u);
  tick();
  ASSERT_EQ(env.count("IndAttenCharInd"), 1u) << "on the second tick after the last profile";
  // values holds the number of sounds and the number of groups; data holds one averaged byte per
  // group.
  const Report ind = env.named("IndAttenCharInd")[0];
  EXPECT_EQ(ind.values, (std::vector<int64_t>{10, 58}));
  EXPECT_EQ(ind.data, ByteString(58, 23));
  const auto report = onWire(0x606E, &v.mac());
  ASSERT_EQ(report.size(), 1u);
  // The group bytes start at payload offset 52, directly after the sound count at 50 and the group
  // count at 51, so 58 groups make 110 bytes.
  EXPECT_EQ(ScriptedVehicle::payloadLength(report[0]), 52u + 58);
  EXPECT_EQ(ScriptedVehicle::payload(report[0])[50], 10);
  EXPECT_EQ(ScriptedVehicle::payload(report[0])[51], 58);

  fromVehicle(v.attenCharRsp(kEvseMac));
  EXPECT_EQ(env.named("IndAttenCharRsp").at(0).values, std::vector<int64_t>{0});
  fromVehicle(v.slacMatchReq(kEvseMac, kEvseMac));
  const auto match = onWire(0x607D, &v.mac());
  ASSERT_EQ(match.size(), 1u);
  const uint8_t* m = ScriptedVehicle::payload(match[0]);
  EXPECT_EQ(m[2], 0x56);
  EXPECT_EQ(ByteString(m + 21, m + 27), bytes(v.mac()));
  EXPECT_EQ(ByteString(m + 44, m + 50), bytes(kEvseMac));
  EXPECT_EQ(ByteString(m + 50, m + 58), bytes(v.runId()));
  // The NID and NMK must be the ones set at the start of the test: this confirmation is how the
  // vehicle learns the key it needs to join the network.
  EXPECT_EQ(ByteString(m + 66, m + 73), nid);
  EXPECT_EQ(m[73], 0);
  EXPECT_EQ(ByteString(m + 74, m + 90), nmk);
  // A value of 1 reports a match and 0 a failed session, and there must be one report only.
  const auto finished = env.named("IndSlacFinished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].values, std::vector<int64_t>{1});
  EXPECT_TRUE(env.hasLine("SLAC finished, result : OK"));
  EXPECT_EQ(env.levelOf("SLAC: Match finished, enabled waiting for AmpMap."), 3);
  EXPECT_EQ(entity.QRX_GetLinkState(), 0);
  for (const auto& line : env.lines) {
    // 50D3 is the first two bytes of nmk in hexadecimal, so this text has to change together with
    // the key above.
    EXPECT_EQ(line.second.find("50D3"), std::string::npos) << "the key is never logged";
  }
}

// Covers the time after a match: polling the modem, link up, the skipped AmpMap exchange, refusal
// of another vehicle, and the reset that allows SLAC again.
TEST_F(Slac, AfterTheMatchTheLinkComesUpAndFurtherSlacIsDiscarded) {
  const ByteString nmk(16, 0x5A);
  entity.QRX_SetNmkAndNid(nmk, ByteString(7, 0x07), false, true);
  pump();
  ScriptedVehicle v(vehicleMac(1), runId(1));
  match(v);
  ASSERT_EQ(slac().SessionCount(), 1u);
  // Poll every 400 ms: link down until the vehicle's modem takes the key.
  tick(10);
  EXPECT_GT(modem.linkStatusRequests(), 0);
  EXPECT_EQ(entity.QRX_GetLinkState(), 0) << "waiting for the link";
  // Built by hand as the vehicle's key request to its modem: 14 bytes of Ethernet header, 5 of
  // message header and 41 of payload. The type is little-endian at bytes 15 and 16, giving 0x6008,
  // and the key starts at payload offset 22, byte 41 of the frame. It has to equal the key set in
  // the entity.
  Frame setKey(14 + 5 + 41, 0);
  std::copy(kModem.begin(), kModem.end(), setKey.begin());
  std::copy(v.mac().begin(), v.mac().end(), setKey.begin() + 6);
  setKey[12] = 0x88;
  setKey[13] = 0xE1;
  setKey[14] = 0x01;
  setKey[15] = 0x08;
  setKey[16] = 0x60;
  std::copy(nmk.begin(), nmk.end(), setKey.begin() + 19 + 22);
  fromVehicle(setKey);
  ASSERT_TRUE(modem.linkUp());
  // Link up with no maps: a 500 ms wait, then the exchange is skipped and the link state shows.
  tick(5);
  EXPECT_TRUE(env.hasLine(
      "SLAC: Link is up, application did not set AmpMap, start waiting if EV wants to start AmpMap exchange."));
  tick(8);
  EXPECT_TRUE(env.hasLine(
      "SLAC: AmpMap exchange skipped, EV did not sent an AmpMap and application has not provided an AmpMap."));
  EXPECT_EQ(entity.QRX_GetLinkState(), 1);
  tick(5);
  EXPECT_TRUE(slac().IsLinkEstablished());
  // Cleared so that the line found next can only come from the late vehicle's request.
  env.lines.clear();
  ScriptedVehicle late(vehicleMac(2), runId(2));
  fromVehicle(late.slacParmReq());
  // The log prints the type in decimal: 24676 is 0x6064, the parameter request.
  EXPECT_TRUE(env.hasLine("SLAC: Message discarded, there is already an active session. MMEType: 24676"));
  EXPECT_EQ(env.count("IndSlacStarted"), 1u);
  // StopSession (no protocol object) resets the responder: SLAC is possible again.
  EXPECT_TRUE(entity.QRX_StopSession(0, false));
  EXPECT_EQ(slac().SessionCount(), 0u);
  fromVehicle(late.slacParmReq());
  // The count includes the first vehicle's start, so 2 means the late vehicle was accepted after
  // the reset.
  EXPECT_EQ(env.count("IndSlacStarted"), 2u);
}

// Both vehicles get through sounding and the report independently. The first match request then
// decides, and only the matched session is kept.
TEST_F(Slac, TwoVehiclesAtOnceTheFirstMatchEndsTheOther) {
  ScriptedVehicle a(vehicleMac(1), runId(1)), b(vehicleMac(2), runId(2));
  sound(a);
  sound(b);
  tick(2);
  EXPECT_EQ(onWire(0x6065, &a.mac()).size(), 1u);
  EXPECT_EQ(onWire(0x6065, &b.mac()).size(), 1u);
  EXPECT_EQ(onWire(0x606E, &a.mac()).size(), 1u);
  EXPECT_EQ(onWire(0x606E, &b.mac()).size(), 1u);
  fromVehicle(a.attenCharRsp(kEvseMac));
  fromVehicle(b.attenCharRsp(kEvseMac));
  fromVehicle(a.slacMatchReq(kEvseMac, kEvseMac));
  EXPECT_EQ(onWire(0x607D, &a.mac()).size(), 1u);
  // Pairs of run id and result in order of arrival. The winner comes first with 1, and the other
  // vehicle's failure follows in two reports, so both order and number are fixed here.
  std::vector<std::pair<ByteString, int64_t>> finished;
  for (const auto& r : env.named("IndSlacFinished")) finished.emplace_back(r.runId, r.values[0]);
  EXPECT_EQ(finished, (std::vector<std::pair<ByteString, int64_t>>{
                          {bytes(a.runId()), 1}, {bytes(b.runId()), 0}, {bytes(b.runId()), 0}}));
  EXPECT_EQ(slac().SessionCount(), 1u);
  const auto* kept = slac().GetSession(EVSEMMEHandler::RunIdKey(a.runId().data(), 8));
  ASSERT_NE(kept, nullptr);
  // The matched session outlives the exchange, so none of its SLAC timers may still run, or one
  // could later end it. A supervisor that was never created counts as stopped.
  for (const TimeSupervisor* s : {kept->soundingSupervisor, kept->matchSequenceSupervisor, kept->matchSessionSupervisor,
                                  kept->attenCharRspSupervisor, kept->validateSupervisor}) {
    EXPECT_TRUE(s == nullptr || !s->IsRunning());
  }
}

TEST_F(Slac, SessionLimitAndRepeatedParameterRequests) {
  // Ten distinct addresses and run ids fill the session table, and the rest of the test runs
  // against that full table.
  for (uint8_t i = 1; i <= 10; ++i) fromVehicle(ScriptedVehicle(vehicleMac(i), runId(i)).slacParmReq());
  EXPECT_EQ(slac().SessionCount(), 10u);
  ScriptedVehicle eleventh(vehicleMac(11), runId(11));
  fromVehicle(eleventh.slacParmReq());
  EXPECT_TRUE(env.hasLine(
      "CreateSession(): Maximum number of SLAC session has been reached, creation of a new session is not possible. "
      "Existing sessions: 10"));
  EXPECT_TRUE(onWire(0x6065, &eleventh.mac()).empty());
  EXPECT_EQ(env.count("IndSlacStarted"), 10u);

  // Same vehicle, same RunID: reused, CNF again, no new start report.
  ScriptedVehicle first(vehicleMac(1), runId(1));
  fromVehicle(first.slacParmReq());
  // The second confirmation is the answer to the repeat; the first dates from the loop above.
  EXPECT_EQ(onWire(0x6065, &first.mac()).size(), 2u);
  EXPECT_EQ(env.count("IndSlacStarted"), 10u);
  EXPECT_TRUE(env.hasLine("CreateSession(): SLAC session does already exist, use existing session. Existing sessions: 10"));

  // A known RunID from another address is refused.
  ScriptedVehicle impostor(vehicleMac(12), runId(2));
  fromVehicle(impostor.slacParmReq());
  EXPECT_TRUE(env.hasLine(
      "CreateSession(): Received CM_SLAC_Parm_Req with a known RunID but different MAC address, discard message"));
  EXPECT_TRUE(onWire(0x6065, &impostor.mac()).empty());

  // Same vehicle, new RunID: the old session fails and goes, a new one starts.
  env.reports.clear();
  // The address stays the same and only the run id changes, which is what makes the responder
  // replace the session instead of refusing it.
  first.setRunId(runId(99));
  fromVehicle(first.slacParmReq());
  ASSERT_EQ(env.count("IndSlacFinished"), 1u);
  EXPECT_EQ(env.named("IndSlacFinished")[0].runId, bytes(runId(1)));
  EXPECT_EQ(env.named("IndSlacFinished")[0].values, std::vector<int64_t>{0});
  EXPECT_EQ(env.count("IndSlacStarted"), 1u);
  // One session went and one came, so the replacement works even with the table at its limit of
  // ten.
  EXPECT_EQ(slac().SessionCount(), 10u);

  // Invalid security type.
  fromVehicle(ScriptedVehicle(vehicleMac(13), runId(13)).slacParmReq(1));
  EXPECT_TRUE(env.hasLine("SLAC: CM_SLAC_Parm_Req received with invalid parameters set."));
}

// Each wait is checked on both sides of its limit. For 400 ms the session is still there after
// four ticks and gone after the fifth, since the first tick after the start is skipped.
TEST_F(Slac, TimeOuts) {
  // No CM_START_ATTEN_CHAR.IND within 400 ms.
  ScriptedVehicle v(vehicleMac(1), runId(1));
  fromVehicle(v.slacParmReq());
  tick(4);
  EXPECT_EQ(slac().SessionCount(), 1u);
  tick();
  EXPECT_EQ(slac().SessionCount(), 0u);
  EXPECT_TRUE(env.hasLine(
      "SLAC: Vehicle did not sent the CM_ATTEN_CHAR.IND within the TT_match_sequence timeout! Active session left: 1"));
  EXPECT_EQ(env.named("IndSlacFinished").at(0).values, std::vector<int64_t>{0});

  // No response to the report: three reports, then failure and deletion.
  env.clear();
  wire.clear();
  // The earlier session is gone, so the same vehicle and run id can start afresh.
  sound(v);
  int ticks = 0;
  std::vector<int> reportTicks;
  // Runs until the session is deleted and notes the ticks on which a report reached the wire. The
  // limit of 30 ends the loop if the deletion never happens.
  while (slac().SessionCount() == 1 && ticks < 30) {
    const size_t before = onWire(0x606E).size();
    tick();
    ++ticks;
    if (onWire(0x606E).size() > before) reportTicks.push_back(ticks);
  }
  // The first report is deferred to tick 2 and repeats follow every three ticks. After the third,
  // another three ticks without a response end the session at 8 + 3 = 11.
  EXPECT_EQ(reportTicks, (std::vector<int>{2, 5, 8}));
  EXPECT_EQ(ticks, 11);
  EXPECT_TRUE(env.hasLine("SLAC: Vehicle not responding to CM_Atten_Char_Ind!"));
  EXPECT_EQ(env.count("IndAttenCharInd"), 3u);

  // No CM_SLAC_MATCH.REQ within 10 s.
  env.clear();
  characterise(v);
  // 10 s are 100 ticks, and the skipped first tick moves the expiry to the 101st.
  tick(100);
  EXPECT_EQ(slac().SessionCount(), 1u);
  tick();
  EXPECT_EQ(slac().SessionCount(), 0u);
  EXPECT_TRUE(env.hasLine("SLAC: Vehicle did not sent the CM_SLAC_MATCH.REQ within the TT_match_session timeout!"));
}

// Uses direct() so that the modem adds no profiles and the test decides exactly which values are
// averaged.
TEST_F(Slac, SoundingWindowAndAttenuationAverages) {
  ScriptedVehicle v(vehicleMac(1), runId(1));
  // Three start indications: the window restarts each time with the first Time_Out (6).
  direct(v.slacParmReq());
  // Time_Out counts in units of 100 ms, so 6 gives a 600 ms window. Had the later 9 been taken
  // over, the report would come on the tenth tick after the last indication and not on the
  // seventh.
  direct(v.startAttenCharInd(10, 6));
  tick(3);
  direct(v.startAttenCharInd(10, 9));
  tick(3);
  direct(v.startAttenCharInd(10, 9));
  // Two sounds and two profiles straight to the stack, then the window ends.
  direct(v.mnbcSound(8));
  direct(v.mnbcSound(7));
  // The mean of 20 and 21 is 20.5, chosen to show the rounding. The sounds above carry counters 8
  // and 7, never 0, so the end of the window triggers the report.
  std::vector<uint8_t> low(58, 20), high(58, 21);
  direct(v.attenProfile(kEvseMac, low));
  direct(v.attenProfile(kEvseMac, high));
  tick(6);
  EXPECT_EQ(env.count("IndAttenCharInd"), 0u) << "window of 600 ms, restarted";
  tick();
  ASSERT_EQ(env.count("IndAttenCharInd"), 1u);
  EXPECT_EQ(env.named("IndAttenCharInd")[0].data, ByteString(58, 21)) << "20.5 rounds up";
  // The report gives the two sounds received, not the ten announced.
  EXPECT_EQ(env.named("IndAttenCharInd")[0].values[0], 2);

  // With a correction of -2 for every group the byte is 19; a repetition carries the same bytes.
  env.clear();
  ScriptedVehicle w(vehicleMac(2), runId(2));
  direct(w.slacParmReq());
  auto id = w.runId();
  // Corrections belong to a session, so they can be set only after the parameter request has
  // created it; an unknown run id is refused below.
  for (uint32_t i = 0; i < 58; ++i) ASSERT_TRUE(entity.QRX_SetAttnRxEvse(id.data(), i, -2));
  EXPECT_FALSE(entity.QRX_SetAttnRxEvse(id.data(), 60, 1)) << "past the end";
  RunId unknown = runId(77);
  EXPECT_FALSE(entity.QRX_SetAttnRxEvse(unknown.data(), 0, 1));
  direct(w.startAttenCharInd());
  // Counter 0 is the last sound, so with the profiles in, the report comes after two ticks without
  // waiting for the window.
  direct(w.mnbcSound(0));
  direct(w.attenProfile(kEvseMac, low));
  direct(w.attenProfile(kEvseMac, high));
  EXPECT_FALSE(env.hasLine("SLAC: CM_Atten_Profile_Ind received but Session not found!"));
  // The first vehicle's session is still open and unanswered, so its repeated reports land in the
  // same list and have to be filtered out by run id.
  auto reportsOfW = [&] {
    std::vector<Report> out;
    for (const auto& r : env.named("IndAttenCharInd"))
      if (r.runId == bytes(w.runId())) out.push_back(r);
    return out;
  };
  tick(2);
  ASSERT_EQ(reportsOfW().size(), 1u);
  EXPECT_EQ(reportsOfW()[0].data, ByteString(58, 19));
  tick(3);
  ASSERT_EQ(reportsOfW().size(), 2u);
  // The rounded 21 minus 2 is 19. Applying the correction again on the repetition would give 17.
  EXPECT_EQ(reportsOfW()[1].data, ByteString(58, 19));
  // A profile after the report is refused.
  direct(w.attenProfile(kEvseMac, low));
  EXPECT_TRUE(env.hasLine("SLAC: CM_Atten_Profile_Ind received after CM_Atten_Char_Ind was already sent!"));
}

// The corrected average holds at 0 and 255: a correction past either end never wraps around
// to an attenuation the vehicle did not see.
TEST(SlacAttenuation, ACorrectionPastEitherEndOfTheByteHoldsThere) {
  // Each case corrects a profile of 21. -21 and 234 land exactly on 0 and 255, while -40 and 300
  // give -19 and 321 and must be held at the ends; wrapped into a byte they would read 237 and 65.
  struct Case {
    int32_t correction;
    uint8_t byte;
  } cases[] = {{-2, 19}, {-21, 0}, {-40, 0}, {234, 255}, {300, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.correction);
    // A new bench per case keeps sessions, corrections and recorded frames from carrying over.
    SlacBench bench;
    ScriptedVehicle v(vehicleMac(1), runId(1));
    bench.direct(v.slacParmReq());
    auto id = v.runId();
    for (uint32_t i = 0; i < 58; ++i) ASSERT_TRUE(bench.entity.QRX_SetAttnRxEvse(id.data(), i, c.correction));
    bench.direct(v.startAttenCharInd());
    bench.direct(v.mnbcSound(0));
    bench.direct(v.attenProfile(kEvseMac, std::vector<uint8_t>(58, 21)));
    bench.tick(2);
    const auto reports = bench.env.named("IndAttenCharInd");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].data, ByteString(58, c.byte));
    const auto sent = bench.onWire(0x606E, &v.mac());
    ASSERT_EQ(sent.size(), 1u);
    // Points into sent[0] at the first group byte, to show that the frame and the host's report
    // agree.
    const uint8_t* groups = ScriptedVehicle::payload(sent[0]) + 52;
    EXPECT_EQ(ByteString(groups, groups + 58), ByteString(58, c.byte)) << "the frame carries the same bytes";
  }
}

TEST_F(Slac, ValidationTable) {
  // One row per way of answering a validation request: the host's settings, the vehicle's timer
  // and result bytes, then the expected toggle count, result code and whether a failure is
  // reported. timer is in units of 100 ms, so 5 is answered on the sixth tick, hence waitTicks 6.
  struct Case {
    const char* name;
    int validationMode;  // -1: default
    int toggles;         // -1: not set
    uint8_t timer;
    uint8_t result;
    int waitTicks;
    uint8_t toggleNum;
    uint8_t cnfResult;
    bool failed;
  } cases[] = {
      {"timer 0, default: ready", -1, -1, 0, 0x01, 0, 0, 0x01, false},
      {"timer 0, validation not required", 1, -1, 0, 0x01, 0, 0, 0x04, false},
      {"timer 0, validation failure", 0, -1, 0, 0x01, 0, 0, 0x03, false},
      {"timer 5, three toggles", -1, 3, 5, 0x01, 6, 3, 0x02, false},
      {"timer 5, no toggles", -1, 0, 5, 0x01, 6, 0, 0x03, false},
      {"vehicle not ready", -1, -1, 0, 0x00, 0, 0, 0x03, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlacBench bench;
    ScriptedVehicle v(vehicleMac(1), runId(1));
    bench.characterise(v);
    // The host's settings go in before the request, because with timer 0 the answer is sent at
    // once. -1 leaves a setting untouched, so the default is what gets tested.
    if (c.validationMode >= 0) bench.entity.QRX_SetValidationRequired(c.validationMode != 0, false);
    if (c.toggles >= 0) {
      ASSERT_TRUE(bench.entity.QRX_SetNumToggles(static_cast<uint8_t>(c.toggles)));
    }
    bench.fromVehicle(v.validateReq(kEvseMac, c.timer, c.result));
    if (c.waitTicks > 0) {
      EXPECT_TRUE(bench.onWire(0x6079).empty()) << "the answer waits for the toggles";
      bench.tick(c.waitTicks);
    }
    const auto cnf = bench.onWire(0x6079, &v.mac());
    ASSERT_EQ(cnf.size(), 1u);
    EXPECT_EQ(ScriptedVehicle::payload(cnf[0])[1], c.toggleNum);
    EXPECT_EQ(ScriptedVehicle::payload(cnf[0])[2], c.cnfResult);
    EXPECT_EQ(bench.env.count("IndValidateReq"), 1u);
    EXPECT_EQ(bench.env.count("IndSlacFinished"), c.failed ? 1u : 0u);
    // Holds for the failed row too: the failure is reported to the host, but the session is not
    // deleted.
    EXPECT_EQ(bench.slac().SessionCount(), 1u) << "the session stays";
  }
}

// While one vehicle's toggles are being counted, another gets result 0x00, and that answer is
// repeated by timer until the second session is reported as failed. The first measurement must
// finish undisturbed.
TEST_F(Slac, ASecondVehicleWhileTogglesAreMeasuredIsNotReadyAndRepeatedTwice) {
  ScriptedVehicle a(vehicleMac(1), runId(1)), b(vehicleMac(2), runId(2));
  characterise(a);
  characterise(b);
  entity.QRX_SetNumToggles(2);
  fromVehicle(a.validateReq(kEvseMac, 20, 0x01));  // 2 s of toggling
  fromVehicle(b.validateReq(kEvseMac, 0, 0x01));
  auto cnf = onWire(0x6079, &b.mac());
  ASSERT_EQ(cnf.size(), 1u);
  EXPECT_EQ(ScriptedVehicle::payload(cnf[0])[2], 0x00);
  std::vector<int> at;
  for (int t = 1; t <= 20; ++t) {
    const size_t before = onWire(0x6079, &b.mac()).size();
    tick();
    if (onWire(0x6079, &b.mac()).size() > before) at.push_back(t);
  }
  // A 400 ms timer fires on the fifth tick after its start, and the restart costs a skipped tick
  // again, so the repetitions fall on ticks 5 and 10.
  EXPECT_EQ(at, (std::vector<int>{5, 10})) << "two repetitions 400 ms apart";
  EXPECT_EQ(env.named("IndSlacFinished").size(), 1u) << "after the repetitions";
  EXPECT_EQ(env.named("IndSlacFinished")[0].runId, bytes(b.runId()));
  // The 2 s measurement ends on tick 21 by the same rule. The loop above ran 20, so two more are
  // enough.
  tick(2);
  const auto toggled = onWire(0x6079, &a.mac());
  ASSERT_EQ(toggled.size(), 1u);
  EXPECT_EQ(ScriptedVehicle::payload(toggled[0])[1], 2);
  EXPECT_EQ(ScriptedVehicle::payload(toggled[0])[2], 0x02);
}

// Each misplaced message must leave its own log line at its own level. The table runs without any
// session; the steps after it use a session that has only seen the parameter request.
TEST_F(Slac, MessagesOutOfPlace) {
  ScriptedVehicle v(vehicleMac(1), runId(1));
  struct Case {
    const char* name;
    Frame frame;
    const char* line;
    int level;
  } cases[] = {
      {"match to broadcast", v.slacMatchReq(kEvseMac, ScriptedVehicle::kBroadcast),
       "SLAC: CM_SLAC_Match_Req as Broadcast received! Message ignored.", 2},
      {"match without session", v.slacMatchReq(kEvseMac, kEvseMac), "SLAC: CM_SLAC_Match_Req received but Session not found.", 2},
      {"response to broadcast", v.attenCharRsp(ScriptedVehicle::kBroadcast),
       "SLAC: CM_Atten_Char_Rsp as Broadcast received! Message ignored.", 2},
      {"response without session", v.attenCharRsp(kEvseMac), "SLAC: CM_Atten_Char_Rsp received but Session not found!", 3},
      {"start without session", v.startAttenCharInd(), "SLAC: CM_Start_Atten_Char_Ind received but Session not found!", 3},
      {"sound without session", v.mnbcSound(3), "SLAC: CM_MNBC_Sound_Ind received but Session not found!", 3},
      {"validate without session", v.validateReq(kEvseMac, 0, 1), "SLAC: CM_Validate_Req received but Session not found!", 3},
      {"other destination", v.validateReq(vehicleMac(9), 0, 1), "SLAC: Received message did not pass the MAC address filter.", 2},
      {"own message type", v.ampMapCnf(kEvseMac, 0), "SLAC: CM_Amp_Map_Cnf received but Session not found!", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.clear();
    direct(c.frame);
    EXPECT_EQ(env.levelOf(c.line), c.level);
  }
  env.clear();
  // With a session present, the same two messages are now refused for arriving too early and no
  // longer for a missing session, so the expected lines differ.
  fromVehicle(v.slacParmReq());
  fromVehicle(v.attenCharRsp(kEvseMac));
  EXPECT_TRUE(env.hasLine(
      "SLAC: CM_Atten_Char_Rsp received but message elements are invalid or message was not expected!"));
  fromVehicle(v.slacMatchReq(kEvseMac, kEvseMac));
  EXPECT_TRUE(env.hasLine(
      "SLAC: CM_SLAC_Match_Req received but message elements are invalid or message was not expected!"));
  // A valid frame is given another type at bytes 15 and 16, low byte first: 0x6065, printed as
  // 24677. It must still decode, because a frame that does not decode produces the other line,
  // tested next.
  Frame unexpected = v.validateReq(kEvseMac, 0, 1);
  unexpected[15] = 0x65;  // CM_SLAC_PARM.CNF, the charger's own type
  unexpected[16] = 0x60;
  unexpected.resize(60 + 20, 0);
  direct(unexpected);
  EXPECT_TRUE(env.hasLine("SLAC: Unexpected MME message received! MMEType: 24677"));
  // Ten bytes are less than an Ethernet header, so there is no message type to read.
  direct(Frame(10, 0));
  EXPECT_TRUE(env.hasLine("SLAC: Message was not decoded successfully. Reason could be the message length or the MME Type"));
}

TEST_F(Slac, TheHostMayResetTheResponderInsideTheFinishedReport) {
  // Inside IndSlacFinished the host stops the session (as on a lost connection): the responder
  // must not touch the sessions it reported from.
  env.onSlacFinished = [this] { entity.QRX_StopSession(0, true); };
  ScriptedVehicle a(vehicleMac(1), runId(1)), b(vehicleMac(2), runId(2)), c(vehicleMac(3), runId(3));
  characterise(a);
  characterise(b);
  fromVehicle(a.slacMatchReq(kEvseMac, kEvseMac));
  // The confirmation is on the wire even though the host reset the responder from within the
  // report.
  EXPECT_EQ(onWire(0x607D, &a.mac()).size(), 1u);
  EXPECT_EQ(slac().SessionCount(), 0u);
  EXPECT_EQ(env.count("IndSlacFinished"), 2u) << "the match and the other session, once each";
  // Time-outs that report and then delete.
  fromVehicle(c.slacParmReq());
  // One tick more than the 400 ms time-out needs, so the report and the reset inside it have both
  // happened.
  tick(6);
  EXPECT_EQ(slac().SessionCount(), 0u);
  env.clear();
  sound(c);
  // The third report goes unanswered on tick 11, so 12 ticks take the session past its end. The
  // reset from the callback must not lead to a second finished report.
  tick(12);
  EXPECT_EQ(slac().SessionCount(), 0u);
  EXPECT_EQ(env.count("IndSlacFinished"), 1u);
}

// A failed send is logged at level 1 and does not undo the session that the request created.
TEST_F(Slac, SendFailuresAreLoggedAndTheExchangeGoesOn) {
  env.sendShortBy = 1;
  ScriptedVehicle v(vehicleMac(1), runId(1));
  direct(v.slacParmReq());
  EXPECT_EQ(env.levelOf("Error sending MME message!"), 1);
  EXPECT_EQ(slac().SessionCount(), 1u);
}

}  // namespace
}  // namespace vstest
