/*
 * Drives a Scarnel through ScarnelBench and checks which login a request needs, what is refused
 * before any login, which headers and log lines an answer brings, and how router records and
 * configuration become page state. A request goes in through send, which either answers it at once
 * or leaves it pending on a password check; settle then carries that check to its end. A wrong
 * login stays unanswered even after that, until the loop's virtual time has moved on. Nearly all
 * tests therefore look at pending first and read the response code afterwards. Each test builds
 * its own bench, so apart from the probe counter in outcome they share no state.
 */
#include "ScarnelBench.hpp"

#include "framework/util/PelkIP.hpp"

#include <unistd.h>

namespace uiweb::test {
namespace {

// What a probe found out. None means answered without a password check, whatever the code, so a
// 404 given at once counts as None too. Refused collects the answers that fit no other value, so
// it matches no table row and fails the comparison.
enum class Needs { None, Debug, Config, Refused };

// With the service account's credentials (CONFIG only): a DEBUG request is refused after the
// check, a CONFIG request admitted, a request without profile answered at once. Each probe comes
// from an address of its own: refusals of one address in a row would be throttled.
Needs outcome(ScarnelBench& bench, const char* method, const std::string& uri,
              const std::string& body = {}) {
    // The counter is static and so runs on over all tables and tests that call outcome; a counter
    // starting again for each call would give every probe the same address.
    static int probes = 0;
    const std::string client = "192.0.2." + std::to_string(++probes % 250 + 1);
    auto sent = bench.send(method, uri, std::string("service:code42"), body, client);
    if (!sent.pending()) return Needs::None;
    EXPECT_TRUE(bench.settle(sent));
    // Settled and finished means that the password was right and the account has the profile,
    // hence 200. A login lacking the profile is checked too, but its answer is still held back
    // here.
    if (sent.request->finished()) return sent.request->responseCode() == 200 ? Needs::Config : Needs::Refused;
    // The 401 of a refused login is delayed. Moving virtual time by 5.1 s passes that delay
    // without a real wait; without this step a DEBUG path would have no 401 to read yet.
    bench.loop.advance(5.1);
    return sent.request->responseCode() == 401 ? Needs::Debug : Needs::Refused;
}

// The table pins down how paths are matched. A longer path can fall under a shorter one, as
// /selftestx needs what /selftest needs and /configuration what /config needs. Case, doubled
// slashes and percent escapes are not evened out: /Debug, //debug and /%64ebug ask for no login. A
// query does not change the choice, as /debug?x=1 shows.
TEST(ScarnelDispatch, GetPathsChooseTheirProfile) {
    ScarnelBench bench;
    const std::pair<const char*, Needs> cases[] = {
        {"/", Needs::None},               {"/resources/style.css", Needs::None},
        {"/favicon.ico", Needs::None},    {"/Debug", Needs::None},
        {"/%64ebug", Needs::None},        {"//debug", Needs::None},
        {"/debug", Needs::Debug},         {"/debug/hmi", Needs::Debug},
        {"/plugcontrol/1", Needs::Debug}, {"/selftest", Needs::Debug},
        {"/selftestx", Needs::Debug},     {"/linux", Needs::Debug},
        {"/fullconfig", Needs::Debug},    {"/zarvelfullconfig", Needs::Debug},
        {"/config", Needs::Config},       {"/configuration", Needs::Config},
        {"/hmi/2", Needs::Config},        {"/hmi2", Needs::Config},
        {"/control", Needs::Config},      {"/trainwhitelist", Needs::Config},
        {"/zarvelconfig/x", Needs::Config}, {"/debug?x=1", Needs::Debug},
    };
    for (const auto& [path, needs] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(outcome(bench, "GET", path), needs);
    }
}

// Counterpart to the None rows above: a spelling that slips past the login choice must not then be
// normalised by the page lookup and deliver the page behind /debug. If only one of the two steps
// decoded %64 or folded case, that page would be open without a login.
TEST(ScarnelDispatch, UnprotectedPathsReachNoProtectedPage) {
    ScarnelOptions options;
    // The bench's default pages merely echo commands, so the core pages are put in to make the
    // lookup, and its 404, real.
    options.pages = std::make_shared<ScarnelCorePages>();
    ScarnelBench bench("Ambrel", options);
    for (const char* path : {"/%64ebug", "//debug", "/Debug", "/nothing"}) {
        SCOPED_TRACE(path);
        auto sent = bench.send("GET", path);
        // A pending request has no response code yet, so going on to the next check would say
        // nothing about the path.
        ASSERT_FALSE(sent.pending());
        EXPECT_EQ(sent.request->responseCode(), 404);
    }
    auto root = bench.send("GET", "/");
    EXPECT_EQ(root.request->responseCode(), 200);
    EXPECT_NE(root.request->written().find("00000000 00000.0A"), std::string::npos);
}

// A request target need not start with a slash. Such a one is answered at once with 500 and still
// gets its summary line in the log; the duration is 0.000 because the bench's clock moves only
// when a test moves it.
TEST(ScarnelDispatch, PathWithoutSlashIs500) {
    ScarnelBench bench;
    auto sent = bench.send("GET", "*");
    ASSERT_FALSE(sent.pending());
    EXPECT_EQ(sent.request->responseCode(), 500);
    EXPECT_TRUE(bench.log->contains("Scarnel GET  Duration: 0.000, Request: *"));
}

TEST(ScarnelDispatch, PostFieldsChooseTheirProfile) {
    ScarnelBench bench;
    // A post counts as display input only if it carries nothing else. rfid=1 alone needs CONFIG,
    // but rfid=1&display=1 needs DEBUG, and so does rfid=1 sent to /?x=1, because query arguments
    // are counted along with the body's fields. A repeated rfid is still one field, and an empty
    // post falls to DEBUG.
    const std::tuple<const char*, const char*, Needs> cases[] = {
        {"/", "display=1&rfidString=abc", Needs::Config},
        {"/", "rfid=1&display=1", Needs::Debug},
        {"/", "", Needs::Debug},
        {"/?x=1", "rfid=1", Needs::Debug},
        {"/", "restart=1", Needs::Debug},
        // Display inputs from an address that is no display need a login.
        {"/", "rfid=1", Needs::Config},
        {"/", "rfid=1&rfid=2", Needs::Config},
        {"/", "Button=3", Needs::Config},
    };
    for (const auto& [uri, body, needs] : cases) {
        SCOPED_TRACE(std::string(uri) + " " + body);
        EXPECT_EQ(outcome(bench, "POST", uri, body), needs);
    }
}

TEST(ScarnelDispatch, DisplayInputsFromDisplaysPassWithoutLogin) {
    ScarnelBench bench;
    // The display address is optional and is dereferenced below, so the test has to stop here if
    // it is empty.
    ASSERT_TRUE(bench.scarnel->_hmi1Ip);
    EXPECT_EQ(*bench.scarnel->_hmi1Ip, framework::PelkIP::generateIP(1234, "RemoteHMI1"));
    for (const auto& client : {*bench.scarnel->_controllerIp, *bench.scarnel->_hmi1Ip,
                               *bench.scarnel->_hmi2Ip}) {
        SCOPED_TRACE(client);
        auto sent = bench.send("POST", "/", std::nullopt, "rfid=04AABB", client);
        // No credentials were sent, so an answer given at once, together with the echoed command
        // below, shows that the address alone let the input through to the pages.
        ASSERT_FALSE(sent.pending());
        EXPECT_EQ(sent.request->written(), "command:rfid=04AABB");
    }
    // Loopback gets no privilege: it is not one of the display addresses. The 401 can be read
    // without settling because a request with no credentials has no password to check and is not
    // delayed.
    auto other = bench.send("POST", "/", std::nullopt, "Button=1", "127.0.0.1");
    EXPECT_EQ(other.request->responseCode(), 401);
    // Other fields from a display still need a login.
    auto restart = bench.send("POST", "/", std::nullopt, "restart=1", *bench.scarnel->_hmi1Ip);
    EXPECT_EQ(restart.request->responseCode(), 401);
}

TEST(ScarnelDispatch, PostAnswersCarryTheAccessControlHeaders) {
    ScarnelBench bench;
    // Shared by three different ways out, a missing login, a failing page and a cross-site
    // refusal, so that none of them can lose the headers unnoticed.
    auto check = [](const net::HttpRequest& r) {
        EXPECT_EQ(r.responseHeader("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(r.responseHeader("Access-Control-Allow-Methods"), "POST");
        EXPECT_EQ(r.responseHeader("Access-Control-Allow-Headers"),
                  "x-prototype-version,x-requested-with");
        EXPECT_EQ(r.responseHeader("Access-Control-Max-Age"), "2520");
    };
    auto unauthorized = bench.send("POST", "/", std::nullopt, "restart=1");
    EXPECT_EQ(unauthorized.request->responseCode(), 401);
    check(*unauthorized.request);
    // Makes the pages throw from here on. The next post comes from a display's address, so it
    // passes without a login and the 500 stems from the command itself.
    bench.pages->fail = true;
    auto failed = bench.send("POST", "/", std::nullopt, "rfid=1", *bench.scarnel->_hmi1Ip);
    EXPECT_EQ(failed.request->responseCode(), 500);
    check(*failed.request);
    EXPECT_TRUE(bench.warnings->contains("Scarnel Exception: [command broke] on request: [/] with: [{'rfid': ['1']}]"));
    // The credentials are right, yet 403 is there without settling: the origin is judged before
    // the password. The pages are still set to fail, so a 500 here would mean that the command had
    // been run.
    auto crossSite = bench.send("POST", "/", std::string("vorn:vornpw"), "restart=1", "127.0.0.1",
                                {{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}});
    EXPECT_EQ(crossSite.request->responseCode(), 403);
    check(*crossSite.request);
}

TEST(ScarnelDispatch, CrossSitePostsAreRefusedBeforeAuthentication) {
    ScarnelBench bench;
    using H = std::vector<std::pair<std::string, std::string>>;
    const std::tuple<const char*, H, bool> cases[] = {
        {"other origin", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}}, true},
        {"other port", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:9000"}}, true},
        {"null origin", {{"Host", "127.0.0.1:8080"}, {"Origin", "null"}}, true},
        {"other referer", {{"Host", "127.0.0.1:8080"}, {"Referer", "http://evil.example/x"}}, true},
        {"origin wins over referer",
         {{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}, {"Referer", "http://127.0.0.1:8080/"}},
         true},
        {"same origin", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}, false},
        {"default port", {{"Host", "localhost"}, {"Origin", "http://LOCALHOST:80"}}, false},
        {"same referer", {{"Host", "127.0.0.1:8080"}, {"Referer", "http://127.0.0.1:8080/debug"}}, false},
        {"neither header", {{"Host", "127.0.0.1:8080"}}, false},
        {"fetched by another site", {{"Host", "127.0.0.1:8080"}, {"Sec-Fetch-Site", "cross-site"}}, true},
        {"fetched by the same site's other port", {{"Host", "127.0.0.1:8080"}, {"Sec-Fetch-Site", "same-site"}}, true},
        {"another origin, though the browser calls it the user's",
         {{"Host", "127.0.0.1:8080"}, {"Sec-Fetch-Site", "none"}, {"Origin", "http://evil.example"}}, true},
        {"fetched by its own origin",
         {{"Host", "127.0.0.1:8080"}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:8080"}}, false},
    };
    for (const auto& [name, headers, refused] : cases) {
        SCOPED_TRACE(name);
        auto sent = bench.send("POST", "/", std::string("vorn:vornpw"), "restart=1", "127.0.0.1", headers);
        if (refused) {
            // An answer without a pending check proves the order: the right password in this
            // request was never derived.
            ASSERT_FALSE(sent.pending());
            EXPECT_EQ(sent.request->responseCode(), 403);
            continue;
        }
        ASSERT_TRUE(bench.settle(sent));
        EXPECT_EQ(sent.request->written(), "command:restart=1");
    }
}

// An operator reaches the charger by any name, directly or through a front end, logs in and
// commands; what another site's page sends is refused by its origin, and a page that rebound its
// own name to the charger's address has no login of the charger.
TEST(ScarnelDispatch, AnOperatorByAnyNameOrFrontEndLogsInAndCommandsWhileOtherSitesAreRefused) {
    ScarnelBench bench;
    char name[256] = {};
    // The buffer starts zeroed and its last byte is kept out of the call, so the name is
    // terminated even if gethostname cuts it off.
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    using H = std::vector<std::pair<std::string, std::string>>;
    // The headers a browser sends with a form posted from the page it was given.
    const auto browser = [](const std::string& host, const std::string& origin) {
        return H{{"Host", host}, {"Origin", origin}, {"Referer", origin + "/debug"},
                 {"Sec-Fetch-Site", "same-origin"}};
    };
    const struct {
        const char* name;
        H headers;
        std::optional<std::string> credentials;
        int code;
    } cases[] = {
        {"an address", browser("10.0.0.5:8080", "http://10.0.0.5:8080"), "vorn:vornpw", 200},
        {"a v6 address", browser("[fe80::1]:8080", "http://[FE80::1]:8080"), "vorn:vornpw", 200},
        {"the board's name", browser(std::string(name) + ":8080", "http://" + std::string(name) + ":8080"),
         "vorn:vornpw", 200},
        {"a DNS name", browser("charger-17.example.net", "http://charger-17.example.net"), "vorn:vornpw", 200},
        {"a DNS name and port", browser("vm.example.net:8080", "http://vm.example.net:8080"), "vorn:vornpw", 200},
        {"a fully qualified name", browser("Charger-17.Example.NET.", "http://charger-17.example.net"),
         "vorn:vornpw", 200},
        {"a TLS front end at the same address", browser("10.0.0.5", "https://10.0.0.5"), "vorn:vornpw", 200},
        {"a TLS front end that keeps the port", browser("vm.example.net:8443", "https://vm.example.net:8443"),
         "vorn:vornpw", 200},
        {"curl by name", {{"Host", "charger-17.example.net"}}, "vorn:vornpw", 200},
        // A page of another site posts to the charger with the operator's stored login.
        {"another site's page", {{"Host", "10.0.0.5"}, {"Origin", "http://rebound.example"}}, "vorn:vornpw", 403},
        {"another site's page, by fetch",
         {{"Host", "10.0.0.5"}, {"Origin", "http://rebound.example"}, {"Sec-Fetch-Site", "cross-site"}},
         "vorn:vornpw", 403},
        {"another port of the same host", browser("10.0.0.5:8080", "http://10.0.0.5:9000"), "vorn:vornpw", 403},
        // A page that rebound its name: its own origin, but the browser holds no login for it.
        {"a rebinding page", browser("rebound.example", "http://rebound.example"), std::nullopt, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = bench.send("GET", "/debug", c.credentials, {}, "127.0.0.1", c.headers);
        // Some requests are answered within send, such as the one without credentials, and leave
        // nothing to settle.
        if (page.pending()) {
            ASSERT_TRUE(bench.settle(page));
        }
        // Reading a page is not subject to the origin check, so the rows expecting 403 for the
        // command expect 200 here. The rebinding page gets 401 both times because it lacks a
        // login, not because of its origin.
        EXPECT_EQ(page.request->responseCode(), c.code == 403 ? 200 : c.code);
        auto command = bench.send("POST", "/debug", c.credentials, "restart=1", "127.0.0.1", c.headers);
        if (command.pending()) {
            ASSERT_TRUE(bench.settle(command));
        }
        EXPECT_EQ(command.request->responseCode(), c.code);
        // Compares two truths, so it checks both directions: the command is echoed when the code
        // is 200 and must not be echoed for a 401 or 403.
        EXPECT_EQ(command.request->written() == "command:restart=1", c.code == 200)
            << command.request->written();
    }
}

// Every answer, page, refusal or error, lets only the interface's own pages frame it.
TEST(ScarnelDispatch, EveryAnswerLetsOnlyTheInterfacesOwnPagesFrameIt) {
    ScarnelBench bench;
    const std::vector<std::pair<std::string, std::string>> crossSite = {{"Host", "127.0.0.1:8080"},
                                                                        {"Origin", "http://evil.example"}};
    // One row for each way an answer arises, since a header set only where pages are rendered
    // would be missing from refusals and errors.
    const struct {
        const char* name;
        const char* method;
        const char* uri;
        std::optional<std::string> credentials;
        const char* body;
        std::vector<std::pair<std::string, std::string>> headers;
        int code;
    } cases[] = {
        {"the status page", "GET", "/", std::nullopt, "", {}, 200},
        {"a page behind the login", "GET", "/debug", std::string("vorn:vornpw"), "", {}, 200},
        {"the login asked for", "GET", "/config/", std::nullopt, "", {}, 401},
        {"a failing page", "GET", "*", std::nullopt, "", {}, 500},
        {"a command", "POST", "/debug", std::string("vorn:vornpw"), "restart=1", {}, 200},
        {"a command from another site", "POST", "/debug", std::string("vorn:vornpw"), "restart=1", crossSite, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sent = bench.send(c.method, c.uri, c.credentials, c.body, "127.0.0.1", c.headers);
        if (sent.pending()) {
            ASSERT_TRUE(bench.settle(sent));
        }
        EXPECT_EQ(sent.request->responseCode(), c.code);
        // Browsers that know frame-ancestors follow it and ignore X-Frame-Options; the older
        // header covers those that do not. Both must therefore say the same.
        EXPECT_EQ(sent.request->responseHeader("Content-Security-Policy"), "frame-ancestors 'self'");
        EXPECT_EQ(sent.request->responseHeader("X-Frame-Options"), "SAMEORIGIN");
    }
}

TEST(ScarnelDispatch, SummaryMasksPasswordsAndTimesTheEntry) {
    ScarnelBench bench;
    // Sent without a login, to show that the summary is written all the same. The first field name
    // is percent-encoded, so masking has to work on the decoded name System/ServicePassword.
    auto sent = bench.send("POST", "/?a=b", std::nullopt,
                           "System%2FServicePassword=s3cret&newPassword=hunter2&x=1");
    EXPECT_TRUE(bench.log->contains(
        "Scarnel POST Duration: 0.000, Request: /, Client: 127.0.0.1, Args: {'a': ['b'], "
        "'System/ServicePassword': ['***'], 'newPassword': ['***'], 'x': ['1']}"));
    // Searches the whole log, not just the summary line, so a password written by some other entry
    // would be found as well.
    EXPECT_FALSE(bench.log->contains("s3cret"));
    EXPECT_FALSE(bench.log->contains("hunter2"));
    // The limit is exclusive: a rendering of exactly 1.0 s gives no warning, one of 1.001 s does.
    for (const auto& [delay, timeout] : {std::pair{1.0, false}, std::pair{1.001, true}}) {
        SCOPED_TRACE(delay);
        // Moves the clock while the page is being rendered, so the measured duration is the delay
        // itself. The handler outlives this pass of the loop and therefore holds its own copy of
        // the delay.
        bench.pages->onRender = [&bench, d = delay] { bench.clock += d; };
        // Counting before and after keeps a warning from an earlier pass from being taken for this
        // one's.
        const std::size_t before = bench.warnings->size();
        bench.send("GET", "/x");
        EXPECT_EQ(bench.warnings->size() > before, timeout);
    }
    EXPECT_TRUE(bench.warnings->contains("Scarnel Timeout render_GET, Duration: 1.001, Request: /x"));
}

TEST(ScarnelState, RouterRecordsFillThePageState) {
    ScarnelBench bench;
    Scarnel& s = *bench.scarnel;
    EXPECT_EQ(s._modemState, Scarnel::MODEM_STATE_DISABLED);
    bench.router.send(domain::ModemStatusMsg{.state = "MODEM_STATE_CONNECTED", .operatorDetails = "op",
                                             .isRegistered = true, .iccid = "8949", .imsi = "2620",
                                             .signalStrengthRssi = -71.5, .signalStrengthBars = 3});
    // Order matters here: the cached data comes after the status record and replaces its iccid
    // 8949 with 1111.
    bench.router.send(domain::ModemCachedDataMsg{.iccid = "1111", .imsi = "2222"});
    // A record with an unknown state is dropped as a whole. The checks below find neither the
    // state nor the iccid changed, so its "x" must not show up.
    bench.router.send(domain::ModemStatusMsg{.state = "NO_SUCH_STATE", .iccid = "x"});
    bench.router.send(domain::FanSpeedMsg{30, 40, 0});
    bench.router.send(domain::DeviceLocationUpdateMsg{.latitude = 52.5, .longitude = 13.4, .source = "gps"});
    bench.router.send(domain::DevicePropertiesMsg{.deviceID = "ZV1234", .deviceSerial = "1234"});
    bench.loop.runReady();
    EXPECT_EQ(s._modemState, "Connected");
    EXPECT_EQ(s._operatorDetails, "op");
    EXPECT_EQ(s._iccid, "1111");
    EXPECT_EQ(s._imsi, "2222");
    EXPECT_EQ(s._signalBars, 3);
    EXPECT_EQ(s._pwmSignals, (std::array<int, 3>{30, 40, 0}));
    EXPECT_EQ(s.deviceLocationUpdate.source, "gps");
    EXPECT_EQ(s.deviceLocationUpdate.latitude, 52.5);
    // A location record fills the coordinates and the source but does not by itself mark the
    // location as available.
    EXPECT_FALSE(s.locationAvailable);
    EXPECT_EQ(s._deviceSerial, "1234");
    // An empty type falls back to the black one instead of being an error.
    EXPECT_EQ(Scarnel::_getHmiType(""), Scarnel::BLACK_TYPE);
}

TEST(ScarnelState, RolesFromTheSystemType) {
    // Everything checked for this box follows from these settings: with mobile broadband enabled
    // the modem starts as unknown rather than disabled, and DoubleUserInterface gives two
    // displays.
    ScarnelBench box("Ambrel", {}, [](framework::Config& c) {
        c.setValue("System/MobileBroadband/Enable", true);
        c.setValue("Dispenser/UI/UserInterfaceMode", "DoubleUserInterface");
        c.setValue("OCPP/idTagWildcard", "*");
    });
    EXPECT_TRUE(box.scarnel->isChargeBoxRole());
    EXPECT_EQ(box.scarnel->_modemState, Scarnel::MODEM_STATE_UNKNOWN);
    EXPECT_EQ(box.scarnel->_nofDisplays, 2);
    EXPECT_EQ(box.scarnel->idTagWildcard, "*");
    EXPECT_EQ(box.scarnel->hmiType, Scarnel::BLACK_TYPE);
    // The other system type has no charge box role, and with it the modem state is empty text, not
    // the disabled state, and both the display type and the display address are absent. Code using
    // them must expect that.
    ScarnelBench cabinet("Wexmor");
    EXPECT_FALSE(cabinet.scarnel->isChargeBoxRole());
    EXPECT_EQ(cabinet.scarnel->_modemState, "");
    EXPECT_FALSE(cabinet.scarnel->hmiType);
    // Without a configured wildcard the value is the number 0, while the box above holds the text
    // "*", so readers of this field have to handle both kinds.
    EXPECT_EQ(cabinet.scarnel->idTagWildcard, 0);
    EXPECT_FALSE(cabinet.scarnel->_hmi1Ip);
    EXPECT_EQ(cabinet.scarnel->accounts().size(), 3u);
}

}  // namespace
}  // namespace uiweb::test
