#pragma once
// The OCPP controller on virtual time with the real configuration store, request queue and
// protocol client: the charge point controller is FakeCpc; after start() the protocol client
// speaks to the fake link of the protocol tests (ProtocolFakes.hpp), which answers status
// notifications at once unless told otherwise.

#include "tests/ocpp16_controller/FakeCpc.hpp"
#include "tests/ocpp16_protocol/ProtocolFakes.hpp"
#include "support/WallClockStep.hpp"

#include "domain/DebugDataContainer.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace ocpp::testing {

// The controller's connection in the tests: everything goes to the fixture's fake link.
class ForwardingConnection : public OCPProtocolConnection {
  public:
    explicit ForwardingConnection(FakeConnection& link) : link_(link) {}
    bool centralSystemAvailable() const override { return link_.centralSystemAvailable(); }
    bool bOngoingReconnection() const override { return link_.bOngoingReconnection(); }
    void startNetworkChannel(RindaelProtocolClient& client) override {
        link_.startNetworkChannel(client);
    }
    bool sendMsg(MessagePtr msg, framework::Deferred dCaller) override {
        return link_.sendMsg(std::move(msg), std::move(dCaller));
    }

  private:
    FakeConnection& link_;
};

inline std::filesystem::path controllerTempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "ocpp-controller-" + std::to_string(::getpid()) + "-" +
                       (info ? std::string(info->test_suite_name()) + "." + info->name() : "x");
    for (char& c : name)
        if (c == '/') c = '_';
    return std::filesystem::temp_directory_path() / name;
}

// Removes the directory when it goes: declared before the configuration store, which writes its
// file when it is destroyed, so the directory is removed after that write.
struct RemovedAtEnd {
    std::filesystem::path path;
    ~RemovedAtEnd() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

class ControllerFixture : public ::testing::Test {
  protected:
    ControllerFixture()
        : dir(controllerTempDir()), cleanup{dir}, root((std::filesystem::remove_all(dir),
                                          std::filesystem::create_directories(dir / "data"), dir)) {
        env.reactor = &loop;
        env.taskManager = &tasks;
        env.router = &router;
        env.zarvelVersion = "2.4.0";
        env.authMaster = "OCPP";
        mail = framework::Task::create(loop, router.getMailProcessorLoop());
        framework::getLogger("OCPP")->addHandler(lines);
        set("OCPP/ConnectionParameters/CsAddress", "ws://127.0.0.1:9/ocpp");
        set("OCPP/ConnectionParameters/ChargeBoxIdentity", "CP 1");
        // Answers after the send has returned, as a real link does.
        link.autoAnswer = [this](const Node& message) -> MessagePtr {
            if (answerStatus && message.className() == "StatusNotificationRequest") {
                loop.post([this] {
                    for (auto open = link.open("StatusNotification"); !open.empty();
                         open = link.open("StatusNotification"))
                        FakeConnection::answer(*open.front(),
                                               std::make_shared<StatusNotificationResponse>());
                });
            }
            return nullptr;
        };
    }
    ~ControllerFixture() override {
        controller.reset();
        mail->cancel();
        loop.runReady();
        framework::getLogger("OCPP")->removeHandler(lines);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    OcppController& build(std::string version = {}, OcppControllerOptions options = {}) {
        controller.reset();
        controller = std::make_unique<OcppController>(env, router, config, &debug, version, false,
                                                      std::move(options));
        ocpp::installCentralSystemRequests(*controller);
        return *controller;
    }

    domain::PlugValuesPtr addPlug(const std::string& name, int connectorId,
                                  const std::string& type = "DC",
                                  const std::string& phaseMapping = {}) {
        auto pv = std::make_shared<domain::PlugValues>();
        pv->connectorId = connectorId;
        pv->genericControllerState = domain::PlugValues::S_READY;
        cpc.plugs.insert_or_assign(name, pv);
        set("Dispenser/Plugs/" + name + "/Type", type);
        if (!phaseMapping.empty()) set("Dispenser/Plugs/" + name + "/PhaseMapping", phaseMapping);
        return pv;
    }

    // ambrelReady, then the protocol client on the fake link (with its first boot done, which
    // also replays the held-back events).
    OcppController& start(bool firstBootDone = true) {
        if (!controller) build();
        controller->ambrelReady(cpc, cpc.plugs);
        controller->ocpProtocol.reset();
        controller->connection_ = std::make_unique<ForwardingConnection>(link);
        controller->ocpProtocol = std::make_unique<OCPProtocol>(
            *controller->connection_, *controller->requestHandler, *controller, env);
        controller->ocppCSConnection->ocpProtocol = controller->ocpProtocol.get();
        controller->requestHandler->startRequestHandling();  // as the link does once connected
        if (firstBootDone) controller->ocpProtocol->setFirstBootDone(true);
        loop.runReady();
        return *controller;
    }

    // The StatusNotification requests handed to the link, in order.
    std::vector<const Node*> statuses() {
        std::vector<const Node*> found;
        for (const auto& s : link.sent)
            if (s.message->className() == "StatusNotificationRequest") found.push_back(s.message.get());
        return found;
    }
    static Json field(const Node* message, std::string_view name) {
        const Value* v = message->find(name);
        return v != nullptr && v->isJson() ? v->json() : Json();
    }

    void running() {
        controller->setOCPPControllerState(OcppController::READY);
        controller->setOCPPControllerState(OcppController::CS_AVAILABLE);
        controller->setOCPPControllerState(OcppController::CS_RUNNING);
    }

    void set(std::string_view key, const Json& value) { config.setValue(key, value); }
    void run(double seconds) { loop.advance(seconds); }
    // The wall clock set forward (backward: negative) by `seconds`; the steady clock stays.
    void stepWallClock(double seconds) { testsupport::stepWallClock(loop, seconds); }

    std::filesystem::path dir;
    RemovedAtEnd cleanup;
    framework::Paths::ScopedRoot root;
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::TaskManager tasks{loop, "test"};
    framework::Environment env;
    framework::Router router{loop};
    framework::Config config{loop, framework::Role::CHARGEBOX, dir / "config.json"};
    domain::DebugDataContainer debug;
    framework::TaskPtr mail;
    FakeCpc cpc;
    FakeConnection link;
    bool answerStatus = true;
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    std::unique_ptr<OcppController> controller;
};

}  // namespace ocpp::testing
