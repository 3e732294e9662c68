// The service web interface of the whole dev charger on ports of its own (as a second clone's):
// the display pages frame the display's own screen page, the virtual PLC's control pilot
// reaches the simulated plugs of the control process, and the pages, seen in headless Chromium,
// show a charge as it runs.

#include "system/CentralSystemTest.hpp"
#include "system/DevCharger.hpp"
#include "uiweb/BrowserDriver.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

using namespace std::chrono_literals;
using system_tests::DevCharger;

namespace {

const std::string PASSWORD = "web-test-secret";

// The port of the first frame's source ("http:\\127.0.0.1:8181"); 0 without a frame.
int framePort(const std::string& page) {
    const auto src = page.find("<iframe id=\"iframe-hmi-");
    if (src == std::string::npos) return 0;
    const auto at = page.find("src=\"http:\\\\", src);
    const auto colon = at == std::string::npos ? at : page.find(':', at + 12);
    return colon == std::string::npos ? 0 : std::atoi(page.c_str() + colon + 1);
}

// The feature flag for the processes the test starts, while it lives.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        ::setenv(name, value, 1);
    }
    ~ScopedEnvironment() { ::unsetenv(name_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
};

}  // namespace

TEST(WebInterface, TheDisplayPagesFrameTheScreenPageOnTheDisplaysOwnPort) {
    DevCharger charger("display");
    charger.storeWebAccounts(PASSWORD);
    charger.start();
    ASSERT_TRUE(charger.waitForConsole("Auxiliary process started")) << charger.console();
    const int own = charger.port("Dispenser/UI/DisplayPagePort");
    for (const char* path : {"/hmi/0", "/debug/hmi"}) {
        SCOPED_TRACE(path);
        const auto page = charger.web(path, {"-u", "vorn:" + PASSWORD});
        ASSERT_EQ(page.status, 200) << page.body;
        EXPECT_EQ(framePort(page.body), own) << page.body;
    }
    // What the frame shows: the display's screen page.
    const auto screen = system_tests::runProgram({"/usr/bin/curl", "-s", "--max-time", "20", "-o",
                                                  "/dev/null", "-w", "%{http_code}",
                                                  "http://127.0.0.1:" + std::to_string(own) + "/"});
    EXPECT_EQ(screen.output, "200");
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
}

TEST(WebInterface, TheVirtualPilotPlugsTheSimulatedVehicleInAndOut) {
    ScopedEnvironment plc("FEATURE_VIRTUAL_PLC", "1");
    DevCharger charger("pilot");
    charger.storeWebAccounts(PASSWORD);
    charger.start();
    ASSERT_TRUE(charger.waitForStatus("Plug1: S_READY")) << charger.ctl({"status"}).output;
    const auto page = charger.web("/debug/hmi", {"-u", "vorn:" + PASSWORD});
    ASSERT_EQ(page.status, 200);
    ASSERT_NE(page.body.find("VIRTUAL PLC Plug1"), std::string::npos) << page.body;
    // The form the page's "Set CP State" posts.
    const auto setCpState = [&](const std::string& state) {
        return charger.web(
            "/debug/hmi", {"-u", "vorn:" + PASSWORD, "-d", "cpState=" + state + "&plugName=Plug1"});
    };
    EXPECT_EQ(setCpState("STATE_B").status, 303);
    EXPECT_TRUE(charger.waitForStatus("Plug1: S_CONTRACT_AUTH")) << charger.ctl({"status"}).output;
    EXPECT_TRUE(charger.waitForStatus("session")) << charger.ctl({"status"}).output;
    // The vehicle the pilot plugged in is the one charger-ctl sees; A lets it leave.
    const auto again = charger.ctl({"ev", "plug-in", "Plug1"});
    EXPECT_EQ(again.exitCode, 1) << again.output;
    EXPECT_NE(again.output.find("plugged in at Plug1 already"), std::string::npos) << again.output;
    EXPECT_EQ(setCpState("STATE_A").status, 303);
    EXPECT_TRUE(charger.waitForStatus("no sessions")) << charger.ctl({"status"}).output;
    EXPECT_TRUE(charger.waitForStatus("Plug1: S_READY")) << charger.ctl({"status"}).output;
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
}

