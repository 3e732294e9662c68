// The scripted vehicle's whole SLAC association against the stack's responder behind the modem
// stand-in, on virtual time: one tick of the entity per 0.1 s, frames for the vehicle handed to
// it as they reach the wire.

#include <gtest/gtest.h>

#include "sim/homeplug/SlacVehicle.hpp"

#include <optional>
#include <string>
#include "tests/vehiclestack_slac/SlacBench.hpp"

namespace vstest {
namespace {

struct SlacVehicleRun : ::testing::Test, SlacBench {
  framework::Loop loop{framework::Loop::Mode::Virtual};
  std::optional<std::pair<bool, std::string>> outcome;
  size_t delivered = 0;
  bool deliverToVehicle = true;
  int parmRequests = 0;
  sim::SlacVehicle vehicle{loop, vehicleMac(7),
                           [this](const Frame& f) {
                             parmRequests += ScriptedVehicle::mmType(f) == 0x6064;
                             fromVehicle(f);
                           },
                           [this](bool matched, const std::string& detail) { outcome.emplace(matched, detail); }};

  void SetUp() override {
    entity.QRX_SetNmkAndNid(ByteString(16, 0x5A), ByteString(7, 0x07), false, true);
    pump();
  }
  // Virtual time in ticks until the association ended, at most `seconds`.
  bool run(double seconds) {
    for (double t = 0; t < seconds && !outcome; t += 0.1) {
      loop.advance(0.1);
      tick();
      for (; delivered < wire.size(); ++delivered)
        if (deliverToVehicle) vehicle.fromWire(wire[delivered].data(), wire[delivered].size());
    }
    return outcome.has_value();
  }
};

TEST_F(SlacVehicleRun, MatchesAndItsKeyBringsTheModemLinkUp) {
  vehicle.start();
  ASSERT_TRUE(run(10));
  EXPECT_TRUE(outcome->first) << outcome->second;
  EXPECT_EQ(vehicle.state(), sim::SlacVehicle::State::Matched);
  EXPECT_EQ(vehicle.evseMac(), kEvseMac);
  EXPECT_EQ(env.count("IndMSound"), 10u);
  ASSERT_EQ(env.named("IndSlacFinished").size(), 1u);
  EXPECT_EQ(env.named("IndSlacFinished")[0].values, std::vector<int64_t>{1});
  ASSERT_EQ(modem.wireKeys().size(), 1u) << "the vehicle programmed its modem once";
  EXPECT_EQ(modem.wireKeys()[0].nid, (std::array<uint8_t, 7>{7, 7, 7, 7, 7, 7, 7}));
  EXPECT_TRUE(modem.linkUp());
}

TEST_F(SlacVehicleRun, ARequestTheChargerDoesNotAnswerIsRepeatedThenReportedAsFailed) {
  deliverToVehicle = false;
  vehicle.start();
  ASSERT_TRUE(run(20));
  EXPECT_FALSE(outcome->first);
  EXPECT_EQ(outcome->second, "no CM_SLAC_PARM.CNF");
  EXPECT_EQ(vehicle.state(), sim::SlacVehicle::State::Failed);
  EXPECT_EQ(parmRequests, sim::SlacVehicleOptions{}.parmTries);
  EXPECT_GE(onWire(0x6065).size(), 1u) << "the charger did answer; the vehicle never heard it";
}

TEST_F(SlacVehicleRun, AnAnswerOfAnEarlierRunIsIgnored) {
  vehicle.start();  // the first request went out; its answer is on the wire
  ASSERT_EQ(onWire(0x6065).size(), 1u);
  vehicle.cancel();
  vehicle.start();  // a new run id: the old answer does not advance it
  const auto old = onWire(0x6065)[0];
  vehicle.fromWire(old.data(), old.size());
  EXPECT_EQ(vehicle.state(), sim::SlacVehicle::State::Parm);
}

}  // namespace
}  // namespace vstest
