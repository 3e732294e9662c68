/*
 * Lets a test play the hub and the neighbouring stack around one tarn::Velkar. A test adds its
 * simulated units first and then calls build(), which hands them to the stack together with the
 * fakes. Hub messages go in through deliver(), which runs the loop until the handler has ended,
 * and the answers are read back with responses() from what the fake hub client recorded. The fakes
 * append the calls they get to public vectors, and their other public fields set what they answer.
 * The stack holds plain pointers to them and so has to be destroyed first.
 */
#pragma once
// Helpers of the power stack controller tests: a hub client that records what the stack sends,
// a power-flow server stand-in, and a fixture that builds a stack over simulated power units on
// a virtual loop.

// The records first: their enumerations have a member named like a test macro.
#include "tarn/velkar/Velkar.hpp"

#include "NadrelTestSupport.hpp"
#include "net/DravonWebsocketClientInterface.hpp"
#include "sim/powerunit/SimPowerUnit.hpp"

#include <map>
#include <stdexcept>

namespace tarntest {

// Connecting always succeeds here, while sending can be made slow or made to fail.
class FakeHubClient : public net::DravonWebsocketClientInterface {
public:
    explicit FakeHubClient(framework::Loop& loop) : loop_(loop) {}

    bool isConnected() const override { return connected; }
    // The boot message and its time are recorded before the delay. With connectDelay 2.0 and a
    // call at 10.0, bootTimes gets 10.0 and isConnected() turns true at 12.0.
    boost::asio::awaitable<bool> startConnection(net::DravonMessage bootNotification) override {
        boots.push_back(std::move(bootNotification));
        bootTimes.push_back(loop_.monotonic());
        if (connectDelay > 0) co_await loop_.sleep(connectDelay);
        connected = true;
        co_return true;
    }
    // Each failing send uses up one count of failNext: with 2, the next two throw and the third
    // goes through. A failed message is not recorded, and a delayed one is recorded only after its
    // delay, with the time at which it went out.
    boost::asio::awaitable<bool> sendMessage(std::string messageType, Json payload) override {
        if (failNext > 0) {
            --failNext;
            throw std::runtime_error("link broken");
        }
        if (sendDelay > 0) co_await loop_.sleep(sendDelay);
        sent.push_back({std::move(messageType), std::move(payload), false});
        sendTimes.push_back(loop_.monotonic());
        co_return true;
    }

    std::vector<net::DravonMessage> ofType(std::string_view type) const {
        std::vector<net::DravonMessage> out;
        for (const auto& m : sent)
            if (m.messageType == type) out.push_back(m);
        return out;
    }

    bool connected = false;
    double connectDelay = 0.0;
    double sendDelay = 0.0;
    int failNext = 0;
    std::vector<net::DravonMessage> boots;
    std::vector<double> bootTimes;
    std::vector<net::DravonMessage> sent;
    // Grows in step with `sent`, but clearing `sent` alone, as build() does, leaves these times in
    // place.
    std::vector<double> sendTimes;

private:
    framework::Loop& loop_;
};

class FakePowerFlowServer : public net::PowerFlowServerInterface {
public:
    void addActivePowerProfile(const std::string& id, const net::PowerFlowAdmission& admission) override {
        added.push_back(id);
        admissions.push_back(admission);
    }
    void removePowerProfile(const std::string& id) override { removed.push_back(id); }
    // An unknown id yields default request data. The lookup uses find() because operator[] would
    // insert an entry and cannot be used in a const method.
    net::PowerFlowRequestData getRequest(const std::string& id) const override {
        auto it = requests.find(id);
        return it == requests.end() ? net::PowerFlowRequestData{} : it->second;
    }
    void updateState(const std::string& id, double voltage, double current,
                     net::PowerStackState status) override {
        states.push_back({id, voltage, current, status});
    }
    struct State {
        std::string profileId;
        double voltage, current;
        net::PowerStackState status;
    };
    std::vector<std::string> added;
    // The entry at an index belongs to the profile id at the same index in `added`.
    std::vector<net::PowerFlowAdmission> admissions;
    std::vector<std::string> removed;
    std::map<std::string, net::PowerFlowRequestData> requests;
    std::vector<State> states;
};

// The other power stack of a two-stack device, as far as the control loop sees it.
class FakePowerFlowClient : public net::PowerFlowClientInterface {
public:
  struct Start {
      std::string profileId, host;
      std::uint16_t port;
      double sendInterval, timeoutAfter;
  };
  // The link counts as active at once, with no handshake to wait for.
  void startConnection(std::string profileId, std::string host, std::uint16_t port,
                       double sendInterval, double timeoutAfter) override {
      starts.push_back({std::move(profileId), std::move(host), port, sendInterval, timeoutAfter});
      active = true;
  }
    bool communicationActive() const override { return active; }
    void haltTransmission() override { active = false; }
    void setRequestData(double voltage, double current, bool openLoad) override {
        requests.push_back({voltage, current, openLoad});
    }
    std::pair<double, double> getPowerOutput() const override { return output; }
    net::PowerStackState getStatus() const override { return status; }

