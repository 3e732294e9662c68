// Temperature derating: the worked example step by step, the mended rows, and the task's
// timing on virtual time.

#include "power_modules/ModuleBench.hpp"

#include "framework/util/LinearDerating.hpp"

namespace {

using powertest::ModuleBench;

TEST(LinearDerating, StandIn) {
    EXPECT_EQ(framework::linearDerating(95, 100, 5), 1.0);
    EXPECT_EQ(framework::linearDerating(97.5, 100, 5), 0.5);
    EXPECT_EQ(framework::linearDerating(100, 100, 5), 0.0);
    EXPECT_EQ(framework::linearDerating(105, 100, 5), -1.0);
    EXPECT_EQ(framework::linearDerating(-20, 80, 5), 1.0);
}

class TavrinelDerating : public ::testing::Test {
protected:
    void SetUp() override {
        b.module->startCommunication();
        b.loop.runReady();
        b.module->modelHwMaxDcCurrent = 40;
    }
    void temps(double primary, double secondary) {
        auto& d = const_cast<power::TavrinelData&>(b.module->getDataStruct());
        d.primaryTemp = primary;
        d.secondaryTemp = secondary;
    }
    ModuleBench b{3};
};

// Temperatures chosen so that the stand-in gives the worked example's factors (0.75 at
// 96.25 C, 0.5 at 97.5 C).
TEST_F(TavrinelDerating, WorkedExample) {
    const struct {
        double primary, secondary;
        double maxPrimary, maxSecondary;
        bool active;
        double factor;
    } steps[] = {
        {96.25, 70.0, 30.0, 40, true, 0.75},  // hot at once: rise against the initial 0
        {96.25, 70.0, 31.0, 40, true, 0.775},  // no rise: climbs 1 A
        {97.5, 70.0, 20.0, 40, true, 0.5},     // rises again: the factor times the maximum
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.primary);
        temps(s.primary, s.secondary);
        b.module->runDeratingStep();
        EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, s.maxPrimary);
        EXPECT_DOUBLE_EQ(*b.module->maxSecondaryCurrent, s.maxSecondary);
        EXPECT_EQ(b.module->isDerating(), s.active);
        EXPECT_DOUBLE_EQ(b.module->deratingFactor(), s.factor);
    }
    // Steps 4 to 22, falling: 21.0 up to 39.0, 1 A per step, still derating.
    for (int step = 4; step <= 22; ++step) {
        SCOPED_TRACE(step);
        temps(97.0 - step * 0.5, 70.0);
        b.module->runDeratingStep();
        EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, 17.0 + step);
        EXPECT_TRUE(b.module->isDerating());
        EXPECT_DOUBLE_EQ(b.module->deratingFactor(), (17.0 + step) / 40.0);
    }
    // Step 23: 39.0 is not below 39, so the maximum; derating ends in the same step.
    temps(80.0, 70.0);
    b.module->runDeratingStep();
    EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, 40.0);
    EXPECT_FALSE(b.module->isDerating());
    EXPECT_DOUBLE_EQ(b.module->deratingFactor(), 1.0);
}

TEST_F(TavrinelDerating, EdgeRows) {
    // A factor of exactly 1.0 never derates; a rise of exactly 0 never derates.
    temps(95, 75);
    b.module->runDeratingStep();
    EXPECT_FALSE(b.module->isDerating());
    // From 38.5: 39.5, then the maximum.
    b.module->maxPrimaryCurrent = 38.5;
    b.module->runDeratingStep();
    EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, 39.5);
    b.module->runDeratingStep();
    EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, 40.0);
    // A smaller model maximum: the limit falls to it without derating.
    b.module->modelHwMaxDcCurrent = 30;
    b.module->runDeratingStep();
    EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, 30.0);
    // A negative factor on a rising side: 0 A, factor 0, derating.
    temps(105, 75);
    b.module->runDeratingStep();
    EXPECT_EQ(*b.module->maxPrimaryCurrent, 0.0);
    EXPECT_EQ(b.module->deratingFactor(), 0.0);
    EXPECT_TRUE(b.module->isDerating());
}