// A charge as a user and an operator see it in a browser: the display shows texts a driver
// understands (no "session ended" on an idle plug, no raw state while charging), the status page
// shows the plug and its session, the Debug page the warning log file that every process
// writes, and "Stop all transactions" returns a page on which the session no longer runs.
TEST(WebInterface, ThePagesShowTheChargeAsItRuns) {
    using uiweb::test::BrowserDriver;
    if (!BrowserDriver::available()) GTEST_SKIP() << "chromium is not installed (" << BrowserDriver::CHROMIUM << ")";
    DevCharger charger("pages");
    charger.storeWebAccounts(PASSWORD);
    std::ifstream optionsFile(CHARGER_SOURCE_DIR "/data/dev/central-system.json");
    auto options = nlohmann::json::parse(optionsFile);
    options["port"] = 0;
    net::testing::NodePeer cs("ocpp/central_system.js", options);
    charger.start({"--central-system", "ws://127.0.0.1:" + std::to_string(cs.port()) + "/ocpp"});
    const auto output = [&] { return cs.process().output() + "\n--- charger ---\n" + charger.console(); };
    ASSERT_NO_FATAL_FAILURE(system_tests::expectBootHandled(cs, charger, output));

    BrowserDriver browser(nullptr);
    ASSERT_TRUE(browser.start()) << browser.output();
    ASSERT_TRUE(browser.command({{"cmd", "basicHeader"}, {"username", "vorn"}, {"password", PASSWORD}}).value("ok", false));
    const std::string web = "http://127.0.0.1:" + std::to_string(charger.port("Dispenser/UI/DisplayPagePort"));
    const std::string site = "http://127.0.0.1:" + std::to_string(charger.port("System/WebInterface/Port"));
    const auto gotoPage = [&](const std::string& url) {
        const auto reply = browser.command({{"cmd", "goto"}, {"url", url}});
        EXPECT_TRUE(reply.value("ok", false)) << url << ": " << reply.dump();
    };
    const std::string body = "document.body.innerText";
    // The page's text once `shows` holds for it, loaded anew until then (the display page
    // reloads itself every second; what it shows follows the plugs); the last text seen else.
    const auto textOnceShown = [&](const std::string& url, const std::function<bool(const std::string&)>& shows) {
        std::string text;
        system_tests::waitFor([&] {
            if (!browser.command({{"cmd", "goto"}, {"url", url}}).value("ok", false)) return false;
            text = browser.text(body);
            return shows(text);
        }, std::chrono::seconds(30));
        return text;
    };
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };

    // The display page at rest: both plugs ready, in words.
    const std::string ready = "Ready: plug in your vehicle";
    auto display = textOnceShown(web + "/", [&](const std::string& t) { return count(t, ready) == 2; });
    EXPECT_EQ(count(display, ready), 2u) << display;
    EXPECT_EQ(display.find("S_READY"), std::string::npos) << display;
    EXPECT_EQ(display.find("ended"), std::string::npos) << display;

    ASSERT_EQ(charger.ctl({"ev", "plug-in", "Plug0"}).exitCode, 0);
    const auto card = charger.ctl({"card", "0", "04A1B2C3"});
    ASSERT_EQ(card.exitCode, 0) << card.output;
    ASSERT_TRUE(charger.waitForStatus("Plug0: S_CURRENT_DEMAND")) << charger.ctl({"status"}).output;

    display = textOnceShown(web + "/", [](const std::string& t) { return t.find("Charging") != std::string::npos; });
    EXPECT_NE(display.find("Plug0\tCharging"), std::string::npos) << display;
    EXPECT_EQ(display.find("S_CURRENT_DEMAND"), std::string::npos) << display;

    // The status page: the plug and its running session, but not the card: the page needs no
    // login, and the card's id tag is what a clone would charge with.
    gotoPage(site + "/");
    const auto status = browser.text("document.getElementById('plugs') ? document.getElementById('plugs').innerText : ''");
    EXPECT_NE(status.find("Plug0 (connector 1): S_CURRENT_DEMAND"), std::string::npos) << browser.text(body);
    EXPECT_NE(status.find("at Plug0: TRANSACTION_RUNNING, transaction"), std::string::npos) << status;
    EXPECT_EQ(browser.text("document.documentElement.outerHTML").find("04A1B2C3"), std::string::npos) << status;
    const auto open = charger.web("/");
    EXPECT_EQ(open.status, 200);
    EXPECT_EQ(open.body.find("04A1B2C3"), std::string::npos) << open.body;

    // The Debug page: the warning log file the control process writes for every process.
    const auto warningLog = charger.root() / "var/log/charger/WarningLog.log";
    std::string firstWarning;
    ASSERT_TRUE(system_tests::waitFor([&] {
        std::ifstream in(warningLog);
        std::getline(in, firstWarning);
        return !firstWarning.empty();
    }, std::chrono::seconds(30))) << "no warnings in " << warningLog;
    gotoPage(site + "/debug");
    const auto warnings = browser.text("document.getElementById('warnings').innerText");
    EXPECT_NE(warnings.find(firstWarning), std::string::npos) << firstWarning << "\n--- page ---\n" << warnings;

    // The virtual display page frames the display's own page, on the display's port: the
    // interface's framing rule is its own pages', not the display's.
    gotoPage(site + "/debug/hmi");
    const auto framed = browser.command({{"cmd", "frames"}});
    ASSERT_TRUE(framed.value("ok", false)) << framed.dump();
    bool displayShown = false;
    for (const auto& frame : framed.value("frames", nlohmann::json::array()))
        displayShown = displayShown || frame.value("href", "") == web + "/";
    EXPECT_TRUE(displayShown) << framed.dump();

    // Stop all transactions: the page that comes back lists the session stopped. The page is
    // behind the login and names the card.
    gotoPage(site + "/control");
    ASSERT_NE(browser.text(body).find("in state: TRANSACTION_RUNNING"), std::string::npos) << browser.text(body);
    EXPECT_NE(browser.text(body).find("idTag: 04A1B2C3"), std::string::npos) << browser.text(body);
    const auto stopped = browser.command(
        {{"cmd", "navigateBy"}, {"expr", "document.querySelector('input[name=StopAllTransactions]').click()"}}, 60.0);
    ASSERT_TRUE(stopped.value("ok", false)) << stopped.dump();
    EXPECT_EQ(browser.text(body).find("in state: TRANSACTION_RUNNING"), std::string::npos) << browser.text(body);
    ASSERT_TRUE(system_tests::waitForCallsAt(cs, "StopTransaction", 1)) << output();

    // The vehicle leaves: its plug shows the session's end, the other plug stays ready.
    ASSERT_EQ(charger.ctl({"ev", "plug-out", "Plug0"}).exitCode, 0);
    ASSERT_TRUE(charger.waitForStatus("Plug0: S_READY")) << charger.ctl({"status"}).output;
    display = textOnceShown(web + "/", [](const std::string& t) { return t.find("Session ended: ") != std::string::npos; });
    EXPECT_NE(display.find("Plug0\tSession ended: "), std::string::npos) << display;
    EXPECT_NE(display.find(" kWh charged"), std::string::npos) << display;
    EXPECT_NE(display.find("Plug1\t" + ready), std::string::npos) << display;
    browser.quit();
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
}

