// The POST commands against a charge point controller with simulated plugs, on virtual time:
// the dispatch order, display inputs, system and diagnostic commands, plug actions, the
// whitelist, the configuration change and the log snapshot.
#include "cpc/CpcHarness.hpp"

#include "uiweb/Pbkdf2.hpp"
#include "uiweb/Scarnel.hpp"
#include "uiweb/ScarnelSite.hpp"

#include "domain/ControlMessages.hpp"
#include "domain/PlugAction.hpp"
#include "domain/WebCommandMessages.hpp"
#include "framework/async/Task.hpp"
#include "framework/async/WorkerPool.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "hal/process/CommandRunner.hpp"
#include "net/HttpRequest.hpp"
#include "ocpp/ocpp16/controller/LogArchive.hpp"
#include "tarn/dravon/SystemCheckMsg.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace uiweb::test {
namespace {

using cpctest::CpcHarness;
using cpctest::simPlug;

// Keeps the text of each record it is handed, so a test can check what was logged. `start()`
// attaches it to the logger "Scarnel0" and `TearDown()` takes it off again.
struct Lines : framework::LogHandler {
    void handle(const framework::LogRecord& record) override { lines.emplace_back(record.text); }
    bool has(const std::string& text) const {
        // The whole text must match, not a part of it, so an expected line has to be spelled out
        // with its prefix and quotes.
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    std::vector<std::string> lines;
};

// Every record the commands send, as "Type(fields)" texts in order.
struct Sent {
    template <class T>
    void watch(framework::Router& router) {
        // The handler holds `this`, so the `Sent` object has to stay in place for as long as the
        // router may still deliver. `T` must be default-constructible and copy-assignable for
        // `last<T>()`.
        router.registerHandler<T>([this](const T& r) {
            texts.push_back(framework::recordText(r));
            last<T>() = r;
        });
    }
    template <class T>
    T& last() {
        // One value per record type for the whole process, not per `Sent` object: it survives from
        // one test to the next until another `T` arrives.
        static T value;
        return value;
    }
    std::vector<std::string> texts;
};

// Each test calls `start()` itself instead of relying on `SetUp()`, because the OCPP switch and
// the number of displays must be known before the server object is built.
class ScarnelCommands : public ::testing::Test {
  protected:
    void start(bool ocpp = false, int displays = 1) {
        h.addPlug(simPlug("Plug0", 1), 0);
        h.boot(1.0);
        // The clock is fixed, so two snapshots asked for in one test get the same name. The
        // builder calls back into this fixture, which therefore has to outlive any archive job;
        // `TearDown()` waits for that.
        pages = std::make_shared<ScarnelSitePages>(ScarnelSiteOptions{
            .webDir = CHARGER_SOURCE_WEB_DIR,
            .logArchiveBuilder = [this](const std::string& name) { return build(name); },
            .wallClock = [] { return std::chrono::system_clock::from_time_t(1709622489); }});
        ScarnelOptions options;
        options.pages = pages;
        options.ocppEnabled = ocpp;
        options.listenAddress = "127.0.0.1";
        options.commandRunner = runner;
        options.accounts = WebAccountSettings{.vornHash = "", .debugHash = "", .serviceAccountSalt = "s",
                                              .accessCode = ""};
        // The server is built on the loop, router, controller and configuration that `h` owns, so
        // it must be gone before `h` is. `TearDown()` resets it, and `h` being declared first
        // makes it the last member destroyed.
        scarnel = std::make_unique<Scarnel>(h.loop, h.router, *h.cpc, *h.config, 0, std::move(options));
        scarnel->_nofDisplays = displays;
        scarnel->_controllerIp = "10.0.0.10";
        scarnel->_hmi1Ip = "10.0.0.11";
        scarnel->_hmi2Ip = "10.0.0.12";
        framework::getLogger("Scarnel0")->addHandler(log);
        sent.watch<domain::Rfid>(h.router);
        sent.watch<domain::ButtonEvent>(h.router);
        sent.watch<domain::AmbientLightSensorMessage>(h.router);
        sent.watch<domain::YappiProfilingMsg>(h.router);
        sent.watch<domain::CpStateMessage>(h.router);
        sent.watch<domain::ClearCustomImages>(h.router);
        sent.watch<tarn::SystemCheckMsg>(h.router);
        sent.watch<framework::ShutdownRequestMsg>(h.router);
        sent.watch<framework::LoggerClearAllMsg>(h.router);
        sent.watch<framework::ResetStatisticsMsg>(h.router);
        sent.watch<domain::ResetRCDMsg>(h.router);
        // Startup may send watched records of its own. They are delivered first and then dropped,
        // so that a test's `sent.texts` begins empty.
        h.settle();
        sent.texts.clear();
    }
    void TearDown() override {
        framework::getLogger("Scarnel0")->removeHandler(log);
        // A test that never called `start()` has no server, so there is nothing to wait for.
        if (scarnel) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Key derivations and snapshot tasks finish on real threads, so virtual time does not
            // help here: the loop is run by hand to take in their results, with a real-time limit
            // so that a stuck job cannot hang the run.
            while ((scarnel->pendingDerivations() > 0 || scarnel->taskReferences().size() > 0) &&
                   std::chrono::steady_clock::now() < deadline) {
                h.loop.runReady();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // The server goes before the directory is removed, since its snapshot jobs write there.
        // With the `error_code` form a failed removal does not throw out of `TearDown()`.
        scarnel.reset();
        std::error_code ec;
        std::filesystem::remove_all(out, ec);
    }
    // Stands in for the real log directory: it writes two small files and packs them with the real
    // `LogArchive`. It runs on the snapshot thread, not the test's, which is why the gate fields
    // need the mutex.
    std::string build(const std::string& name) {
        {
            // A slow archive: held until the test lets it go (at most 20 s).
            std::unique_lock lock(gateMutex);
            // Counts builds that have begun and is never lowered. With the gate closed it
            // therefore shows how many builds got in, and at the end how many ran in all.
            ++building;
            gateChanged.notify_all();
            // With `holdBuilds` false the predicate holds at once and there is no wait. The lock
            // is given up at the end of this block, before the file work, so the test can read
            // `building` meanwhile.
            gateChanged.wait_for(lock, std::chrono::seconds(20), [this] { return !holdBuilds; });
        }
        std::filesystem::create_directories(out);
        const auto logs = out / "logs";
        std::filesystem::create_directories(logs);
        std::ofstream(logs / "charger.log") << "line one\n";
        std::ofstream(logs / "ocpp.log.1") << "line two\n";
        return ocpp::LogArchive::generateLogBackup(logs, out, name);
    }

    struct Answer {
        int code;
        std::string location;
        std::string body;
    };
    // A POST handed to the dispatcher (the login is the core's concern); records delivered.
    Answer post(const std::string& uri, const std::string& body, const std::string& client = "127.0.0.1") {
        auto request = std::make_shared<net::HttpRequest>(net::HttpRequest::Head{
            .method = "POST",
            .uri = uri,
            .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
            .body = body,
            .client = client});
        // The result is either the page text or `net::NotDoneYet`. Settling afterwards delivers
        // the records and lets an answer that is already due be written, so the code and headers
        // are read only after that.
        auto result = pages->renderAfterAuthPostAsync(*scarnel, request);
        h.settle();
        const std::string text = std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
        // A missing Location header becomes "", which lets a test tell a page from a redirect. A
        // body that is not ready as text also reads as "".
        return {request->responseCode(), request->responseHeader("Location").value_or(""), text};
    }

    CpcHarness h;
    std::shared_ptr<hal::SimulatedCommandRunner> runner = std::make_shared<hal::SimulatedCommandRunner>();
    // Guards `holdBuilds` and `building`, which the test thread and the snapshot thread share.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool holdBuilds = false;
    int building = 0;
    void releaseBuilds() {
        std::lock_guard lock(gateMutex);
        holdBuilds = false;
        gateChanged.notify_all();
    }
    std::shared_ptr<ScarnelSitePages> pages;
    std::unique_ptr<Scarnel> scarnel;
    std::shared_ptr<Lines> log = std::make_shared<Lines>();
    Sent sent;
    // The process id keeps test processes that run side by side from packing into, or deleting,
    // each other's directory.
    std::filesystem::path out = std::filesystem::temp_directory_path() / ("uiweb-cmd-" + std::to_string(::getpid()));
};

TEST_F(ScarnelCommands, DispatchOrderEarlierRowWins) {
    start();
    struct Case {
        const char* body;
        int code;
        std::vector<std::string> records;
    };
    // Where a body has several command fields, only the one earlier in the dispatch order acts:
    // "rfid=0012345&Button=E_HMI_BUTTON_0" sends the Rfid with the number 12345 and no
    // ButtonEvent. For fields such as `ResetRCD` being present is enough, even with an empty
    // value, while an empty `rfid` or `cpState` sends nothing. In "+12+;-4;7" the plus signs
    // decode to blanks, which are trimmed, and the third number is ignored, giving 12 and -4.
    // Process names are not trimmed: "A,+B" gives 'A' and ' B'.
    const Case cases[] = {
        {"", 303, {}},
        {"rfid=", 303, {}},
        {"rfid=0012345&Button=E_HMI_BUTTON_0", 303, {"Rfid(idTag=12345, display=0)"}},
        {"rfid=04A1B2&rfidString=X", 303, {"Rfid(idTag='04A1B2', display=0)"}},
        {"rfidString=AB%27C", 303, {"Rfid(idTag=\"AB'C\", display=0)"}},
        {"rfidString=X%0A2026", 303, {"Rfid(idTag='X\\n2026', display=0)"}},
        {"Button=E_HMI_BUTTON_2&ClearALLLogs=1", 303, {"ButtonEvent(display=0, event='E_HMI_BUTTON_2')"}},
        {"ClearALLLogs=&ResetRCD=", 303, {"LoggerClearAllMsg(bClear=True)"}},
        {"ResetRCD=", 303, {"ResetRCDMsg(reset=True)"}},
        {"Restart=&Reboot=", 200,
         {"ShutdownRequestMsg(bHardReset=False, issuer='Scarnel', reason=SOFT_REBOOT_REQUESTED)"}},
        {"Reboot=", 200,
         {"ShutdownRequestMsg(bHardReset=True, issuer='Scarnel', reason=HARD_REBOOT_REQUESTED)"}},
        {"remWhiteLabelImages=&remPromotionImages=", 303,
         {"ClearCustomImages(clearWhiteLabelImages=True, clearPromotionImages=False)"}},
        {"remPromotionImages=", 303, {"ClearCustomImages(clearWhiteLabelImages=False, clearPromotionImages=True)"}},
        {"voltageCheckVelkar=&ResetStatistics=", 303, {"SystemCheckMsg(checkType='VELKAR_VOLTAGE_CHECK')"}},
        {"ResetStatistics=", 303, {"ResetStatisticsMsg(onlyShutdownParams=False)"}},
        {"AmbientLight=120;45&cpState=STATE_C&plugName=P1", 303,
         {"AmbientLightSensorMessage(channel0=120, channel1=45)"}},
        {"AmbientLight=+12+;-4;7", 303, {"AmbientLightSensorMessage(channel0=12, channel1=-4)"}},
        {"AmbientLight=2147483647;-2147483648", 303,
         {"AmbientLightSensorMessage(channel0=2147483647, channel1=-2147483648)"}},
        {"StartProfiling=A,B", 303, {"YappiProfilingMsg(action='START', processList=['A', 'B'], recordingName='')"}},
        {"StartProfiling=&RecordingName=run1", 303,
         {"YappiProfilingMsg(action='START', processList=[''], recordingName='run1')"}},
        {"StopProfiling=A,+B", 303, {"YappiProfilingMsg(action='STOP', processList=['A', ' B'], recordingName='')"}},
        {"cpState=STATE_C&plugName=P1", 303, {"CpStateMessage(cpState=STATE_C, plugName='P1')"}},
        {"cpState=&plugName=P1", 303, {}},
        {"unknown=1", 303, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        sent.texts.clear();
        const auto answer = post("/debug?x=1", c.body);
        EXPECT_EQ(answer.code, c.code);
        // A redirect goes back to the posted URI with its query. The cases with 200 are the
        // restart pages, which answer with a body instead.
        if (c.code == 303) {
            EXPECT_EQ(answer.location, "/debug?x=1");
            EXPECT_EQ(answer.body, "");
        }
        // The whole list is compared, so a second record from a later field in the same body fails
        // the case as well.
        EXPECT_EQ(sent.texts, c.records);
    }
    // A tag from `rfid` is logged after "HMI:", in its converted form without leading zeros; one
    // from `rfidString` is logged after "Scarnel:" in quotes.
    EXPECT_TRUE(log->has("HMI: 12345"));
    EXPECT_TRUE(log->has("HMI: 04A1B2"));
    EXPECT_TRUE(log->has("Scarnel: 'AB'C'"));
    // A typed token is one line: its control characters escaped.
    EXPECT_TRUE(log->has("Scarnel: 'X\\x0a2026'"));
    // Restart and Reboot are in the table above, yet no system command ran: they only send a
    // ShutdownRequestMsg.
    EXPECT_TRUE(runner->calls().empty());
    // The restart pages.
    EXPECT_NE(post("/config", "Reboot=").body.find("hit refresh after device rebooted"), std::string::npos);
    // NetworkRestart comes before both Button and Reboot, so this post adds no record and its only
    // effect is the one `systemctl` call checked below.
    const auto network = post("/config", "NetworkRestart=&Button=E_HMI_BUTTON_0&Reboot=");
    EXPECT_EQ(network.code, 200);
    EXPECT_NE(network.body.find("the Network settings are now being updated"), std::string::npos);
    h.loop.runReady();
    ASSERT_EQ(runner->calls().size(), 1u);
    EXPECT_EQ(runner->calls()[0], (std::vector<std::string>{"systemctl", "restart", "LAN"}));
    EXPECT_EQ(sent.texts.size(), 1u);  // only the Reboot before it
}

TEST_F(ScarnelCommands, FailingCommandsAndTheCpStateAnswer) {
    start();
    // A reading beyond the channel's integer is refused, not wrapped (4294967416 would be 120).
    for (const char* body : {"AmbientLight=120", "AmbientLight=a;b", "rfid=%FF", "AmbientLight=4294967416;45",
                             "AmbientLight=1;-2147483649"}) {
        SCOPED_TRACE(body);
        // The exception leaves `renderAfterAuthPostAsync()` itself, so `post()` never reaches its
        // settle. The refused bodies are a missing second channel, text that is no number, a byte
        // that is not valid UTF-8, and values just outside a 32-bit integer, such as -2147483649.
        EXPECT_THROW(post("/debug", body), std::exception);
    }
    // For `cpState` a missing plug name or an unknown state does not throw: the answer is a 500
    // with a text, and the Location header is set all the same.
    for (const char* body : {"cpState=STATE_C", "cpState=STATE_X&plugName=P1"}) {
        SCOPED_TRACE(body);
        const auto answer = post("/debug/hmi?a=b", body);
        EXPECT_EQ(answer.code, 500);
        EXPECT_EQ(answer.location, "/debug/hmi?a=b");
        EXPECT_FALSE(answer.body.empty());
    }
    // The posts of the second loop do settle, so a record left queued by one of the throwing posts
    // would have turned up here too.
    EXPECT_TRUE(sent.texts.empty());
}

TEST_F(ScarnelCommands, DisplayChoiceByFieldAndPeerAddress) {
    start(false, 2);
    struct Case {
        const char* body;
        const char* client;
        int display;
    };
    const int all = domain::ButtonEvent::ALL_DISPLAYS;
    const Case cases[] = {
        {"display=1&rfidString=ABC", "127.0.0.1", 1},
        {"display=x1&rfidString=ABC", "10.0.0.12", 1},
        {"display=&rfidString=ABC", "10.0.0.99", 0},
        {"Button=E_VIRT_DEBUG_KEY", "10.0.0.99", all},
        {"Button=E_VIRT_DEBUG_KEY", "10.0.0.12", 1},
        {"Button=E_VIRT_DEBUG_KEY", "10.0.0.10", 0},
        {"Button=E_VIRT_DEBUG_KEY", "10.0.0.11", 0},
        {"Button=E_HMI_BUTTON_1", "10.0.0.99", 0},
        {"Button=E_VIRT_DEBUG_KEY", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.body) + " from " + c.client);
        auto request = std::make_shared<net::HttpRequest>(net::HttpRequest::Head{
            .method = "POST", .uri = "/", .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
            .body = c.body, .client = c.client});
        EXPECT_EQ(ScarnelSitePages::displayIndex(*scarnel, *request), c.display);
    }
    post("/hmi/2", "display=1&rfidString=ABC");
    EXPECT_EQ(sent.texts.back(), "Rfid(idTag='ABC', display=1)");
    // Index 1 does not exist with a single display, so the same post now falls back to display 0.
    // The URI is the same both times and plays no part in the change.
    scarnel->_nofDisplays = 1;
    post("/hmi/2", "display=1&rfidString=ABC");
    EXPECT_EQ(sent.texts.back(), "Rfid(idTag='ABC', display=0)");
}

TEST_F(ScarnelCommands, OcppDisruptOnlyWhenEnabledAndChargePointCalls) {
    start(false);
    // Without OCPP the fields are accepted but no call reaches the charge point.
    post("/debug", "ocppDisrupt=&ocppRegain=");
    EXPECT_TRUE(h.events.starting("ocpp.setDisruptedForDebug").empty());
}

TEST_F(ScarnelCommands, OcppDisruptAndRegainWithOcpp) {
    start(true);
    // With both fields present only the disruption is carried out, so the regain needs a post of
    // its own. The expected calls are therefore exactly one True followed by one False.
    post("/debug", "ocppDisrupt=&ocppRegain=");
    post("/debug", "ocppRegain=");
    EXPECT_EQ(h.events.starting("ocpp.setDisruptedForDebug"),
              (std::vector<std::string>{"ocpp.setDisruptedForDebug(True)", "ocpp.setDisruptedForDebug(False)"}));
    h.events.clear();
    post("/debug", "remOldTransactions=");
    EXPECT_TRUE(h.events.has("ocpp.removeOldRequest"));
    post("/debug", "AddManualWarning=");
}

TEST_F(ScarnelCommands, PlugActionsFromTheForm) {
    start();
    struct Case {
        const char* uri;
        const char* body;
        // Empty means that the post must not lead to any action on the plug.
        std::optional<domain::PlugAction> action;
    };
    const std::string setError = domain::PLUG_ACTION::SET_ERROR_ACTION;
    const std::string button = domain::PLUG_ACTION::USER_BUTTON_ACTION;
    // `ErrorCode` and `PersistentError` count only with SET_ERROR_ACTION; with USER_BUTTON_ACTION
    // a posted 12 and "on" arrive as 0 and false. An empty or negative code becomes 0, and only
    // the value "on" makes the error persistent. The plug name must match in case and be the last
    // part of the path, so "plug0" and "Plug0/x" reach nothing.
    const Case cases[] = {
        {"/plugcontrol/Plug0", "action=SET_ERROR_ACTION&ErrorCode=12&PersistentError=on",
         domain::PlugAction{.plug = "Plug0", .action = setError, .errorCode = 12, .persistentError = true}},
        {"/plugcontrol/Plug0", "action=SET_ERROR_ACTION&ErrorCode=&PersistentError=yes",
         domain::PlugAction{.plug = "Plug0", .action = setError, .errorCode = 0, .persistentError = false}},
        {"/plugcontrol/Plug0", "action=SET_ERROR_ACTION&ErrorCode=-3",
         domain::PlugAction{.plug = "Plug0", .action = setError, .errorCode = 0, .persistentError = false}},
        {"/plugcontrol/Plug0", "action=USER_BUTTON_ACTION&ErrorCode=12&PersistentError=on",
         domain::PlugAction{.plug = "Plug0", .action = button, .errorCode = 0, .persistentError = false}},
        {"/plugcontrol/plug0", "action=USER_BUTTON_ACTION", std::nullopt},
        {"/plugcontrol/Plug0/x", "action=USER_BUTTON_ACTION", std::nullopt},
        {"/debug", "action=USER_BUTTON_ACTION", std::nullopt},
        {"/plugcontrol/Plug0", "ErrorCode=12", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " " + c.body);
        // The simulation keeps collecting actions over all cases, so each case is judged by the
        // growth of the list.
        const std::size_t before = h.sim->receivedActions().size();
        const auto answer = post(c.uri, c.body);
        EXPECT_EQ(answer.code, 303);
        EXPECT_EQ(answer.location, c.uri);
        const auto& actions = h.sim->receivedActions();
        if (!c.action) {
            EXPECT_EQ(actions.size(), before);
            continue;
        }
        // Stops the test when nothing arrived, since `back()` on an empty list is undefined.
        ASSERT_EQ(actions.size(), before + 1);
        EXPECT_EQ(actions.back().plug, c.action->plug);
        EXPECT_EQ(actions.back().action, c.action->action);
        EXPECT_EQ(actions.back().errorCode, c.action->errorCode);
        EXPECT_EQ(actions.back().persistentError, c.action->persistentError);
    }
}

// An action the charge point controller does not carry out answers with the page and the
// controller's answer (status 409) instead of the redirect; one it carries out, with the
// redirect, also when the answer comes after the controller's check.
TEST_F(ScarnelCommands, APlugActionAnswersWithTheControllersAnswer) {
    start();
    // A reference to the controller's own plug: changing it in `arrange` changes what the
    // controller checks the action against.
    auto& plug = *h.cpc->plugs.at("Plug0");
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* body;
        int code;
        const char* shown;
    } cases[] = {
        {"a test action, sent", {}, "action=USER_BUTTON_ACTION", 303, ""},
        {"a stop without a transaction", {}, "action=STOP_ACTION", 409, "STOP_ACTION on Plug0: Rejected"},
        {"a dummy plug's action on a real plug", {}, "action=DUMMY_PLUG_IN_ACTION", 409,
         "DUMMY_PLUG_IN_ACTION on Plug0: NotSupported"},
        {"an action the controller does not know", {}, "action=BOGUS_ACTION", 409, "BOGUS_ACTION on Plug0: NotSupported"},
        {"an unlock of a faulted plug",
         [&] { plug.genericControllerState = domain::PlugValues::S_ERROR; }, "action=UNLOCK_ACTION", 409,
         "UNLOCK_ACTION on Plug0: Faulted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of the plug's state, put back straight after the post, so that the arranged fault
        // and anything the action changed do not reach the next case, whichever way this one ends.
        const auto before = plug;
        if (c.arrange) c.arrange();
        const auto answer = post("/plugcontrol/Plug0", c.body);
        plug = before;
        EXPECT_EQ(answer.code, c.code);
        if (c.code == 303) {
            EXPECT_EQ(answer.location, "/plugcontrol/Plug0");
            continue;
        }
        EXPECT_EQ(answer.location, "");
        EXPECT_NE(answer.body.find(std::string("<p id='message' class='error'>") + c.shown + "</p>"), std::string::npos)
            << answer.body;
        EXPECT_NE(answer.body.find("<h2>Plug0</h2>"), std::string::npos) << "the page again";
    }
    // Answered after the controller's check: the plug became unavailable.
    auto request = std::make_shared<net::HttpRequest>(net::HttpRequest::Head{
        .method = "POST", .uri = "/plugcontrol/Plug0",
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
        .body = "action=SET_UNAVAILABLE_ACTION", .client = "127.0.0.1"});
    auto result = pages->renderAfterAuthPostAsync(*scarnel, request);
    ASSERT_TRUE(std::holds_alternative<net::NotDoneYet>(result));
    h.settle();
    // Settling runs what is due now but does not bring virtual time to the controller's timeout,
    // so the request must still be open.
    EXPECT_FALSE(request->finished());
    // Steps just past the timeout in virtual time, which lets the controller make its check and
    // the answer be written without a real wait.
    h.loop.advance(cpc::Ambrel::OCPP_ACTION_RESULT_TIMEOUT + 0.1);
    h.settle();
    ASSERT_TRUE(request->finished());
    EXPECT_EQ(request->responseCode(), 303);
    EXPECT_EQ(h.cpc->plugs.at("Plug0")->genericControllerState, domain::PlugValues::S_UNAVAILABLE);
}

TEST_F(ScarnelCommands, WhitelistCommand) {
    start();
    auto& config = *h.config;
    const std::string key = ScarnelSitePages::WHITELIST_PATH;
    struct Case {
        const char* posted;
        nlohmann::ordered_json stored;
    };
    // Empty pieces are dropped, so ",," stores an empty list. Blanks and tabs outside the quotes
    // go, those inside stay, as in " AB ". A bare 007 is stored as the number 7, while '0042' in
    // quotes keeps its zeros as text. Only the outer quotes are removed, so 'A'B' gives A'B, and a
    // lone quote gives an empty text.
    const Case cases[] = {
        {"%27AB12%27,+4711", {"AB12", 4711}},
        {",,", nlohmann::ordered_json::array()},
        // The blank after a comma, as the page's hint lays a list out.
        {"%27AB12%27,+%27CD34%27", {"AB12", "CD34"}},
        {"+%27+AB+%27%09,%09-5+,+", {" AB ", -5}},
        {"007,%270042%27,-5,%27A%27B%27,%27", {7, "0042", -5, "A'B", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posted);
        // The second `whitelist` field must have no effect: only the first value of a repeated
        // field is used.
        const auto answer = post("/trainwhitelist", std::string("whitelist=") + c.posted + "&whitelist=9");
        EXPECT_EQ(answer.code, 303);
        EXPECT_EQ(config.getValue(key), c.stored);
    }
    // A piece that is neither: the page again with the reason and the text as typed (status
    // 400), the stored list as it was.
    const auto refused = post("/trainwhitelist", "whitelist=%27AB12%27,+CD34");
    EXPECT_EQ(refused.code, 400);
    EXPECT_NE(refused.body.find("<p id='message' class='error'>Not saved: &#39;CD34&#39; is neither a text in single "
                                "quotes nor a whole number</p>"),
              std::string::npos)
        << refused.body;
    EXPECT_NE(refused.body.find("value=\"&#39;AB12&#39;, CD34\""), std::string::npos) << refused.body;
    // This is the list stored by the last case above. 'AB12' was readable, but a refused post
    // stores nothing at all, not even its good pieces.
    EXPECT_EQ(config.getValue(key), (nlohmann::ordered_json{7, "0042", -5, "A'B", ""}));
    EXPECT_TRUE(log->has("!!!! WHITELIST NOT SAVED (['AB12']), exception: 'CD34' is neither a text in single quotes "
                         "nor a whole number"))
        << (log->lines.empty() ? "" : log->lines.back());
    // What the page shows goes back unchanged.
    config.setValue(key, nlohmann::ordered_json{"A'B", 12});
    const std::string text = ScarnelSitePages::whitelistText(config.getValue(key));
    nlohmann::ordered_json read;
    std::string error;
    EXPECT_EQ(ScarnelSitePages::parseWhitelist(text, error, read), (nlohmann::ordered_json{"A'B", 12}));
}

// Returns what the command prints on its standard output; error output is included only if the
// command redirects it. If the shell cannot be started the result is empty, which fails the
// caller's comparison.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
    return out;
}

TEST_F(ScarnelCommands, SameSecondSnapshotsLeaveOneWholeArchive) {
    start();
    // The redirect comes at once while the packing goes on in the background, so the second
    // request is made without waiting for the first archive. Both get the same file name from the
    // fixed clock.
    EXPECT_EQ(post("/config", "CreateLogSnapshot=").code, 303);
    EXPECT_EQ(post("/config", "CreateLogSnapshot=").code, 303);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (scarnel->taskReferences().size() > 0 && std::chrono::steady_clock::now() < deadline) {
        h.loop.runReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The directory is read only once both tasks are done; before that, a half-written file could
    // be listed.
    ASSERT_EQ(scarnel->taskReferences().size(), 0u);
    const std::string name = ScarnelSitePages::snapshotName(std::chrono::system_clock::from_time_t(1709622489));
    std::vector<std::string> files;
    // The `logs` directory is skipped as it is no regular file. A temporary or second archive left
    // behind would be listed and fail the comparison.
    for (const auto& entry : std::filesystem::directory_iterator(out))
        if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{name});
    // Python's `zipfile` gives an independent reading: `testzip()` returns None only if every
    // member passes its checksum. With error output merged in, a failure shows up in the compared
    // text.
    const std::string listing = run("/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                    "assert z.testzip() is None; print(sorted(z.namelist()))\" " +
                                    (out / name).string() + " 2>&1");
    EXPECT_EQ(listing, "['charger.log', 'ocpp.log.1']\n");
}

// Snapshots pack one at a time on a thread of their own: while two take long, the shared pool
// (the password checks, the auxiliary's I2C transfers) still runs its work at once.
TEST_F(ScarnelCommands, SnapshotsPackOffTheSharedPool) {
    start();
    // Set without the lock, which is fine only because no snapshot has been asked for yet and so
    // no other thread reads it.
    holdBuilds = true;
    EXPECT_EQ(post("/config", "CreateLogSnapshot=").code, 303);
    EXPECT_EQ(post("/config", "CreateLogSnapshot=").code, 303);
    {
        std::unique_lock lock(gateMutex);
        // The predicate also covers a build that began before this wait. From here on, one build
        // is known to be held at the gate.
        ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [this] { return building >= 1; }));
    }
    int done = 0;
    // The coroutine reaches `done` through the lambda object, so the lambda is kept in a named
    // variable that outlives the task instead of being called as a temporary.
    auto work = [&done]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 2; ++i) {
            std::function<int()> job = [] { return 1; };
            done += co_await framework::WorkerPool::shared().run<int>(std::move(job));
        }
    };
    auto task = framework::Task::create(h.loop, work(), "shared-pool work");
    // Ten seconds is shorter than the twenty the gate can hold a build, so both jobs must finish
    // while the first snapshot is still stuck. If snapshots took up the shared pool, `done` would
    // stay below 2.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done < 2 && std::chrono::steady_clock::now() < deadline) {
        h.loop.runReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(done, 2);
    {
        std::lock_guard lock(gateMutex);
        // One snapshot at a time.
        EXPECT_EQ(building, 1);
    }
    releaseBuilds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (scarnel->taskReferences().size() > 0 && std::chrono::steady_clock::now() < end) {
        h.loop.runReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // With the gate open the waiting snapshot got its turn too: it was queued, not dropped.
    EXPECT_EQ(building, 2);
}

// These helpers are static and need no server, so `start()` is not called.
TEST_F(ScarnelCommands, RfidForms) {
    EXPECT_EQ(ScarnelSitePages::rfidIdTag("0012345"), 12345);
    EXPECT_EQ(ScarnelSitePages::rfidIdTag(" -12 "), -12);
    EXPECT_EQ(ScarnelSitePages::rfidIdTag("04A1B2"), "04A1B2");
    // 24 digits do not fit a 64-bit integer, so the tag stays text instead of overflowing.
    EXPECT_EQ(ScarnelSitePages::rfidIdTag("123456789012345678901234"), "123456789012345678901234");
    // Only the 13 characters of the fixed prefix are compared, since the rest of the name depends
    // on the time.
    EXPECT_EQ(ScarnelSitePages::snapshotName(std::chrono::system_clock::from_time_t(0)).substr(0, 13), "Log_Snapshot_");
}

}  // namespace
}  // namespace uiweb::test
