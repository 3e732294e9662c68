// The protocol client through the real link against a real OCPP 1.6 central system (ocpp-rpc in
// strict mode, tests/peers/ocpp/central_system.js) on 127.0.0.1. The loop is virtual (LinkClock):
// the clock moves only between calls on the wire (retry delays, sampling, the queue's passes).
// Keep-alive pings are off.

#include "net_ocppws/NodePeer.hpp"
#include "tests/ocpp16_protocol/LinkClock.hpp"
#include "tests/ocpp16_protocol/ProtocolFakes.hpp"

#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/client/OCPPRequestHandler.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "ocpp/ocpp16/client/RindaelController.hpp"
#include "ocpp/ocpp16/model/DataTransferRequest.hpp"
#include "ocpp/ocpp16/model/StopTransactionRequest.hpp"
#include "support/ScratchDir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace ocpp::testing {
namespace {

using net::testing::NodePeer;

// The link's view of the controller.
class LinkSide : public RindaelController {
  public:
    LinkSide(FakeController& c, OCPPRequestHandler*& queue) : c_(c), queue_(queue) {}
    std::string ocppVersion() const override { return c_.version; }
    std::shared_ptr<framework::LoggerLike> logger() const override { return c_.log; }
    bool debugLog() const override { return false; }
    const OcppJsonProtocol::ActionHandlers& actionHandlers() const override { return handlers_; }
    RindaelConfiguration& ocppConfiguration() override { return c_.configuration; }
    std::string ocppControllerState() const override { return c_.state; }
    void setOCPPControllerState(std::string_view s) override { c_.setOCPPControllerState(s); }
    RindaelRequestHandler& requestHandler() override { return *queue_; }
    std::vector<security::X509Certificate> centralSystemRootCertificates() const override {
        return {};
    }

  private:
    FakeController& c_;
    OCPPRequestHandler*& queue_;
    OcppJsonProtocol::ActionHandlers handlers_;
};

class CentralSystemTest : public ::testing::Test {
  protected:
    CentralSystemTest()
        : scratch("ocpp-protocol-cs"), dir(scratch.path()),
          root((std::filesystem::create_directories(dir / "data"), dir)) {
        env.reactor = &loop;
        env.taskManager = &tasks;
        controller.loop = &loop;
        controller.state = std::string(RindaelController::INIT);  // the link opens from here
        controller.log->addHandler(lines);
        set("OCPP/ConnectionParameters/ChargeBoxIdentity", "CP1");
        set("OCPP/ConnectionParameters/ChargePointModel", "DC150");
        set("OCPP/ConnectionParameters/ChargePointVendor", "Zarvel");
        set("OCPP/ConnectionParameters/ReConnectTimeout", 1.0);
        set("OCPP/ConfigurationParameters/WebSocketPingInterval", 0);
        set("OCPP/ConfigurationParameters/MeterValueSampleInterval", 15);
        set("OCPP/ConfigurationParameters/TransactionMessageAttempts", 3);
        set("OCPP/ConfigurationParameters/TransactionMessageRetryInterval", 10);
        auto pv = std::make_shared<domain::PlugValues>();
        pv->connectorId = 1;
        controller.plugs["Plug1"] = pv;
        controller.plugStates_["Plug1"] = "Available";
        // The status sequence as the controller runs it: connector 0 and every plug.
        controller.onStatusSequence = [this](bool onBoot, const std::string& info,
                                             std::function<void(bool)> callback) {
            auto left = std::make_shared<int>(2);
            auto ok = std::make_shared<bool>(true);
            auto one = [left, ok, callback](std::any v) {
                *ok = *ok && std::any_cast<bool>(v);
                if (--*left == 0 && callback) callback(*ok);
            };
            const int priority = onBoot ? OCPProtocol::BOOT_PRIORITY : 0;
            framework::Deferred d0, d1;
            d0.addCallback(one);
            d1.addCallback(one);
            protocol->statusNotificationOCPP(
                {.connectorId = 0, .info = info, .d = d0, .triggered = true, .priority = priority});
            protocol->statusNotificationOCPP(
                {.connectorId = 1, .d = d1, .triggered = true, .priority = priority});
        };
        controller.onSample = [this](const domain::SessionPtr& transaction) {
            protocol->meterValuesOCPP(transaction, packed(), loop.wallSeconds());
        };
    }
    ~CentralSystemTest() override {
        protocol.reset();
        link.reset();
        handler.reset();
        mail->cancel();
        loop.runReady();
        controller.log->removeHandler(lines);
    }

