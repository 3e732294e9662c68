#pragma once
// A status-light controller on a virtual loop beside a charge point controller harness: its own
// plug map (or the controller's, in the end-to-end cases), the ModbusLedMessages it sends and
// the lines of its logger and the warning log.

#include "cpc/CpcHarness.hpp"
#include "cpc/fakes/LogCapture.hpp"

#include "domain/ModbusPeripheralMessages.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "utils/stateindication/Fendrix.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace lightstest {

using utils::Fendrix;
using utils::RGBState;

struct LightsHarness : cpctest::CpcHarness {
    cpctest::LogCapture lightLogs{{"StateIndication"}};
    cpctest::LogCapture warnings{{framework::WARNING_LOGGER_NAME}};
    std::shared_ptr<framework::Logger> logger = framework::getLogger("StateIndication");
    domain::PlugMap plugMap;
    std::unique_ptr<Fendrix> lights;
    std::vector<domain::ModbusLedMessage> ledMessages;

    LightsHarness() {
        environment.router = &router;
        logger->setLevel(framework::LogLevel::Debug);
        router.registerHandler<domain::ModbusLedMessage>(
            [this](const domain::ModbusLedMessage& m) { ledMessages.push_back(m); });
    }
    ~LightsHarness() {
        lights.reset();
        loop.runReady();
    }

    // Builds the controller with the back-end type and lets its set-up run.
    Fendrix& start(const std::string& type, Fendrix::Hardware hardware = {}) {
        set("Dispenser/StatusLight/Type", type);
        lights = std::make_unique<Fendrix>(environment, logger, *config, std::move(hardware));
        settle();
        return *lights;
    }
    domain::PlugValues& plug(const std::string& name, const std::string& state,
                             const std::string& type = domain::PlugValues::PLUG_TYPE_CCS,
                             double total = 0, double remaining = 0) {
        auto& values = plugMap[name];
        if (!values) values = std::make_shared<domain::PlugValues>();
        values->genericControllerState = state;
        values->type = type;
        values->TotalBatteryCapacity = total;
        values->RemainingBatteryCapacity = remaining;
        return *values;
    }
    // ambrelReady with the harness's own plug map (the controller argument is not read).
    void ready() {
        if (!cpc) build();
        lights->ambrelReady(*cpc, plugMap);
        settle();
    }
    void change(const std::string& name, const std::string& state) {
        plug(name, state, plugMap.at(name)->type, plugMap.at(name)->TotalBatteryCapacity,
             plugMap.at(name)->RemainingBatteryCapacity);
        lights->stateChanged(name, state);
        settle();
    }
    void run(boost::asio::awaitable<void> op) {
        auto task = framework::Task::create(loop, std::move(op));
        loop.runUntil([&] { return task->done(); }, 10.0);
        if (task->exception()) std::rethrow_exception(task->exception());
    }
};

}  // namespace lightstest
