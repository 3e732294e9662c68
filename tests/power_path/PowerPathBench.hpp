/*
 * Builds a complete charging system on one event loop and lets a test drive it from the consumer's
 * request down to the module relays. The constructor wires the parts in dependency order and
 * starts the boot task; nothing moves until the test runs the loop, typically through run() with
 * ready() and then chargeAt(). Requests travel from the consumer over the hub link to the hub and
 * on to the stack and the switch matrix, while current flows through the cabinet's lines into the
 * battery. Callbacks check whether their target still exists, because links are created before the
 * parts they serve and destroyed after them. The destructor relies on that order and runs the loop
 * between its steps.
 */
#pragma once
// The charging power path of an all-in-one charger (serial 1234) on one virtual loop: the
// control hub (Horbel, Lindrow) on the in-process hub link, the power stack Velkar built from
// the configuration with two units of two simulated modules each on a SimCanBus (the simulated
// power cabinet), the simulated switch matrix joining unit outputs to the plug's DC line, and
// the consumer of Plug0 with its battery, streaming over the in-process power-flow link.

// The records first: their enumerations have a member named like a test macro.
#include "tarn/velkar/Velkar.hpp"

#include "domain/hub/PowerLimiter.hpp"
#include "domain/power/PowerModuleErrorMsg.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "hal/can/SimCanBus.hpp"
#include "init/Belcove.hpp"
#include "net/DravonWebsocketClient.hpp"
#include "net/DravonWebsocketServer.hpp"
#include "net/PowerFlowLink.hpp"
#include "sim/hublink/InProcessHub.hpp"
#include "sim/plugcontroller/SimPowerConsumer.hpp"
#include "sim/powermodules/SimPowerCabinet.hpp"
#include "sim/switchmatrix/SimSwitchMatrix.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "tarn/dravon/Lindrow.hpp"
#include "tarn/velkar/GridCodeSupervision.hpp"
#include "tarn/velkar/VelkarData.hpp"
#include "tarn/velkar/VelkarRecords.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace powerpath {

using Json = nlohmann::ordered_json;

// These ids are derived from the configuration the bench writes: the serial 1234 and the unit
// names. PLUG0 is also the key of the hub's power profiles, so a change here must be made there
// too.
inline constexpr const char* PLUG0 = "1234-Plug0";
inline constexpr const char* PU0 = "1234-PS0-PowerUnit0";
inline constexpr const char* PU1 = "1234-PS0-PowerUnit1";

// Lines of the power stack's, the hub's and the consumer's loggers (every level).
class LogLines {
  public:
    // One handler is attached to all three loggers, so the lines of the different parts end up in
    // one list in the order they were logged.
    LogLines() : handler_(std::make_shared<Handler>()) {
        for (const auto& name : names()) {
            framework::getLogger(name)->setLevel(framework::LogLevel::Debug);
            framework::getLogger(name)->addHandler(handler_);
        }
    }
    // The loggers are found by name and outlive this object. Without the removal they would go on
    // filling a list that nobody reads.
    ~LogLines() {
        for (const auto& name : names()) framework::getLogger(name)->removeHandler(handler_);
    }
    // A copy would share the handler, and the first copy to be destroyed would detach it from the
    // loggers for the other one too.
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    std::size_t count(std::string_view fragment) const {
        std::size_t n = 0;
        // The comparison adds 0 or 1, so this counts lines and not occurrences: a line that holds
        // the fragment twice counts once.
        for (const auto& line : handler_->lines) n += line.find(fragment) != std::string::npos;
        return n;
    }
    std::string all() const {
        std::string out;
        for (const auto& line : handler_->lines) out += line + "\n";
        return out;
    }
    void clear() { handler_->lines.clear(); }

  private:
    static std::vector<std::string> names() {
        return {"PowerConsumer", std::string(tarn::POWER_STACK_LOGGER), "ControlHub"};
    }
    struct Handler : framework::LogHandler {
        // Stores its own string, so the list does not depend on the record after the call.
        void handle(const framework::LogRecord& record) override { lines.emplace_back(record.text); }
        std::vector<std::string> lines;
    };
    std::shared_ptr<Handler> handler_;
};