    static Json packed() {
        return {{"connectorId", 1},
                {"timestamp", "2024-05-01T10:30:00Z"},
                {"valuesList", Json::array({Json{{"measurand", "Energy.Active.Import.Register"},
                                                 {"value", 12345},
                                                 {"unit", "Wh"}}})}};
    }
    void set(std::string_view key, const Json& value) { config.setValue(key, value); }

    std::unique_ptr<NodePeer> startCentralSystem(nlohmann::json options) {
        options["port"] = port;
        auto peer = std::make_unique<NodePeer>("ocpp/central_system.js", options);
        port = peer->port();
        return peer;
    }
    void connect() {
        set("OCPP/ConnectionParameters/CsAddress", "ws://127.0.0.1:" + std::to_string(port) + "/ocpp");
        handler = std::make_unique<OCPPRequestHandler>(env, router, framework::getLogger("OCPP"),
                                                       1000, 100,
                                                       (dir / "data/openRequests.json").string());
        queue = handler.get();
        link = std::make_unique<Rindael>(
            Rindael::formServerURL(controller.configuration.csAddress(),
                                   controller.configuration.chargeBoxIdentity(), "SN"),
            linkSide, env, router);
        connection = std::make_unique<RindaelConnection>(*link);
        protocol = std::make_unique<OCPProtocol>(*connection, *handler, controller, env);
        protocol->startConnecting();
        link->handleInternetConnectionStatus({});
    }
    bool waitReal(const std::function<bool()>& done, double seconds = 10.0) {
        return clock.waitReal(done, seconds);
    }
    bool advanceUntil(const std::function<bool()>& done, double limit) {
        return clock.advanceUntil(done, limit);
    }
    void advance(double seconds) { clock.advance(seconds); }
    std::string log() const {
        std::string out;
        for (const auto& l : lines->lines) out += l + "\n";
        return out;
    }
    std::vector<nlohmann::json> calls(NodePeer& cs, const std::string& method) {
        std::vector<nlohmann::json> out;
        for (const auto& e : cs.events("call"))
            if (e["method"] == method) out.push_back(e);
        return out;
    }

