#pragma once
// A charge point controller on virtual time with the simulated plug charge controller and
// recording fakes for everything around it. The authorization steps that follow a remote start
// or a parked action are recorded instead of run.

#include "fakes/EventLog.hpp"
#include "fakes/LogCapture.hpp"
#include "fakes/RecordingBackend.hpp"
#include "fakes/RecordingDisplay.hpp"
#include "fakes/RecordingTerminal.hpp"

#include "cpc/Ambrel.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugUserInformation.hpp"
#include "sim/plugcontroller/SimPlugController.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/ConfigSchema.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/StatisticsSerializer.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace cpctest {

namespace fs = std::filesystem;

class TestAmbrel : public cpc::Ambrel {
  public:
    TestAmbrel(EventLog& log, framework::Environment& environment, framework::Router& router,
               framework::Config& config, cpc::HmiControllers displays,
               std::shared_ptr<domain::OcppControllerI> backend, cpc::AmbrelComponents components)
        : Ambrel(environment, router, config, std::move(displays), std::move(backend),
                 std::move(components)),
          log_(log) {}

    void _authorize(const domain::SessionPtr& session) override {
        if (!recordAuthorization) return Ambrel::_authorize(session);
        log_.add("authorize(" + session->sessionId + "," + session->user->idTag + ")");
    }
    void _reAuthorize(const domain::SessionPtr& session, const domain::UserPtr& user) override {
        if (!recordAuthorization) return Ambrel::_reAuthorize(session, user);
        log_.add("reAuthorize(" + session->sessionId + "," + user->idTag + ")");
    }
    void _authorizationSuccessful(const domain::SessionPtr& session) override {
        if (!recordAuthorization) return Ambrel::_authorizationSuccessful(session);
        log_.add("authorizationSuccessful(" + session->sessionId + "," + session->user->idTag +
                 ")");
        if (onAuthorizationSuccessful) onAuthorizationSuccessful(session);
    }
    // False: the authorization steps run for real.
    bool recordAuthorization = true;
    // Stands in for the authorization outcome where a test needs the road to go on.
    std::function<void(const domain::SessionPtr&)> onAuthorizationSuccessful;

  private:
    EventLog& log_;
};

