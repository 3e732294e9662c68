// The serial peripheral controller on virtual time over a scripted bus: fan duty cycles and
// their writes, LED writes, the tilt sensor's state table, and the basic-module start.

#include "CabinetBench.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/PlugAction.hpp"
#include "framework/messaging/Router.hpp"
#include "utils/modbus/controllers/Hestvin.hpp"
#include "utils/modbus/master/ModbusErrors.hpp"

#include <gtest/gtest.h>

namespace utils {
namespace {

namespace asio = boost::asio;
using domain::ModbusLedMessage;
using domain::ModbusPwmMessage;
using domain::PLUG_ACTION;
using framework::LogLevel;
using framework::Loop;
using testing::FakeLineTarmond;
using testing::LogCapture;
using testing::runOnLoop;
using Words = std::vector<std::uint16_t>;

// The router handlers capture this and append to the vectors below, so a bench must stay at its
// address. Its declared destructor and the unique_ptr member rule out moving and copying.
struct Bench {
    explicit Bench(std::string deviceType = std::string(domain::DeviceType::TW1_CABINET),
                   int maxDutyCycle = 100, bool tilt = true)
        : hub(std::make_shared<Fennoch>(deviceType)),
          client(std::make_shared<FakeLineTarmond>(loop, hub)) {
        router.registerHandler<domain::PlugAction>(
            [this](const domain::PlugAction& a) { actions.push_back(a); });
        router.registerHandler<domain::FanSpeedMsg>(
            [this](const domain::FanSpeedMsg& m) { fanSpeeds.push_back(m); });
        log->watch(framework::getLogger("Hestvin"));
        hestvin = std::make_unique<Hestvin>(router, HestvinOptions{.client = client,
                                                                   .deviceType = deviceType,
                                                                   .maxDutyCycle = maxDutyCycle,
                                                                   .tiltSensorEnabled = tilt});
        // 30 degrees lies below the cabinet's fan curve and contributes 0. Left unread, the
        // sensors would ask for 100 percent and hide the recommendation under test.
        setTemperatures({30.0, 30.0, 30.0, 30.0});
    }
    // The controller goes first, then the polling and the mail task that could still call into
    // what it used.
    ~Bench() {
        // Cancelled tasks unwind on the loop's next turn.
        hestvin.reset();
        client->stopAutoFetching();
        mail->cancel();
        // This turn has to run before the members are destroyed, because the unwinding coroutines
        // may still refer to the hub, the client and the router.
        loop.runReady();
        log->detach();
    }

    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on with the
    // bus closed.
    void connect() { ASSERT_TRUE(runOnLoop(loop, client->connect())); }
    void setTemperatures(std::array<RegisterValue, 4> t) {
        const Brevank& board = hub->utility().inputRegistersData();
        board.temperature1->value = t[0];
        board.temperature2->value = t[1];
        board.temperature3->value = t[2];
        board.temperature4->value = t[3];
    }
    // Bypasses the router, so an exception from setPwmOutput reaches the test. runReady runs what
    // is due now without moving the clock: a write with no simulated duration finishes here, one
    // with a duration is still pending on return.
    void pwm(std::vector<int> recommendation) {
        hestvin->setPwmOutput(ModbusPwmMessage{std::move(recommendation)});
        loop.runReady();
    }
    // Selects writes by start address, 21 for the fans and 25 for the LEDs, and checks on the way
    // that the utility board is the target of each one. Failed attempts are included, because the
    // fake records requests.
    std::vector<Words> writesAt(int address) const {
        std::vector<Words> out;
        for (const auto& w : client->writes()) {
            EXPECT_EQ(60, w.slave);
            if (w.address == address) out.push_back(w.values);
        }
        return out;
    }
    std::vector<std::array<int, 3>> fans() const {
        std::vector<std::array<int, 3>> out;
        for (const auto& m : fanSpeeds) out.push_back({m.s1, m.s2, m.s3});
        return out;
    }
    // Readiness starts the polling, whose first cycle opens the bus, so tests that begin here need
    // no connect().
    void startWithPlugs(std::initializer_list<std::string> plugs) {
        hestvin->ambrelReady(cpc, testing::plugMap(plugs));
        loop.runReady();  // first polling cycle connects
    }
    // One polling cycle reading `status` into inclinometerStatus; the actions it caused.
    std::vector<domain::PlugAction> cycle(std::uint16_t status) {
        client->image[{'I', 60, 24}] = status;
        actions.clear();
        // The polling period is one second of virtual time, so this step lets one pass happen and
        // the tilt task react to its data event.
        loop.advance(1.0);
        return actions;
    }

