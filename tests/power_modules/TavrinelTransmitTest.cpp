// The catalogue of frames sent to the module and the output command.

#include "power_modules/ModuleBench.hpp"

#include <cmath>
#include <limits>
#include <map>

namespace {

using powertest::ModuleBench;

TEST(TavrinelTransmit, TheCatalogueOnTheBus) {
    ModuleBench b(3);
    b.module->startCommunication();
    // Ends just short of 36 s, so a frame due exactly then is not counted. With a period of 6 s
    // the sends fall at 0, 6, 12, 18, 24 and 30 s, which makes the six tagged frames expected
    // below.
    b.loop.advance(36.0 - 1e-6);
    const struct {
        const char* name;
        double period;
    } rows[] = {{"REQUEST_MODEL_SPECIFICATION", 1.0}, {"REQUEST_BARCODE", 2.0},
                {"REQUEST_VERSION_INFO", 2.0},        {"REQUEST_VOLTAGE_CURRENT", 0.1},
                {"REQUEST_INPUT_VOLTAGE", 1.0},       {"REQUEST_TEMPERATURE_ERROR_INFO", 1.0},
                {"REQUEST_AVAILABLE_CURRENT", 1.0},   {"COMMAND_WALK_IN", 2.0},
                {"COMMAND_SET_VOLTAGE_CURRENT", 0.1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto frames = b.sentAs(r.name);
        // An assertion rather than an expectation, because frames[0] and frames[1] are read next.
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames[0].time, 0.0);
        EXPECT_NEAR(frames[1].time - frames[0].time, r.period, 1e-9);
        // At 0.1 s this asks for 360 frames. One frame of slack allows for rounding when many
        // small periods add up to the end of the window.
        EXPECT_NEAR(static_cast<double>(frames.size()), std::round(36.0 / r.period), 1.0);
        // address << 8 on every frame to the module
        EXPECT_EQ(frames[0].canId & 0xFF00u, 0x300u);
    }
    const auto walkIn = b.sentAs("COMMAND_WALK_IN");
    EXPECT_EQ(b.decoded(walkIn[0], "COMMAND_WALK_IN", "ENABLED"), 0);
    EXPECT_EQ(b.decoded(walkIn[0], "COMMAND_WALK_IN", "WALK_IN_TIME"), 0);
    const auto set = b.sentAs("COMMAND_SET_VOLTAGE_CURRENT");
    // No command has been given yet, so these are the values the frame starts with: the minimum
    // voltage of 150 V and no current.
    EXPECT_EQ(b.decoded(set[0], "COMMAND_SET_VOLTAGE_CURRENT", "OUTPUT_VOLTAGE"), 150);
    EXPECT_EQ(b.decoded(set[0], "COMMAND_SET_VOLTAGE_CURRENT", "OUTPUT_CURRENT"), 0);
    // The tagged request cycles its three tags, one every 6 s.
    const auto tags = b.sentAs("REQUEST_TEMPERATURE_FAN_SPEED");
    // Must hold before the loop, which uses the index of tags for the six entries of expected.
    ASSERT_EQ(tags.size(), 6u);
    const double expected[] = {4359, 4360, 4609, 4359, 4360, 4609};
    for (std::size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(b.decoded(tags[i], "REQUEST_TEMPERATURE_FAN_SPEED", "MSG_TAG"), expected[i]);
        EXPECT_NEAR(tags[i].time, 6.0 * static_cast<double>(i), 1e-9);
    }
    // No power on/off before a command switches the module on.
    EXPECT_TRUE(b.sentAs("COMMAND_POWER_ON_OFF").empty());
    // Listeners: one per answer, at frame id + address, six supervised.
    EXPECT_EQ(b.driverChannel->listenerCount(), 12u);
    EXPECT_EQ(b.module->framesInTimeout().size(), 6u);  // before any answer, all of them
}

TEST(TavrinelTransmit, PowerOnOffFollowsCcEnable) {
    ModuleBench b(3);
    b.module->startCommunication();
    b.loop.runReady();
    // Enabling sends the first power on/off frame at once and starts its 2 s period, hence three
    // frames within the next 5 s.
    b.module->setOutputCommand(true, 400, 10, false);
    b.loop.advance(5.0);
    auto onOff = b.sentAs("COMMAND_POWER_ON_OFF");
    ASSERT_EQ(onOff.size(), 3u);  // 0, 2, 4 s
    EXPECT_EQ(b.decoded(onOff[0], "COMMAND_POWER_ON_OFF", "POWER_OFF"), 0);
    auto set = b.sentAs("COMMAND_SET_VOLTAGE_CURRENT");
    EXPECT_EQ(b.decoded(set.back(), "COMMAND_SET_VOLTAGE_CURRENT", "OUTPUT_VOLTAGE"), 400);
    EXPECT_EQ(b.decoded(set.back(), "COMMAND_SET_VOLTAGE_CURRENT", "OUTPUT_CURRENT"), 10);
    // Enabled at or below the minimum voltage: 150 V and 0 A, and the module goes off.
    b.module->setOutputCommand(true, 150, 10, false);
    // The periodic power on/off frame is next due at 6 s and the loop stops at 5.05 s. A POWER_OFF
    // of 1 here was therefore sent by the command itself and did not wait for the period.
    b.loop.advance(0.05);
    // Asked for again, because onOff is a copy taken before the second command.
    onOff = b.sentAs("COMMAND_POWER_ON_OFF");
    EXPECT_EQ(b.decoded(onOff.back(), "COMMAND_POWER_ON_OFF", "POWER_OFF"), 1);
    set = b.sentAs("COMMAND_SET_VOLTAGE_CURRENT");
    EXPECT_EQ(b.decoded(set.back(), "COMMAND_SET_VOLTAGE_CURRENT", "OUTPUT_VOLTAGE"), 150);
    EXPECT_EQ(b.decoded(set.back(), "COMMAND_SET_VOLTAGE_CURRENT", "OUTPUT_CURRENT"), 0);
    // Stop ends every transmission, the power on/off too.
    b.module->stopCommunication();
    // Counts frames of every kind. The 10 s that follow are longer than the longest period in the
    // catalogue, 6 s, so a transmission left running would show.
    const auto before = b.sent.size();
    b.loop.advance(10.0);
    EXPECT_EQ(b.sent.size(), before);
}

TEST(TavrinelTransmit, CommandToleranceAgainstTheLastSent) {
    ModuleBench b(3);
    b.module->startCommunication();
    b.loop.runReady();
    // The loop does not move after the first command, so no periodic frame mixes into this count:
    // it grows when setOutputCommand() itself sends.
    const auto sets = [&] { return b.sentAs("COMMAND_SET_VOLTAGE_CURRENT").size(); };
    b.module->setOutputCommand(true, 400.0, 10.0, false);
    const auto afterFirst = sets();
    // Each step builds on the ones before it, so their order matters. A change must exceed 0.5 to
    // be sent. 400.3 V is held back and 400.0 stays stored, so 400.6 V differs by 0.6 from the
    // last sent value and goes out; measured against 400.3 it would differ by 0.3 and be held
    // back. A flip of enable is sent whatever the values, and so is a current of zero, even from
    // 0.4 A. The way back from zero to 0.3 A has no such exception.
    const struct {
        const char* name;
        double voltage, current;
        bool enable;
        bool sends;
        double storedVoltage;
    } steps[] = {
        {"exactly 0.5 V", 400.5, 10.0, true, false, 400.0},
        {"exactly 0.5 A", 400.0, 10.5, true, false, 400.0},
        {"small step", 400.3, 10.0, true, false, 400.0},
        {"adds up against the last sent", 400.6, 10.0, true, true, 400.6},
        {"enable flips", 400.6, 10.0, false, true, 400.6},
        {"enabled with a small current", 400.6, 0.4, true, true, 400.6},
        {"zero from within the band", 400.6, 0.0, true, true, 400.6},
        {"a small current from zero waits", 400.6, 0.3, true, false, 400.6},
    };
    std::size_t expected = afterFirst;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        b.module->setOutputCommand(s.enable, s.voltage, s.current, false);
        if (s.sends) ++expected;
        EXPECT_EQ(sets(), expected);
        // A command that was held back must leave the stored one alone, or small steps could drift
        // away from the module's set-point without being sent.
        EXPECT_EQ(b.module->getOutputCmd().dcVoltageCmd, s.storedVoltage);
    }
}