inline fs::path makeTempDir(const std::string& prefix) {
    auto dir = fs::temp_directory_path() / (prefix + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    return dir;
}

struct CpcHarness {
    fs::path dir = makeTempDir("cpc-test-");
    framework::Paths::ScopedRoot root{dir};
    LogCapture logs{{"CPC", framework::CHARGE_LOGGER_NAME, framework::WARNING_LOGGER_NAME}};
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::TaskManager taskManager{loop, "AUXILIARY"};
    framework::Router router{loop};
    framework::TaskPtr mail =
        framework::Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-TEST");
    framework::StatisticsSerializer statistics{dir / "statistics.json"};
    framework::Environment environment;
    std::unique_ptr<framework::Config> config;

    EventLog events;
    std::vector<domain::PlugAction> actions;
    std::vector<framework::ShutdownRequestMsg> shutdownRequests;
    std::vector<framework::LoggerLogAllMsg> logAll;
    std::vector<domain::PlugUserInformation> userInformation;

    std::shared_ptr<RecordingOcppController> ocpp =
        std::make_shared<RecordingOcppController>(events);
    cpc::HmiControllers displays;
    cpc::TerminalSides terminals{{}, {}};
    cpc::MidMap midMap;
    cpc::BasicModules modules;
    std::unique_ptr<sim::SimPlugController> sim;
    std::unique_ptr<TestAmbrel> cpc;

    CpcHarness() {
        loop.setVirtualWallTime(std::chrono::system_clock::time_point{} +
                                std::chrono::seconds(1714564800));
        environment.reactor = &loop;
        environment.taskManager = &taskManager;
        environment.statistics = &statistics;
        openConfig();
        router.registerHandler<domain::PlugAction>(
            [this](const domain::PlugAction& a) { actions.push_back(a); });
        router.registerHandler<framework::ShutdownRequestMsg>(
            [this](const framework::ShutdownRequestMsg& m) { shutdownRequests.push_back(m); });
        router.registerHandler<framework::LoggerLogAllMsg>(
            [this](const framework::LoggerLogAllMsg& m) { logAll.push_back(m); });
        router.registerHandler<domain::PlugUserInformation>(
            [this](const domain::PlugUserInformation& m) { userInformation.push_back(m); });
    }
    ~CpcHarness() {
        cpc.reset();
        sim.reset();
        mail->cancel();
        loop.runReady();
        config.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void openConfig() {
        config = std::make_unique<framework::Config>(
            loop, framework::Role::CHARGEBOX, dir / "config.json",
            framework::ConfigOptions{.schema = framework::ConfigSchema::empty()});
    }
    void set(const std::string& key, const nlohmann::ordered_json& value) {
        config->setValue(key, value);
    }

    std::shared_ptr<RecordingDisplay> addDisplay(const std::string& name) {
        auto display = std::make_shared<RecordingDisplay>(events, name);
        displays.push_back(display);
        return display;
    }
    template <class T = RecordingTerminal>
    std::shared_ptr<T> addTerminal(int side, const std::string& name,
                                   std::vector<domain::AuthenticationMethods> methods = {
                                       domain::AuthenticationMethods::RFID}) {
        auto terminal = std::make_shared<T>(events, name, std::move(methods));
        terminals[side].push_back(terminal);
        return terminal;
    }
    // A plug on the simulated controller, with its button position and enable key.
    void addPlug(sim::SimPlug plug, int buttonPos, bool enabled = true) {
        set("Dispenser/UI/Plugs/" + plug.name + "/ButtonPos", buttonPos);
        set("Dispenser/Plugs/" + plug.name + "/Enable", enabled);
        simPlugs.push_back(std::move(plug));
    }

    // Builds the simulated controller and the charge point controller; the boot runs on the
    // next loop turns.
    void build(double publishInterval = 0) {
        if (displays.empty()) addDisplay("HMI-Front");
        auto options = simOptions;
        options.publishInterval = publishInterval;
        sim = std::make_unique<sim::SimPlugController>(loop, router, simPlugs, options);
        cpc = std::make_unique<TestAmbrel>(
            events, environment, router, *config, displays, ocpp,
            cpc::AmbrelComponents{
                .terminals = terminals, .midMap = midMap, .basicModules = modules});
    }
    void settle() { loop.advance(0.001); }
    void boot(double publishInterval = 0) {
        build(publishInterval);
        settle();
    }

    std::vector<std::string> actionsOf(const std::string& plug) const {
        std::vector<std::string> out;
        for (const auto& a : actions)
            if (a.plug == plug) out.push_back(a.action);
        return out;
    }
    int countActions(const std::string& plug, const std::string& action) const {
        int n = 0;
        for (const auto& a : actions) n += a.plug == plug && a.action == action;
        return n;
    }
    // A session in the given state on the plug, directly in the controller's store.
    domain::SessionPtr sessionIn(const std::string& plug, const std::string& state,
                                 const std::string& idTag = "04A21F") {
        auto session = cpc->_sessions->createSession(plug, cpc->plugs.at(plug)->connectorId, idTag);
        cpc->_sessions->changeStateFor(session, state);
        return session;
    }

    // A vehicle plugged in whose session's transaction runs (as its authorization leaves it),
    // then charging: the plug in current demand.
    domain::SessionPtr chargeOn(const std::string& plug) {
        sim->plugIn(plug);
        settle();
        auto session = cpc->getSessions({.plug = plug});
        if (!session) return session;
        cpc->_sessions->changeStateFor(session, domain::Sessions::TRANSACTION_RUNNING);
        sim->setState(plug, domain::PlugValues::S_CURRENT_DEMAND);
        settle();
        return session;
    }

    std::vector<sim::SimPlug> simPlugs;
    // The simulated plugs' options; build() sets their publish interval.
    sim::SimPlugControllerOptions simOptions;
};

inline sim::SimPlug simPlug(const std::string& name, int connectorId,
                            std::string initialState = domain::PlugValues::S_UNAVAILABLE) {
    return sim::SimPlug{
        .name = name, .connectorId = connectorId, .initialState = std::move(initialState)};
}

}  // namespace cpctest