TEST_F(TavrinelDerating, ASideAtItsMaximumThatStaysHotStaysAtZero) {
    temps(105, 75);
    b.module->runDeratingStep();
    ASSERT_EQ(*b.module->maxPrimaryCurrent, 0.0);
    for (const double t : {105.0, 104.0, 100.0}) {  // no rise, factor at or below 0
        SCOPED_TRACE(t);
        temps(t, 75);
        b.module->runDeratingStep();
        EXPECT_EQ(*b.module->maxPrimaryCurrent, 0.0);
        EXPECT_EQ(b.module->deratingFactor(), 0.0);
    }
    temps(99, 75);  // below the maximum: the climb starts
    b.module->runDeratingStep();
    EXPECT_EQ(*b.module->maxPrimaryCurrent, 1.0);
    // The secondary side alike.
    temps(60, 85);
    b.module->runDeratingStep();
    temps(60, 84);
    b.module->runDeratingStep();
    EXPECT_EQ(*b.module->maxSecondaryCurrent, 0.0);
}

TEST_F(TavrinelDerating, AStepWithoutAPositiveMaximumChangesNothing) {
    temps(98.75, 70);
    b.module->runDeratingStep();
    ASSERT_DOUBLE_EQ(b.module->deratingFactor(), 0.25);
    b.module->modelHwMaxDcCurrent = 0;
    temps(99.5, 70);
    b.module->runDeratingStep();
    b.module->runDeratingStep();
    EXPECT_DOUBLE_EQ(b.module->deratingFactor(), 0.25);
    EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, 10.0);
    EXPECT_EQ(b.log->count("Derating paused"), 1u);
    // With a maximum again the steps go on, measured against the last step's temperatures.
    b.module->modelHwMaxDcCurrent = 40;
    b.module->runDeratingStep();
    EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, 0.1 * 40);
}

TEST_F(TavrinelDerating, AnEmptySecondaryReadingCountsAsZero) {
    temps(50, 0);
    b.module->runDeratingStep();
    temps(50, 78.75);  // a real reading shows up as a rise
    b.module->runDeratingStep();
    EXPECT_DOUBLE_EQ(*b.module->maxSecondaryCurrent, 0.25 * 40);
}

TEST(TavrinelDeratingTask, RunsEveryTenSecondsOnceTheModelIsKnown) {
    ModuleBench b(3);
    b.module->startCommunication();
    b.loop.runReady();
    b.loop.advance(20.0);
    EXPECT_FALSE(b.module->maxPrimaryCurrent.has_value());  // nothing before the model
    b.answer("RESPONSE_TEMPERATURE_FAN_SPEED", {{"MSG_TAG", 4359}, {"MSG", 98.5}});
    b.answer("RESPONSE_MODEL_SPECIFICATION",
             {{"V_OUT_MAX", 500}, {"V_OUT_MIN", 150}, {"I_OUT_MAX", 40}, {"RATED_OUTPUT_POWER", 16000}});
    b.loop.advance(0.01);
    ASSERT_TRUE(b.module->maxPrimaryCurrent.has_value());
    EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, 12.0);  // 0.3 x 40 at 98.5 C
    // Cleared by a disabling command: no step until the next model-data answer.
    b.module->setOutputCommand(false, 0, 0, false);
    b.loop.advance(25.0);
    EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, 12.0);
    b.answer("RESPONSE_MODEL_SPECIFICATION",
             {{"V_OUT_MAX", 400}, {"V_OUT_MIN", 150}, {"I_OUT_MAX", 40}, {"RATED_OUTPUT_POWER", 16000}});
    b.loop.advance(0.01);
    EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, 13.0);  // no rise since: the climb
    b.loop.advance(10.0);
    EXPECT_DOUBLE_EQ(*b.module->maxPrimaryCurrent, 14.0);
}

}  // namespace
