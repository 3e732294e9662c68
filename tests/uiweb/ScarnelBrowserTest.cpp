// Headless Chromium against the pages of a Scarnel on 127.0.0.1, served by the loop of a
// charge point controller with simulated plugs: rendered content read from the DOM, the
// browser's own Basic login, scripts running, screenshots that are not blank.
#include "BrowserDriver.hpp"

#include "cpc/CpcHarness.hpp"

#include "uiweb/Pbkdf2.hpp"
#include "uiweb/Scarnel.hpp"
#include "uiweb/ScarnelSite.hpp"

#include "config/UITypes.hpp"
#include "domain/WebCommandMessages.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/PlugValues.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/Logging.hpp"
#include "hal/process/CommandRunner.hpp"

#include "support/ScratchDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace uiweb::test {
namespace {

using cpctest::CpcHarness;
using cpctest::simPlug;

class ScarnelBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!BrowserDriver::available())
            GTEST_SKIP() << "chromium is not installed (" << BrowserDriver::CHROMIUM
                         << "): scripts/bootstrap installs it";
        h.addPlug(simPlug("Plug0", 1), 0);
        h.boot(1.0);
    }
    // The web interface on the charge point controller, showing `config`.
    void serve(framework::ConfigBase& config) {
        pages = std::make_shared<ScarnelSitePages>(ScarnelSiteOptions{.webDir = CHARGER_SOURCE_WEB_DIR});
        ScarnelOptions options;
        options.pages = pages;
        options.listenAddress = "127.0.0.1";
        const std::string salt = "0123456789abcdef";
        options.accounts = WebAccountSettings{.vornHash = hashPasswordPbkdf2("vornpw", salt, 1000),
                                              .debugHash = hashPasswordPbkdf2("debugpw", salt, 1000),
                                              .serviceAccountSalt = salt,
                                              .accessCode = "code42"};
        options.commandRunner = std::make_shared<hal::SimulatedCommandRunner>();
        scarnel = std::make_unique<Scarnel>(h.loop, h.router, *h.cpc, config, 0, std::move(options));
        // Virtual time flows slowly while the browser works (refused logins answer after a delay).
        browser = std::make_unique<BrowserDriver>([this] {
            h.loop.runReady();
            h.loop.advance(0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        ASSERT_TRUE(browser->start()) << browser->output();
    }
    // Runs `expr` in the page (it submits a form) and waits for the page that answers.
    nlohmann::json submit(const std::string& expr) {
        auto reply = browser->command({{"cmd", "navigateBy"}, {"expr", expr}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump() << "\n" << browser->output();
        return reply;
    }
    void TearDown() override {
        browser.reset();
        if (scarnel) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (scarnel->pendingDerivations() > 0 && std::chrono::steady_clock::now() < deadline) {
                h.loop.runReady();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        scarnel.reset();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(scarnel->port()) + path;
    }
    nlohmann::json go(const std::string& path) {
        auto reply = browser->command({{"cmd", "goto"}, {"url", url(path)}});
        EXPECT_TRUE(reply.value("ok", false)) << path << ": " << reply.dump() << "\n" << browser->output();
        return reply;
    }
    // The page on screen is drawn: more than one colour.
    void expectDrawn(const std::string& what) {
        const auto shot = browser->command({{"cmd", "screenshot"}});
        ASSERT_TRUE(shot.value("ok", false)) << what << ": " << shot.dump();
        EXPECT_EQ(shot.value("width", 0), 1024) << what;
        EXPECT_GT(shot.value("colours", 0), 4) << what << " looks blank";
    }

    CpcHarness h;
    std::shared_ptr<ScarnelSitePages> pages;
    std::unique_ptr<Scarnel> scarnel;
    std::unique_ptr<BrowserDriver> browser;
};

TEST_F(ScarnelBrowser, MainPageLoginConfigDebugAndDisplayPages) {
    serve(*h.config);
    h.router.send(domain::DevicePropertiesMsg{.deviceType = "QUENBY_DC",
                                              .deviceID = "ZV-77",
                                              .deviceSerial = "SER<4711>",
                                              .zarvelVersion = "4.2.1",
                                              .pelkiVersion = "1.9.0",
                                              .imageVersion = "img-7",
                                              .rescueOSVersion = "r3"});
    domain::InternetConnectionStatusMsg net{.primaryInterface = "eth0"};
    net.addresses.insert_or_assign("eth0", std::vector<std::string>{"192.168.1.20"});
    net.addresses.insert_or_assign("wwan0", std::vector<std::string>{"10.1.2.3", "fe80::1"});
    h.router.send(net);
    h.loop.runReady();

    // "/" needs no login.
    auto reply = go("/");
    EXPECT_EQ(reply.value("status", 0), 200);
    EXPECT_EQ(reply.value("challenges", -1), 0);
    EXPECT_EQ(browser->text("document.getElementById('serial').textContent"), "SER<4711>");
    EXPECT_EQ(browser->text("document.getElementById('zarvelversion').textContent"), "4.2.1");
    EXPECT_EQ(browser->text("document.getElementById('pelkiversion').textContent"), "1.9.0");
    EXPECT_EQ(browser->text("document.getElementById('imageversion').textContent"), "img-7");
    EXPECT_EQ(browser->text("document.getElementById('rescueosversion').textContent"), "r3");
    EXPECT_EQ(browser->text("Array.from(document.querySelectorAll('#ips p')).map(p => p.textContent).join('|')"),
              "IP (eth0, gateway): 192.168.1.20|IP (wwan0): 10.1.2.3, fe80::1");
    expectDrawn("/");

    // Without credentials the browser's challenge is cancelled: 401.
    reply = go("/config/");
    EXPECT_EQ(reply.value("status", 0), 401);
    EXPECT_EQ(reply.value("challenges", 0), 1);

    // The browser's own Basic challenge, answered with the debug account.
    browser->command({{"cmd", "login"}, {"username", "vorn"}, {"password", "vornpw"}});
    reply = go("/config/");
    EXPECT_EQ(reply.value("status", 0), 200);
    EXPECT_GE(reply.value("challenges", 0), 1);
    EXPECT_EQ(browser->text("document.querySelector('#config a.folder').textContent"), "Dispenser  >");
    // The editor's script runs: its help dialog fetches the documentation text.
    EXPECT_EQ(browser->text("typeof showHelpModal"), "function");
    browser->eval("showHelpModal('System/LAN')");
    const auto help = browser->command(
        {{"cmd", "waitFor"},
         {"expr", "!document.getElementById('help-modal').classList.contains('hidden') && "
                  "document.getElementById('help-text').textContent"}});
    ASSERT_TRUE(help.value("ok", false)) << help.dump();
    EXPECT_NE(help["value"].get<std::string>().find("wired network"), std::string::npos) << help.dump();
    expectDrawn("/config/");

    // The session of a simulated plug after plug-in.
    h.sim->plugIn("Plug0");
    h.settle();
    const auto session = h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(session, nullptr);
    reply = go("/debug");
    EXPECT_EQ(reply.value("status", 0), 200);
    const std::string transactions = browser->text("document.getElementById('transactions').innerText");
    EXPECT_NE(transactions.find("Session " + session->sessionId + " with transactionId None on Plug0"),
              std::string::npos)
        << transactions;
    expectDrawn("/debug");

    // The main page's display link: the frame of display 0, the only one of this charger, on
    // the base port; the display script is loaded. A display it lacks has no page.
    go("/");
    const std::string display = browser->text("Array.from(document.querySelectorAll('nav a'))"
                                              ".find(a => a.textContent === 'Display').getAttribute('href')");
    reply = go(display);
    EXPECT_EQ(reply.value("status", 0), 200) << display;
    const std::string src = browser->text("document.querySelector('iframe').getAttribute('src')");
    EXPECT_TRUE(src.ends_with(":" + std::to_string(config::UITypes::UI_RESSOURCE_SERVER_BASE_PORT))) << src;
    EXPECT_EQ(browser->text("typeof sendButton"), "function");
    expectDrawn(display);
    reply = go("/hmi/1");
    EXPECT_EQ(reply.value("status", 0), 404);
    EXPECT_EQ(browser->text("String(document.querySelectorAll('iframe').length)"), "0");
    EXPECT_NE(browser->text("document.body.innerText").find("The charger has no display 1"), std::string::npos);

    // The plug control page lists the plug with its forms.
    reply = go("/plugcontrol");
    EXPECT_EQ(reply.value("status", 0), 200);
    EXPECT_EQ(browser->text("document.querySelector('#plugs h2').textContent"), "Plug0");
    EXPECT_EQ(browser->text("document.querySelector('#plugs form').getAttribute('action')"), "/plugcontrol/Plug0");
    expectDrawn("/plugcontrol");
}

// The configuration pages' links lead to the folders they name: the main page's link, a folder
// link, the documentation's way back, and a folder address typed without its last "/"; a folder
// that does not exist is not found.
TEST_F(ScarnelBrowser, TheConfigurationLinksLeadToTheFoldersTheyName) {
    // The charge box's store with its schema: its folders.
    testsupport::ScratchDir dir("uiweb-links");
    framework::Config config(h.loop, framework::Role::CHARGEBOX, dir / "chargebox.json",
                             framework::ConfigOptions{});
    serve(config);
    browser->command({{"cmd", "login"}, {"username", "vorn"}, {"password", "vornpw"}});
    const auto folderLink = [](const std::string& name) {
        return "Array.from(document.querySelectorAll('#config a.folder')).find(a => "
               "a.textContent.trim() === '" +
               name + "  >'.trim()).click()";
    };
    const auto heading = [this] {
        return browser->text("document.querySelector('#config h3').textContent.trim()");
    };
    go("/");
    auto reply = submit(
        "Array.from(document.querySelectorAll('nav a')).find(a => a.textContent === "
        "'Configuration').click()");
    EXPECT_EQ(reply.value("status", 0), 200);
    EXPECT_EQ(reply.value("url", ""), url("/config/"));
    reply = submit(folderLink("OCPP"));
    EXPECT_EQ(reply.value("status", 0), 200);
    EXPECT_EQ(reply.value("url", ""), url("/config/OCPP/"));
    EXPECT_TRUE(heading().starts_with("Configuration - OCPP")) << heading();
    reply = submit(folderLink("ConnectionParameters"));
    EXPECT_EQ(reply.value("status", 0), 200);
    EXPECT_EQ(reply.value("url", ""), url("/config/OCPP/ConnectionParameters/"));
    EXPECT_TRUE(heading().starts_with("Configuration - OCPP/ConnectionParameters")) << heading();

    // The documentation of a folder leads back to that folder.
    reply = go("/configdoc/OCPP");
    EXPECT_EQ(reply.value("status", 0), 200);
    reply = submit(
        "Array.from(document.querySelectorAll('a')).find(a => a.textContent === 'Back to the "
        "configuration').click()");
    EXPECT_EQ(reply.value("url", ""), url("/config/OCPP/"));
    EXPECT_TRUE(heading().starts_with("Configuration - OCPP")) << heading();

    // Typed without the last "/": the folder's own address, whose links stay below it.
    reply = go("/config/OCPP");
    EXPECT_EQ(reply.value("status", 0), 200);
    EXPECT_EQ(reply.value("url", ""), url("/config/OCPP/"));
    reply = submit(folderLink("ConnectionParameters"));
    EXPECT_EQ(reply.value("url", ""), url("/config/OCPP/ConnectionParameters/"));

    for (const char* path : {"/config/DTMs/", "/config/OCPP/Nothing/", "/fullconfig/Nothing/"}) {
        SCOPED_TRACE(path);
        reply = go(path);
        EXPECT_EQ(reply.value("status", 0), 404);
        EXPECT_NE(browser->text("document.body.innerText").find("No configuration folder"),
                  std::string::npos);
    }
}

// The control pilot button of the display debug page: the state chosen in the plug's select
// reaches the router for that plug, and the page's post is answered with the page again; the
// simulated plug takes the vehicle the pilot says is there. The virtual PLC simulator's buttons
// say on the page when the simulator does not answer.
TEST_F(ScarnelBrowser, TheVirtualPilotButtonSetsThePlugsState) {
    framework::FeatureFlags::ScopedOverride plc("VIRTUAL_PLC", true);
    std::vector<domain::CpStateMessage> states;
    h.router.registerHandler<domain::CpStateMessage>([&](const domain::CpStateMessage& m) { states.push_back(m); });
    serve(*h.config);
    browser->command({{"cmd", "login"}, {"username", "vorn"}, {"password", "vornpw"}});
    auto reply = go("/debug/hmi");
    ASSERT_EQ(reply.value("status", 0), 200);
    ASSERT_EQ(browser->text("document.querySelector('label[for=cpState]').textContent"), "VIRTUAL PLC Plug0");
    // Every answer the page's script gets is kept.
    browser->eval("window.answers = []; const own = window.fetch;"
                  "window.fetch = (...a) => own(...a).then(r => { answers.push(r.status); return r; })");
    browser->eval("document.getElementById('cpState').value = 'STATE_C';"
                  "const a = Array.from(document.querySelectorAll('a')).find(x => x.textContent === 'Set CP State');"
                  "a.focus(); a.click(); true");
    const auto answered = browser->command({{"cmd", "waitFor"}, {"expr", "answers.length > 0 && answers.join(',')"}});
    ASSERT_TRUE(answered.value("ok", false)) << answered.dump();
    EXPECT_EQ(answered.value("value", ""), "200") << "the redirect to the page, not an error";
    for (int turn = 0; turn < 10 && states.empty(); ++turn) h.loop.advance(0.01);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].cpState, domain::CPStates::STATE_C);
    EXPECT_EQ(states[0].plugName, "Plug0");
    h.settle();
    EXPECT_TRUE(h.sim->vehicleConnected("Plug0"));
    EXPECT_EQ(h.sim->values("Plug0").genericControllerState, domain::PlugValues::S_CONTRACT_AUTH);
    EXPECT_NE(h.cpc->getSessions({.plug = "Plug0"}), nullptr);

    // Nothing of the charger's serves the simulator's port: the page says so.
    for (const std::string button : {"Start Session", "Stop Session"}) {
        SCOPED_TRACE(button);
        browser->eval(
            "Array.from(document.querySelectorAll('button')).find(b => b.textContent === '" +
            button + "').click(); true");
        const auto said = browser->command(
            {{"cmd", "waitFor"},
             {"expr", "(document.getElementById('plcStatus') || {}).textContent || ''"}});
        ASSERT_TRUE(said.value("ok", false)) << said.dump();
        EXPECT_EQ(said.value("value", ""),
                  button +
                      " Plug0: the virtual PLC simulator at http://127.0.0.1:8000 does not answer "
                      "(a service of "
                      "its own, not started by the charger)");
        browser->eval("document.getElementById('plcStatus').remove(); true");
    }
}

// One ordinary session (plug-in, card accepted, charging, plug-out) leaves an ended session the
// debug and control pages list; a charge box has no self-test page.
TEST_F(ScarnelBrowser, AfterAnOrdinarySessionTheDebugAndControlPagesShowIt) {
    h.cpc->onAuthorizationSuccessful = [this](const domain::SessionPtr& s) {
        s->bAuthorizedAccess = true;
        h.cpc->_startTransaction(s);
    };
    h.sim->plugIn("Plug0");
    h.settle();
    const auto session = h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(session, nullptr);
    h.cpc->_authorizationSuccessful(session);
    h.settle();
    h.loop.advance(90);
    h.sim->setState("Plug0", domain::PlugValues::S_CHARGING_END);
    h.settle();
    h.sim->plugOut("Plug0");
    h.settle();
    ASSERT_EQ(h.cpc->getEndedTransactionInfo().size(), 1u);

    serve(*h.config);
    browser->command({{"cmd", "login"}, {"username", "vorn"}, {"password", "vornpw"}});
    for (const char* path : {"/debug", "/control"}) {
        SCOPED_TRACE(path);
        const auto reply = go(path);
        EXPECT_EQ(reply.value("status", 0), 200);
        const std::string listed = browser->text("document.getElementById('transactions').innerText");
        EXPECT_NE(listed.find("Session with Plug0 (1."), std::string::npos) << listed;
        EXPECT_NE(listed.find("End Cause: " + session->stopReason + ", Time: 1m 30s)"), std::string::npos) << listed;
    }
    const auto selftest = go("/selftest");
    EXPECT_EQ(selftest.value("status", 0), 404);
    EXPECT_EQ(browser->text("document.body.innerText").find("powerUnits"), std::string::npos);
}

// The configuration editor refuses what its page does not offer and values that do not fit,
// answering with the page and the reason; nothing is stored.
TEST_F(ScarnelBrowser, TheConfigurationEditorRefusesWhatItsPageDoesNotOffer) {
    const auto dir = std::filesystem::temp_directory_path() / ("uiweb-editor-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    framework::Config config(h.loop, framework::Role::CHARGEBOX, dir / "chargebox.json", framework::ConfigOptions{});
    serve(config);
    browser->command({{"cmd", "login"}, {"username", "vorn"}, {"password", "vornpw"}});
    auto reply = go("/config/System/REST/");
    ASSERT_EQ(reply.value("status", 0), 200);
    EXPECT_EQ(browser->text("String(document.querySelector(\"input[name='/System/REST/Port']\").readOnly)"), "true");
    EXPECT_EQ(browser->text("String(document.querySelector(\"select[name='/System/REST/Enable'] option:not([selected])\").disabled)"),
              "true");
    const auto port = config.getValue("System/REST/Port");

    // A hand-made post of the read-only field, as the page's own rows post.
    reply = submit(
        "(() => { const f = document.createElement('form'); f.method = 'post'; f.action = location.pathname;"
        " const id = document.querySelector('input[name=configId]').value;"
        " for (const [k, v] of [['change-config', 'True'], ['configId', id], ['/System/REST/Port', '8001']]) {"
        "   const i = document.createElement('input'); i.type = 'hidden'; i.name = k; i.value = v; f.appendChild(i); }"
        " document.body.appendChild(f); f.submit(); })()");
    EXPECT_EQ(reply.value("status", 0), 400);
    EXPECT_NE(browser->text("document.getElementById('message').textContent")
                  .find("'System/REST/Port' cannot be changed on this page"),
              std::string::npos);
    EXPECT_EQ(browser->text("String(document.querySelectorAll('#config .entry').length > 0)"), "true");
    EXPECT_EQ(config.getValue("System/REST/Port"), port);

    // A text where a number belongs, and a negative time-out, typed into the rows.
    const struct {
        const char* page;
        const char* row;
        const char* value;
        const char* reason;
        const char* key;
    } typed[] = {
        {"/fullconfig/OCPP/", "MaxOpenOCPPOfflineRequests", "abc", "must be an integer", "OCPP/MaxOpenOCPPOfflineRequests"},
        {"/config/OCPP/ConnectionParameters/", "ReConnectTimeout", "-5", "must be at least 0.0",
         "OCPP/ConnectionParameters/ReConnectTimeout"},
    };
    for (const auto& c : typed) {
        SCOPED_TRACE(c.row);
        const auto before = config.getValue(c.key);
        ASSERT_EQ(go(c.page).value("status", 0), 200);
        reply = submit(std::string("(() => { const f = document.getElementById('form-") + c.row +
                       "'); f.querySelector('input[type=text]').value = '" + c.value + "'; f.submit(); })()");
        EXPECT_EQ(reply.value("status", 0), 400);
        EXPECT_EQ(reply.value("url", ""), url(c.page) + "#") << "the page the row posted to";
        const std::string message = browser->text("document.getElementById('message').textContent");
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(browser->text("document.getElementById('form-" + std::string(c.row) + "') ? 'form' : ''"), "")
            << "the form again";
        EXPECT_EQ(config.getValue(c.key), before);
        expectDrawn(c.page);
    }
    browser.reset();
    TearDown();
    std::filesystem::remove_all(dir);
}

// A page of another site cannot frame the interface's pages (a click on a framed "Reboot
// Device" would be the operator's); the interface's own pages can.
TEST_F(ScarnelBrowser, OnlyTheInterfacesOwnPagesFrameItsPages) {
    serve(*h.config);
    browser->command({{"cmd", "basicHeader"}, {"username", "vorn"}, {"password", "vornpw"}});
    const std::string editor = url("/config/");
    // (A frame of another site's page gets no login from the test's browser: the open status
    // page shows whether the frame is refused or shown.)
    const std::string status = url("/");
    const auto frames = [&] {
        const auto reply = browser->command({{"cmd", "frames"}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply.value("frames", nlohmann::json::array());
    };
    // Another site's page (the same server named otherwise: an origin of its own) with a frame
    // of the status page.
    const auto foreign = browser->command(
        {{"cmd", "goto"}, {"url", "http://localhost:" + std::to_string(scarnel->port()) + "/"}});
    ASSERT_TRUE(foreign.value("ok", false)) << foreign.dump() << "\n" << browser->output();
    EXPECT_EQ(browser->text("new Promise((done) => { const f = document.createElement('iframe');"
                            " f.onload = () => done('loaded'); f.src = " + nlohmann::json(status).dump() + ";"
                            " document.body.appendChild(f); })"),
              "loaded");
    auto shown = frames();
    ASSERT_EQ(shown.size(), 2u) << shown.dump();
    EXPECT_EQ(shown[1].value("url", ""), status) << shown.dump();
    EXPECT_NE(shown[1].value("href", status), status) << "the foreign page shows the interface: " << shown.dump();
    // The interface's own page frames it.
    go("/");
    EXPECT_EQ(browser->text("new Promise((done) => { const f = document.createElement('iframe');"
                            " f.onload = () => done(String(f.contentDocument.querySelector('#config') !== null));"
                            " f.src = '/config/'; document.body.appendChild(f); })"),
              "true");
    shown = frames();
    ASSERT_EQ(shown.size(), 2u) << shown.dump();
    EXPECT_EQ(shown[1].value("url", ""), editor) << shown.dump();
}

// What the interface did not do, its page says, with the reason: a whitelist it could not
// read, a plug action the controller did not carry out. A secret's row saved empty keeps the
// secret; the blank the whitelist's hint puts after a comma is taken.
TEST_F(ScarnelBrowser, ThePagesSayWhatWasNotDoneAndAnEmptySecretRowKeepsTheSecret) {
    testsupport::ScratchDir dir("uiweb-refusals");
    framework::Config config(h.loop, framework::Role::CHARGEBOX, dir / "chargebox.json", framework::ConfigOptions{});
    serve(config);
    browser->command({{"cmd", "basicHeader"}, {"username", "vorn"}, {"password", "vornpw"}});
    const auto typeWhitelist = [&](const std::string& text) {
        return submit("(() => { document.getElementById('whitelist').value = " + nlohmann::json(text).dump() +
                      "; document.querySelector('#whitelistform form').submit(); })()");
    };
    go("/trainwhitelist");
    auto reply = typeWhitelist("'AB12', 'CD34'");
    EXPECT_EQ(reply.value("status", 0), 200);
    EXPECT_EQ(config.getValue(ScarnelSitePages::WHITELIST_PATH), (nlohmann::ordered_json{"AB12", "CD34"}));
    EXPECT_EQ(browser->text("document.getElementById('whitelist').value"), "'AB12','CD34'");
    reply = typeWhitelist("'AB12', CD34");
    EXPECT_EQ(reply.value("status", 0), 400);
    EXPECT_EQ(browser->text("document.getElementById('message').textContent"),
              "Not saved: 'CD34' is neither a text in single quotes nor a whole number");
    EXPECT_EQ(browser->text("document.getElementById('whitelist').value"), "'AB12', CD34") << "the text as typed";
    EXPECT_EQ(config.getValue(ScarnelSitePages::WHITELIST_PATH), (nlohmann::ordered_json{"AB12", "CD34"}));
    expectDrawn("/trainwhitelist refused");

    // The central system's key, its row saved as the page shows it: empty.
    const std::string key = "OCPP/ConfigurationParameters/SecurityParameters/AuthorizationKey";
    config.setValue(key, "0123456789abcdef");
    go("/fullconfig/OCPP/ConfigurationParameters/SecurityParameters/");
    EXPECT_EQ(browser->text("document.querySelector('#form-AuthorizationKey input[type=password]').value"), "");
    reply = submit("document.getElementById('form-AuthorizationKey').submit()");
    EXPECT_EQ(reply.value("status", 0), 200);
    EXPECT_EQ(config.getString(key), "0123456789abcdef");

    // A stop of a plug without a transaction, as a hand-made form posts it.
    go("/plugcontrol");
    reply = submit(
        "(() => { const f = document.createElement('form'); f.method = 'post'; f.action = '/plugcontrol/Plug0';"
        " const i = document.createElement('input'); i.type = 'hidden'; i.name = 'action'; i.value = 'STOP_ACTION';"
        " f.appendChild(i); document.body.appendChild(f); f.submit(); })()");
    EXPECT_EQ(reply.value("status", 0), 409);
    EXPECT_EQ(browser->text("document.getElementById('message').textContent"), "STOP_ACTION on Plug0: Rejected");
    EXPECT_NE(browser->text("document.getElementById('plugs').innerText").find("Plug0"), std::string::npos);
    expectDrawn("/plugcontrol refused");
    browser.reset();
    TearDown();
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ScarnelBrowser, SettingsPasswordPlugControlAndWhitelistRoundTrips) {
    const auto dir = std::filesystem::temp_directory_path() / ("uiweb-browser-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "logs");
    framework::initLogging({.dir = dir / "logs", .processName = "WEBTEST"});
    {
        framework::Config config(h.loop, framework::Role::CHARGEBOX, dir / "chargebox.json",
                                 framework::ConfigOptions{.writeDelay = 0.2});
        serve(config);
        browser->command({{"cmd", "login"}, {"username", "vorn"}, {"password", "vornpw"}});

        // A value of the OCPP folder: saved in its row, shown again after the 303, typed in the
        // store and on disk after the debounce.
        auto reply = go("/fullconfig/OCPP/");
        EXPECT_EQ(reply.value("status", 0), 200);
        reply = submit(
            "(() => { const f = document.getElementById('form-MaxOpenOCPPOfflineRequests');"
            " f.querySelector('input[type=text]').value = '250'; f.submit(); })()");
        EXPECT_EQ(reply.value("status", 0), 200);
        EXPECT_EQ(reply.value("url", ""), url("/fullconfig/OCPP/"));
        EXPECT_EQ(browser->text("document.querySelector('#form-MaxOpenOCPPOfflineRequests input[type=text]').value"),
                  "250");
        EXPECT_EQ(config.getValue("OCPP/MaxOpenOCPPOfflineRequests"), 250);
        h.loop.advance(0.5);
        EXPECT_NE(slurp(dir / "chargebox.json").find("\"MaxOpenOCPPOfflineRequests\": 250"), std::string::npos)
            << slurp(dir / "chargebox.json");
        expectDrawn("/fullconfig/OCPP/");

        // The service password, saved the same way: stored hashed; the new one logs in, the old
        // access code no longer does.
        go("/fullconfig/System/");
        reply = submit(
            "(() => { const f = document.getElementById('form-ServicePassword');"
            " f.querySelector('input[type=password]').value = 'Fr3sh-Secr3t'; f.submit(); })()");
        EXPECT_EQ(reply.value("status", 0), 200);
        const std::string stored = config.getString("System/ServicePassword");
        EXPECT_EQ(stored.rfind("pbkdf2_sha256$", 0), 0u) << stored;
        // (Sent as a header: the browser would otherwise reuse the login it holds.)
        browser->command({{"cmd", "basicHeader"}, {"username", "service"}, {"password", "Fr3sh-Secr3t"}});
        EXPECT_EQ(go("/config/").value("status", 0), 200);
        browser->command({{"cmd", "basicHeader"}, {"username", "service"}, {"password", "code42"}});
        // Refused: 401, or 429 when another of the browser's requests with the same login (its
        // icon) was refused just before and the address waits.
        const int oldCode = go("/trainwhitelist").value("status", 0);
        EXPECT_TRUE(oldCode == 401 || oldCode == 429) << oldCode;

        // Plug control: an error action with code 12, persistent.
        browser->command({{"cmd", "basicHeader"}, {"username", "vorn"}, {"password", "vornpw"}});
        go("/plugcontrol");
        const std::size_t before = h.sim->receivedActions().size();
        reply = submit(
            "(() => { const f = document.querySelector(\"form[action='/plugcontrol/Plug0']\");"
            " f.querySelector('#ErrorCode').value = '12'; f.querySelector('#PersistentError').checked = true;"
            " f.querySelector(\"button[value='SET_ERROR_ACTION']\").click(); })()");
        EXPECT_EQ(reply.value("url", ""), url("/plugcontrol/Plug0"));
        h.loop.advance(1.5);
        const auto& actions = h.sim->receivedActions();
        ASSERT_EQ(actions.size(), before + 1);
        EXPECT_EQ(actions.back().action, domain::PLUG_ACTION::SET_ERROR_ACTION);
        EXPECT_EQ(actions.back().errorCode, 12);
        EXPECT_TRUE(actions.back().persistentError);
        go("/plugcontrol");
        EXPECT_NE(browser->text("document.getElementById('plugs').innerHTML").find("<h3>Last Error Code</h3>\n4096 (codes 12)\n"),
                  std::string::npos)
            << browser->text("document.getElementById('plugs').innerHTML");
        expectDrawn("/plugcontrol");

        // The whitelist edit round trip.
        go("/trainwhitelist");
        reply = submit(
            "(() => { document.getElementById('whitelist').value = \"'AB12',4711\";"
            " document.querySelector('#whitelistform form').submit(); })()");
        EXPECT_EQ(reply.value("status", 0), 200);
        EXPECT_EQ(config.getValue(ScarnelSitePages::WHITELIST_PATH), (nlohmann::ordered_json{"AB12", 4711}));
        EXPECT_EQ(browser->text("document.getElementById('whitelist').value"), "'AB12',4711");
        expectDrawn("/trainwhitelist");

        browser.reset();
        TearDown();
    }
    framework::shutdownLogging();
    // No log file holds the new password in plain text.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "logs")) {
        ++files;
        EXPECT_EQ(slurp(entry.path()).find("Fr3sh-Secr3t"), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 0u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace uiweb::test
