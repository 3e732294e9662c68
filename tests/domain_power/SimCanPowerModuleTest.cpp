// The simulated module answers the driver only while powered and booted.

#include "power/modules/Tavrinel.hpp"
#include "sim/powermodules/SimCanPowerModule.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SimCanPowerModule, AnswersOnlyWhilePoweredAndBooted) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    hal::SimCanBus bus{loop};
    auto can = bus.openChannel();
    sim::SimDcLine line;
    sim::SimCanPowerModule module(loop, bus, 4, line, {.bootDelay = 3.0});
    power::Tavrinel driver(loop, *can, 4);
    driver.startCommunication();
    loop.advance(5.0);
    EXPECT_FALSE(driver.isReady());
    module.setPowered(true);
    loop.advance(2.9);
    EXPECT_FALSE(driver.isReady());
    ASSERT_TRUE(loop.runUntil([&] { return driver.isReady(); }, 2.0));
    EXPECT_EQ(driver.getDataStruct().serialNumber.empty(), false);
    EXPECT_EQ(driver.modelHwMaxDcCurrent, 40.0);
    // On with 300 V into an open line.
    driver.setOutputCommand(true, 300.0, 5.0, false);
    ASSERT_TRUE(loop.runUntil([&] { return std::abs(driver.getDataStruct().dcVoltage - 300.0) < 1.0; }, 5.0));
    EXPECT_TRUE(driver.isActive());
    // Faults switch the output off and show in the status.
    module.setModuleFault(true);
    ASSERT_TRUE(loop.runUntil([&] { return !driver.isReady(); }, 2.0));
    EXPECT_TRUE(driver.getDataStruct().bErMODFAIL);
    module.setModuleFault(false);
    module.setMainsLost(true);
    ASSERT_TRUE(loop.runUntil([&] { return driver.getDataStruct().bErLOWMAINS; }, 2.0));
    EXPECT_FALSE(driver.isReady());
    // Power gone: silence, and every answer times out.
    module.setPowered(false);
    ASSERT_TRUE(loop.runUntil([&] { return driver.framesInTimeout().size() == 6; }, 12.0));
}

}  // namespace
