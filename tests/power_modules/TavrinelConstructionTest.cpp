// Construction, limits, queries and the data log columns of the power module driver.

#include "power_modules/ModuleBench.hpp"

#include "framework/async/Task.hpp"

namespace {

using powertest::ModuleBench;
using power::Tavrinel;

TEST(TavrinelConstruction, AddressThreeWithoutCap) {
    ModuleBench b(3);
    const auto& m = *b.module;
    EXPECT_EQ(m.getTxCanId(), 3);
    EXPECT_EQ(m.getIdentifier(), 3);
    const auto& d = m.getDataStruct();
    EXPECT_EQ(d.powerMax, 16000);
    EXPECT_EQ(d.powerAvailable, 16000);
    EXPECT_EQ(d.dcCurrentAvailable, 40);
    EXPECT_EQ(d.acCurrentMax, 22);
    EXPECT_EQ(d.fCcMaxAcCurrLimit, 22);
    EXPECT_EQ(d.dcVoltageMax, 500);
    EXPECT_EQ(d.dcVoltageMin, 150);
    EXPECT_EQ(d.dcCurrentMin, 0.3);
    EXPECT_EQ(d.lStMainPhasesVoltage, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(d.lStMainPhasesCurrent, (std::vector<double>{0, 0, 0}));
    EXPECT_FALSE(m.isReady());
    EXPECT_FALSE(m.isActive());
    EXPECT_FALSE(m.isEnabled());
    EXPECT_FALSE(m.isDerating());
    const auto cmd = m.getOutputCmd();
    EXPECT_FALSE(cmd.enable);
    EXPECT_FALSE(cmd.softstart);
    EXPECT_EQ(cmd.dcVoltageCmd, 0.0);
    EXPECT_EQ(cmd.dcCurrentCmd, 0.0);
    EXPECT_FALSE(d.inletTemp);  // not read yet: no temperature, not 0 °C
    EXPECT_FALSE(d.primaryTemp);
    // The record keeps an unread temperature empty, while this getter turns it into 0.0.
    EXPECT_EQ(m.getTemperatures()[0], 0.0);
    EXPECT_EQ(m.getTemperatures()[2], 0.0);
    // The voltage does not limit the current here: at 750 V, 40 A would be 30000 W, well above
    // powerMax.
    for (const double v : {0.0, 150.0, 750.0}) EXPECT_EQ(m.getMaxCurrent(v), 40.0);
    EXPECT_TRUE(Tavrinel::getWarnings().empty());
    // Nothing reaches the bus, nothing listens, before the first start.
    b.loop.advance(5.0);
    EXPECT_TRUE(b.sent.empty());
    EXPECT_EQ(b.driverChannel->listenerCount(), 0u);
}

// The cap can only lower the built-in 16000 W: 12000 takes effect, 20000 does not. A cap of 0
// counts as no cap, not as zero power.
TEST(TavrinelConstruction, PowerCap) {
    const struct {
        std::optional<int> cap;
        double powerMax;
    } cases[] = {{std::nullopt, 16000}, {12000, 12000}, {20000, 16000}, {0, 16000}};
    for (const auto& c : cases) {
        // -1 stands for "no cap" in the trace, which keeps that case apart from a cap of 0.
        SCOPED_TRACE(c.cap ? *c.cap : -1);
        ModuleBench b(3, false, c.cap);
        EXPECT_EQ(b.module->getDataStruct().powerMax, c.powerMax);
        EXPECT_EQ(b.module->getDataStruct().powerAvailable, c.powerMax);
    }
}

// Each call hands out an independent copy, so editing one changes neither another copy nor the
// driver's own command.
TEST(TavrinelConstruction, CommandRecordsAreNewEachTime) {
    ModuleBench b;
    auto a = b.module->getOutputCmd();
    const auto c = b.module->getOutputCmd();
    a.enable = true;
    a.dcVoltageCmd = 400;
    EXPECT_TRUE(a.enable);
    EXPECT_FALSE(c.enable);
    EXPECT_FALSE(b.module->getOutputCmd().enable);
    EXPECT_EQ(b.module->getOutputCmd().dcVoltageCmd, 0.0);
}

TEST(TavrinelConstruction, LiveRecordAndSharedDatabase) {
    ModuleBench b;
    ModuleBench other(4);
    // The reference is taken before any answer arrives, and the checks below read the new
    // temperature through it. Returning a copy, or replacing the record on update, would break
    // that.
    const auto& record = b.module->getDataStruct();
    EXPECT_EQ(&record, &b.module->getDataStruct());
    // The record is the power::PowerModule's record too.
    const power::PowerModule& asUnitModule = *b.module;
    // Compared as void pointers so that only the address counts, whatever record type each
    // accessor returns.
    EXPECT_EQ(static_cast<const void*>(&asUnitModule.getDataStruct()), static_cast<const void*>(&record));
    b.module->startCommunication();
    b.answer("RESPONSE_TEMPERATURE_FAN_SPEED", {{"MSG_TAG", 4359}, {"MSG", 61.5}});
    EXPECT_EQ(record.primaryTemp, 61.5);
    EXPECT_EQ(asUnitModule.getDataStruct().primaryTemp, 61.5);
    EXPECT_EQ(&Tavrinel::CAN_DATABASE(), &Tavrinel::CAN_DATABASE());
}

// With debug on, construction logs exactly one line, the column header: the command's columns
// first, then the record's.
TEST(TavrinelConstruction, DebugOffWritesNothingDebugOnWritesTheHeader) {
    {
        // The inner scope matters: both benches use address 3 and so the same logger name. The
        // quiet bench has to detach its handler before the second one starts.
        ModuleBench quiet(3, false);
        EXPECT_TRUE(quiet.log->lines.empty());
    }
    ModuleBench b(3, true);
    ASSERT_EQ(b.log->lines.size(), 1u);
    const auto& header = b.log->lines[0].text;
    // rfind with position 0 can only match at the very start, so this is a "starts with" check.
    EXPECT_EQ(header.rfind("enable;softstart;dcVoltageCmd;dcCurrentCmd;identifier;bIsActive;", 0), 0u) << header;
    EXPECT_NE(header.find(";inletTemp;primaryTemp;secondaryTemp;iFanSpeed1;iFanSpeed2;serialNumber"),
              std::string::npos)
        << header;
}

TEST(TavrinelConstruction, TheDeratingTaskIsNamedAndWaits) {
    ModuleBench b(3);
    // 30 s would cover three of the task's ten-second periods. Without a model-data answer no step
    // runs, so the limit stays empty.
    b.loop.advance(30.0);
    EXPECT_FALSE(b.module->isDerating());
    EXPECT_FALSE(b.module->maxPrimaryCurrent.has_value());  // no step before a model-data answer
}

// Destroying the driver must cancel its periodic frames, listeners and timers while the loop and
// channel live on. A leftover callback would run into a dead object.
TEST(TavrinelConstruction, ADestroyedDriverLeavesNothingBehind) {
    ModuleBench b(3);
    b.module->startCommunication();
    b.loop.runReady();
    // Enabling the output starts the periodic frames, so there is something to cancel.
    b.module->setOutputCommand(true, 400, 10, false);
    EXPECT_GT(b.driverChannel->periodicCount(), 0u);
    EXPECT_EQ(b.driverChannel->listenerCount(), 12u);
    b.module.reset();
    EXPECT_EQ(b.driverChannel->periodicCount(), 0u);
    EXPECT_EQ(b.driverChannel->listenerCount(), 0u);
    // Lets frames already under way arrive before the count is taken, so that the 30 s after it
    // must add nothing.
    b.loop.advance(1.0);
    const auto before = b.sent.size();
    b.loop.advance(30.0);
    EXPECT_EQ(b.sent.size(), before);
    EXPECT_EQ(b.loop.pendingTimers(), 0u);
}

}  // namespace