namespace {

// The configuration identifier the editor's rows carry on `page`.
std::string configIdOn(const std::string& page) {
    const std::string marker = "name='configId' value='";
    const auto at = page.find(marker);
    if (at == std::string::npos) return {};
    const auto from = at + marker.size();
    return page.substr(from, page.find('\'', from) - from);
}

}  // namespace

// A save of the web interface's port onto the display pages' port, or 0, is refused with the
// reason on the page: saved, it would have kept the auxiliary process from starting, and with
// it the page that could undo it. The charger starts again as it was.
TEST(WebInterface, APortSaveOntoTheDisplayPortIsRefusedAndTheChargerStillStarts) {
    DevCharger charger("ports");
    charger.storeWebAccounts(PASSWORD);
    charger.start();
    ASSERT_TRUE(charger.waitForConsole("Auxiliary process started")) << charger.console();
    const std::vector<std::string> login = {"-u", "vorn:" + PASSWORD};
    const auto page = charger.web("/fullconfig/System/WebInterface/", login);
    ASSERT_EQ(page.status, 200) << page.body;
    const std::string id = configIdOn(page.body);
    ASSERT_FALSE(id.empty()) << page.body;
    const int display = charger.port("Dispenser/UI/DisplayPagePort");
    const struct {
        std::string value, reason;
    } cases[] = {
        {std::to_string(display), "&#39;System/WebInterface/Port&#39; cannot be " + std::to_string(display) +
                                      ": &#39;Dispenser/UI/DisplayPagePort&#39; takes the port"},
        {"0", "&#39;System/WebInterface/Port&#39; cannot be 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto args = login;
        args.insert(args.end(), {"-d", "change-config=True&configId=" + id + "&%2FSystem%2FWebInterface%2FPort=" + c.value});
        const auto answer = charger.web("/fullconfig/System/WebInterface/", args);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_NE(answer.body.find(c.reason), std::string::npos) << answer.body;
    }
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
    charger.start();
    ASSERT_TRUE(charger.waitForConsole("Auxiliary process started")) << charger.consoleOfThisStart();
    EXPECT_EQ(charger.web("/").status, 200);
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
}

// "Clear all logs" empties the device's warning and charge logs in the process that writes
// them; what is logged afterwards goes into the emptied files.
TEST(WebInterface, ClearAllLogsEmptiesTheLogs) {
    DevCharger charger("clearlogs");
    charger.storeWebAccounts(PASSWORD);
    charger.start();
    ASSERT_TRUE(charger.waitForConsole("Auxiliary process started")) << charger.console();
    const std::vector<std::string> login = {"-u", "vorn:" + PASSWORD};
    const auto logs = charger.root() / "var/log/charger";
    const auto holds = [](const std::filesystem::path& file, const std::string& text) {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        return all.str().find(text) != std::string::npos;
    };
    auto warn = login;
    warn.insert(warn.end(), {"-d", "AddManualWarning=1"});
    ASSERT_EQ(charger.web("/config", warn).status, 303);
    ASSERT_TRUE(system_tests::waitFor([&] { return holds(logs / "WarningLog.log", "Manual Warning"); },
                                      std::chrono::seconds(30)));
    // A card read at an idle plug: a line in the charge log.
    charger.ctl({"card", "0", "04A1B2C3"});
    std::string chargeLine;
    ASSERT_TRUE(system_tests::waitFor([&] {
        std::ifstream in(logs / "ChargeLog.log");
        std::getline(in, chargeLine);
        return !chargeLine.empty();
    }, std::chrono::seconds(30))) << "no charge log lines";
    auto clear = login;
    clear.insert(clear.end(), {"-d", "ClearALLLogs=1"});
    EXPECT_EQ(charger.web("/config", clear).status, 303);
    EXPECT_TRUE(system_tests::waitFor([&] {
        return !holds(logs / "WarningLog.log", "Manual Warning") && !holds(logs / "ChargeLog.log", chargeLine);
    }, std::chrono::seconds(30))) << "not cleared";
    const auto debug = charger.web("/debug", login);
    EXPECT_EQ(debug.body.find("Manual Warning"), std::string::npos) << debug.body;
    // Later warnings go into the emptied log.
    ASSERT_EQ(charger.web("/config", warn).status, 303);
    EXPECT_TRUE(system_tests::waitFor([&] { return holds(logs / "WarningLog.log", "Manual Warning"); },
                                      std::chrono::seconds(30)));
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
}

// Start and Stop profiling on the debug page: each process the list names records into a file
// of the recording's name, and a process it does not name records nothing.
TEST(WebInterface, ProfilingOnRequestRecordsInTheListedProcessesOnly) {
    DevCharger charger("profiling");
    charger.storeWebAccounts(PASSWORD);
    charger.start();
    ASSERT_TRUE(charger.waitForConsole("Auxiliary process started")) << charger.console();
    ASSERT_TRUE(charger.waitForConsole("-Plug0: service state READY", 90s)) << charger.console();
    const auto logs = charger.root() / "var/log/charger";
    const auto recording = [&](const char* process, const char* name) {
        return logs / (std::string(process) + "-" + name + "-recording.csv");
    };
    auto post = charger.web("/debug", {"-u", "debug:" + PASSWORD, "-d", "StartProfiling=AUXILIARY,CONTROL",
                                       "-d", "RecordingName=probe"});
    EXPECT_EQ(post.status, 303) << post.body;
    ASSERT_TRUE(system_tests::waitFor([&] {
        return std::filesystem::exists(recording("AUXILIARY", "probe")) &&
               std::filesystem::exists(recording("CONTROL", "probe"));
    }, 20s)) << charger.console();
    post = charger.web("/debug", {"-u", "debug:" + PASSWORD, "-d", "StartProfiling=CONTROL", "-d",
                                  "RecordingName=alone"});
    EXPECT_EQ(post.status, 303) << post.body;
    ASSERT_TRUE(system_tests::waitFor([&] { return std::filesystem::exists(recording("CONTROL", "alone")); }, 20s));
    post = charger.web("/debug", {"-u", "debug:" + PASSWORD, "-d", "StopProfiling=AUXILIARY,CONTROL"});
    EXPECT_EQ(post.status, 303) << post.body;
    // The stop writes each recording's last line.
    ASSERT_TRUE(system_tests::waitFor([&] {
        std::ifstream in(recording("AUXILIARY", "probe"));
        std::string header, line;
        return std::getline(in, header) && std::getline(in, line);
    }, 20s));
    EXPECT_FALSE(std::filesystem::exists(recording("AUXILIARY", "alone")));
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        const auto name = entry.path().filename().string();
        if (!name.ends_with("-recording.csv")) continue;
        EXPECT_TRUE(name == "AUXILIARY-probe-recording.csv" || name == "CONTROL-probe-recording.csv" ||
                    name == "CONTROL-alone-recording.csv")
            << name;
    }
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
}