    // First, so that it goes last: the configuration store saves on its way out.
    testsupport::ScratchDir scratch;
    std::filesystem::path dir;
    framework::Paths::ScopedRoot root;
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::TaskManager tasks{loop, "test"};
    framework::Environment env;
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    framework::Config config{loop, framework::Role::CHARGEBOX, dir / "config.json"};
    FakeController controller{config, router};
    OCPPRequestHandler* queue = nullptr;
    LinkSide linkSide{controller, queue};
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    unsigned short port = 0;
    std::unique_ptr<OCPPRequestHandler> handler;
    std::unique_ptr<Rindael> link;
    std::unique_ptr<RindaelConnection> connection;
    std::unique_ptr<OCPProtocol> protocol;
    LinkClock clock{loop, [this] { return link.get(); }};
};

TEST_F(CentralSystemTest, AChargingSessionFromBootToStop) {
    auto cs = startCentralSystem({{"bootStatuses", {"Pending", "Accepted"}},
                                  {"bootInterval", 2},
                                  {"firstTransactionId", 4711},
                                  {"errorCounts", {{"StartTransaction", 2}}}});
    connect();
    ASSERT_TRUE(advanceUntil([&] { return link->centralSystemAvailable; }, 10))
        << cs->process().output() << log();

    // Boot: Pending, then Accepted 2 s later; the statuses of the boot follow.
    ASSERT_TRUE(advanceUntil([&] { return calls(*cs, "BootNotification").size() == 1; }, 10));
    ASSERT_TRUE(advanceUntil([&] { return protocol->bFirstBootDone(); }, 15))
        << cs->process().output();
    EXPECT_EQ(calls(*cs, "BootNotification").size(), 2u);
    const auto statuses = calls(*cs, "StatusNotification");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0]["params"]["connectorId"], 0);
    EXPECT_EQ(statuses[0]["params"]["info"], "SystemReboot");
    EXPECT_EQ(statuses[1]["params"]["connectorId"], 1);

    // Authorize goes at once.
    auto user = std::make_shared<domain::User>();
    user->backendIdTag = "TAG1";
    framework::Deferred authorized;
    bool answered = false;
    authorized.addCallback([&](std::any) { answered = true; });
    protocol->authorizeOCPP(user, authorized);
    ASSERT_TRUE(waitReal([&] { return answered; }));
    EXPECT_EQ(user->status, "Accepted");
    EXPECT_FALSE(user->bIsLocalAuthorized);

    // StartTransaction: two call errors, re-sent after 10 s and 20 s; meanwhile periodic samples
    // and a stop wait for the transaction id.
    auto session = std::make_shared<domain::Session>();
    session->sessionId = "S1";
    session->plug = "Plug1";
    session->connectorId = 1;
    session->user = user;
    session->transactionStart = {.time = loop.wallSeconds(), .energy = 1000.0};
    controller.running.push_back(session);
    framework::Deferred started;
    domain::SessionPtr startAnswer;
    started.addCallback([&](std::any v) {
        startAnswer = std::any_cast<domain::SessionPtr>(v);
        if (startAnswer != session) session->transactionId = startAnswer->transactionId;
    });
    protocol->startTransactionOCPP(session, started);
    ASSERT_TRUE(advanceUntil([&] { return calls(*cs, "StartTransaction").size() == 1; }, 10));
    const double firstError = loop.monotonic();
    ASSERT_TRUE(advanceUntil([&] { return calls(*cs, "StartTransaction").size() == 2; }, 20));
    const double secondError = loop.monotonic();
    EXPECT_GE(secondError - firstError, 10.0);
    EXPECT_LT(secondError - firstError, 16.0);
    EXPECT_EQ(startAnswer, nullptr);  // the caller hears of the start once it is answered
    // A stop before the id is known: queued without dispatcher; sampling ends.
    advance(10);
    session->transactionStop = {.time = loop.wallSeconds(), .energy = 2000.0};
    controller.running.clear();
    protocol->stopTransactionOCPP(session, std::nullopt, std::nullopt, packed());
    EXPECT_TRUE(lines->contains("!!! TRIED TO SEND STOP TRANSACTION, BUT NOT YET READY"));
    EXPECT_EQ(calls(*cs, "MeterValues").size(), 0u);  // the samples wait for the id too
    ASSERT_TRUE(advanceUntil([&] { return calls(*cs, "StartTransaction").size() == 3; }, 20));
    EXPECT_GE(loop.monotonic() - secondError, 20.0);
    // The re-send's answer reaches the caller as a first answer does.
    ASSERT_TRUE(waitReal([&] { return startAnswer != nullptr; }));
    EXPECT_NE(startAnswer, session);
    EXPECT_EQ(startAnswer->transactionId, 4711);
    // The id reached the waiting samples and the stop; they go one after the other.
    ASSERT_TRUE(advanceUntil([&] { return calls(*cs, "StopTransaction").size() == 1; }, 30))
        << cs->process().output();
    const auto samples = calls(*cs, "MeterValues");
    ASSERT_GE(samples.size(), 1u);
    for (const auto& s : samples) {
        EXPECT_EQ(s["params"]["transactionId"], 4711);
        EXPECT_EQ(s["params"]["meterValue"][0]["sampledValue"][0]["context"], "Sample.Periodic");
    }
    const auto stop = calls(*cs, "StopTransaction").at(0)["params"];
    EXPECT_EQ(stop["transactionId"], 4711);
    EXPECT_EQ(stop["meterStop"], 2000);
    EXPECT_EQ(stop["transactionData"][0]["sampledValue"][0]["context"], "Transaction.End");
    advance(5);
    EXPECT_EQ(handler->size(), 0u);
    EXPECT_EQ(cs->count("invalid"), 0u) << cs->process().output();
}

