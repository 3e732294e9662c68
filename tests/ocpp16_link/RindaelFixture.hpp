#pragma once
// A link on a virtual loop with faked controller, protocol client and request queue.

#include "ocpp16_link/LinkFakes.hpp"

#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace ocpp::testing {

class RindaelFixture : public ::testing::Test {
  protected:
    RindaelFixture() {
        environment.reactor = &loop;
        environment.taskManager = &taskManager;
        controller.log->addHandler(capture);
        router.registerHandler<ClientConnectionEstablishedMsg>(
            [this](const ClientConnectionEstablishedMsg& m) {
                established.push_back(m.connection);
            });
        router.registerHandler<ResetInternetConnectionMsg>(
            [this](const ResetInternetConnectionMsg&) { ++resets; });
    }
    ~RindaelFixture() override {
        link.reset();
        // Let the cancelled tasks of the link unwind while the loop still exists.
        loop.runReady();
        controller.log->removeHandler(capture);
    }

    Rindael& make(const std::string& url = "ws://cs.example.com/ocpp/CP-1", bool main = true) {
        link = std::make_unique<Rindael>(url, controller, environment, router, main);
        return *link;
    }
    // The link with its network object replaced by a recording one.
    FakeOcppJson& fakeNetwork() {
        auto fake = std::make_shared<FakeOcppJson>(loop, controller, environment, *link->factory);
        link->networkProtocol = fake;
        return *fake;
    }
    // A protocol instance as the factory builds it, on a recording transport.
    std::shared_ptr<OcppJsonProtocol> connection(
        std::shared_ptr<FakeTransport> transport = nullptr) {
        auto type = std::static_pointer_cast<OcppJsonProtocol::Type>(link->factory->protocol);
        auto protocol = std::static_pointer_cast<OcppJsonProtocol>(type->buildProtocol());
        protocol->attach(transport ? transport : std::make_shared<FakeTransport>(), {});
        return protocol;
    }
    void deliver() { loop.runReady(); }

    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::TaskManager taskManager{loop, "TEST"};
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    framework::Environment environment;
    FakeController controller;
    FakeProtocolClient protocolClient{controller.queue};
    std::shared_ptr<LineCapture> capture = std::make_shared<LineCapture>();
    std::vector<std::string> established;
    int resets = 0;
    std::unique_ptr<Rindael> link;
};

}  // namespace ocpp::testing
