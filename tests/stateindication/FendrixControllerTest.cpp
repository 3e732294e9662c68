// The controller's worker, its plug-list check, the back-end choice and the Modbus serial
// back-end.

#include "LightsHarness.hpp"

#include "framework/util/PelkIP.hpp"
#include "utils/stateindication/HD67834.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lightstest {
namespace {

using domain::PlugValues;
using utils::Rgb;

// LED messages carry their colour as a list of int, so expected colours are converted before
// comparing.
std::vector<int> rgbOf(const Rgb& rgb) {
    return {rgb.begin(), rgb.end()};
}

// Two units of unequal size: the first has two plugs competing for one light, the second a single
// plug.
struct ModbusLights : LightsHarness {
    ModbusLights() {
        set("Dispenser/StatusLight/LEDUnit0Plugs", nlohmann::ordered_json{"Plug1", "Plug2"});
        set("Dispenser/StatusLight/LEDUnit1Plugs", nlohmann::ordered_json{"Plug3"});
    }
};

// A wrong type must not stop the worker: the update still runs to its end, it just has no unit to
// send to.
TEST(StatusLightType, AnUnknownTypeIsLoggedAndTheControllerRunsWithoutBackEnd) {
    LightsHarness h;
    auto& lights = h.start("PCA9958-2X");
    EXPECT_TRUE(h.lightLogs.has("Invalid LED driver type configured PCA9958-2X"));
    // The count guards against repeated warnings, which a plain search for the text would not
    // notice.
    EXPECT_EQ(h.warnings.count("Invalid LED driver type configured PCA9958-2X"), 1u);
    EXPECT_FALSE(lights.hasBackEnd());
    h.plug("Plug1", PlugValues::S_READY);
    h.ready();
    h.change("Plug1", PlugValues::S_ERROR);
    EXPECT_TRUE(h.lightLogs.has("StateIndication: Finished updating LED RGB state"));
    EXPECT_TRUE(h.ledMessages.empty());
}

TEST(StatusLightType, TheSetupTellsTheTypeBeforeItRuns) {
    ModbusLights h;
    auto& lights = h.start("ModbusSerial");
    EXPECT_TRUE(h.lightLogs.has("StateIndication: Setting up type ModbusSerial LED driver"));
    ASSERT_TRUE(lights.hasBackEnd());
    EXPECT_EQ(lights.ledUnits().size(), 2u);
    // The units are ordered by name, which fixes the order in which an update sends.
    EXPECT_EQ(lights.ledUnits().begin()->first, "LEDUnit0");
    EXPECT_EQ(lights.ledUnitPerPlug().at("LEDUnit0"), (std::vector<std::string>{"Plug1", "Plug2"}));
}

TEST(ModbusSerialBackEnd, SendsOneMessagePerUnitInUnitOrderOnEveryUpdate) {
    ModbusLights h;
    // 300 is out of range, so the error light of Plug3 must come out in its default colour, while
    // the valid charging colour is used as configured.
    h.set("Dispenser/StatusLight/RGB_STATE_ERROR", nlohmann::ordered_json{0, 300, 0});
    h.set("Dispenser/StatusLight/RGB_STATE_CHARGING", nlohmann::ordered_json{1, 2, 3});
    auto& lights = h.start("ModbusSerial");
    // 20 of 80 gives the 25 percent expected in the first message.
    h.plug("Plug1", PlugValues::S_CURRENT_DEMAND, PlugValues::PLUG_TYPE_CCS, 80, 20);
    h.plug("Plug3", PlugValues::S_READY);
    h.ready();
    // Only Plug3 changes, yet each unit sends a message, since an update recomputes all units.
    h.change("Plug3", PlugValues::S_ERROR);
    ASSERT_EQ(h.ledMessages.size(), 2u);
    EXPECT_EQ(h.ledMessages[0].ledUnit, "LEDUnit0");
    EXPECT_EQ(h.ledMessages[0].rgbValues, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(h.ledMessages[0].stateOfCharge, 25);
    // The unit names its last plug (Plug2 has not reported; Plug1 decides the light).
    EXPECT_EQ(h.ledMessages[0].plugName, "Plug2");
    EXPECT_EQ(h.ledMessages[1].ledUnit, "LEDUnit1");
    EXPECT_EQ(h.ledMessages[1].rgbValues, rgbOf(Fendrix::DEFAULT_RGB_VALUES.at(RGBState::RGB_STATE_ERROR)));
    EXPECT_EQ(h.ledMessages[1].plugName, "Plug3");
    // One state per unit, in unit order.
    EXPECT_EQ(lights.recentRGBStates(),
              (std::deque<RGBState>{RGBState::RGB_STATE_CHARGING, RGBState::RGB_STATE_ERROR}));
    h.ledMessages.clear();
    // Reporting the same state again still sends both messages; full updates do not filter out
    // unchanged lights.
    h.change("Plug3", PlugValues::S_ERROR);
    EXPECT_EQ(h.ledMessages.size(), 2u);
}

TEST(ModbusSerialBackEnd, ReadsTheColourOnEveryUpdate) {
    ModbusLights h;
    h.start("ModbusSerial");
    h.plug("Plug3", PlugValues::S_READY);
    h.ready();
    // Set after start and after the first report, so the new colour can only show if the update
    // looks it up again.
    h.set("Dispenser/StatusLight/RGB_STATE_READY", nlohmann::ordered_json{7, 7, 7});
    h.change("Plug3", PlugValues::S_READY);
    ASSERT_EQ(h.ledMessages.size(), 2u);
    // Plug3 belongs to the second unit, hence index 1.
    EXPECT_EQ(h.ledMessages[1].rgbValues, (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(h.ledMessages[1].stateOfCharge, 0);
}

TEST(Worker, QueuedUpdatesRunInOrderAfterTheSetup) {
    ModbusLights h;
    h.set("Dispenser/StatusLight/Type", "ModbusSerial");
    // Built directly instead of through start, so the calls below are queued before the loop has
    // run the set-up.
    h.lights = std::make_unique<Fendrix>(h.environment, h.logger, *h.config);
    // Queued before the worker ran the set-up: runs after it.
    h.plug("Plug1", PlugValues::S_ERROR);
    h.lights->stateChanged("Plug1", PlugValues::S_ERROR);
    h.lights->stateChanged("Plug1", PlugValues::S_ERROR);
    h.lights->stateChanged("Plug1", PlugValues::S_ERROR);
    h.ready();
    // Three queued updates times two units: updates are neither merged nor lost while the set-up
    // is outstanding.
    EXPECT_EQ(h.ledMessages.size(), 6u);
}

TEST(Worker, AFailingOperationIsLoggedAndTheNextOneStillShows) {
    ModbusLights h;
    auto& lights = h.start("ModbusSerial");
    h.plug("Plug1", PlugValues::S_READY);
    h.ready();
    // Keeps the real driver call so that the replacement can pass later calls on to it.
    auto original = lights._adjustLedDrivers;
    auto failures = std::make_shared<int>(1);
    // The captures live in the function object stored in this member, and the coroutine reads them
    // while it runs. The member must therefore not be replaced again before a started call has
    // ended.
    lights._adjustLedDrivers = [original, failures](std::string unit, RGBState state, int soc,
                                                    std::string plug) -> boost::asio::awaitable<void> {
        if (*failures > 0) {
            // Counted down before the throw, so exactly the first call fails and later ones reach
            // the real driver.
            --*failures;
            throw std::runtime_error("bus write failed");
        }
        auto forward = original(std::move(unit), state, soc, std::move(plug));
        co_await std::move(forward);
    };
    h.change("Plug1", PlugValues::S_ERROR);
    EXPECT_TRUE(h.lightLogs.has("StateIndication: Light operation failed: bus write failed"));
    // Discards whatever the failed update may have sent, so the first message afterwards belongs
    // to the next one.
    h.ledMessages.clear();
    h.change("Plug1", PlugValues::S_CURRENT_DEMAND);
    ASSERT_FALSE(h.ledMessages.empty());
    EXPECT_EQ(h.ledMessages.front().rgbValues,
              rgbOf(Fendrix::DEFAULT_RGB_VALUES.at(RGBState::RGB_STATE_CHARGING)));
}

// Only Plug1 has reported, which makes Plug2 the unknown one. The second unit's empty list adds no
// line, so two lines remain, the invalid one first.
TEST(PlugListCheck, NamesUnknownPlugsBeforeTheValidOnesPerUnit) {
    ModbusLights h;
    h.set("Dispenser/StatusLight/LEDUnit1Plugs", nlohmann::ordered_json::array());
    h.start("ModbusSerial");
    h.plug("Plug1", PlugValues::S_READY);
    h.ready();
    EXPECT_EQ(h.warnings.lines(),
              (std::vector<std::string>{
                  "StateIndication: invalid Dispenser/StatusLight/LEDUnit0Plugs config - ['Plug2'] not "
                  "configured in Dispenser/Plugs/ConfiguredPlugs",
                  "StateIndication: config valid for ['Plug1'] in Dispenser/StatusLight/LEDUnit0Plugs"}));
    h.warnings.clear();
    // The check runs again on each ready and repeats both lines; it does not remember what it has
    // reported.
    h.ready();
    EXPECT_EQ(h.warnings.lines().size(), 2u);
}

// The flag of _updateRGBStateOfPlug asks it to skip a charge equal to the last one sent. The steps
// build on each other through the stored charge, so their order matters.
TEST(PerPlugUpdate, SendsOnlyPlugsOfTheFirstUnitAndSkipsAnUnchangedStateOfCharge) {
    ModbusLights h;
    auto& lights = h.start("ModbusSerial");
    h.plug("Plug1", PlugValues::S_CURRENT_DEMAND, PlugValues::PLUG_TYPE_CCS, 100, 41);
    h.plug("Plug3", PlugValues::S_CURRENT_DEMAND, PlugValues::PLUG_TYPE_CCS, 100, 41);
    h.ready();
    // Nothing is stored for Plug1 yet, so even with the flag set the first call sends, and stores
    // 41.
    h.run(lights._updateRGBStateOfPlug("Plug1", true));
    ASSERT_EQ(h.ledMessages.size(), 1u);
    EXPECT_EQ(h.ledMessages[0].stateOfCharge, 41);
    EXPECT_EQ(lights._plugSoC.at("Plug1"), 41);
    // Still 41: no message.
    h.run(lights._updateRGBStateOfPlug("Plug1", true));
    EXPECT_EQ(h.ledMessages.size(), 1u);
    // Without the flag the same 41 is sent again.
    h.run(lights._updateRGBStateOfPlug("Plug1", false));
    EXPECT_EQ(h.ledMessages.size(), 2u);
    // 42 differs from the stored 41 and goes out.
    h.plug("Plug1", PlugValues::S_CURRENT_DEMAND, PlugValues::PLUG_TYPE_CCS, 100, 42);
    h.run(lights._updateRGBStateOfPlug("Plug1", true));
    ASSERT_EQ(h.ledMessages.size(), 3u);
    EXPECT_EQ(h.ledMessages[2].stateOfCharge, 42);
    // Leaving the charging state brings the charge from 42 to 0, so the new colour is sent despite
    // the flag.
    h.plug("Plug1", PlugValues::S_PLUGGED);
    h.run(lights._updateRGBStateOfPlug("Plug1", true));
    ASSERT_EQ(h.ledMessages.size(), 4u);
    EXPECT_EQ(h.ledMessages[3].rgbValues, rgbOf(Fendrix::DEFAULT_RGB_VALUES.at(RGBState::RGB_STATE_PLUGGED)));
    EXPECT_EQ(lights._plugSoC.at("Plug1"), 0);
    h.lightLogs.clear();
    // Plug3 is in the second unit: the call ends without message or log line, even with the flag
    // off.
    h.run(lights._updateRGBStateOfPlug("Plug3", false));
    EXPECT_EQ(h.ledMessages.size(), 4u);
    EXPECT_TRUE(h.lightLogs.lines().empty());
}

// No schema option is passed here, so the values come from the schema built into the program. It
// ties the default colours in the code to those in the schema: a change to one needs the other.
TEST(CompiledSchema, DefaultsSelectNoBackEndAndGiveTheDefaultColours) {
    auto dir = cpctest::makeTempDir("lights-schema-");
    framework::Loop loop{framework::Loop::Mode::Virtual};
    {
        framework::Config config(loop, framework::Role::CHARGEBOX, dir / "config.json");
        EXPECT_EQ(config.getValue("Dispenser/StatusLight/Type"), "None");
        EXPECT_EQ(config.getValue("Dispenser/StatusLight/LEDUnit0Plugs"), nlohmann::ordered_json::array());
        for (const auto& [state, rgb] : Fendrix::DEFAULT_RGB_VALUES) {
            // Off has no configurable colour, so there is no entry to compare.
            if (state == RGBState::RGB_STATE_OFF) continue;
            const std::string key = "Dispenser/StatusLight/" + std::string(utils::rgbStateText(state));
            EXPECT_EQ(config.getValue(key), nlohmann::ordered_json(rgbOf(rgb))) << key;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lightstest

namespace lightstest {
namespace {

// A device serial text and the number expected from it.
struct SerialCase {
    std::string deviceSerial;
    std::optional<std::int64_t> serial;  // none: the set-up fails
};

class DaliGatewayAddress : public ::testing::TestWithParam<SerialCase> {};

// The set-up either yields one gateway at the derived address or fails as a logged operation and
// leaves the controller without back-end.
TEST_P(DaliGatewayAddress, ComesFromTheLastFourDigitsOfTheSerialsFirstWord) {
    framework::PelkIP::setFirstOctet(127);  // nothing leaves the machine
    LightsHarness h;
    h.environment.deviceSerial = GetParam().deviceSerial;
    h.set("Dispenser/StatusLight/LEDUnit0Plugs", nlohmann::ordered_json{"Plug1"});
    auto& lights = h.start("HD7883X_ETH");
    if (!GetParam().serial) {
        EXPECT_FALSE(lights.hasBackEnd());
        EXPECT_TRUE(h.lightLogs.has("StateIndication: Light operation failed: "));
    } else {
        ASSERT_TRUE(lights.hasBackEnd());
        const auto& gateway = std::get<std::shared_ptr<utils::HD67834>>(lights.ledUnits().at("LEDUnit0"));
        // Both units hold the same gateway object, which drives them as slots 0 and 1.
        EXPECT_EQ(gateway, std::get<std::shared_ptr<utils::HD67834>>(lights.ledUnits().at("LEDUnit1")));
        EXPECT_EQ(gateway->address(), framework::generateIP(*GetParam().serial, "HD6783xEth"));
        // Nothing answers there: the colours wait, the update does not.
        h.plug("Plug1", domain::PlugValues::S_ERROR);
        h.ready();
        h.change("Plug1", domain::PlugValues::S_ERROR);
        EXPECT_EQ(gateway->pendingColors()[0], Fendrix::DEFAULT_RGB_VALUES.at(RGBState::RGB_STATE_ERROR));
        // This test lists no plug for the second unit, and such a unit shows the ready light.
        EXPECT_EQ(gateway->pendingColors()[1], Fendrix::DEFAULT_RGB_VALUES.at(RGBState::RGB_STATE_READY));
        EXPECT_TRUE(h.lightLogs.has("StateIndication: Finished updating LED RGB state"));
    }
    // The controller and its gateway go before the process-wide octet is put back, so nothing here
    // can still use an address outside the loopback range.
    h.lights.reset();
    framework::PelkIP::setFirstOctet(10);
}

// Fewer than four digits are accepted, and leading zeros are read as decimal: "0042" and "42" both
// give 42. " 1234" fails because the text before its first space is empty, "ABCD" because it holds
// no digits.
INSTANTIATE_TEST_SUITE_P(Table, DaliGatewayAddress,
                         ::testing::Values(SerialCase{"AB001234 R2", 1234}, SerialCase{"0042", 42},
                                           SerialCase{"42", 42}, SerialCase{" 1234", std::nullopt},
                                           SerialCase{"ABCD", std::nullopt}));

}  // namespace
}  // namespace lightstest