// The plugs' hub link as the consumer uses it, able to lose the next record of one action as the
// link drops (not written: false, and the link is gone).
class LossyLink final : public net::DravonWebsocketClientInterface {
  public:
    // Holds the inner link by reference, so that link must outlive this one. The drop function is
    // what breaks the link when a record is lost.
    LossyLink(net::DravonWebsocketClientInterface& inner, std::function<void()> drop)
        : inner_(inner), drop_(std::move(drop)) {}
    bool isConnected() const override { return inner_.isConnected(); }
    boost::asio::awaitable<bool> startConnection(net::DravonMessage boot) override {
        return inner_.startConnection(std::move(boot));
    }
    boost::asio::awaitable<bool> sendMessage(std::string type, Json payload) override {
        // loseNext is emptied before the link is dropped, so exactly one record is lost and a
        // repeat of the same action gets through. The lost record counts in lost and does not
        // appear in actions.
        if (loseNext && payload.value("action", std::string()) == *loseNext) {
            loseNext.reset();
            ++lost;
            drop_();
            co_return false;
        }
        // The action is read before the payload is moved into the inner link. Records without an
        // action are passed on but not listed. An action is noted before the send, whatever its
        // result.
        if (payload.contains("action")) actions.push_back(payload.value("action", std::string()));
        auto send = inner_.sendMessage(std::move(type), std::move(payload));
        co_return co_await std::move(send);
    }
    // The action ("CREATE", "TERMINATE", ...) of the next record to lose.
    std::optional<std::string> loseNext;
    int lost = 0;
    // The actions written, in order.
    std::vector<std::string> actions;

  private:
    net::DravonWebsocketClientInterface& inner_;
    std::function<void()> drop_;
};

struct BenchOptions {
    std::string deviceType = "kav410&charge";
    // Copied as it is into the System section of the configuration file.
    Json system = Json::object();
    sim::SimPowerCabinetOptions cabinet = {};
    bool gridProtectionRelay = false;
    // Used for the controller of both power units and as the board number that relaysOpen() looks
    // up.
    int controllerCanId = 1;
    // The real hub WebSocket server and clients on 127.0.0.1 and UDP power-flow datagrams, on a
    // real loop (time limits in real seconds).
    bool realLinks = false;
    // The consumer goes on with its request whatever the stack reports.
    bool consumerIgnoresStatus = false;
};

