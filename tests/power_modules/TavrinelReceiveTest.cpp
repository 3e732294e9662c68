// Decoding of the module's answers into the live record, with the debug texts.

#include "power_modules/ModuleBench.hpp"

namespace {

using powertest::ModuleBench;

// Debug is on here, so the tests can check log texts along with the fields. Tests that need debug
// off or a power cap build their own bench.
class TavrinelReceive : public ::testing::Test {
protected:
    // The driver has no listeners until communication starts, so an answer sent earlier would go
    // unheard. runReady() then lets the work queued by the start run.
    void SetUp() override {
        b.module->startCommunication();
        b.loop.runReady();
    }
    // The listener passes on changed answers only, so a second call with the same figures does not
    // reach the driver. Some tests below rely on that.
    void modelSpec(double iMax, double rated = 16000) {
        b.answer("RESPONSE_MODEL_SPECIFICATION",
                 {{"V_OUT_MAX", 1000}, {"V_OUT_MIN", 50}, {"I_OUT_MAX", iMax}, {"RATED_OUTPUT_POWER", rated}});
    }
    // Not always the debug text: a voltage and current answer also writes a data log line after
    // it, and that is the one returned then.
    std::string last() const { return b.log->lines.empty() ? "" : b.log->lines.back().text; }
    ModuleBench b{3, true};
    // A reference to the live record, so each answer shows up in it without another fetch. It must
    // stay declared after `b`, which it is initialised from.
    const power::TavrinelData& d = b.module->getDataStruct();
};

// 400.25 is exact in binary, a true tie, and goes to the even digit: 400.2. 12.35 is stored
// slightly below the tie and goes to 12.3, where decimal half-even would give 12.4. The rounding
// therefore works on the binary value.
TEST_F(TavrinelReceive, VoltageAndCurrentRoundToOneDecimalHalfEven) {
    const struct {
        double voltage, current;
        double storedVoltage, storedCurrent;
    } rows[] = {
        {400.25, 0, 400.2, 0},
        {400.35, 12.35, 400.4, 12.3},
        {20, -20.04, 20.0, -20.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.voltage);
        b.answer("RESPONSE_VOLTAGE_CURRENT", {{"OUTPUT_VOLTAGE", r.voltage}, {"OUTPUT_CURRENT", r.current}});
        EXPECT_EQ(d.dcVoltage, r.storedVoltage);
        EXPECT_EQ(d.dcCurrent, r.storedCurrent);
    }
    b.log->lines.clear();
    // Differs from the last row of the table, otherwise the listener would not pass it on and no
    // line would be written.
    b.answer("RESPONSE_VOLTAGE_CURRENT", {{"OUTPUT_VOLTAGE", 400.35}, {"OUTPUT_CURRENT", 12.35}});
    ASSERT_EQ(b.log->lines.size(), 2u);  // the debug line, then one data log line
    EXPECT_EQ(b.log->lines[0].text, "[0x3040000] rcvVoltageCurrent 400.4V 12.3A");
    const auto& data = b.log->lines[1].text;
    // 4 command columns and 42 record columns make 46 fields, hence 45 separators. A new record
    // field changes this count.
    EXPECT_EQ(std::count(data.begin(), data.end(), ';'), 4 + 42 - 1) << data;
    // No command has been given yet, so the command columns show their defaults, followed by
    // identifier 3.
    EXPECT_EQ(data.rfind("False;False;0.0;0.0;3;", 0), 0u) << data;
}

TEST(TavrinelReceiveQuiet, DebugOffWritesFieldsOnly) {
    ModuleBench b(3, false);
    b.module->startCommunication();
    b.loop.runReady();
    b.log->lines.clear();
    b.answer("RESPONSE_VOLTAGE_CURRENT", {{"OUTPUT_VOLTAGE", 400}, {"OUTPUT_CURRENT", 10}});
    EXPECT_EQ(b.module->getDataStruct().dcVoltage, 400);
    EXPECT_TRUE(b.log->lines.empty());
    b.answer("RESPONSE_MODEL_SPECIFICATION",
             {{"V_OUT_MAX", 500}, {"V_OUT_MIN", 150}, {"I_OUT_MAX", 40}, {"RATED_OUTPUT_POWER", 16000}});
    // The model answer releases the derating task with debug off too; only the log lines depend on
    // debug.
    EXPECT_TRUE(b.module->deratingEventSet());
}

TEST_F(TavrinelReceive, MainsVoltageAndPowerEstimate) {
    b.answer("RESPONSE_INPUT_VOLTAGE", {{"V_AB", 399}, {"V_BC", 401}, {"V_CA", 400.5}});
    // The mean of the three phase-to-phase voltages: 1200.5 / 3.
    EXPECT_NEAR(d.mainsVoltage, 400.1666666666667, 1e-12);
    EXPECT_EQ(last(), "[0x3050000] rcvInputVoltage\n\tV_AB: 399.0V\n\tV_BC: 401.0V\n\tV_CA: 400.5V");
    // The power fits output / 0.95 plus sqrt(3) x mains voltage x 0.4 A. Row one: 10000 / 0.95 =
    // 10526.32, plus 277.13, gives 10803.44 W, and dividing by sqrt(3) x 400 gives 15.593 A. The
    // current reads 0.4 A with no output, with negative power and with mains at 0 V, where a
    // division would have no result.
    const struct {
        double voltage, current, phase;
        double power, mainsCurrent;
    } rows[] = {
        {500, 20, 400, 10803.44, 15.593},
        {400, 0, 400, 277.13, 0.4},
        {500, -20, 400, -10249.19, 0.4},
        {500, 20, 0, 10526.32, 0.4},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.power);
        // The output goes first, so the mains answer that follows computes with this row's voltage
        // and current.
        b.answer("RESPONSE_VOLTAGE_CURRENT", {{"OUTPUT_VOLTAGE", r.voltage}, {"OUTPUT_CURRENT", r.current}});
        // The listener hands over changes only: move the mains away first.
        b.answer("RESPONSE_INPUT_VOLTAGE", {{"V_AB", 300}, {"V_BC", 300}, {"V_CA", 300}});
        b.answer("RESPONSE_INPUT_VOLTAGE", {{"V_AB", r.phase}, {"V_BC", r.phase}, {"V_CA", r.phase}});
        EXPECT_NEAR(d.fACRealPower, r.power, 0.01);
        EXPECT_NEAR(d.mainsCurrent, r.mainsCurrent, 0.001);
    }
}