    // Active from the start, so a test about starting the link has to set this to false first.
    bool active = true;
    std::pair<double, double> output{0.0, 0.0};
    net::PowerStackState status = net::PowerStackState::SHUTDOWN;
    std::vector<net::PowerFlowRequestData> requests;
    std::vector<Start> starts;
};

class VelkarFixture : public ::testing::Test {
protected:
    static constexpr const char* CLIENT = "0042-PS0";

    // Runs before any member is destroyed, those of derived fixtures included, so the stack goes
    // while all it points to still exists. The log level is put back so that a test that changed
    // it does not affect the next one.
    void TearDown() override {
        stack.reset();
        framework::getLogger(tarn::POWER_STACK_LOGGER)->setLevel(framework::LogLevel::Info);
    }

    // The name and the ready delay of 1.0 s replace whatever the options contain. The unit is
    // shared between simUnits, the stack and the caller, who can go on steering it after build().
    std::shared_ptr<sim::SimPowerUnit> addUnit(std::string name, sim::SimPowerUnitOptions o = {}) {
        o.name = std::move(name);
        o.readyDelay = 1.0;
        auto unit = std::make_shared<sim::SimPowerUnit>(loop, o);
        simUnits.push_back(unit);
        return unit;
    }

    // Builds the stack; with `passSelfCheck` runs the self check to its end.
    tarn::Velkar& build(bool passSelfCheck = true, bool selfCheck = true, bool loopTasks = false) {
        std::vector<std::shared_ptr<domain::PowerUnit>> units(simUnits.begin(), simUnits.end());
        stack = std::make_unique<tarn::Velkar>(
            loop, tarn::Velkar::Args{.clientId = CLIENT,
                                     .hubClient = &hub,
                                     .powerUnits = units,
                                     .powerFlowServer = &flowServer,
                                     .powerFlowClient = flowClient,
                                     .startSelfCheck = selfCheck,
                                     .startLoopTasks = loopTasks});
        if (passSelfCheck) {
            // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
            // returns a reference.
            EXPECT_TRUE(loop.runUntil([&] { return stack->selfCheckTask()->done(); }, 30.0));
            // The self-check profile goes once its units have released.
            EXPECT_TRUE(loop.runUntil([&] { return stack->sulvanes().empty(); }, 30.0));
            hub.sent.clear();
        }
        return *stack;
    }

    // id("PowerUnit1") gives "0042-PS0-PowerUnit1", the key under which the stack knows the unit.
    static std::string id(std::string_view unit) { return std::string(CLIENT) + "-" + std::string(unit); }

    // Produces the field map a hub message would carry. The action is passed as text and not as an
    // enumerator, so a test can also send a word the enumeration does not have.
    static nlohmann::ordered_json request(std::string profileId, std::string action,
                                          std::vector<std::string> units,
                                          std::vector<std::string> present = {},
                                          domain::Range voltage = {0.0, 500.0}) {
        return framework::toFieldMap(tarn::PowerProfileSourceRequest{
            .profileId = std::move(profileId),
            .profileAction = tarn::EnumText<tarn::PowerProfileAction>(std::move(action)),
            .assignedUnits = std::move(units),
            .assignedSetPoint = {},
            .assignedGridPowerRange = {0.0, 50000.0},
            .assignedVoltageRange = voltage,
            .presentUnits = std::move(present)});
    }

    // Dispatches one hub message and runs it to its end.
    void deliver(std::string type, nlohmann::ordered_json payload) {
        // The loop may advance the clock while the handler waits, up to 10 s. The ASSERT below
        // leaves only this helper, so the calling test goes on after a failure.
        auto task = framework::Task::create(loop, stack->_onDravonMessage(std::move(type),
                                                                          std::move(payload), false));
        EXPECT_TRUE(loop.runUntil([&] { return task->done(); }, 10.0));
        ASSERT_FALSE(task->exception());
    }

    // Decodes the responses sent since hub.sent was last cleared, oldest first. The result may be
    // empty, so check that before calling back() where an answer is not certain.
    std::vector<tarn::PowerProfileSourceResponse> responses() const {
        std::vector<tarn::PowerProfileSourceResponse> out;
        for (const auto& m : hub.ofType("PowerProfileSourceResponse"))
            out.push_back(framework::fromFieldMap<tarn::PowerProfileSourceResponse>(m.payload));
        return out;
    }

    // Declared first because the log capture and the hub client are constructed from it, and
    // therefore destroyed last.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    EventLogCapture events{loop};
    FakeHubClient hub{loop};
    FakePowerFlowServer flowServer;
    // Not owned. Null means a stack without a neighbour; a derived fixture sets it before it
    // builds.
    net::PowerFlowClientInterface* flowClient = nullptr;
    std::vector<std::shared_ptr<sim::SimPowerUnit>> simUnits;
    std::unique_ptr<tarn::Velkar> stack;
};

}  // namespace tarntest