class PowerPathBench {
  public:
    // The options are moved into the member, and the rest of the constructor reads them from
    // there, since the argument is empty afterwards.
    explicit PowerPathBench(BenchOptions benchOptions = {}) : options_(std::move(benchOptions)) {
        const BenchOptions& options = options_;
        // The process id separates test programs running side by side, and the counter separates
        // benches within one program: the first gets a name ending in -0, the next one in -1.
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("power-path-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(dir_);
        boardId = options.controllerCanId;
        // Each unit has two modules, addresses 1 and 2 for PowerUnit0 and 3 and 4 for PowerUnit1.
        // The helpers further down use these addresses and unit names literally.
        Json tree = {{"Device", {{"Serial", "1234"}, {"Type", options.deviceType}}},
                     {"ControlHub", {{"SystemLayout", "AllInOne"}}},
                     {"PowerStage",
                      {{"ConfiguredPowerUnits", {"PowerUnit0", "PowerUnit1"}},
                       {"PowerUnit0", {{"Type", "INFY_BEG"}, {"ControllerCanId", options.controllerCanId}, {"ModuleAddresses", {1, 2}}}},
                       {"PowerUnit1", {{"Type", "INFY_BEG"}, {"ControllerCanId", options.controllerCanId}, {"ModuleAddresses", {3, 4}}}}}},
                     {"System", options.system}};
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the configuration is given its path.
        std::ofstream(dir_ / "chargebox.json") << tree.dump();
        config = std::make_unique<framework::ConfigReadOnly>(framework::Role::CHARGEBOX,
                                                             dir_ / "chargebox.json");
        tarn::registerPowerStackRecords(framework::RecordRegistry::global());
        environment.reactor = &loop;
        // Delivers the router's messages for as long as the bench lives; the destructor cancels it
        // near the end.
        mail = framework::Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-TEST");

        // Control hub.
        if (options.realLinks) {
            // Port 0 lets the system pick a free port. The clients ask for it through
            // wsServer->port(), so the server has to be started before any of them is made.
            wsServer = std::make_unique<net::DravonWebsocketServer>(
                loop, net::DravonWebsocketServerOptions{.host = "127.0.0.1", .port = 0});
            wsServer->start();
            server = wsServer.get();
        } else {
            // Exactly one of hubPtr and wsServer is set, and server points to that one. Code
            // further down tests hubPtr to tell the two kinds of link apart.
            hubPtr = std::make_unique<sim::InProcessHub>(loop);
            server = hubPtr.get();
        }
        auto& hub = *server;
        hub.addProtocolCallback(
            [this](Json, std::string, std::string) -> boost::asio::awaitable<std::optional<net::DravonMessage>> {
                // Telemetry is counted and gets no answer.
                ++telemetryRecords;
                co_return std::nullopt;
            },
            {"PowerStackTelemetryData"});
        horbel = std::make_unique<tarn::Horbel>(loop, hub, initInfo, *config);
        // Refers to horbel, the limiter and the router, so it is created after them and destroyed
        // before them.
        lindrow = std::make_unique<tarn::Lindrow>(loop, *horbel, limiter, hub, router, 7);

        // Power cabinet and stack.
        cabinet = std::make_unique<sim::SimPowerCabinet>(loop, bus, *config, options.cabinet);
        // With real links stackClient stays null and the stack makes its own client from
        // hubClientOptions. In process the client exists before the stack, and the callbacks
        // ignore what arrives while there is no stack.
        if (!options.realLinks) stackClient = makeClient(
            "1234-PS0",
            {.connectionLossHandler = [this] { if (stack) stack->_onDravonConnectionLoss(); },
             .onMessageCallback = [this](std::string type, Json payload, bool response) -> boost::asio::awaitable<void> {
                 if (!stack) co_return;
                 auto op = stack->_onDravonMessage(std::move(type), std::move(payload), response);
                 co_await std::move(op);
             }});
        // A null powerFlowPorts selects real datagrams instead of the in-process network. Port 0
        // leaves the number open; the consumer later asks the stack for the actual one.
        tarn::VelkarSetup setup{.router = &router,
                                .powerFlowPorts = options.realLinks ? nullptr : network.factory(),
                                .powerFlowPort = 0,
                                .devMode = true,
                                .hubClient = stackClient.get()};
        if (options.realLinks) setup.hubClientOptions = {.serverPort = wsServer->port(), .reconnectInterval = 0.2};
        // The bench keeps its own share of the relay, so a test can operate the very object the
        // stack supervises. Without the option, relay stays null.
        if (options.gridProtectionRelay) {
            relay = std::make_shared<tarn::SimGridProtectionRelay>();
            setup.relayFactory = [this](domain::PelkCanIO&) -> std::shared_ptr<tarn::GridProtectionRelay> { return relay; };
        }
        stack = std::make_unique<tarn::Velkar>(environment, *can, boards, *config, std::move(setup));

        // Switch matrix.
        switchClient = makeClient(
            "1234-SC0", {.onMessageCallback = [this](std::string type, Json payload, bool response) -> boost::asio::awaitable<void> {
                if (!matrix) co_return;
                auto op = matrix->onMessage(std::move(type), std::move(payload), response);
                co_await std::move(op);
            }});
        matrix = std::make_unique<sim::SimSwitchMatrix>(
            loop, *switchClient, "1234-SC0",
            std::vector<tarn::SwitchOutputData>{
                {.serviceId = "1234-SC0-DCOut0", .routableSwitchOutputs = {"1234-SC0-DCOut1"}},
                {.serviceId = "1234-SC0-DCOut1", .routableSwitchOutputs = {"1234-SC0-DCOut0"}}},
            0.1);

        // The consumer of Plug0.
        plugClient = makeClient(
            "1234", {.connectionLossHandler =
                         [this] {
                             // As the control process: its consumers are FAULT until the hub is back.
                             if (consumer)
                                 consumer->setServiceStatus({.serviceId = PLUG0, .status = tarn::ServiceState::FAULT});
                         },
                     .onMessageCallback = [this](std::string type, Json payload, bool response) -> boost::asio::awaitable<void> {
                if (!consumer) co_return;
                auto op = consumer->onMessage(std::move(type), std::move(payload), response);
                co_await std::move(op);
            }});
        // Cutting the link works through the in-process hub. With real links there is no hubPtr,
        // so a lost record just returns false.
        plugLink = std::make_unique<LossyLink>(*plugClient, [this] {
            if (hubPtr) hubPtr->dropClient("1234");
        });
        // Needs the running stack for the port of its power-flow server, so the consumer cannot be
        // created earlier.
        consumer = std::make_unique<sim::SimPowerConsumer>(
            loop, *plugLink, PLUG0,
            sim::SimPowerConsumerOptions{.powerFlowPorts = options.realLinks ? nullptr : network.factory(),
                                         .powerFlowPort = stack->powerFlowServer()->port(),
                                         .ignoreStackStatus = options.consumerIgnoresStatus});
        // PowerUnit0 feeds DCOut0 and PowerUnit1 feeds DCOut1, but the battery hangs on DCOut0
        // alone. Current from PowerUnit1 therefore reaches the battery when the matrix joins
        // DCOut1 to DCOut0. An unknown output has no line and gives null.
        matrix->setDcWiring({.outputLine = [this](const std::string& out) -> sim::SimDcLine* {
                                 if (out == "1234-SC0-DCOut0") return cabinet->outputLine("PowerUnit0");
                                 if (out == "1234-SC0-DCOut1") return cabinet->outputLine("PowerUnit1");
                                 return nullptr;
                             },
                             .consumerLine = [this](const std::string& out) -> sim::SimDcLine* {
                                 return out == "1234-SC0-DCOut0" ? &consumer->battery() : nullptr;
                             }});
        // All in one: the stack's module errors reach the plugs on the process's router.
        router.registerHandler<domain::PowerModuleErrorMsg>(
            [this](const domain::PowerModuleErrorMsg& error) {
                // Setting forwardModuleErrors to false hides module errors from the consumer while
                // the rest of the stack goes on reporting as before.
                if (consumer && forwardModuleErrors) consumer->onModuleError(error);
            });
        // Notes the stack's answers in one direction, towards the hub. With real links no tap is
        // set and stackAnswers stays empty; an answer without profileState is noted as an empty
        // string.
        if (hubPtr) hubPtr->setTap([this](const std::string& clientId, const net::DravonMessage& message, bool toHub) {
            if (toHub && clientId == "1234-PS0" && message.messageType == "PowerProfileSourceResponse")
                stackAnswers.push_back(message.payload.value("profileState", std::string()));
        });
        // Started last, because its coroutine uses the switch matrix, the consumer and both of
        // their clients.
        boot = framework::Task::create(loop, bootClients(), "Bench-Boot");
    }

    ~PowerPathBench() {
        // The consumer goes first, and the matrix follows before the loop runs again, because the
        // matrix's wiring reads the consumer's battery without a check.
        consumer.reset();
        if (reconnect) reconnect->cancel();
        matrix.reset();
        stack.reset();
        // Lets cancelled and outstanding work finish while the links are still there.
        loop.runReady();
        // The wrapper goes before the client it refers to.
        plugLink.reset();
        plugClient.reset();
        switchClient.reset();
        stackClient.reset();
        // The hub handles the lost links before it goes.
        for (int i = 0; i < 100; ++i) loop.runReady();
        // The links are gone by now and their loss has been handled, so nothing is left that could
        // call into the hub.
        hubPtr.reset();
        if (wsServer) wsServer->stop();
        loop.runReady();
        // The reverse of the order of creation, since lindrow refers to horbel.
        lindrow.reset();
        horbel.reset();
        mail->cancel();
        // A cancelled task ends when the loop next runs, so the loop has to turn once more before
        // the members are destroyed.
        loop.runReady();
        // With an error code the removal does not throw on failure, which a destructor must not
        // do.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The plugs' hub link again after a loss, as the control process has it: its consumers BOOT,
    // the boot notification, then the records held meanwhile go out.
    void reconnectPlugs() {
        // The bench is passed as an argument and not captured: arguments are copied into the
        // coroutine, while the captures would vanish with the temporary lambda at the end of this
        // statement.
        reconnect = framework::Task::create(loop, [](PowerPathBench* self) -> boost::asio::awaitable<void> {
            self->consumer->setServiceStatus({.serviceId = PLUG0, .status = tarn::ServiceState::BOOT});
            auto pl = self->plugClient->startConnection(self->plugsBoot());
            // The held records go out once the boot has succeeded. If it fails, the consumer stays
            // in BOOT and keeps them.
            if (co_await std::move(pl)) self->consumer->linkUp();
        }(this), "Bench-Reconnect");
    }

    // The stack's self check is done and the hub sees both units READY.
    bool ready() const {
        // Null until the hub knows the unit, so both pointers are part of the condition below.
        const auto* u0 = horbel->getPowerUnitData(PU0);
        const auto* u1 = horbel->getPowerUnitData(PU1);
        // The task is tested for null first, since the self check may not have been started yet.
        // The link is asked at whichever client is in use, the bench's own or the one the stack
        // made.
        return stack->selfCheckTask() && stack->selfCheckTask()->done() &&
               (stackClient ? stackClient->isConnected() : stack->hubClient()->isConnected()) &&
               stack->sulvanes().empty() && u0 && u1 && consumer->serviceStatus() == tarn::ServiceState::READY;
    }
    // True if the condition was met within the limit, which is in seconds of the loop's own time:
    // simulated by default, real with realLinks.
    bool run(const std::function<bool()>& until, double limit) { return loop.runUntil(until, limit); }

    const tarn::Nadrel& unit(const char* id) const { return *stack->velkarUnits().at(id); }
    double batteryVoltage() { return consumer->battery().voltage(); }
    double batteryCurrent() { return consumer->battery().current(); }
    bool charging() const { return consumer->phase() == sim::SimPowerConsumer::Phase::Charging; }
    bool near(double value, double target, double tolerance) const { return std::abs(value - target) <= tolerance; }
    // The battery delivers `current` A at its open-circuit voltage plus the drop on its resistance.
    bool batteryAt(double current, double tolerance = 1.0) {
        // The voltage must fit the current as well, with 0.1 V of drop for each ampere. At 40 A
        // and a tolerance of 1 the current may lie between 39 and 41 A, and the voltage within 0.3
        // V of the open-circuit voltage plus 4 V.
        return near(batteryCurrent(), current, tolerance) &&
               near(batteryVoltage(), consumer->battery().batteryOpenCircuitVoltage() + current * 0.1, tolerance * 0.1 + 0.2);
    }
    bool allUnitsReleased() const {
        // Both states count as released, because a unit may rest in either after charging. One
        // unit in another state makes the result false.
        for (const auto& [id, unit] : stack->velkarUnits())
            if (unit->currentState() != tarn::VelkarUnitState::IDLE &&
                unit->currentState() != tarn::VelkarUnitState::RELEASE)
                return false;
        return true;
    }
    bool relaysOpen() const {
        // boardId must be the id of a board the cabinet has; the constructor takes it from
        // controllerCanId.
        const auto* board = cabinet->board(boardId);
        return !board->relayClosed(1) && !board->relayClosed(2);
    }
    bool modulesOff() const {
        // A module counts as off when it was commanded off or has no power. It fails the check
        // when it is powered without an off command.
        for (int address : {1, 2, 3, 4})
            if (!cabinet->module(address)->powerOffCommanded() && cabinet->module(address)->powered()) return false;
        return true;
    }
    std::vector<std::string> presentUnits() const {
        // Looked up with find(), so asking does not create an entry. No entry and an empty entry
        // both give an empty list.
        auto it = lindrow->powerProfiles().find(PLUG0);
        if (it == lindrow->powerProfiles().end() || !it->second) return {};
        return it->second->presentPowerUnits;
    }
    bool hubEntryEmpty() const {
        // The hub may keep the key of a plug with nothing behind it, and that counts as empty just
        // like a missing key.
        auto it = lindrow->powerProfiles().find(PLUG0);
        return it == lindrow->powerProfiles().end() || !it->second;
    }

    // Charging at `current` A into the battery, the profile ACTIVE.
    void chargeAt(double current) {
        // The request is for 420 V; what is then checked is the battery's own voltage at this
        // current. A failed assertion leaves this helper but not the calling test, which goes on
        // unless it checks for a fatal failure itself.
        consumer->startCharging(420.0, current);
        ASSERT_TRUE(run([&] { return charging() && batteryAt(current); }, 30.0))
            << batteryCurrent() << " A\n" << log.all();
    }
    // Every unit back to IDLE or RELEASE with its relay open, no current in the battery.
    bool safe() { return allUnitsReleased() && relaysOpen() && near(batteryCurrent(), 0.0, 0.5); }

    // The state of the road, for failure messages.
    std::string describe() {
        std::string out = "battery " + std::to_string(batteryCurrent()) + " A " + std::to_string(batteryVoltage()) +
                          " V; consumer phase " + std::to_string(static_cast<int>(consumer->phase())) + " cause '" +
                          consumer->endCause() + "'; hub entry " + (hubEntryEmpty() ? "empty" : "held") + "; relays " +
                          (relaysOpen() ? "open" : "closed");
        // States are printed as the numbers of their enumerations: for each unit the current
        // state, the target state and then the service state.
        for (const auto& [id, unit] : stack->velkarUnits())
            out += "; " + id + " " + std::to_string(static_cast<int>(unit->currentState())) + "->" +
                   std::to_string(static_cast<int>(unit->targetState())) + " " + std::to_string(static_cast<int>(unit->serviceState()));
        return out;
    }

    // Must stay ahead of loop, whose initialiser reads realLinks from it; members are initialised
    // in the order of their declaration.
    BenchOptions options_;
    int boardId = 1;
    bool forwardModuleErrors = true;
    // Stands before the loop and the parts, so it is attached while they are built and still there
    // while they are destroyed.
    LogLines log;
    framework::Loop loop{options_.realLinks ? framework::Loop::Mode::Real : framework::Loop::Mode::Virtual};
    std::unique_ptr<framework::ConfigReadOnly> config;
    framework::Environment environment;
    framework::Router router{loop};
    framework::TaskPtr mail;
    std::unique_ptr<sim::InProcessHub> hubPtr;
    std::unique_ptr<net::DravonWebsocketServer> wsServer;
    // Does not own the server; hubPtr or wsServer does.
    net::DravonWebsocketServerInterface* server = nullptr;
    std::size_t telemetryRecords = 0;
    // profileState of every source response of the stack, in order.
    std::vector<std::string> stackAnswers;
    init::Belcove initInfo{init::MainBoardType::BASE, 1};
    domain::PowerLimiter limiter{100000.0};
    std::unique_ptr<tarn::Horbel> horbel;
    std::unique_ptr<tarn::Lindrow> lindrow;
    hal::SimCanBus bus{loop};
    // Opened on the bus above, so it has to be declared after it and is destroyed before it.
    std::unique_ptr<hal::SimCanChannel> can = bus.openChannel();
    net::InProcessDatagramNetwork network{loop};
    domain::PelkCanIOMap boards;
    std::shared_ptr<tarn::SimGridProtectionRelay> relay;
    std::unique_ptr<sim::SimPowerCabinet> cabinet;
    std::unique_ptr<net::DravonWebsocketClientInterface> stackClient;
    std::unique_ptr<tarn::Velkar> stack;
    std::unique_ptr<net::DravonWebsocketClientInterface> switchClient;
    std::unique_ptr<sim::SimSwitchMatrix> matrix;
    std::unique_ptr<net::DravonWebsocketClientInterface> plugClient;
    std::unique_ptr<LossyLink> plugLink;
    std::unique_ptr<sim::SimPowerConsumer> consumer;
    framework::TaskPtr boot;
    // Null until reconnectPlugs() is first called; a further call replaces the task.
    framework::TaskPtr reconnect;

  private:
    std::unique_ptr<net::DravonWebsocketClientInterface> makeClient(std::string id,
                                                                    net::DravonWebsocketClientOptions o) {
        // In process the hub makes the client and the options pass unchanged. Otherwise the
        // address, the port and a short reconnect interval are filled in, and the caller's
        // callbacks are kept.
        if (hubPtr) return hubPtr->makeClient(std::move(id), std::move(o));
        o.serverIp = "127.0.0.1";
        o.serverPort = wsServer->port();
        o.reconnectInterval = 0.2;
        return std::make_unique<net::DravonWebsocketClient>(loop, std::move(id), std::move(o));
    }

    boost::asio::awaitable<void> bootClients() {
        // The switch matrix finishes its boot attempt before the plugs start theirs. The stack is
        // not booted here; its link is its own affair.
        auto sw = switchClient->startConnection(matrix->bootNotification());
        co_await std::move(sw);
        auto pl = plugClient->startConnection(plugsBoot());
        co_await std::move(pl);
    }

    tarn::BootNotification plugsBoot() const {
        tarn::BootNotification plugs{.clientId = "1234", .role = tarn::ClientRole::CONSUMER};
        // Built anew for each call from the consumer's present service data, so a boot after a
        // reconnect reports the state of that moment and not the one at the start.
        plugs.capabilityData.insert_or_assign(PLUG0, framework::toFieldMap(consumer->serviceData()));
        return plugs;
    }

    // The bench's own directory with its configuration file, created in the constructor and
    // removed with all its contents in the destructor.
    std::filesystem::path dir_;
};

}  // namespace powerpath