TEST_F(TavrinelReceive, TheAcEstimateFollowsTheOutputWhileTheMainsStayTheSame) {
    b.answer("RESPONSE_INPUT_VOLTAGE", {{"V_AB", 400}, {"V_BC", 400}, {"V_CA", 400}});
    // The output is still 0 here, so only the 0.4 A share remains: sqrt(3) x 400 x 0.4 = 277.13 W.
    EXPECT_NEAR(d.fACRealPower, 277.13, 0.01);
    // The unchanged mains answer is not handed over again; the output answer updates it.
    b.answer("RESPONSE_VOLTAGE_CURRENT", {{"OUTPUT_VOLTAGE", 500}, {"OUTPUT_CURRENT", 20}});
    b.answer("RESPONSE_INPUT_VOLTAGE", {{"V_AB", 400}, {"V_BC", 400}, {"V_CA", 400}});
    EXPECT_NEAR(d.fACRealPower, 10803.44, 0.01);
    EXPECT_NEAR(d.mainsCurrent, 15.593, 0.001);
}

// The module's own figure counts only once more than 10 s have passed since switch-on; until then
// the model's maximum stands in. I_AVAILABLE alternates between 25 and 26 so that each answer is a
// change and reaches the driver.
TEST_F(TavrinelReceive, AvailableCurrentTakesTheModelFigureUntilPlausible) {
    // Stopped stopwatch, no model-data answer yet: 0.
    b.answer("RESPONSE_AVAILABLE_CURRENT", {{"V_EXTERN", 0}, {"I_AVAILABLE", 25}});
    // This replaces the 40 A set at construction: with no model answer there is no maximum to fall
    // back on.
    EXPECT_EQ(d.dcCurrentAvailable, 0);
    modelSpec(40);
    b.answer("RESPONSE_AVAILABLE_CURRENT", {{"V_EXTERN", 0}, {"I_AVAILABLE", 26}});
    EXPECT_EQ(d.dcCurrentAvailable, 40);
    // The module's raw figure is stored at once, even while the available current still shows the
    // model's 40 A.
    EXPECT_EQ(d.iStExtCurrent, 26);
    b.module->setOutputCommand(true, 400, 10, false);  // switch-on starts the window
    b.loop.advance(10.0);
    b.answer("RESPONSE_AVAILABLE_CURRENT", {{"V_EXTERN", 0}, {"I_AVAILABLE", 25}});
    EXPECT_EQ(d.dcCurrentAvailable, 40);  // exactly 10 s: not yet
    b.loop.advance(0.5);
    b.answer("RESPONSE_AVAILABLE_CURRENT", {{"V_EXTERN", 0}, {"I_AVAILABLE", 26}});
    EXPECT_EQ(d.dcCurrentAvailable, 26);
}