TEST_F(CentralSystemTest, AMeterValuesOnTheWireWhenThePeerDiesGoesAfterTheReconnect) {
    auto cs = startCentralSystem({{"silent", {"MeterValues"}}});
    connect();
    ASSERT_TRUE(advanceUntil([&] { return link->centralSystemAvailable; }, 10))
        << cs->process().output() << log();
    ASSERT_TRUE(advanceUntil([&] { return calls(*cs, "BootNotification").size() == 1; }, 10));
    ASSERT_TRUE(advanceUntil([&] { return protocol->bFirstBootDone(); }, 5));

    auto session = std::make_shared<domain::Session>();
    session->sessionId = "S1";
    session->connectorId = 1;
    session->transactionId = 17;
    protocol->meterValuesOCPP(session, packed(), loop.wallSeconds());
    ASSERT_TRUE(advanceUntil([&] { return calls(*cs, "MeterValues").size() == 1; }, 10));
    const auto onTheWire = calls(*cs, "MeterValues").at(0)["params"];
    cs.reset();  // killed while the call is on the wire
    ASSERT_TRUE(waitReal([&] { return !link->centralSystemAvailable; }));
    auto again = startCentralSystem(nlohmann::json::object());
    advanceUntil([&] { return !calls(*again, "MeterValues").empty(); }, 45);
    ASSERT_EQ(calls(*again, "MeterValues").size(), 1u) << again->process().output();
    EXPECT_EQ(calls(*again, "MeterValues").at(0)["params"], onTheWire);
    advance(5);
    EXPECT_EQ(handler->size(), 0u);
    EXPECT_EQ(again->count("invalid"), 0u);
}

// Links lost while nothing was answered on them are an outage: a start and its stop that meet
// three of them (on the wire, or waiting behind the statuses the link lost) still arrive.
TEST_F(CentralSystemTest, ThreeLinksLostDuringAnOutageThenTheStartAndItsStopArrive) {
    auto cs = startCentralSystem({{"firstTransactionId", 4711}});
    connect();
    ASSERT_TRUE(advanceUntil([&] { return protocol->bFirstBootDone(); }, 20))
        << cs->process().output() << log();
    cs.reset();
    ASSERT_TRUE(waitReal([&] { return !link->centralSystemAvailable; }));

    auto session = std::make_shared<domain::Session>();
    session->sessionId = "S1";
    session->plug = "Plug1";
    session->connectorId = 1;
    session->user->backendIdTag = "TAG1";
    session->transactionStart = {.time = loop.wallSeconds(), .energy = 1000.0};
    framework::Deferred started;
    domain::SessionPtr startAnswer;
    started.addCallback([&](std::any v) {
        startAnswer = std::any_cast<domain::SessionPtr>(v);
        session->transactionId = startAnswer->transactionId;
    });
    protocol->startTransactionOCPP(session, started);
    // The stop waits for the id.
    session->transactionStop = {.time = loop.wallSeconds() + 60, .energy = 2000.0};
    protocol->stopTransactionOCPP(session);

    // The next links: the start on the wire is lost, then the statuses of two links are.
    cs = startCentralSystem({{"firstTransactionId", 4711},
                             {"dropCounts", {{"StartTransaction", 1}, {"StatusNotification", 2}}}});
    ASSERT_TRUE(advanceUntil([&] { return calls(*cs, "StopTransaction").size() == 1; }, 60))
        << cs->process().output() << log();
    EXPECT_EQ(cs->count("drop"), 3u);
    ASSERT_TRUE(waitReal([&] { return startAnswer != nullptr; })) << log();
    EXPECT_NE(startAnswer, session);  // the central system's answer
    EXPECT_EQ(startAnswer->transactionId, 4711);
    EXPECT_EQ(calls(*cs, "StopTransaction")[0]["params"]["transactionId"], 4711);
    advance(10);
    EXPECT_EQ(calls(*cs, "StartTransaction").size(), 2u);
    EXPECT_EQ(calls(*cs, "StopTransaction").size(), 1u);
    EXPECT_EQ(handler->size(), 0u);
    EXPECT_FALSE(lines->contains("DELETED AFTER")) << log();
    EXPECT_EQ(cs->count("invalid"), 0u) << cs->process().output();
}

