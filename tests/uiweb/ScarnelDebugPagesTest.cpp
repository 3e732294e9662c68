// The debug, control and virtual display pages against a charge point controller with the
// simulated plug controller, on virtual time.
#include "cpc/CpcHarness.hpp"

#include "uiweb/Pbkdf2.hpp"
#include "uiweb/Scarnel.hpp"
#include "uiweb/ScarnelSite.hpp"

#include "config/UITypes.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "net/HttpRequest.hpp"
#include "hal/i2c/AsyncI2cAccess.hpp"
#include "sim/boards/SimI2cBus.hpp"
#include "sim/boards/SimMC24AA02E48.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace uiweb::test {
namespace {

using cpctest::CpcHarness;
using cpctest::simPlug;

constexpr int B = config::UITypes::UI_RESSOURCE_SERVER_BASE_PORT;

class DebugPages : public ::testing::Test {
  protected:
    void start(std::vector<std::string> plugs = {"Plug0"}, std::string dummy = {}) {
        int n = 0;
        for (const auto& plug : plugs) {
            auto sim = simPlug(plug, n + 1);
            if (plug == dummy) sim.type = domain::PlugValues::PLUG_TYPE_DUMMY;
            h.addPlug(std::move(sim), n);
            ++n;
        }
        h.boot(1.0);
        pages = std::make_shared<ScarnelSitePages>(ScarnelSiteOptions{
            .webDir = CHARGER_SOURCE_WEB_DIR, .runningTime = [] { return 0.0; }});
        ScarnelOptions options;
        options.pages = pages;
        options.listenAddress = "127.0.0.1";
        options.accounts = WebAccountSettings{.vornHash = "", .debugHash = "", .serviceAccountSalt = "s",
                                              .accessCode = ""};
        scarnel = std::make_unique<Scarnel>(h.loop, h.router, *h.cpc, *h.config, 0, std::move(options));
    }
    void TearDown() override {
        if (scarnel) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (scarnel->pendingDerivations() > 0 && std::chrono::steady_clock::now() < deadline) {
                h.loop.runReady();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        scarnel.reset();
    }
    std::string get(const std::string& uri, std::vector<std::pair<std::string, std::string>> headers = {},
                    int code = 200) {
        net::HttpRequest request({.method = "GET", .uri = uri, .headers = std::move(headers)});
        const std::string body = pages->renderAfterAuthGet(*scarnel, request);
        EXPECT_EQ(request.responseCode(), code) << uri;
        return body;
    }
    static std::string listing(const std::string& page) {
        const auto from = page.find("<h3>Current Sessions</h3>");
        const auto to = page.find("</section>", from);
        return page.substr(from, to - from);
    }

    CpcHarness h;
    std::shared_ptr<ScarnelSitePages> pages;
    std::unique_ptr<Scarnel> scarnel;
};

TEST_F(DebugPages, EmptyListingIsTheFourHeadings) {
    start();
    EXPECT_EQ(listing(get("/control")),
              "<h3>Current Sessions</h3><h3>Current Users</h3><h3>Current Reservations</h3><h3>Old Sessions</h3>");
}

TEST_F(DebugPages, SessionAfterPlugInAndEndedSessionsNewestFirst) {
    start();
    h.sim->plugIn("Plug0");
    h.settle();
    const auto session = h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(session, nullptr);
    session->user->setIdTokenWithoutFormatting("<img src=x onerror=alert(1)>");
    h.cpc->_endedSessions.addInfo({{"displayName", "old"}, {"energy", 1500}, {"chargeEndCause", "EV"},
                                   {"fEnergyOfferTime", 0}, {"fTransactionRunningTime", 65}});
    h.cpc->_endedSessions.addInfo({{"displayName", "new"}, {"energy", 0}, {"chargeEndCause", "Local"}});
    framework::logToWarnings("Plug0 <b>overheated</b>");
    const std::string page = get("/debug");
    const std::string list = listing(page);
    EXPECT_NE(list.find("<p>Session " + session->sessionId + " with transactionId None on Plug0 in state: " +
                        session->state + ", Reservation: None</p>"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("idTag: &lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << list;
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    const auto newer = list.find("<li>Session with new (0.0kWh, End Cause: Local, Time: 0s)</li>");
    const auto older = list.find("<li>Session with old (1.5kWh, End Cause: EV, Time: 1m 5s)</li>");
    EXPECT_NE(newer, std::string::npos) << list;
    EXPECT_NE(older, std::string::npos) << list;
    EXPECT_LT(newer, older);
    EXPECT_NE(page.find("Plug0 &lt;b&gt;overheated&lt;/b&gt;\n"), std::string::npos);
    // The control page: the same listing, never the warning log.
    const std::string control = get("/control");
    EXPECT_EQ(listing(control), list);
    EXPECT_EQ(control.find("overheated"), std::string::npos);
}

// The status page, open to anyone, shows the session but not its card (the id tag is the
// card's credential); the pages behind a login show the id tag, a payment card's number masked
// as the logs mask it.
TEST_F(DebugPages, TheStatusPageNamesNoCardAndTheDebugPagesMaskAPaymentCard) {
    start();
    h.sim->plugIn("Plug0");
    h.settle();
    const auto session = h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(session, nullptr);
    const struct {
        const char* name;
        bool emv;
        std::string token, backendTag, shown;
    } cases[] = {
        {"an RFID card", false, "04A1B2C3", "04A1B2C3", "idTag: 04A1B2C3 (04A1B2C3)"},
        {"a payment card", true, "4111111111111111", "4111111111111111", "idTag: ************1111 (************1111)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session->user->setIdTokenWithoutFormatting(c.token);
        session->user->backendIdTag = c.backendTag;
        session->user->bIsEMV = c.emv;
        const std::string status = get("/");
        EXPECT_NE(status.find("Session " + session->sessionId + " at Plug0"), std::string::npos) << status;
        EXPECT_EQ(status.find(c.token), std::string::npos) << status;
        for (const char* page : {"/debug", "/control"}) {
            SCOPED_TRACE(page);
            const std::string shown = get(page);
            EXPECT_NE(listing(shown).find(c.shown), std::string::npos) << listing(shown);
            if (c.emv) {
                EXPECT_EQ(shown.find(c.token), std::string::npos) << shown;
            }
        }
    }
}

// The map a session leaves when it ends names it by its id tag and its end by the stop reason:
// the listing shows it from those, and keeps doing so for maps kept from earlier runs.
TEST_F(DebugPages, AnOrdinarySessionsEndedMapIsListed) {
    start();
    h.sim->plugIn("Plug0");
    h.settle();
    const auto session = h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(session, nullptr);
    session->user->setIdTokenWithoutFormatting("CARD-7");
    session->stopReason = "EVDisconnected";
    session->energy = 2500;
    session->fTransactionRunningTime = 125;
    auto info = session->getEndedTransactionInfo(nullptr);
    ASSERT_FALSE(info.contains("displayName"));
    h.cpc->_endedSessions.addInfo(info);
    info.erase("idTag");
    info.erase("stopReason");
    h.cpc->_endedSessions.addInfo(info);
    for (const char* path : {"/debug", "/control"}) {
        SCOPED_TRACE(path);
        const std::string list = listing(get(path));
        EXPECT_NE(list.find("<li>Session with " + session->user->getIdTagForLogs() +
                            " (2.5kWh, End Cause: EVDisconnected, Time: 2m 5s)</li>"),
                  std::string::npos)
            << list;
        EXPECT_NE(list.find("<li>Session with Plug0 (2.5kWh, End Cause: None, Time: 2m 5s)</li>"), std::string::npos)
            << list;
    }
}

TEST_F(DebugPages, EndedSessionWithoutItsMembersIs500) {
    start();
    h.cpc->_endedSessions.addInfo({{"displayName", "x"}});
    net::HttpRequest request({.method = "GET", .uri = "/debug"});
    EXPECT_THROW(pages->renderAfterAuthGet(*scarnel, request), std::runtime_error);
}

TEST_F(DebugPages, FramesButtonsAndDisplayNumbers) {
    h.config->setValue("Dispenser/UI/UserInterfaceMode", "DoubleUserInterface");
    start();
    const auto [frames, buttons] = ScarnelSitePages::generateHtml("charger", 0, 2);
    EXPECT_EQ(frames, "<iframe id=\"iframe-hmi-" + std::to_string(B) + "\" src=\"http:\\\\charger:" +
                          std::to_string(B) + "\" width=\"800\" height=\"480\"></iframe>" +
                          "<iframe id=\"iframe-hmi-" + std::to_string(B + 1) + "\" src=\"http:\\\\charger:" +
                          std::to_string(B + 1) + "\" width=\"800\" height=\"480\"></iframe>");
    EXPECT_EQ(buttons, " <a href=\"javascript:callRfid(0)\" class=\"button-simple\">rfid0</a>"
                       " <a href=\"javascript:callRfid(1)\" class=\"button-simple\">rfid1</a>");
    const std::pair<const char*, int> numbers[] = {{"/hmi", 0}, {"/hmi/", 0}, {"/hmi/x", 0}, {"/hmi/1", 1},
                                                    {"/hmi/12/extra", 12}, {"/hmi/-1", 0}};
    for (const auto& [path, nr] : numbers) EXPECT_EQ(ScarnelSitePages::displayNumberOf(path), nr) << path;

    const std::string one = get("/hmi/1", {{"Host", "charger:8080"}});
    EXPECT_NE(one.find("src=\"http:\\\\charger:" + std::to_string(B + 1) + "\""), std::string::npos) << one;
    EXPECT_NE(one.find("id=\"displayno\">1<"), std::string::npos);
    EXPECT_EQ(one.find("rfid0"), std::string::npos);
    // Without a host header: the server's own address. A crafted host stays inside its attribute.
    EXPECT_NE(get("/hmi/").find("http:\\\\127.0.0.1:" + std::to_string(B)), std::string::npos);
    EXPECT_NE(get("/hmi/", {{"Host", "x\"><script>"}}).find("http:\\\\x&quot;&gt;&lt;script&gt;"),
              std::string::npos);
    const std::string all = get("/debug/hmi", {{"Host", "charger"}});
    EXPECT_NE(all.find(" <a href=\"javascript:callRfid(0)\" class=\"button-simple\">rfid0</a>"), std::string::npos);
    EXPECT_NE(all.find("javascript:sendButton('E_HMI_BUTTON_2')"), std::string::npos);  // E_START_BUTTON
    EXPECT_EQ(all.find("VIRTUAL PLC"), std::string::npos);  // the feature is off
    EXPECT_EQ(all.find("evcc"), std::string::npos);
    // A display the charger lacks: no frame pointing at a page nobody serves.
    const std::string none = get("/hmi/2", {}, 404);
    EXPECT_NE(none.find("The charger has no display 2 (displays 0 to 1)"), std::string::npos) << none;
    EXPECT_EQ(none.find("iframe"), std::string::npos);
}

TEST_F(DebugPages, VirtualPlcControlsEscapePlugNames) {
    start({"Plug0", "P'1\");alert(1)<"});
    framework::FeatureFlags::ScopedOverride plc("VIRTUAL_PLC", true);
    const std::string page = get("/debug/hmi");
    EXPECT_NE(page.find("<label for=\"cpState\">VIRTUAL PLC Plug0</label>"), std::string::npos);
    EXPECT_NE(page.find("href=\"javascript:setCpState('Plug0')\""), std::string::npos);
    EXPECT_NE(page.find("onclick=\"startSession('Plug0')\""), std::string::npos);
    EXPECT_NE(page.find("onclick=\"stopSession('Plug0')\""), std::string::npos);
    // The crafted name: its quotes, parentheses stay inside the JavaScript string.
    EXPECT_NE(page.find("startSession('P\\u00271\\u0022);alert(1)\\u003c')"), std::string::npos) << page;
    EXPECT_EQ(page.find("P'1"), std::string::npos);
    EXPECT_NE(page.find("VIRTUAL PLC P&#39;1&quot;);alert(1)&lt;</label>"), std::string::npos);
    EXPECT_NE(page.find("/evcc/start"), std::string::npos);
    EXPECT_NE(page.find("'ISO_15118_2'"), std::string::npos);
}

TEST_F(DebugPages, PlugControlFormsPerPlugAndDummyActions) {
    EXPECT_EQ(ScarnelSitePages::plugControlHtml({}), "");
    start({"Plug0", "Dummy<1>"}, "Dummy<1>");
    const std::string page = get("/plugcontrol");
    auto buttons = [](const std::vector<std::string>& actions) {
        std::string out;
        for (const auto& a : actions)
            out += "\n<button type='submit' name='action' class='button' value='" + a + "'>" + a + "</button>";
        return out;
    };
    const auto& real = domain::PLUG_ACTION::WEB_UI_REAL_PLUG_ACTIONS;
    const auto& error = domain::PLUG_ACTION::WEB_UI_ERROR_ACTIONS;
    const auto& dummy = domain::PLUG_ACTION::WEB_UI_DUMMY_PLUG_ACTIONS;
    auto block = [&](const std::string& shown, const domain::PlugValues& values, bool isDummy) {
        return "<h2>" + shown + "</h2>\n<h3>Current Generic State</h3>\n" + values.genericControllerState +
               "\n<h3>Error Code</h3>\n" + std::to_string(values.ErrorCode) +
               "\n<h3>Last Error Code</h3>\n" + std::to_string(values.LastErrorCode) +
               "\n<h3>Send Action</h3>\n<form class='buttons-grid' action='/plugcontrol/" + shown +
               "' method='post'>" + buttons(real) +
               "\n<input type='checkbox' id='PersistentError' name='PersistentError' />"
               "\n<input type='number' id='ErrorCode' name='ErrorCode'/>" +
               buttons(error) + (isDummy ? buttons(dummy) : std::string()) + "\n</form>";
    };
    const auto& table = h.cpc->plugTable();
    ASSERT_EQ(table.size(), 2u);
    const std::string expected = block("Plug0", *table.at("Plug0"), false) + "\n" +
                                 block("Dummy&lt;1&gt;", *table.at("Dummy<1>"), true);
    EXPECT_EQ(ScarnelSitePages::plugControlHtml(table), expected);
    EXPECT_NE(page.find(expected), std::string::npos) << page;
    EXPECT_EQ(page.find("Dummy<1>"), std::string::npos);

    // A plug with errors: the word and the codes the error actions take to clear them.
    auto faulted = std::make_shared<domain::PlugValues>(*table.at("Plug0"));
    faulted->ErrorCode = (std::int64_t{1} << 12) | (std::int64_t{1} << 53);
    faulted->LastErrorCode = std::int64_t{1} << 12;
    const std::string shown = ScarnelSitePages::plugControlHtml({{"Plug0", faulted}});
    EXPECT_NE(shown.find("<h3>Error Code</h3>\n9007199254745088 (codes 12, 53)\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<h3>Last Error Code</h3>\n4096 (codes 12)\n"), std::string::npos) << shown;
}

TEST_F(DebugPages, CertificatePageListsInstalledCertificatesAndTheBoardIdentity) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("uiweb-pnc-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "certs");
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 "
                             "-subj '/CN=SECC <test>' -keyout " + (dir / "key.pem").string() + " -out " +
                             (dir / "certs" / "secc.pem").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::ofstream(dir / "certs" / "broken.crt") << "no certificate";
    std::ofstream(dir / "outside.pem") << "outside";
    fs::create_symlink(dir / "outside.pem", dir / "certs" / "link.pem");

    h.addPlug(simPlug("Plug0", 1), 0);
    h.boot(1.0);
    pages = std::make_shared<ScarnelSitePages>(ScarnelSiteOptions{.webDir = CHARGER_SOURCE_WEB_DIR});
    auto bus = std::make_shared<sim::SimI2cBus>();
    bus->add(0x50, std::make_shared<sim::SimMC24AA02E48>(std::array<std::uint8_t, 6>{0x02, 0x00, 0x5e, 0x10, 0xab, 0x01}));
    ScarnelOptions options;
    options.pages = pages;
    options.listenAddress = "127.0.0.1";
    options.accounts = WebAccountSettings{.vornHash = "", .debugHash = "", .serviceAccountSalt = "s", .accessCode = ""};
    options.mainBoardI2c = std::make_shared<hal::AsyncI2cAccess>(h.loop, bus, hal::AsyncI2cAccess::Offload::Inline);
    options.certificateDir = dir / "certs";
    scarnel = std::make_unique<Scarnel>(h.loop, h.router, *h.cpc, *h.config, 0, std::move(options));
    h.settle();
    const std::string page = get("/pnccertificates");
    EXPECT_NE(page.find("<span id=\"identity\">02:00:5e:10:ab:01</span>"), std::string::npos) << page;
    EXPECT_NE(page.find("<tr><td>broken.crt</td><td colspan='3'>not a certificate</td></tr>"), std::string::npos);
    EXPECT_NE(page.find("<tr><td>secc.pem</td><td>/CN=SECC &lt;test&gt;</td><td>"), std::string::npos) << page;
    EXPECT_NE(page.find("</td><td>valid</td></tr>"), std::string::npos);
    EXPECT_EQ(page.find("link.pem"), std::string::npos);
    // A POST to the page changes nothing and is redirected.
    auto request = std::make_shared<net::HttpRequest>(net::HttpRequest::Head{.method = "POST", .uri = "/pnccertificates"});
    EXPECT_TRUE(std::holds_alternative<std::string>(pages->renderAfterAuthPostAsync(*scarnel, request)));
    EXPECT_EQ(request->responseCode(), 303);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace uiweb::test