TEST(TavrinelTransmit, FirstCommandsAfterConstruction) {
    ModuleBench b(3);
    b.module->setOutputCommand(true, 400, 10, true);  // before the start: ignored entirely
    EXPECT_FALSE(b.module->getOutputCmd().softstart);
    EXPECT_FALSE(b.module->isEnabled());
    b.module->startCommunication();
    b.loop.runReady();
    const auto sets = b.sentAs("COMMAND_SET_VOLTAGE_CURRENT").size();
    // 0.3 V and 0.2 A are within the tolerance of the initial zeros, so nothing is sent, but
    // softstart is taken over all the same.
    b.module->setOutputCommand(false, 0.3, 0.2, true);
    EXPECT_EQ(b.sentAs("COMMAND_SET_VOLTAGE_CURRENT").size(), sets);
    EXPECT_TRUE(b.module->getOutputCmd().softstart);
    // A voltage change is sent even while disabled. The module was never enabled, so there is
    // still no power on/off frame.
    b.module->setOutputCommand(false, 400, 0, false);
    EXPECT_EQ(b.sentAs("COMMAND_SET_VOLTAGE_CURRENT").size(), sets + 1);
    EXPECT_TRUE(b.sentAs("COMMAND_POWER_ON_OFF").empty());
    // A second start registers nothing more.
    b.module->startCommunication();
    EXPECT_EQ(b.driverChannel->listenerCount(), 12u);
}

