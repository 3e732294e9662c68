/*
 * Builds a charge point in one process around a loop whose clock moves only when a test advances
 * it. The constructor wires environment, router, controller and loggers; a test then calls make()
 * for the queue and client, usually bootAccepted(), and from there alternates run() with answers
 * given to the messages recorded in the link. File writes and statistics resets sent through the
 * router end up in vectors for the test to inspect. Members depend on one another by reference, so
 * their declaration order and the teardown order matter.
 */
#pragma once
// The protocol client on virtual time with the real request queue and configuration store, the
// fake link and the fake controller (ProtocolFakes.hpp) with two plugs.

#include "tests/ocpp16_protocol/ProtocolFakes.hpp"

#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/client/OCPPRequestHandler.hpp"
#include "support/ScratchDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace ocpp::testing {

class ProtocolFixture : public ::testing::Test {
  protected:
    // The comma expression for root creates the data directory first and then yields dir, so the
    // directory exists before config and any later member is constructed.
    ProtocolFixture()
        : scratch("ocpp-protocol"), dir(scratch.path()),
          root((std::filesystem::create_directories(dir / "data"), dir)) {
        env.reactor = &loop;
        env.taskManager = &tasks;
        env.zarvelVersion = "2.4.0";
        router.registerLocalHandler<framework::WriteToFile>(
            [this](const framework::WriteToFile& w) { writes.push_back(w); });
        router.registerLocalHandler<framework::ResetStatisticsMsg>(
            [this](const framework::ResetStatisticsMsg& m) { resets.push_back(m); });
        // Router mail is handled by this task, which gets its turns only while the loop runs; a
        // test has to run the loop before looking at writes or resets.
        mail = framework::Task::create(loop, router.getMailProcessorLoop());
        controller.loop = &loop;
        controller.log->addHandler(lines);
        framework::getLogger("OCPP")->addHandler(lines);
        addPlug("Plug1", 1);
        addPlug("Plug2", 2);
    }
    // The client goes before the queue because it was built on *handler. The cancelled mail task
    // then gets one more pass of the loop while router and loop still exist, and the handlers come
    // off the loggers so that later tests do not log into this fixture's lines.
    ~ProtocolFixture() override {
        protocol.reset();
        handler.reset();
        mail->cancel();
        loop.runReady();
        controller.log->removeHandler(lines);
        framework::getLogger("OCPP")->removeHandler(lines);
    }

    void addPlug(const std::string& name, int connectorId) {
        auto pv = std::make_shared<domain::PlugValues>();
        pv->connectorId = connectorId;
        controller.plugs[name] = pv;
        controller.plugStates_[name] = "Available";
    }

    // Builds queue and protocol client; request handling runs unless paused.
    OCPProtocol& make(bool paused = false) {
        // The queue loads what the storage file holds, so a test that replays requests writes that
        // file before calling make(). To build a second time, reset protocol and then handler
        // first, otherwise the old client would refer to a destroyed queue.
        handler = std::make_unique<OCPPRequestHandler>(env, router, framework::getLogger("OCPP"),
                                                       1000, 100,
                                                       (dir / "data/openRequests.json").string());
        if (paused) handler->stopRequestHandling();
        protocol = std::make_unique<OCPProtocol>(link, *handler, controller, env);
        loop.runReady();
        return *protocol;
    }

    // Boots through an accepted BootNotification and a successful start-up sequence.
    void bootAccepted(int interval = 300) {
        // A failed ASSERT here leaves only this helper, and the calling test carries on.
        protocol->bootOCPP();
        run(5.0);
        ASSERT_FALSE(link.open("BootNotification").empty());
        FakeConnection::answer(*link.open("BootNotification").back(), bootResponse("Accepted", interval));
        run(1.0);
        ASSERT_TRUE(controller.statusCallback);
        // The test plays the controller here: it reports success through the callback that the
        // client registered after the accepted boot.
        controller.statusCallback(true);
        ASSERT_TRUE(protocol->bFirstBootDone());
    }

    // The link lost and made again, as the link reports both, and a heartbeat answered on the
    // new link: a transaction message that came back unanswered goes again after that.
    void relink() {
        protocol->shutdownOCPP();
        protocol->bootOCPP();
        protocol->sendRequestsOnConnectionEstablished(false);
        run(1.0);
        protocol->sendHeartbeatOCPP();
        run(0.1);
        ASSERT_FALSE(link.open("Heartbeat").empty());
        FakeConnection::answer(*link.open("Heartbeat").front(),
                               std::make_shared<HeartbeatResponse>());
    }

    static MessagePtr bootResponse(const std::string& status, int interval) {
        auto r = std::make_shared<BootNotificationResponse>();
        r->status() = status;
        r->interval() = interval;
        r->currentTime() = "2024-05-01T10:00:00Z";
        return r;
    }
    static MessagePtr startResponse(Json transactionId, std::string status = "Accepted") {
        auto r = std::make_shared<StartTransactionResponse>();
        r->transactionId() = std::move(transactionId);
        r->idTagInfo().status() = std::move(status);
        return r;
    }

    void set(std::string_view key, const Json& value) { config.setValue(key, value); }
    // Moves virtual time; the queue's passes run as time goes.
    void run(double seconds) { loop.advance(seconds); }

    // The session is not added to controller.running; a test does that itself. Any connector other
    // than 1 gets Plug2. The times are 10:00 and 11:00 UTC on 2024-05-01, one hour apart.
    std::shared_ptr<domain::Session> session(std::string id, int connector = 1) {
        auto s = std::make_shared<domain::Session>();
        s->sessionId = std::move(id);
        s->plug = connector == 1 ? "Plug1" : "Plug2";
        s->connectorId = connector;
        s->user->backendIdTag = "TAG1";
        s->transactionStart = {.time = 1714557600.0, .energy = 12345.9};
        s->transactionStop = {.time = 1714561200.0, .energy = 23456.2};
        return s;
    }

    // First, so that it goes last: the configuration store saves on its way out.
    testsupport::ScratchDir scratch;
    std::filesystem::path dir;
    framework::Paths::ScopedRoot root;
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::TaskManager tasks{loop, "test"};
    framework::Environment env;
    framework::Router router{loop};
    framework::Config config{loop, framework::Role::CHARGEBOX, dir / "config.json"};
    FakeController controller{config, router};
    FakeConnection link;
    framework::TaskPtr mail;
    // Entries are kept in order of arrival, so the last one with a given path holds that file's
    // newest content.
    std::vector<framework::WriteToFile> writes;
    std::vector<framework::ResetStatisticsMsg> resets;
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    std::unique_ptr<OCPPRequestHandler> handler;
    std::unique_ptr<OCPProtocol> protocol;
};

}  // namespace ocpp::testing