// Once the module repeats itself no answer reaches the driver, so the end of the window has to be
// noticed by the command path. Otherwise the 40 A would stay in force.
TEST_F(TavrinelReceive, TheWindowPassesWithoutAChangedAnswer) {
    modelSpec(40);
    b.answer("RESPONSE_AVAILABLE_CURRENT", {{"V_EXTERN", 400}, {"I_AVAILABLE", 25}});
    b.module->setOutputCommand(true, 400, 10, false);
    EXPECT_EQ(d.dcCurrentAvailable, 40);
    b.loop.advance(10.5);
    // The module keeps answering 25 A: unchanged, not handed over. The next command sees it.
    b.module->setOutputCommand(true, 400, 10, false);
    EXPECT_EQ(d.dcCurrentAvailable, 25);
    // Power is recomputed along with the current: 400 V x 25 A.
    EXPECT_EQ(d.powerAvailable, 10000);
    // The request for 30 A is cut to the 25 A now available.
    b.module->setOutputCommand(true, 400, 30, false);
    EXPECT_EQ(b.module->getOutputCmd().dcCurrentCmd, 25);
}

// A disabling command clears the event, and the module's unchanged model answer cannot set it
// again. The enabling command has to, or derating would stay off after a stop and restart.
TEST_F(TavrinelReceive, AnEnablingCommandReleasesDeratingAgain) {
    modelSpec(40);
    b.module->setOutputCommand(false, 0, 0, false);
    EXPECT_FALSE(b.module->deratingEventSet());
    modelSpec(40);  // the same answer: not handed over again
    EXPECT_FALSE(b.module->deratingEventSet());
    b.module->setOutputCommand(true, 400, 10, false);
    EXPECT_TRUE(b.module->deratingEventSet());
}

// The counterpart: with no model maximum known there is nothing to derate from, so enabling alone
// must not release the task.
TEST(TavrinelReceiveNoModel, AnEnablingCommandBeforeAnyModelKeepsDeratingWaiting) {
    ModuleBench b(3);
    b.module->startCommunication();
    b.loop.runReady();
    b.module->setOutputCommand(true, 400, 10, false);
    EXPECT_FALSE(b.module->deratingEventSet());
}