// A StopTransaction the central system never takes (it drops the link on each one, or never
// answers it) held every later message of the charger: the statuses of each reconnect waited
// behind it, no attempt counted, and the next session's StartTransaction never went.
struct NeverTaken {
    const char* name;
    nlohmann::json options;
};

class AStopTheCentralSystemNeverTakes : public CentralSystemTest,
                                        public ::testing::WithParamInterface<NeverTaken> {};

TEST_P(AStopTheCentralSystemNeverTakes, HoldsNothingElseAndEndsAfterItsAttempts) {
    nlohmann::json options = GetParam().options;
    options["firstTransactionId"] = 4711;
    auto cs = startCentralSystem(options);
    // A StopTransaction on the wire that the silent peer has got and keeps: the clock may move
    // on to its time-out. Each hand-over of it ends in one "not answered" line.
    if (options.contains("silent")) {
        clock.heldByPeer = [&] {
            return calls(*cs, "StopTransaction").size() ==
                   lines->count("TRANSACTION-STOP NOT ANSWERED") + 1;
        };
    }
    connect();
    ASSERT_TRUE(advanceUntil([&] { return protocol->bFirstBootDone(); }, 20))
        << cs->process().output() << log();

    auto first = std::make_shared<domain::Session>();
    first->sessionId = "S1";
    first->plug = "Plug1";
    first->connectorId = 1;
    first->transactionId = 17;
    first->transactionStop = {.time = loop.wallSeconds(), .energy = 2000.0};
    protocol->stopTransactionOCPP(first);
    auto next = std::make_shared<domain::Session>();
    next->sessionId = "S2";
    next->plug = "Plug1";
    next->connectorId = 1;
    next->user->backendIdTag = "TAG2";
    next->transactionStart = {.time = loop.wallSeconds() + 5, .energy = 2000.0};
    framework::Deferred started;
    domain::SessionPtr startAnswer;
    started.addCallback([&](std::any v) { startAnswer = std::any_cast<domain::SessionPtr>(v); });
    protocol->startTransactionOCPP(next, started);

    ASSERT_TRUE(advanceUntil([&] { return lines->contains("DELETED AFTER"); }, 400))
        << "StopTransaction calls: " << calls(*cs, "StopTransaction").size() << "\n" << log();
    EXPECT_TRUE(lines->contains(
        "    [x] TRANSACTION RELATED MESSAGE StopTransactionRequest DELETED AFTER 3 / 3 RETRIES"));
    ASSERT_TRUE(advanceUntil([&] { return startAnswer != nullptr; }, 60))
        << cs->process().output() << log();
    EXPECT_EQ(startAnswer->transactionId, 4711);
    EXPECT_EQ(calls(*cs, "StopTransaction").size(), 3u);
    EXPECT_EQ(calls(*cs, "StartTransaction").size(), 1u);

    // Every link after the first got its two statuses before the stop went again.
    std::vector<std::vector<std::string>> links;
    for (const auto& e : cs->poll()) {
        if (e["event"] == "client") links.emplace_back();
        if (e["event"] == "call" && !links.empty()) links.back().push_back(e["method"]);
    }
    // Dropped: a new link each time. Never answered: the link answers its pings and stays.
    ASSERT_GE(links.size(), options.contains("silent") ? 1u : 3u);
    for (std::size_t k = 1; k < links.size(); ++k) {
        const auto& methods = links[k];
        const auto stop = std::find(methods.begin(), methods.end(), "StopTransaction");
        if (stop == methods.end()) continue;
        EXPECT_EQ(std::count(methods.begin(), stop, "StatusNotification"), 2)
            << "link " << k << ": " << ::testing::PrintToString(links);
    }
    protocol->stopSamplingMeterValuesOnConnector(1);
    EXPECT_TRUE(handler->getRequests({.messageType = MessageType::of<StopTransactionRequest>()})
                    .empty());
    EXPECT_EQ(cs->count("invalid"), 0u) << cs->process().output();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, AStopTheCentralSystemNeverTakes,
    ::testing::Values(NeverTaken{"Dropped", {{"dropCounts", {{"StopTransaction", 1000}}}}},
                      NeverTaken{"NeverAnswered", {{"silent", {"StopTransaction"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A central system that never answers one kind of call: each such call ends by its own rules
// (its time-out; the link, still answering its pings, stays) and holds no other. Before, the
// time-out closed the link and flushed every call queued behind the silent one unsent, on every
// new link again: with silent statuses no transaction message ever went.
struct SilentKind {
    const char* name;
    const char* method;
};
void PrintTo(const SilentKind& kind, std::ostream* os) { *os << kind.method; }

class AKindTheCentralSystemNeverAnswers : public CentralSystemTest,
                                          public ::testing::WithParamInterface<SilentKind> {
  protected:
    domain::SessionPtr session(const std::string& id, const std::string& tag) {
        auto s = std::make_shared<domain::Session>();
        s->sessionId = id;
        s->plug = "Plug1";
        s->connectorId = 1;
        s->user->backendIdTag = tag;
        s->transactionStart = {.time = loop.wallSeconds(), .energy = 1000.0};
        return s;
    }
    // Starts `s`; its id arrives with the answer.
    void start(const domain::SessionPtr& s) {
        framework::Deferred started;
        started.addCallback([s](std::any v) {
            s->transactionId = std::any_cast<domain::SessionPtr>(v)->transactionId;
        });
        protocol->startTransactionOCPP(s, started);
    }
    // One call of the silent kind.
    void queueSilentKind(const domain::SessionPtr& running) {
        const std::string method = GetParam().method;
        if (method == "StatusNotification") {
            protocol->statusNotificationOCPP({.connectorId = 0, .triggered = true});
        } else if (method == "Heartbeat") {
            protocol->sendHeartbeatOCPP();
        } else if (method == "MeterValues") {
            protocol->meterValuesOCPP(running, packed(), loop.wallSeconds());
        } else {
            auto transfer = std::make_shared<DataTransferRequest>();
            transfer->vendorId() = "Zarvel";
            transfer->messageId() = "Receipt";
            protocol->sendDataTransferOCPP(transfer, nullptr, false, true);
        }
    }
};

TEST_P(AKindTheCentralSystemNeverAnswers, TakesEveryStartAndStopAndAnAuthorizeWithinOneTimeOut) {
    const std::string silent = GetParam().method;
    auto cs = startCentralSystem({{"silent", {silent}}, {"firstTransactionId", 4711}});
    // The silent call on the wire: the clock may move on to its time-out.
    clock.heldByPeer = [&] {
        const auto& client = link->networkProtocol ? link->networkProtocol->client : nullptr;
        return client && client->pendingCalls() == 1 && client->awaits(silent);
    };
    connect();
    ASSERT_TRUE(advanceUntil([&] { return protocol->bFirstBootDone(); }, 200))
        << cs->process().output() << log();

    auto first = session("S1", "TAG1");
    controller.running.push_back(first);
    start(first);
    ASSERT_TRUE(advanceUntil([&] { return first->transactionId.has_value(); }, 60)) << log();

    // A driver's card while a silent call is on the wire: its Authorize goes next.
    queueSilentKind(first);
    ASSERT_TRUE(advanceUntil([&] { return clock.heldByPeer(); }, 20)) << log();
    auto user = std::make_shared<domain::User>();
    user->backendIdTag = "TAG2";
    bool authorized = false;
    framework::Deferred d;
    d.addCallback([&](std::any) { authorized = true; });
    protocol->authorizeOCPP(user, d);
    const double asked = loop.monotonic();
    ASSERT_TRUE(advanceUntil([&] { return authorized; }, 40)) << log();
    EXPECT_LE(loop.monotonic() - asked, OcppJson::DEFAULT_REQUEST_TIMEOUT + 1.0);
    EXPECT_EQ(user->status, "Accepted");

    first->transactionStop = {.time = loop.wallSeconds(), .energy = 2000.0};
    controller.running.clear();
    protocol->stopTransactionOCPP(first);
    auto second = session("S2", "TAG2");
    second->transactionStart.energy = 2000.0;
    start(second);
    ASSERT_TRUE(advanceUntil([&] { return second->transactionId.has_value(); }, 900))
        << "StopTransaction calls: " << calls(*cs, "StopTransaction").size() << "\n" << log();
    second->transactionStop = {.time = loop.wallSeconds(), .energy = 2500.0};
    protocol->stopTransactionOCPP(second);
    ASSERT_TRUE(advanceUntil([&] { return calls(*cs, "StopTransaction").size() == 2; }, 300))
        << log();

    const auto starts = calls(*cs, "StartTransaction");
    const auto stops = calls(*cs, "StopTransaction");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(stops[0]["params"]["transactionId"], 4711);
    EXPECT_EQ(stops[1]["params"]["transactionId"], 4712);
    EXPECT_EQ(cs->count("client"), 1u) << "the link stays";
    EXPECT_FALSE(lines->contains("StartTransactionRequest DELETED")) << log();
    EXPECT_FALSE(lines->contains("StopTransactionRequest DELETED")) << log();
    EXPECT_EQ(cs->count("invalid"), 0u) << cs->process().output();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AKindTheCentralSystemNeverAnswers,
    ::testing::Values(SilentKind{"Statuses", "StatusNotification"},
                      SilentKind{"Heartbeats", "Heartbeat"},
                      SilentKind{"Samples", "MeterValues"},
                      SilentKind{"Transfers", "DataTransfer"}),
    [](const auto& info) { return std::string(info.param.name); });

// A StopTransaction dropped with its link, and the next session on the same connector started
// while the link is down: the stop arrives first. Before, the new session's start and samples
// went while the stop waited for the first answer on the new link.
TEST_F(CentralSystemTest, ARetriedStopArrivesBeforeTheNextSessionOnItsConnector) {
    auto cs = startCentralSystem({{"firstTransactionId", 4712},
                                  {"dropCounts", {{"StopTransaction", 1}}}});
    connect();
    ASSERT_TRUE(advanceUntil([&] { return protocol->bFirstBootDone(); }, 20))
        << cs->process().output() << log();

    auto first = std::make_shared<domain::Session>();
    first->sessionId = "S1";
    first->plug = "Plug1";
    first->connectorId = 1;
    first->transactionId = 4711;
    first->transactionStop = {.time = loop.wallSeconds(), .energy = 2000.0};
    protocol->stopTransactionOCPP(first);
    ASSERT_TRUE(advanceUntil([&] { return cs->count("drop") == 1; }, 10)) << log();
    ASSERT_TRUE(waitReal([&] { return !link->centralSystemAvailable; })) << log();

    auto next = std::make_shared<domain::Session>();
    next->sessionId = "S2";
    next->plug = "Plug1";
    next->connectorId = 1;
    next->user->backendIdTag = "TAG2";
    next->transactionStart = {.time = loop.wallSeconds(), .energy = 2000.0};
    controller.running.push_back(next);
    framework::Deferred started;
    started.addCallback([&](std::any v) {
        next->transactionId = std::any_cast<domain::SessionPtr>(v)->transactionId;
    });
    protocol->startTransactionOCPP(next, started);
    ASSERT_TRUE(advanceUntil([&] { return !calls(*cs, "MeterValues").empty(); }, 60)) << log();
    protocol->stopSamplingMeterValuesOnConnector(1);

    std::vector<std::string> order;
    for (const auto& e : cs->events("call")) {
        const std::string method = e["method"];
        if (method == "StartTransaction" || method == "StopTransaction" || method == "MeterValues")
            order.push_back(method);
    }
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0], "StopTransaction");  // the one dropped
    EXPECT_EQ(order[1], "StopTransaction") << ::testing::PrintToString(order);
    EXPECT_EQ(order[2], "StartTransaction") << ::testing::PrintToString(order);
    EXPECT_EQ(calls(*cs, "StopTransaction").at(1)["params"]["transactionId"], 4711);
    EXPECT_EQ(calls(*cs, "MeterValues").at(0)["params"]["transactionId"], 4712);
}

// After an accepted boot whose start-up sequence failed, the boot stayed finalising and the
// sequence's retry went on: after a reconnect answered Rejected or Pending, the retry sent
// statuses inside the interval, and their answers counted the charger as booted.
class NotAcceptedAfterAFailedStartUp : public CentralSystemTest,
                                       public ::testing::WithParamInterface<const char*> {};

TEST_P(NotAcceptedAfterAFailedStartUp, SendsNothingButBootNotificationsUntilAccepted) {
    set("OCPP/ConnectionParameters/ReConnectTimeout", 5.0);
    auto cs = startCentralSystem({{"bootStatuses", {"Accepted", GetParam(), "Accepted"}},
                                  {"bootInterval", 30},
                                  {"dropCounts", {{"StatusNotification", 1}}}});
    connect();
    // The first status of the start-up sequence loses the link: the sequence is to be retried.
    ASSERT_TRUE(advanceUntil([&] { return lines->contains("!!! BOOT NOT CLEANLY CONCLUDED"); }, 20))
        << cs->process().output() << log();
    EXPECT_FALSE(protocol->bFirstBootDone());
    ASSERT_TRUE(waitReal([&] { return cs->count("disconnect") == 1 && !link->centralSystemAvailable; }))
        << log();

    // The reconnect's boot is answered Rejected or Pending with a 30 s interval.
    ASSERT_TRUE(advanceUntil([&] { return calls(*cs, "BootNotification").size() == 2; }, 20))
        << cs->process().output() << log();
    ASSERT_TRUE(advanceUntil([&] { return controller.state == "CS_REJECTED"; }, 5)) << log();
    ASSERT_TRUE(advanceUntil([&] { return calls(*cs, "BootNotification").size() == 3; }, 40))
        << cs->process().output() << log();
    // Between the second boot and the third, nothing else reached the central system.
    std::vector<std::string> between;
    int boots = 0;
    for (const auto& e : cs->events("call")) {
        if (e["method"] == "BootNotification") ++boots;
        else if (boots == 2) between.push_back(e["method"]);
    }
    EXPECT_TRUE(between.empty()) << ::testing::PrintToString(between);

    // Accepted: the start-up sequence now concludes the boot.
    ASSERT_TRUE(advanceUntil([&] { return protocol->bFirstBootDone(); }, 10))
        << cs->process().output() << log();
    EXPECT_EQ(calls(*cs, "BootNotification").size(), 3u);
    EXPECT_EQ(cs->count("invalid"), 0u) << cs->process().output();
}

INSTANTIATE_TEST_SUITE_P(Answers, NotAcceptedAfterAFailedStartUp,
                         ::testing::Values("Rejected", "Pending"));

}  // namespace
}  // namespace ocpp::testing