TEST(TavrinelTransmit, StopThenStartFallsBackToTheTableData) {
    ModuleBench b(3);
    b.module->startCommunication();
    b.loop.runReady();
    b.module->setOutputCommand(true, 400, 10, false);
    b.module->stopCommunication();
    EXPECT_FALSE(b.module->isReady());
    b.sent.clear();
    b.module->startCommunication();
    // Half of the 0.1 s period, so exactly the one frame of the new start is in the list.
    b.loop.advance(0.05);
    const auto set = b.sentAs("COMMAND_SET_VOLTAGE_CURRENT");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(b.decoded(set[0], "COMMAND_SET_VOLTAGE_CURRENT", "OUTPUT_VOLTAGE"), 150);
    // Stopping does not forget the last command. The same values are no change, so no power on/off
    // frame follows in the next 3 s.
    b.module->setOutputCommand(true, 400, 10, false);  // the same command: nothing
    b.loop.advance(3.0);
    EXPECT_TRUE(b.sentAs("COMMAND_POWER_ON_OFF").empty());
    EXPECT_EQ(b.driverChannel->listenerCount(), 12u);
}

TEST(TavrinelTransmit, CommandsAreBoundedByWhatTheModuleMayDeliver) {
    ModuleBench b(3);
    b.module->startCommunication();
    b.loop.runReady();
    b.answer("RESPONSE_MODEL_SPECIFICATION",
             {{"V_OUT_MAX", 500}, {"V_OUT_MIN", 150}, {"I_OUT_MAX", 30}, {"RATED_OUTPUT_POWER", 15000}});
    // With 0 A reported as available, the next check still expects 30 A, the I_OUT_MAX of the
    // specification. The cases below rely on that limit.
    b.answer("RESPONSE_AVAILABLE_CURRENT", {{"V_EXTERN", 0}, {"I_AVAILABLE", 0}});
    ASSERT_EQ(b.module->getDataStruct().dcCurrentAvailable, 30);
    // The bounded results stay below the rated 15000 W, the largest being 420 V x 30 A = 12600 W,
    // so voltage and current limits are tested without the power limit. A discharge current is
    // bounded by its magnitude and keeps its sign.
    const struct {
        const char* name;
        double voltage, current;
        double sentVoltage, sentCurrent;
    } cases[] = {
        {"voltage above the maximum", 700, 10, 500, 10},
        {"current above the available current", 400, 35, 400, 30},
        {"discharge beyond the available current", 420, -45, 420, -30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.module->setOutputCommand(true, c.voltage, c.current, false);
        const auto set = b.sentAs("COMMAND_SET_VOLTAGE_CURRENT");
        EXPECT_EQ(b.decoded(set.back(), "COMMAND_SET_VOLTAGE_CURRENT", "OUTPUT_VOLTAGE"), c.sentVoltage);
        EXPECT_EQ(b.decoded(set.back(), "COMMAND_SET_VOLTAGE_CURRENT", "OUTPUT_CURRENT"), c.sentCurrent);
        // The stored command is the bounded one, not the request.
        EXPECT_EQ(b.module->getOutputCmd().dcCurrentCmd, c.sentCurrent);
    }
    // The derating factor bounds it too.
    b.module->getDataStruct();
    b.answer("RESPONSE_TEMPERATURE_FAN_SPEED", {{"MSG_TAG", 4359}, {"MSG", 97.5}});
    // The step is run by hand, so the factor is known before the next command: 30 A x 0.5 = 15 A.
    b.module->runDeratingStep();  // factor 0.5 at 97.5 C
    ASSERT_DOUBLE_EQ(b.module->deratingFactor(), 0.5);
    b.module->setOutputCommand(true, 400, 30, false);
    EXPECT_EQ(b.module->getOutputCmd().dcCurrentCmd, 15);
}

// A command that is not a number cannot be taken: the module goes off at once (it must not keep
// its old set-point), with one error line until a finite command comes.
TEST(TavrinelTransmit, ANonFiniteCommandSwitchesTheModuleOffLoggedOnce) {
    ModuleBench b(3);
    b.module->startCommunication();
    b.loop.runReady();
    b.module->setOutputCommand(true, 400, 20, false);
    ASSERT_EQ(b.decoded(b.sentAs("COMMAND_POWER_ON_OFF").back(), "COMMAND_POWER_ON_OFF", "POWER_OFF"), 0);
    const double inf = std::numeric_limits<double>::infinity();
    // One value of each pair is finite, so a check of the voltage alone or of the current alone
    // would let a pair through.
    const std::pair<double, double> commands[] = {{std::nan(""), 5.0}, {400.0, inf}, {400.0, -inf}};
    for (const auto& [voltage, current] : commands) {
        b.module->setOutputCommand(true, voltage, current, false);
        // One period of the set-point frame passes, so the periodic sending is seen to carry 0 A
        // as well.
        b.loop.advance(0.1);
        const auto set = b.sentAs("COMMAND_SET_VOLTAGE_CURRENT");
        EXPECT_EQ(b.decoded(set.back(), "COMMAND_SET_VOLTAGE_CURRENT", "OUTPUT_CURRENT"), 0);
        EXPECT_EQ(b.decoded(b.sentAs("COMMAND_POWER_ON_OFF").back(), "COMMAND_POWER_ON_OFF", "POWER_OFF"), 1);
        EXPECT_FALSE(b.module->getOutputCmd().enable);
        EXPECT_EQ(b.module->getOutputCmd().dcCurrentCmd, 0);
    }
    // Three refusals in a row give one line. The finite command below ends the row and switches
    // the module on at once, so the refusal after it is logged anew.
    EXPECT_EQ(b.log->count("setOutputCommand refused"), 1u);
    b.module->setOutputCommand(true, 400, 20, false);
    EXPECT_EQ(b.decoded(b.sentAs("COMMAND_POWER_ON_OFF").back(), "COMMAND_POWER_ON_OFF", "POWER_OFF"), 0);
    b.module->setOutputCommand(true, std::nan(""), 20, false);
    EXPECT_EQ(b.log->count("setOutputCommand refused"), 2u);
}

TEST(TavrinelTransmit, DisablingClearsTheDeratingEventEveryTime) {
    ModuleBench b(3);
    b.module->startCommunication();
    b.loop.runReady();
    b.answer("RESPONSE_MODEL_SPECIFICATION",
             {{"V_OUT_MAX", 500}, {"V_OUT_MIN", 150}, {"I_OUT_MAX", 40}, {"RATED_OUTPUT_POWER", 16000}});
    // The specification answer alone has set the event. The command after it equals the initial
    // state, so the clearing must not depend on a change being sent.
    EXPECT_TRUE(b.module->deratingEventSet());
    b.module->setOutputCommand(false, 0, 0, false);  // nothing changed, still cleared
    EXPECT_FALSE(b.module->deratingEventSet());
}

TEST(TavrinelTransmit, DebugLineOfAChangedCommand) {
    ModuleBench b(3, true);
    b.module->startCommunication();
    b.loop.runReady();
    b.module->setOutputCommand(true, 400, 10, false);
    // The text is matched literally, with one decimal for the numbers and capitalised True and
    // False.
    EXPECT_EQ(b.log->count("setOutputCommand - enable=True, voltageCmd=400.0, currentCmd=10.0, softstart=False"), 1u);
    EXPECT_EQ(b.log->count("Start CAN communication"), 1u);
}

}  // namespace