TEST_F(TavrinelReceive, AvailablePower) {
    modelSpec(40);
    const struct {
        double vExtern, current, factor;
        double power;
    } rows[] = {{150.0, 30, 1.0, 16000}, {400, 30, 1.0, 12000}, {600, 40, 1.0, 16000}};
    // Power is voltage times current, held to powerMax: 400 x 30 = 12000 W, while 600 x 40 = 24000
    // W is cut to 16000 W. At 150 V the product of 4500 W is not used and the full 16000 W stands.
    // I_AVAILABLE stays at 1, so the change in V_EXTERN is what gets each answer through.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.vExtern);
        // Before the plausibility window the module's figure is the model's: set the model.
        modelSpec(r.current);
        b.answer("RESPONSE_AVAILABLE_CURRENT", {{"V_EXTERN", r.vExtern}, {"I_AVAILABLE", 1}});
        EXPECT_EQ(d.powerAvailable, r.power);
    }
    // With the factor 0.5: 6000 W.
    modelSpec(30);
    // 97.5 C lies halfway between 95 and 100 C, hence the factor 0.5. It scales the power, 400 x
    // 30 x 0.5 = 6000 W, while the current in the log text stays at 30.0 A.
    b.answer("RESPONSE_TEMPERATURE_FAN_SPEED", {{"MSG_TAG", 4359}, {"MSG", 97.5}});
    b.module->runDeratingStep();
    ASSERT_DOUBLE_EQ(b.module->deratingFactor(), 0.5);
    b.answer("RESPONSE_AVAILABLE_CURRENT", {{"V_EXTERN", 400}, {"I_AVAILABLE", 2}});
    EXPECT_EQ(d.powerAvailable, 6000);
    EXPECT_EQ(last(),
              "[0x3070000] rcvAvailableCurrent\n\tVExt: 400.0V\n\tIAvail: 2.0A\n\tdcCurrentAvail: 30.0A\n\t"
              "fStAvailablePower: 6000.0W");
}

// The module's rated power replaces the built-in 16000 W, and a cap still lowers it; 0 again means
// no cap.
TEST(TavrinelReceiveCap, ModelSpecificationSetsPowerMax) {
    const struct {
        std::optional<int> cap;
        double powerMax;
    } rows[] = {{std::nullopt, 20000}, {12000, 12000}, {0, 20000}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.powerMax);
        ModuleBench b(3, false, r.cap);
        b.module->startCommunication();
        b.loop.runReady();
        b.answer("RESPONSE_MODEL_SPECIFICATION",
                 {{"V_OUT_MAX", 750}, {"V_OUT_MIN", 50}, {"I_OUT_MAX", 40}, {"RATED_OUTPUT_POWER", 20000}});
        const auto& d = b.module->getDataStruct();
        EXPECT_EQ(d.powerMax, r.powerMax);
        // Still the figure from construction: the cap if there is one, else 16000 W.
        EXPECT_EQ(d.powerAvailable, r.cap && *r.cap ? 12000 : 16000);  // not recomputed here
        // The module reports 50 to 750 V, but its wider range does not widen the driver's own
        // limits of 150 to 500 V.
        EXPECT_EQ(d.dcVoltageMax, 500);
        EXPECT_EQ(d.dcVoltageMin, 150);
        EXPECT_EQ(b.module->modelHwMaxDcCurrent, 40);
    }
}