    // Declared first, so it is built before and destroyed after the members that keep a reference
    // to it.
    Loop loop{Loop::Mode::Virtual};
    framework::Router router{loop};
    // Runs the router's mail processor. Without this task, messages sent to the router would never
    // reach the handlers registered above.
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    std::shared_ptr<Fennoch> hub;
    std::shared_ptr<FakeLineTarmond> client;
    std::shared_ptr<LogCapture> log = LogCapture::create();
    testing::UncalledCpc cpc;
    std::unique_ptr<Hestvin> hestvin;
    std::vector<domain::PlugAction> actions;
    std::vector<domain::FanSpeedMsg> fanSpeeds;
};

// --- fan PWM

TEST(HestvinFans, DutyCyclesPerDeviceTypeAndBound) {
    struct Case {
        std::string name;
        std::string_view deviceType;
        int maxDutyCycle;
        std::array<RegisterValue, 4> temperatures;
        std::vector<int> recommendation;
        // Register words in tenths of a percent, one entry per expected write; an empty list means
        // that nothing may be written.
        std::vector<Words> written;
    };
    const auto cabinet = domain::DeviceType::TW1_CABINET;
    const auto dispenser = domain::DeviceType::TW1_DISPENSER;
    // In a cabinet each of the first three fans gets the larger of its own hub value and the first
    // and third recommendation. Hub (0, 55, 0, 100) with {30, 80, 20} gives max(0, 30) = 30,
    // max(55, 30) = 55, 30 and a fixed 0. A dispenser ignores the hub and drives two fans: {20,
    // 90, 45} gives 45, 45, 0, 0. The result is capped at the configured maximum and at 95,
    // whichever is lower, then multiplied by 10.
    const std::vector<Case> cases{
        {"cool cabinet, zero recommendation: the board keeps its values", cabinet, 100,
         {30.0, 30.0, 30.0, 30.0}, {0, 0, 0}, {}},
        // Hub (0, 55, 0, 100): its fourth value and the second recommendation have no effect.
        {"cabinet merges the hub's curve and the recommendation", cabinet, 90,
         {30.0, 42.5, 30.0, 50.0}, {30, 80, 20}, {{300, 550, 300, 0}}},
        {"cabinet capped at 95", cabinet, 100, {50.0, 50.0, 30.0, 30.0}, {0, 0, 100},
         {{950, 950, 950, 0}}},
        {"cabinet capped by the configured maximum", cabinet, 60, {30.0, 30.0, 30.0, 30.0},
         {70, 0, 0}, {{600, 600, 600, 0}}},
        {"unread cabinet board runs the fans at the cap", cabinet, 80,
         {nullptr, nullptr, nullptr, nullptr}, {0, 0, 0}, {{800, 800, 800, 0}}},
        {"dispenser uses the recommendation alone", dispenser, 100, {50.0, 50.0, 50.0, 50.0},
         {20, 90, 45}, {{450, 450, 0, 0}}},
        {"dispenser capped by the configured maximum", dispenser, 40, {30.0, 30.0, 30.0, 30.0},
         {20, 0, 45}, {{400, 400, 0, 0}}},
        {"dispenser capped at 95", dispenser, 100, {30.0, 30.0, 30.0, 30.0}, {99, 0, 0},
         {{950, 950, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case, because a set that the board already has is not written again
        // and would mask the next case.
        Bench bench(std::string(c.deviceType), c.maxDutyCycle);
        bench.connect();
        bench.setTemperatures(c.temperatures);
        bench.pwm(c.recommendation);
        EXPECT_EQ(c.written, bench.writesAt(21));
        std::vector<std::array<int, 3>> announced;
        // The message to the rest of the system carries whole percents for three fans: 550 is
        // announced as 55, and the fourth word is left out.
        for (const auto& w : c.written) announced.push_back({w[0] / 10, w[1] / 10, w[2] / 10});
        EXPECT_EQ(announced, bench.fans());
        // The recommendation is kept as received, before the merge and the cap.
        EXPECT_EQ(c.recommendation, bench.hestvin->pwmRecommendation());
    }
}

TEST(HestvinFans, AnUnchangedSetOnTheBoardCausesNothing) {
    Bench bench(std::string(domain::DeviceType::TW1_DISPENSER));
    bench.connect();
    bench.pwm({20, 0, 45});
    // The larger of the first and third value is 45 in both messages. What counts as unchanged is
    // the calculated set, not the recommendation.
    bench.pwm({45, 0, 10});  // same set (45, 45, 0, 0)
    EXPECT_EQ((std::vector<Words>{{450, 450, 0, 0}}), bench.writesAt(21));
    EXPECT_EQ(1u, bench.fanSpeeds.size());
    // Both recommendations are logged, even though the second leads to no write and no fan
    // message.
    EXPECT_EQ(2, bench.log->count("SetPwmOutput  Recommendation: [45, 0, 10]") +
                     bench.log->count("SetPwmOutput  Recommendation: [20, 0, 45]"));
    EXPECT_TRUE(bench.log->contains("Calculated: (45, 45, 0, 0) Transformed: [450, 450, 0, 0]"));
    EXPECT_TRUE(bench.log->contains("ModbusAddress:21 values:[450, 450, 0, 0] slaveId:60"));
}

TEST(HestvinFans, AFailedWriteIsRepeatedByTheNextMessage) {
    Bench bench(std::string(domain::DeviceType::TW1_DISPENSER));
    bench.connect();
    // The first write finds 1 and throws; the second finds 0 and is answered. The lambda captures
    // by reference, so the count carries over between requests.
    int failures = 1;
    bench.client->fake().onWrite = [&](const testing::FakeModbusClient::Request& r) -> WriteResult {
        if (failures-- > 0) throw TimeoutError("no answer");
        return WriteMultipleRegistersResponse{static_cast<std::uint16_t>(r.address),
                                              static_cast<std::uint16_t>(r.count)};
    };
    bench.pwm({50, 0, 0});
    bench.pwm({50, 0, 0});  // the board does not have it: written again
    bench.pwm({50, 0, 0});  // now it has
    EXPECT_EQ((std::vector<Words>{{500, 500, 0, 0}, {500, 500, 0, 0}}), bench.writesAt(21));
    // The failed attempt announced its speeds as well. The third message causes neither a write
    // nor an announcement.
    EXPECT_EQ(2u, bench.fanSpeeds.size());
}

TEST(HestvinFans, AWriteDroppedBeforeTheBusOpensIsRepeatedOnceItIsOpen) {
    Bench bench(std::string(domain::DeviceType::TW1_DISPENSER));
    bench.pwm({30, 0, 0});
    // The set is dropped before it becomes a request, and nothing queues it for the opening of the
    // bus. The next message has to bring it again.
    EXPECT_TRUE(bench.writesAt(21).empty());
    EXPECT_EQ(1u, bench.fanSpeeds.size());
    // pwmValues() is the last calculated set and does not tell whether the board has it. Comparing
    // new sets against this value alone would suppress the repeat expected below.
    EXPECT_EQ((Hestvin::DutyCycles{30, 30, 0, 0}), bench.hestvin->pwmValues());
    bench.connect();
    bench.pwm({30, 0, 0});
    EXPECT_EQ((std::vector<Words>{{300, 300, 0, 0}}), bench.writesAt(21));
}

TEST(HestvinFans, WritesInFlightAreNeitherDoubledNorReordered) {
    Bench bench(std::string(domain::DeviceType::TW1_DISPENSER));
    bench.connect();
    // Each request now takes 0.3 s of virtual time, so the writes are still under way when pwm()
    // returns.
    bench.client->fake().requestSeconds = 0.3;
    bench.pwm({30, 0, 0});
    bench.pwm({30, 0, 0});  // on its way: not written twice
    bench.pwm({40, 0, 0});
    bench.pwm({20, 0, 0});
    // Four messages, three writes: the second 30 equals the set already on its way. Comparing with
    // confirmed sets alone would send it twice.
    EXPECT_EQ(3u, bench.hestvin->pendingWrites());
    // Long enough for three requests in sequence, 3 * 0.3 = 0.9 s. The order matters, since the
    // last write decides what the fans do: 20 must end up on the board, not 40.
    bench.loop.advance(1.0);
    EXPECT_EQ((std::vector<Words>{{300, 300, 0, 0}, {400, 400, 0, 0}, {200, 200, 0, 0}}),
              bench.writesAt(21));
    const auto writes = bench.client->writes();
    for (std::size_t i = 1; i < writes.size(); ++i)
        EXPECT_GE(writes[i].startedAt, writes[i - 1].endedAt);  // one at a time on the bus
    EXPECT_EQ(0u, bench.hestvin->pendingWrites());
}

TEST(HestvinFans, ARecommendationOfAnotherLengthChangesNothing) {
    Bench bench(std::string(domain::DeviceType::TW1_CABINET));
    bench.connect();
    // One value short and one too many; exactly three are accepted.
    for (std::vector<int> recommendation : {std::vector<int>{10, 20}, {10, 20, 30, 40}}) {
        EXPECT_THROW(bench.hestvin->setPwmOutput(ModbusPwmMessage{recommendation}),
                     std::invalid_argument);
        // The recommendation is stored before its length is checked, so after the exception this
        // getter shows the refused list while the calculated values are unchanged.
        EXPECT_EQ(recommendation, bench.hestvin->pwmRecommendation());
        EXPECT_EQ((Hestvin::DutyCycles{0, 0, 0, 0}), bench.hestvin->pwmValues());
    }
    bench.loop.runReady();
    EXPECT_TRUE(bench.client->writes().empty());
    EXPECT_TRUE(bench.fanSpeeds.empty());
}

TEST(HestvinFans, NegativeDutyCyclesAreWrittenAsZero) {
    Bench bench(std::string(domain::DeviceType::TW1_DISPENSER));
    bench.connect();
    // Moves the board away from zero first. Zeros equal the initial set, and the negative message
    // would otherwise cause no write to look at.
    bench.pwm({40, 0, 0});
    // The larger of -20 and -5 is still negative and is raised to 0. A negative number put into an
    // unsigned register word would wrap to a very large duty cycle.
    bench.pwm({-20, 0, -5});
    EXPECT_EQ((std::vector<Words>{{400, 400, 0, 0}, {0, 0, 0, 0}}), bench.writesAt(21));
    // The bounding function limits below as well as above, so its result fits an unsigned word.
    EXPECT_EQ(0, bench.hestvin->_applyUpperDutyCycleBoundary(-1));
}

TEST(HestvinFans, TheRouterDeliversTheRecommendation) {
    Bench bench(std::string(domain::DeviceType::TW1_DISPENSER));
    bench.connect();
    // The bench does not register the controller for this message; the controller must have done
    // so when it was constructed. Delivery goes through the mail task, hence the loop turn that
    // follows.
    bench.router.send(ModbusPwmMessage{{25, 0, 0}});
    bench.loop.runReady();
    EXPECT_EQ((std::vector<Words>{{250, 250, 0, 0}}), bench.writesAt(21));
    EXPECT_EQ((std::vector<std::array<int, 3>>{{25, 25, 0}}), bench.fans());
}

// --- LEDs

TEST(HestvinLeds, EveryMessageWritesBothUnits) {
    Bench bench;
    bench.connect();
    auto led = [&](std::string unit, std::vector<int> rgb) {
        bench.router.send(ModbusLedMessage{.plugName = "Plug1",
                                           .ledUnit = std::move(unit),
                                           .rgbValues = std::move(rgb),
                                           .stateOfCharge = 40});
        bench.loop.runReady();
    };
    // One write carries six words from address 25: red, green and blue of LEDUnit0, then those of
    // LEDUnit1. Setting LEDUnit1 to green therefore gives 0, 0, 0, 0, 255, 0, with the other
    // unit's stored colour sent along.
    led("LEDUnit1", {0, 255, 0});
    led("LEDUnit0", {255, 0, 0});
    // A repeated colour is written again. Unlike the fan path, the LED path does not compare with
    // what the board has.
    led("LEDUnit0", {255, 0, 0});
    led("LEDUnit7", {1, 2, 3});  // no unit of the board: the two units are written unchanged
    EXPECT_EQ((std::vector<Words>{{0, 0, 0, 0, 255, 0},
                                  {255, 0, 0, 0, 255, 0},
                                  {255, 0, 0, 0, 255, 0},
                                  {255, 0, 0, 0, 255, 0}}),
              bench.writesAt(25));
    EXPECT_TRUE(bench.log->contains(
        "Update LED message from plug Plug1 assigned unit LEDUnit1 values [0, 255, 0]"));
    EXPECT_TRUE(bench.log->contains("LedAddress:25 values:[0, 0, 0, 0, 255, 0] slaveId:60"));
}

TEST(HestvinLeds, ColoursKeptWhileTheBusIsClosedGoOutWithTheNextMessage) {
    Bench bench;
    // The colour is stored in the controller even though the closed bus drops the write.
    bench.hestvin->updateLedRgbState({.plugName = "Plug1", .ledUnit = "LEDUnit0", .rgbValues = {9, 8, 7}});
    bench.loop.runReady();
    EXPECT_TRUE(bench.client->writes().empty());
    bench.connect();
    bench.hestvin->updateLedRgbState({.plugName = "Plug2", .ledUnit = "LEDUnit1", .rgbValues = {1, 2, 3}});
    bench.loop.runReady();
    // A single write with both colours: opening the bus did not send the stored colour by itself,
    // the message for the other unit took it along.
    EXPECT_EQ((std::vector<Words>{{9, 8, 7, 1, 2, 3}}), bench.writesAt(25));
}

TEST(HestvinLeds, AColourThatIsNotThreeChannelsIsRefused) {
    Bench bench;
    bench.connect();
    // Two wrong lengths, then a channel above 255 and one below 0.
    for (std::vector<int> rgb : {std::vector<int>{1, 2}, {1, 2, 3, 4}, {256, 0, 0}, {0, -1, 0}}) {
        EXPECT_THROW(bench.hestvin->updateLedRgbState({.ledUnit = "LEDUnit0", .rgbValues = rgb}),
                     std::invalid_argument);
    }
    bench.loop.runReady();
    EXPECT_TRUE(bench.client->writes().empty());
    // The check comes before the store. A refused colour must not linger in the unit's state,
    // where the next message for the other unit would send it.
    EXPECT_EQ((std::vector<int>{0, 0, 0}), bench.hestvin->ledUnitRgb().at("LEDUnit0"));
}

// --- tilt sensor

const std::string BIT0 = "Sensor Analog Input 1 is unplugged or outside the normal range. ";
// These texts end in a space because the texts of several set bits are joined into one log line
// without a separator.
const std::string BIT1 = "Sensor Analog Input 2 is unplugged or outside the normal range. ";
const std::string BIT4 = "Sensor Analog Input 1 was going outside the normal range. ";
const std::string BIT5 = "Sensor Analog Input 2 was going outside the normal range. ";
const std::string RESET = "Tilt sensor again in normal range. Reset plugs.";

// What matters is whether the status is zero, not which bits are set. Going from 1 to 16 is one
// alarm continuing, so the plugs hear nothing new, and they are cleared at 0.
TEST(HestvinTilt, OneTransitionPerChangeBetweenZeroAndNonZero) {
    struct Step {
        std::uint16_t status;
        std::string action;  // sent to every plug, or ""
        std::vector<std::string> info;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const std::string SET = PLUG_ACTION::SET_ERROR_ACTION;
    const std::string CLEAR = PLUG_ACTION::CLEAR_ERROR_ACTION;
    const std::vector<std::string> setLines = {"Set error on Plug1.", "Set error on Plug2."};
    // Puts the sensor text in front of the lines for the plugs, which is the order in which they
    // are logged.
    auto with = [](std::string first, std::vector<std::string> rest) {
        rest.insert(rest.begin(), std::move(first));
        return rest;
    };
    // The statuses are bit masks: 3 is bits 0 and 1, 48 is 16 + 32, bits 4 and 5. Status 4 is bit
    // 2, which has no text; it still raises the alarm, and the info line is then empty.
    const std::vector<Case> cases{
        {"normal stays normal", {{0, "", {}}, {0, "", {}}}},
        {"bit 0, then it stays", {{1, SET, with(BIT0, setLines)}, {1, "", {}}}},
        {"bits 0 and 1", {{3, SET, with(BIT0 + BIT1, setLines)}}},
        {"bits 4 and 5", {{48, SET, with(BIT4 + BIT5, setLines)}}},
        {"a bit without text", {{4, SET, with("", setLines)}}},
        {"one alarm to another, then normal",
         {{1, SET, with(BIT0, setLines)},
          {16, "", {}},
          {0, CLEAR, {RESET, "Clear error on Plug1.", "Clear error on Plug2."}},
          {0, "", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.startWithPlugs({"Plug1", "Plug2"});
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // Each step is compared with the full list of info lines, so those of earlier steps
            // must go.
            bench.log->clear();
            // Read before the cycle, because the status line logs the state as it was before the
            // new status was applied.
            const bool before = bench.hestvin->tiltActive();
            const auto sent = bench.cycle(step.status);
            if (step.action.empty()) {
                EXPECT_TRUE(sent.empty());
            } else {
                // Fatal, as the loop indexes the actions. One is expected per plug, in the order
                // of the plug names.
                ASSERT_EQ(2u, sent.size());
                for (std::size_t p = 0; p < sent.size(); ++p) {
                    EXPECT_EQ("Plug" + std::to_string(p + 1), sent[p].plug);
                    EXPECT_EQ(step.action, sent[p].action);
                    // Clearing carries the same error code as setting, so that the receiver can
                    // tell which error has ended.
                    EXPECT_EQ(domain::ErrorCodes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE,
                              sent[p].errorCode);
                    EXPECT_TRUE(sent[p].persistentError);
                }
            }
            // An exact match also shows that the status line checked next is not logged at info
            // level; it would otherwise appear in this list.
            EXPECT_EQ(step.info, bench.log->texts(LogLevel::Info));
            EXPECT_EQ(1, bench.log->count("Tilt sensor status: " + std::to_string(step.status) +
                                          " active: " + (before ? "True" : "False")));
        }
    }
}

TEST(HestvinTilt, WithoutPlugsTheStateStillChanges) {
    Bench bench;
    bench.startWithPlugs({});
    EXPECT_TRUE(bench.cycle(1).empty());
    // The alarm state belongs to the controller and does not depend on having a plug to notify.
    EXPECT_TRUE(bench.hestvin->tiltActive());
}

TEST(HestvinTilt, CyclesWithoutDataAreNotEvaluated) {
    Bench bench;
    bench.startWithPlugs({"Plug1"});
    ASSERT_EQ(1u, bench.cycle(1).size());
    // The board stops answering: failed passes set no event, then the registers are emptied.
    bench.client->fake().onRead = [](const testing::FakeModbusClient::Request&) -> ReadResult {
        throw TimeoutError("no answer");
    };
    bench.actions.clear();
    // Many failed passes fit into this time, enough for the registers to be emptied.
    bench.loop.advance(20.0);
    EXPECT_TRUE(bench.actions.empty());
    EXPECT_TRUE(bench.client->getElementValue("inclinometerStatus", RegisterType::INPUT_REGISTER,
                                              "60")
                    .is_null());
    // An event with the status emptied (as after an outage) evaluates nothing either.
    bench.client->raiseDataEvents();
    bench.loop.runReady();
    EXPECT_TRUE(bench.actions.empty());
    // A missing status is neither normal nor an alarm. If null were taken for 0, losing the board
    // would clear the plugs' error while the cabinet may still be tilted.
    EXPECT_TRUE(bench.hestvin->tiltActive());
    // The event does reach the monitoring, which logs the empty status as None and then stops
    // short of a decision.
    EXPECT_TRUE(bench.log->contains("Tilt sensor status: None active: True"));
}

// DC meter 40 goes silent on the shared bus: the board and meter 50 are still read every second,
// the tilt status is still evaluated, and only meter 40's values are emptied, after three passes.
TEST(HestvinTilt, ASilentDcMeterBlindsNeitherTheTiltSensorNorTheOtherSlaves) {
    Bench bench;
    bench.client->image[{'I', 40, 16384}] = 0x4366;  // 230.0 V on both meters
    bench.client->image[{'I', 50, 16384}] = 0x4366;
    bench.client->image[{'I', 60, 4}] = 2345;  // 23.45 degrees
    // Two subscriptions with different conditions: this one is set when the board's registers were
    // read, the one below when the pass succeeded for the whole bus. The tilt monitoring must not
    // depend on the latter.
    auto board = bench.client->subscribeDataEvent(Fennoch::SLAVE_ID_UTILITY);
    auto whole = bench.client->subscribeDataEvent();
    bench.log->watch(bench.client->events());
    bench.startWithPlugs({"Plug1", "Plug2"});
    ASSERT_TRUE(bench.cycle(0).empty());
    ASSERT_TRUE(whole->is_set());
    const auto voltage = [&](std::string_view slave) {
        return bench.client->getElementValue("voltage", RegisterType::INPUT_REGISTER, slave);
    };
    ASSERT_TRUE(voltage("40").is_number());

    // The original reader is copied out first. The replacement forwards to this copy; calling the
    // member itself would end up in the replacement again.
    const auto answer = bench.client->fake().onRead;
    bench.client->fake().onRead = [answer](const testing::FakeModbusClient::Request& r) {
        if (r.slave == Fennoch::SLAVE_ID_ENERGY_METER_LEFT) throw TimeoutError("no answer");
        return answer(r);
    };
    // The events stay set until they are cleared, so a flag left from the earlier pass would prove
    // nothing.
    whole->clear();
    board->clear();
    const auto set = bench.cycle(1);
    ASSERT_EQ(2u, set.size());
    EXPECT_EQ(PLUG_ACTION::SET_ERROR_ACTION, set[0].action);
    EXPECT_TRUE(board->is_set());
    // A pass with one silent slave does not count as a whole one, although the other slaves
    // delivered.
    EXPECT_FALSE(whole->is_set());
    EXPECT_TRUE(voltage("40").is_number());  // kept while it may be a lost answer

    // The cycle above was the first pass without an answer; two more seconds make three, and the
    // meter's values are emptied.
    bench.loop.advance(2.0);
    EXPECT_TRUE(voltage("40").is_null());
    EXPECT_TRUE(voltage("50").is_number());
    EXPECT_NEAR(23.45, bench.hub->utility().getTemperatures()[0].get<double>(), 1e-9);
    EXPECT_EQ(ConnectionState::NORMAL_OPERATION, bench.client->clientState);
    // One silent slave must not cause the shared line to be closed, which would interrupt the
    // slaves that still answer.
    EXPECT_EQ(0, bench.client->fake().closeCalls);
    EXPECT_EQ(
        1, bench.log->count("Slave 40 did not answer 3 passes in a row, its values are emptied."));

    // Still evaluated every second: the return to normal clears the plugs.
    const auto cleared = bench.cycle(0);
    ASSERT_EQ(2u, cleared.size());
    EXPECT_EQ(PLUG_ACTION::CLEAR_ERROR_ACTION, cleared[0].action);

    // The meter answers again: its values come back and the whole bus is whole again.
    bench.client->fake().onRead = answer;
    // Cleared so that the check below depends on the pass in which the meter answers again.
    whole->clear();
    bench.loop.advance(1.0);
    EXPECT_TRUE(voltage("40").is_number());
    EXPECT_TRUE(whole->is_set());
    EXPECT_EQ(1, bench.log->count("Slave 40 answers again."));
}

TEST(HestvinTilt, AnErrorInOneEvaluationDoesNotEndTheMonitoring) {
    Bench bench;
    bench.startWithPlugs({"Plug1"});
    // Text instead of a number makes the evaluation fail. The event is raised by hand, because a
    // polling pass would overwrite the value first.
    bench.hub->utility().inputRegistersData().inclinometerStatus->value = "garbled";
    bench.client->raiseDataEvents();
    bench.loop.runReady();
    EXPECT_EQ(1u, bench.log->texts(LogLevel::Error).size());
    ASSERT_TRUE(bench.hestvin->tiltSensorTask());
    // The error is caught and logged inside the task's loop. If it escaped, the task would end and
    // later tilts would go unnoticed.
    EXPECT_FALSE(bench.hestvin->tiltSensorTask()->done());
    // The next pass reads a proper status, and the same task raises the alarm.
    EXPECT_EQ(1u, bench.cycle(1).size());
}

TEST(HestvinTilt, StartOnceAndStop) {
    Bench bench;
    bench.startWithPlugs({"Plug1"});
    // Readiness has already started the monitoring. A second start must keep the running task, as
    // two monitors would handle the same data events.
    bench.hestvin->startTiltSensorTask();
    EXPECT_EQ(1, bench.log->count("Start tilt sensor monitoring."));
    // Holds a reference of its own, so that the task can still be examined after the controller
    // has stopped it.
    const auto task = bench.hestvin->tiltSensorTask();
    ASSERT_TRUE(task);
    EXPECT_EQ("TiltSensorTask", task->name());
    ASSERT_EQ(1u, bench.cycle(1).size());

    // The controller is passed as a parameter and not captured: a coroutine keeps its parameters
    // in its own frame, while captures live in the lambda object and end with it.
    runOnLoop(bench.loop, [](Hestvin& h) -> asio::awaitable<bool> {
        auto stop = h.stopTiltSensorTask();
        co_await std::move(stop);
        co_return true;
    }(*bench.hestvin));
    EXPECT_TRUE(task->cancelled());
    EXPECT_TRUE(bench.log->contains("Stop tilt sensor monitoring."));
    // The polling continues and reads 0, but nothing evaluates it: the plugs are not cleared and
    // the alarm state keeps its last value.
    EXPECT_TRUE(bench.cycle(0).empty());  // no clearing after the stop
    EXPECT_TRUE(bench.hestvin->tiltActive());

    bench.log->clear();
    runOnLoop(bench.loop, [](Hestvin& h) -> asio::awaitable<bool> {
        auto stop = h.stopTiltSensorTask();
        co_await std::move(stop);
        co_return true;
    }(*bench.hestvin));
    // Stopping again without a running task returns quietly, without a second stop line.
    EXPECT_TRUE(bench.log->texts(LogLevel::Info).empty());
}

// --- basic module

TEST(HestvinBasicModule, ReadinessStartsTiltMonitoringThenPolling) {
    struct Case {
        bool tilt;
        std::vector<std::string> lines;
    };
    for (const auto& c : std::vector<Case>{
             {false, {"CPC is ready.", "Tilt sensor is disabled.", "Start autofetching."}},
             {true,
              {"CPC is ready.", "Tilt sensor is enabled.", "Start tilt sensor monitoring.",
               "Start autofetching."}}}) {
        SCOPED_TRACE(c.tilt);
        Bench bench(std::string(domain::DeviceType::TW1_CABINET), 100, c.tilt);
        bench.startWithPlugs({"Plug1"});
        // The order of the lines matters: the monitoring starts before the polling, so it is in
        // place when the first pass raises a data event.
        EXPECT_EQ(c.lines, bench.log->texts(LogLevel::Info));
        EXPECT_EQ(c.tilt, bench.hestvin->tiltSensorTask() != nullptr);
        const auto polling = bench.client->pollingTask();
        ASSERT_TRUE(polling);
        EXPECT_FALSE(polling->done());
        const auto tilt = bench.hestvin->tiltSensorTask();

        // Readiness is reported a second time, with another CPC and another plug map.
        bench.log->clear();
        testing::UncalledCpc other;
        bench.hestvin->ambrelReady(other, testing::plugMap({"Plug7"}));
        std::vector<std::string> again = c.lines;
        // The repeated call logs the same lines except this one, because the monitoring already
        // runs. With the sensor disabled the list has no such line and stays as it is.
        std::erase(again, "Start tilt sensor monitoring.");
        EXPECT_EQ(again, bench.log->texts(LogLevel::Info));
        // The same task objects as before: a repeated call adds no second polling loop to the bus.
        EXPECT_EQ(polling, bench.client->pollingTask());
        EXPECT_EQ(tilt, bench.hestvin->tiltSensorTask());
        if (c.tilt) {
            // The running monitor uses the new plug map: the action goes to Plug7, and Plug1 from
            // the first call gets none.
            const auto sent = bench.cycle(2);
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ("Plug7", sent[0].plug);
        }
    }
}

TEST(HestvinBasicModule, StateChangesAreIgnored) {
    Bench bench;
    // The state change must have no side effect here, so both the log and the request list have to
    // stay empty.
    bench.hestvin->stateChanged("Plug1", "S_CHARGING");
    bench.loop.runReady();
    EXPECT_TRUE(bench.log->entries.empty());
    EXPECT_TRUE(bench.client->fake().requests.empty());
}

TEST(HestvinBasicModule, NeedsAClientOfTheCabinetBusHub) {
    Loop loop{Loop::Mode::Virtual};
    framework::Router router{loop};
    // Default options carry no client, and the constructor refuses them at once instead of failing
    // at the first write.
    EXPECT_THROW(Hestvin(router, HestvinOptions{}), std::invalid_argument);
    auto otherHub = std::make_shared<Ribbard>();
    // A lone Ribbard is accepted as a hub by the client, but it is not the cabinet bus hub. The
    // controller checks the hub behind the client, so a client that is present is not enough.
    auto client = std::make_shared<FakeLineTarmond>(loop, otherHub);
    EXPECT_THROW(Hestvin(router, HestvinOptions{.client = client}), std::invalid_argument);
}

}  // namespace
}  // namespace utils