// The tag picks the field: 4359 primary, 4360 secondary, 4609 fan; an unlisted tag changes
// nothing. A zero is a valid primary reading but is dropped for the secondary, which keeps its
// -5.0. The rows build on each other, so their order matters: each also checks that the other
// fields keep their values.
TEST_F(TavrinelReceive, TemperaturesAndFan) {
    const struct {
        const char* name;
        double tag, msg;
        double primary, secondary;
        int fan;
        const char* line;  // nullptr: no line
    } rows[] = {
        {"DC board", 4359, 25.25, 25.2, 0, 0, "[0x3080000] rcvTemperatureFan DC board temperature: 25.2C"},
        {"DC board zero", 4359, 0, 0, 0, 0, "[0x3080000] rcvTemperatureFan DC board temperature: 0.0C"},
        {"PFC board", 4360, -5.04, 0, -5.0, 0, "[0x3080000] rcvTemperatureFan PFC board temperature: -5.0C"},
        {"PFC board zero is dropped", 4360, 0, 0, -5.0, 0, nullptr},
        {"PFC board just above zero", 4360, 0.04, 0, 0.0, 0, "[0x3080000] rcvTemperatureFan PFC board temperature: 0.0C"},
        {"fan truncates", 4609, 1499.7, 0, 0.0, 1499, "[0x3080000] rcvTemperatureFan fan speed: 1499rpm"},
        {"other tag", 4610, 77, 0, 0.0, 1499, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Taken before the answer, so the check sees only what this row adds, including nothing at
        // all for a dropped reading.
        const auto lines = b.log->lines.size();
        b.answer("RESPONSE_TEMPERATURE_FAN_SPEED", {{"MSG_TAG", r.tag}, {"MSG", r.msg}});
        EXPECT_EQ(d.primaryTemp, r.primary);
        EXPECT_EQ(d.secondaryTemp, r.secondary);
        EXPECT_EQ(d.iFanSpeed1, r.fan);
        if (r.line) {
            ASSERT_EQ(b.log->lines.size(), lines + 1);
            EXPECT_EQ(last(), r.line);
        } else {
            EXPECT_EQ(b.log->lines.size(), lines);
        }
    }
}

TEST_F(TavrinelReceive, VersionsAndBarcode) {
    b.answer("RESPONSE_VERSION_INFO", {{"SW_VERSION", 266}, {"PFC_SW_VERSION", 515}, {"HW_VERSION", 6661}});
    // The number splits into its value divided by 256 and the remainder: 266 gives 1 and 10, 6661
    // gives 26 and 5. The log prints both parts in hex, the second with two digits, so 1 and 10
    // read "1.0a".
    EXPECT_EQ(b.module->dcSwVersion, (std::array<int, 2>{1, 10}));
    EXPECT_EQ(b.module->pfcSwVersion, (std::array<int, 2>{2, 3}));
    EXPECT_EQ(b.module->hwVersion, (std::array<int, 2>{26, 5}));
    EXPECT_EQ(last(), "[0x3030000] rcvVersionInfo\n\tDC: 1.0a\n\tPFC: 2.03\n\tHW: 1a.05");
    b.answer("RESPONSE_VERSION_INFO", {{"SW_VERSION", 65536}, {"PFC_SW_VERSION", 515}, {"HW_VERSION", 6661}});
    // The upper part is not cut to one byte: 65536 / 256 is 256, printed as hex 100.
    EXPECT_EQ(b.module->dcSwVersion, (std::array<int, 2>{256, 0}));
    EXPECT_NE(last().find("DC: 100.00"), std::string::npos);

    const struct {
        double barcode;
        const char* serial;
    } rows[] = {{815, "000000000815"}, {0, "000000000000"}, {1234567890123, "1234567890123"}};
    // Padded with zeros to 12 digits but never shortened: the 13-digit barcode keeps all its
    // digits.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.serial);
        b.answer("RESPONSE_BARCODE", {{"BARCODE", r.barcode}, {"BARCODE_VERSION", 3}});
        EXPECT_EQ(d.serialNumber, r.serial);
    }
    // 815 gets through again because another barcode came in between. The bracket holds the
    // barcode as 12 hex digits (815 is 32f) followed by the version as 4.
    b.answer("RESPONSE_BARCODE", {{"BARCODE", 815}, {"BARCODE_VERSION", 3}});
    EXPECT_EQ(last(), "[0x3020000] rcvBarcode 000000000815 V0003 [00000000032f0003]");
}

TEST_F(TavrinelReceive, AcknowledgementsOnlyLog) {
    // `auto` drops the reference, so this is a snapshot and not a second view of the live record.
    const auto before = d;
    b.log->lines.clear();
    b.answer("RESPONSE_POWER_ON_OFF_ACK", {{"MODE", 2}});
    ASSERT_EQ(b.log->lines.size(), 1u);
    EXPECT_EQ(last(), "[0x3120000] rcvAck 2");
    b.answer("RESPONSE_SET_FAN_MODE_ACK", {{"MODE", 161}});
    EXPECT_EQ(last(), "[0x3130000] rcvAck 161");
    // Compared as field maps, so a change in any mapped field fails the test.
    EXPECT_EQ(framework::toFieldMap(d), framework::toFieldMap(before));
}

}  // namespace
