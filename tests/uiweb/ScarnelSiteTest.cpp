// The template engine, the static files, the routing table and the main pages, on a virtual
// loop with fake requests.
#include "ScarnelBench.hpp"

#include "uiweb/Pbkdf2.hpp"
#include "uiweb/ScarnelSite.hpp"

#include "domain/WebSystemI.hpp"
#include "framework/util/RunningTime.hpp"

#include <cctype>
#include <cmath>
#include <fstream>

namespace uiweb::test {
namespace {

namespace fs = std::filesystem;

// A fake root system whose two answers are plain fields. A test flips them between two renders,
// and the pages follow because the Scarnel asks this object again at each render.
struct MeterSystem : FakeSystem {
    MeterSystem() : FakeSystem("Ostmire") {}
    bool dcmsCentralSystem() const override { return central; }
    bool anyMeterClientConnectionError() const override { return meterError; }
    bool central = false;
    bool meterError = false;
};

// A power cabinet whose self test logs two lines and runs for 10 s of loop time.
domain::WebPowerUnit unit(std::string name, double current, double voltage, bool relay = false,
                         bool enable = false, std::vector<std::int32_t> fans = {}) {
    return {.puName = std::move(name), .fMessuredCurrent = current, .fMessuredVoltage = voltage,
            .bInputRelais = relay, .outputEnable = enable, .moduleFanSpeeds = std::move(fans)};
}

// The fake power cabinet behind the cabinet and self test pages. `loop` may stay null while a test
// just reads units and connections; it has to point to a running loop before a self test starts,
// because `run` sleeps on it.
struct PowerSystem : FakeSystem {
    explicit PowerSystem(framework::Loop* l = nullptr) : FakeSystem("Wexmor"), loop(l) {}
    std::vector<std::pair<std::string, domain::WebPowerUnit>> powerUnits() const override { return units; }
    // A name without an entry gives an empty text, which the page turns into "Not Connected". The
    // lookup uses the first half of a `units` pair ("pu1"), not the display name inside the unit
    // ("PU<1>").
    std::string getClientConnection(const std::string& name) const override {
        const auto it = connections.find(name);
        return it == connections.end() ? std::string() : it->second;
    }
    // This is an ordinary function, not a coroutine, so `starts` goes up at the call itself and
    // not when the coroutine is first resumed. `starts` and `fail` are copied into `run` here;
    // changing `fail` later has no effect on a run already under way.
    boost::asio::awaitable<bool> conductSelftest(std::shared_ptr<framework::LogHandler> output) override {
        ++starts;
        return run(std::move(output), loop, starts, fail);
    }
    // Static and with parameters by value, so the coroutine frame owns all that it uses across the
    // sleep: it holds its own share of the log handler and does not touch the PowerSystem object
    // after the call.
    static boost::asio::awaitable<bool> run(std::shared_ptr<framework::LogHandler> output,
                                            framework::Loop* loop, int n, bool fail) {
        framework::LogRecord record;
        // The run number tells the lines of several runs apart in one output, and the angle
        // brackets show that the page escapes log text: `<start>` has to appear there as
        // `&lt;start&gt;`.
        const std::string first = "test " + std::to_string(n) + " <start>";
        record.text = first;
        output->handle(record);
        // Loop time, not wall time: `runReady()` brings a run up to this point with its first line
        // logged, and `advance(10.5)` carries it past the end.
        co_await loop->sleep(10);
        const std::string second = "test " + std::to_string(n) + " done";
        record.text = second;
        output->handle(record);
        // Thrown after both lines are logged, so a failing run leaves the same two lines of output
        // as a good one and differs just in how it ends.
        if (fail) throw std::runtime_error("module 3 silent");
        co_return true;
    }
    framework::Loop* loop;
    std::vector<std::pair<std::string, domain::WebPowerUnit>> units;
    std::map<std::string, std::string> connections;
    int starts = 0;
    bool fail = false;
};

// A copy of the web data directory the test may change.
fs::path copyWebDir(const fs::path& into) {
    const fs::path target = into / "web";
    // Without an overwrite option `fs::copy` throws when a file already exists in the target, so
    // `into` must exist but hold no older "web" directory. `make` clears its directory first for
    // this reason.
    fs::copy(CHARGER_SOURCE_WEB_DIR, target, fs::copy_options::recursive);
    return target;
}

// A form field's name or value as a browser sends it.
std::string formEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned: a negative char would be an invalid argument for `isalnum`
    // and would give an index outside `hex` in the shift below.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            // Appends three characters, the percent sign and the two hex digits. For "/" (0x2F)
            // the high half is 2 and the low half 15, which gives "%2F". A space becomes "%20",
            // not "+".
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

// The text of a list `depth` levels deep, as a form sends it: [[[...]]].
std::string deepList(int depth) {
    // The brackets are already percent-encoded, so the result goes into a form body as it is.
    // Depth 2 gives "%5B%5B%5D%5D", which the server decodes to [[]].
    std::string text;
    for (int i = 0; i < depth; ++i) text += "%5B";
    for (int i = 0; i < depth; ++i) text += "%5D";
    return text;
}

// The fixture sets nothing up by itself: a test calls `make` when its settings are ready, or
// builds `bench` by hand. The pages run on a private copy of the web directory, so a test may add
// or delete files there without touching the source tree.
class ScarnelSite : public ::testing::Test {
  protected:
    // Builds the directory, the page layer and the bench, in that order, since each needs the one
    // before it. `listenerPorts` is copied into the options here, so a test that needs it fills it
    // before this call.
    void make(std::string systemType = "Ambrel",
              std::function<void(framework::Config&)> prepare = {},
              std::vector<std::string> statusWarnings = {}) {
        // The process id keeps test processes that run side by side out of each other's directory.
        // What an earlier process with the same id left behind is removed before the copy is made.
        tmp = fs::temp_directory_path() / ("uiweb-site-" + std::to_string(::getpid()));
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        webDir = copyWebDir(tmp);
        // The running time is a constant, so the page text can be compared exactly: 93784.5 s is
        // 86400 + 7200 + 180 + 4.5, shown as "1d 2h 3m 4s".
        site = std::make_shared<ScarnelSitePages>(
            ScarnelSiteOptions{.webDir = webDir, .runningTime = [] { return 93784.5; }});
        ScarnelOptions options;
        options.pages = site;
        options.statusWarnings = std::move(statusWarnings);
        options.listenerPorts = listenerPorts;
        bench = std::make_unique<ScarnelBench>(std::move(systemType), std::move(options), std::move(prepare));
    }
    void TearDown() override {
        // The bench goes first, so that nothing is still serving pages from the directory when it
        // is deleted. A second `make` within one test needs the same reset before it.
        bench.reset();
        fs::remove_all(tmp);
    }
    // Sends a GET with a login and returns it answered. A request that is still pending after
    // `send` is settled first, so callers can read code, headers and body at once; a request that
    // cannot be settled is reported as a test failure.
    ScarnelBench::Sent get(const std::string& uri) {
        auto sent = bench->send("GET", uri, std::string("vorn:vornpw"));
        if (sent.pending()) {
            EXPECT_TRUE(bench->settle(sent));
        }
        return sent;
    }
    // `body` is filled just when the dispatcher returned a text. For an answer that is still to
    // come it stays empty, and `code` is what the request held at that moment, so a post that
    // waits for a password hash needs its own request object.
    struct Answer {
        int code;
        std::string location, body;
    };
    // A POST handed to the dispatcher (the login is the core's concern).
    Answer post(const std::string& uri, const std::string& body) {
        auto request = std::make_shared<net::HttpRequest>(net::HttpRequest::Head{
            .method = "POST", .uri = uri, .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
            .body = body, .client = "127.0.0.1"});
        // The result is a variant: a finished page text, or `NotDoneYet` when the answer will be
        // written to the request later.
        auto result = site->renderAfterAuthPostAsync(*bench->scarnel, request);
        return {request->responseCode(), request->responseHeader("Location").value_or(""),
                std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : ""};
    }
    // The form fields of a change of `key` to `value` in the server's own store.
    std::string change(const std::string& key, const std::string& value) {
        // The leading "/" marks a field as a configuration entry; the editor skips names without
        // it. `change("OCPP/Enable", "True")` ends in "&%2FOCPP%2FEnable=True". The id has to come
        // from the same store the post goes to, or the whole post is refused.
        return "change-config=True&configId=" + site->configId(*bench->config) + "&" + formEncode("/" + key) +
               "=" + formEncode(value);
    }
    fs::path tmp, webDir;
    // Empty by default; the port test sets it before `make`, which hands it to the server as the
    // list of ports to check a change against.
    std::vector<ListenerPort> listenerPorts;
    // Shared with the bench's server through `ScarnelOptions::pages`, so a test can call page
    // functions directly on the very object that answers the requests.
    std::shared_ptr<ScarnelSitePages> site;
    // Declared last and therefore destroyed first, before the page layer and the paths it works
    // with.
    std::unique_ptr<ScarnelBench> bench;
};

TEST(RenderingHelpers, FillsNamedValuesEscapingTextAndKeepingFragments) {
    const auto dir = fs::temp_directory_path() / ("uiweb-tpl-" + std::to_string(::getpid()));
    fs::create_directories(dir / "templates");
    // The temporary stream closes the file at the end of the statement, so the text is on disk
    // before the helpers read it. The template holds `{{a}}` with and without inner spaces, inside
    // an attribute, and once after the last tag where no text follows.
    std::ofstream(dir / "templates" / "t.html") << "<p title=\"{{a}}\">{{ a }}|{{b}}</p>{{a}}";
    std::ofstream(dir / "templates" / "broken.html") << "x {{a";
    RenderingHelpers helpers(dir);
    // The type of the value decides about escaping, not its place in the template: a `std::string`
    // is escaped at each use, including both kinds of quote for the attribute, while an `Html`
    // value goes in unchanged.
    EXPECT_EQ(helpers.render("t.html", {{"a", std::string("x\"<y>&'")}, {"b", Html{"<b>ok</b>"}}}),
              "<p title=\"x&quot;&lt;y&gt;&amp;&#39;\">x&quot;&lt;y&gt;&amp;&#39;|<b>ok</b></p>"
              "x&quot;&lt;y&gt;&amp;&#39;");
    // Ordinary values look the same.
    EXPECT_EQ(helpers.render("t.html", {{"a", std::string("1234 ABC-0.5")}, {"b", Html{""}}}),
              "<p title=\"1234 ABC-0.5\">1234 ABC-0.5|</p>1234 ABC-0.5");
    // The template asks for `b` too. A value that is missing is an error and is not rendered as an
    // empty text, so a forgotten name shows up at once.
    EXPECT_THROW(helpers.render("t.html", {{"a", std::string()}}), std::runtime_error);
    // The template ends inside an open `{{a`, which is an error even though `a` has a value.
    EXPECT_THROW(helpers.render("broken.html", {{"a", std::string()}}), std::runtime_error);
    EXPECT_THROW(helpers.render("missing.html", {}), std::runtime_error);
    // A name that leads out of the templates directory is a wrong argument and not merely a
    // missing file, hence the other exception type.
    EXPECT_THROW(helpers.render("../t.html", {}), std::invalid_argument);
    fs::remove_all(dir);
}

TEST(RenderingHelpers, JavaScriptStringsKeepNoQuoteOrTag) {
    EXPECT_EQ(jsStringEscape("Plug 1"), "Plug 1");
    EXPECT_EQ(jsStringEscape("a'\");</script>\\\n"),
              "a\\u0027\\u0022);\\u003c/script\\u003e\\u005c\\u000a");
}

TEST(RenderingHelpers, ResourcesStayInsideTheirDirectory) {
    const auto dir = fs::temp_directory_path() / ("uiweb-res-" + std::to_string(::getpid()));
    fs::create_directories(dir / "resources" / "sub");
    // A sibling whose name begins with "resources". A check that merely compares the beginning of
    // the path text would let it through.
    fs::create_directories(dir / "resourcesx");
    std::ofstream(dir / "resources" / "a.css") << "css";
    std::ofstream(dir / "resources" / "sub" / "b.txt") << "b";
    std::ofstream(dir / "resources" / "favicon.ico") << "ico";
    std::ofstream(dir / "resourcesx" / "c.txt") << "outside";
    std::ofstream(dir / "secret.txt") << "secret";
    // These two links lie inside the directory but lead out of it, one to a file and one to a
    // directory, so the check has to follow links before it compares paths.
    fs::create_symlink(dir / "secret.txt", dir / "resources" / "link.txt");
    fs::create_directory_symlink(dir / "resourcesx", dir / "resources" / "linkdir");
    fs::create_symlink(dir / "resources" / "a.css", dir / "resources" / "inner.css");
    RenderingHelpers helpers(dir);
    EXPECT_EQ(helpers.readResource("/resources/a.css"), "css");
    EXPECT_EQ(helpers.readResource("/resources/sub/b.txt"), "b");
    // ".." is not refused as such: the path is resolved first, and what counts is where it ends.
    EXPECT_EQ(helpers.readResource("/resources/sub/../a.css"), "css");
    // %61 is the letter "a", so percent escapes are decoded before the file is looked up. The
    // refused paths below with %2e and %2f depend on the same order.
    EXPECT_EQ(helpers.readResource("/resources/%61.css"), "css");
    EXPECT_EQ(helpers.readResource("/resources/inner.css"), "css");  // a link that stays inside
    // The bare name is served from the resources directory, although it lacks the "/resources/"
    // prefix the other paths need.
    EXPECT_EQ(helpers.readResource("favicon.ico"), "ico");
    // Paths that climb out, plainly or percent-encoded, links that lead out, directories,
    // malformed escapes, a NUL byte and missing files all end in the same exception, so the answer
    // does not reveal which of them exist. The double slash matters because `std::filesystem`
    // drops the left side when an absolute path is appended to it.
    for (const char* path :
         {"/resources/../secret.txt", "/resources/%2e%2e/secret.txt", "/resources/%2E%2E%2Fsecret.txt",
          "/resources/..%2fsecret.txt", "/resources/link.txt", "/resources/linkdir/c.txt",
          "/resourcesx/c.txt", "/resources/../resourcesx/c.txt", "/resources", "/resources/",
          "/resources/sub", "/resources/missing.css", "/resources/%zz", "/resources/a.css%00",
          "/resources/%", "/resources//etc/passwd", "/etc/passwd", "secret.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(helpers.readResource(path), ResourceNotFound);
    }
    fs::remove_all(dir);
}

TEST(SiteText, SignalBars) {
    // Each text has `bars` symbols of the first kind and `5 - bars` of the second. The count is
    // not clamped: 7 gives seven of the first and none of the second, and -2 gives none of the
    // first and 5 + 2 = 7 of the second.
    const std::tuple<bool, int, std::string> cases[] = {
        {false, 3, ""},
        {true, 0, "&#9675;&#9675;&#9675;&#9675;&#9675;"},
        {true, 3, "&#9679;&#9679;&#9679;&#9675;&#9675;"},
        {true, 7, "&#9679;&#9679;&#9679;&#9679;&#9679;&#9679;&#9679;"},
        {true, -2, "&#9675;&#9675;&#9675;&#9675;&#9675;&#9675;&#9675;"},
    };
    for (const auto& [shown, bars, text] : cases) {
        SCOPED_TRACE(bars);
        EXPECT_EQ(ScarnelSitePages::signalBarText(shown, bars), text);
    }
}

TEST(SiteText, RunningTimeText) {
    // Fractions are cut off, not rounded (59.9 gives "59s"), and below the largest unit each
    // smaller one appears even when it is zero. Negative and NaN values count as 0. Huge ones are
    // capped at 1e15 s: 11574074074 days are 999999999993600 s, and 1h 46m 40s are the remaining
    // 6400.
    const std::pair<double, const char*> cases[] = {
        {0, "0s"}, {59.9, "59s"}, {60, "1m 0s"}, {3600, "1h 0m 0s"},
        {93784.5, "1d 2h 3m 4s"}, {-5, "0s"}, {std::nan(""), "0s"}, {1e300, "11574074074d 1h 46m 40s"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(framework::secondsToHumanReadable(seconds), text);
}

TEST_F(ScarnelSite, IpParagraphsAndLocationText) {
    make();
    auto& s = *bench->scarnel;
    // "unknown" stands for no status message received so far. A message without addresses, further
    // down, gives an empty text instead, so the two states stay apart.
    EXPECT_EQ(ScarnelSitePages::_renderIPs(s), "<p><strong>IP:</strong> unknown</p>");
    domain::InternetConnectionStatusMsg status;
    status.primaryInterface = "ppp0";
    status.addresses["eth0"] = {"192.168.1.5", "fe80::1"};
    status.addresses["ppp0"] = {"10.64.1.2"};
    status.addresses["wlan<0>"] = {};
    s.handleInternetConnectionStatus(status);
    // One paragraph per interface. The one named as `primaryInterface` is marked as the gateway,
    // one without an address still gets its paragraph, and interface names are escaped like other
    // text.
    EXPECT_EQ(ScarnelSitePages::_renderIPs(s),
              "<p><strong>IP (eth0):</strong> 192.168.1.5, fe80::1</p>\n"
              "<p><strong>IP (ppp0, gateway):</strong> 10.64.1.2</p>\n"
              "<p><strong>IP (wlan&lt;0&gt;):</strong> </p>");
    s.handleInternetConnectionStatus({});
    EXPECT_EQ(ScarnelSitePages::_renderIPs(s), "");

    EXPECT_EQ(ScarnelSitePages::locationText(s), "Location is not available");
    // The source and the update setting are shown once this flag is set; until then the text does
    // not depend on them.
    s.locationAvailable = true;
    s.deviceLocationUpdate.source = "gps";
    EXPECT_EQ(ScarnelSitePages::locationText(s),
              "Location determined by gps, auto update from GPS is disabled");
    s.autoGpsUpdateIsEnabled = true;
    EXPECT_EQ(ScarnelSitePages::locationText(s),
              "Location determined by gps, auto update from GPS is enabled");
}

TEST_F(ScarnelSite, MainPageShowsTheDeviceAndHidesSections) {
    // With these settings the page hides the meter section and shows the dcms section, which the
    // two style checks below rely on. The latitude has seven decimals to show that this page
    // prints the configured value unrounded.
    make("Ambrel", [](framework::Config& c) {
        c.setValue("System/MobileBroadband/Enable", true);
        c.setValue("System/Location/Latitude", 48.1234567);
        c.setValue("System/EnableOstmire", false);
        c.setValue("System/QuenbyMaster", "");
    });
    domain::DevicePropertiesMsg props;
    props.deviceSerial = "SN<script>alert(1)</script>";
    props.zarvelVersion = "4.2.1";
    props.deviceID = "dev-7";
    bench->scarnel->handleDeviceProps(props);
    bench->scarnel->_signalBars = 2;
    const auto sent = get("/");
    EXPECT_EQ(sent.request->responseCode(), 200);
    const std::string& page = sent.request->written();
    EXPECT_NE(page.find("SN&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // This looks at the whole page and not just at the serial number, so a bare `<script>` tag
    // added to the template would fail here as well.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find(">4.2.1<"), std::string::npos);
    EXPECT_NE(page.find(">dev-7<"), std::string::npos);
    EXPECT_NE(page.find("&#9679;&#9679;&#9675;&#9675;&#9675;"), std::string::npos);
    EXPECT_NE(page.find("48.1234567"), std::string::npos);
    EXPECT_NE(page.find("1d 2h 3m 4s"), std::string::npos);
    EXPECT_NE(page.find("id=\"meter\" style=\"display: none;\""), std::string::npos);
    EXPECT_NE(page.find("id=\"dcms\" style=\"\""), std::string::npos);
    EXPECT_NE(page.find("<p><strong>IP:</strong> unknown</p>"), std::string::npos);
    EXPECT_NE(page.find("/resources/logo_quenby.png"), std::string::npos);
}

// The start warnings (a built-in hub secret) stand behind the login, on the configuration page:
// the open status page tells a stranger nothing of them.
TEST_F(ScarnelSite, TheStartWarningsStandOnTheConfigurationPageOnly) {
    make("Ambrel");
    // The control case: without a start warning the configuration page does not contain the word
    // at all, so the match further down can come just from the option.
    EXPECT_EQ(get("/config/").request->written().find("Warning:"), std::string::npos);
    // Needed before the second `make`: that call deletes the web directory, and the assignment to
    // `bench` would build the new bench while the old one still existed.
    bench.reset();
    make("Ambrel", {}, {"ControlHub/Secret is the built-in <default>"});
    EXPECT_EQ(get("/").request->written().find("Warning:"), std::string::npos);
    // The warning text is escaped like other text, so `<default>` arrives as `&lt;default&gt;`.
    EXPECT_NE(
        get("/config/").request->written().find("<p class=\"warning\"><strong>Warning:</strong> "
                                               "ControlHub/Secret is the built-in &lt;default&gt;</p>"),
        std::string::npos);
}

TEST_F(ScarnelSite, CustomLogoOnlyWhenEnabledAndPresent) {
    make();
    auto& config = *bench->config;
    auto& s = *bench->scarnel;
    EXPECT_EQ(site->logoName(s), "logo_quenby.png");
    config.setValue("Dispenser/UI/UseCustomGraphics", true);
    // The setting alone is not enough: as long as the file is missing the built-in logo stays, so
    // the page does not point to an image that isn't there.
    EXPECT_EQ(site->logoName(s), "logo_quenby.png");
    // Written into the copied web directory. The same page object finds it at the next call, so
    // neither the file check nor the setting is remembered between calls.
    std::ofstream(webDir / "resources" / "scarnellogo.png") << "png";
    EXPECT_EQ(site->logoName(s), "scarnellogo.png");
    config.setValue("Dispenser/UI/UseCustomGraphics", false);
    EXPECT_EQ(site->logoName(s), "logo_quenby.png");
}

TEST_F(ScarnelSite, MeterPageStates) {
    // This test does not call `make`, but `TearDown` removes `tmp`, so it gets a directory of its
    // own here. The pages read straight from the source web directory, which this test does not
    // write to.
    tmp = fs::temp_directory_path() / ("uiweb-site-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    auto pages = std::make_shared<ScarnelSitePages>(ScarnelSiteOptions{.webDir = CHARGER_SOURCE_WEB_DIR});
    ScarnelOptions options;
    options.pages = pages;
    // The bench's own fake system cannot be a meter root: render against a second Scarnel.
    bench = std::make_unique<ScarnelBench>("Ostmire", std::move(options));
    // Declared before `server` and therefore destroyed after it: the server refers to this object,
    // which is also why the changes in the loop show in the next page.
    MeterSystem meter;
    // A second server on the bench's loop, router and configuration, with the meter as its system.
    // It is rendered by direct calls, without a request through the router or a login.
    Scarnel server(bench->loop, bench->router, meter, *bench->config, 0, {.pages = pages});
    for (const auto& [central, error, dcms, meters] :
         {std::tuple{false, false, "Not connected", "OK"},
          std::tuple{true, true, "Connected", "Connection failure"}}) {
        meter.central = central;
        meter.meterError = error;
        net::HttpRequest request({.method = "GET", .uri = "/"});
        const std::string page = pages->renderAfterAuthGet(server, request);
        EXPECT_NE(page.find(std::string("id=\"dcmsstate\">") + dcms + "<"), std::string::npos);
        EXPECT_NE(page.find(std::string("id=\"meterstate\">") + meters + "<"), std::string::npos);
    }
    // `server` is a local that ends before the bench does. Its pending derivations have to finish
    // first, so that none of them comes back to a server that is gone.
    bench->pump([&] { return server.pendingDerivations() == 0; });
}

TEST_F(ScarnelSite, RoutingTableAndCommonPages) {
    make();
    struct Case {
        const char* uri;
        int code;
        const char* contains;
    };
    // Each row gives the path, the status code and a piece of text the answer must contain. The
    // 404 page repeats the requested path, so the `<img>` row checks that it is escaped there. A
    // resource path that leaves its directory gets the ordinary 404 page.
    const Case cases[] = {
        {"/", 200, "Charger status"},
        {"/?lang=de", 200, "Charger status"},
        {"/nothing", 404, "Path: <code>/nothing</code>"},
        {"/<img src=x onerror=alert(1)>", 404, "/&lt;img src=x onerror=alert(1)&gt;"},
        {"/resources/main.css", 200, "font-family"},
        {"/resources/../templates/index.html", 404, "Error 404"},
        {"/resources/%2e%2e/configdoc.json", 404, "Error 404"},
        {"/configdoc/System/LAN", 200, "wired network"},
        {"/configdoc/Nothing/Here", 404, "No documentation available."},
        {"/linux", 404, "Error 404"},
        {"/zarvelconfig", 404, "Error 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto sent = get(c.uri);
        EXPECT_EQ(sent.request->responseCode(), c.code);
        EXPECT_NE(sent.request->written().find(c.contains), std::string::npos) << sent.request->written();
    }
    const auto css = get("/resources/main.css");
    EXPECT_EQ(css.request->responseHeader("Content-Type").value_or(""), "text/css");
    const auto png = get("/resources/logo_quenby.png");
    EXPECT_EQ(png.request->responseCode(), 200);
    // The stylesheet type must not be handed out for other resources: browsers decide by this
    // header how to treat the file.
    EXPECT_NE(png.request->responseHeader("Content-Type").value_or(""), "text/css");
    // A PNG file starts with one non-text byte followed by the letters "PNG", hence the offset of
    // 1. Finding them shows that binary content passes through unchanged.
    EXPECT_EQ(png.request->written().substr(1, 3), "PNG");
    const auto icon = get("/favicon.ico");
    EXPECT_EQ(icon.request->responseHeader("Content-Type").value_or(""), "image/x-icon");
    // The explicit length is needed because the expected bytes begin with NUL; built from the
    // literal alone, the string would be empty.
    EXPECT_EQ(icon.request->written().substr(0, 4), std::string("\0\0\1\0", 4));
    EXPECT_NE(site->_renderRestart("Reboot", "<now>").find("id=\"text\">&lt;now&gt;<"), std::string::npos);
    net::HttpRequest screen({.method = "GET", .uri = "/screen"});
    EXPECT_NE(site->renderScreen(screen).find("<title>Screen</title>"), std::string::npos);
}

TEST_F(ScarnelSite, ErrorPageFallsBackTo500AndOtherKindsHaveNoMainPage) {
    make("SomethingElse");
    const auto sent = get("/");
    EXPECT_EQ(sent.request->responseCode(), 200);
    // A system type without a main page is answered with a plain sentence and status 200, not with
    // the error page.
    EXPECT_EQ(sent.request->written(), "Render Main Function for SomethingElse doesn't exist!");
    fs::remove(webDir / "templates" / "error.html");
    // A new page object, built after the template was deleted, so it cannot hold a copy read
    // earlier.
    auto fresh = std::make_shared<ScarnelSitePages>(ScarnelSiteOptions{.webDir = webDir});
    net::HttpRequest request({.method = "GET", .uri = "/x"});
    // When the error template itself cannot be rendered, the body falls back to the bare text
    // "500" instead of throwing, while the request keeps the status that was asked for, here 404.
    EXPECT_EQ(fresh->renderError(request, 404, ""), "500");
    EXPECT_EQ(request.responseCode(), 404);
}

TEST_F(ScarnelSite, DcmsPageWithoutItsMemberIsAnError) {
    make("DCMSController");
    const auto sent = get("/");
    // The page needs a member the fake system lacks. The failure reaches the browser as a status
    // 500 page with the escaped reason, and the exception does not leave the request handler.
    EXPECT_EQ(sent.request->responseCode(), 500);
    EXPECT_NE(sent.request->written().find("has no attribute &#39;locationName&#39;"), std::string::npos);
}

// A page layer and a second Scarnel whose system is a power cabinet.
struct PowerBench {
    PowerBench() {
        ScarnelOptions options;
        options.pages = pages;
        bench = std::make_unique<ScarnelBench>("Wexmor", std::move(options));
        // `power` is built without a loop because the loop belongs to the bench, which exists from
        // here on. This must happen before any self test starts.
        power.loop = &bench->loop;
        server = std::make_unique<Scarnel>(bench->loop, bench->router, power, *bench->config, 0,
                                           ScarnelOptions{.pages = pages});
    }
    // The pump lets the server's outstanding derivations finish, and then the server goes while
    // the power system and the loop it refers to are still alive.
    ~PowerBench() {
        bench->pump([&] { return server->pendingDerivations() == 0; });
        server.reset();
    }
    // Renders a page directly, past the login and the check of where a request comes from, so a
    // self test can be started here by its query alone. A wrong status is reported with its path,
    // but the test goes on with the body.
    std::string get(const std::string& uri, int code = 200) {
        net::HttpRequest request({.method = "GET", .uri = uri});
        const std::string body = pages->renderAfterAuthGet(*server, request);
        EXPECT_EQ(request.responseCode(), code) << uri;
        return body;
    }
    // The default initialiser runs before the constructor body, which passes the pages to both
    // servers. They read the source web directory itself and not a copy, so tests using this bench
    // must not write there.
    std::shared_ptr<ScarnelSitePages> pages = std::make_shared<ScarnelSitePages>(
        ScarnelSiteOptions{.webDir = CHARGER_SOURCE_WEB_DIR, .runningTime = [] { return 61.0; }});
    std::unique_ptr<ScarnelBench> bench;
    PowerSystem power;
    std::unique_ptr<Scarnel> server;
};

// Returns the text between the first `open` and the next `close` after it. A missing `open` gives
// a marker text that equals no expected value, so the failure message names what was not found.
std::string between(const std::string& page, const std::string& open, const std::string& close) {
    const auto from = page.find(open);
    if (from == std::string::npos) return "<missing " + open + ">";
    const auto to = page.find(close, from + open.size());
    // If `close` is missing, `to` is npos and the length becomes larger than the rest of the page;
    // `substr` cuts it off, and the result runs to the end of the page.
    return page.substr(from + open.size(), to - from - open.size());
}

TEST(PowerSinkText, UnitLinesAndPwm) {
    PowerSystem power;
    EXPECT_EQ(ScarnelSitePages::powerUnitLines(power), "");
    // The first unit has every optional part, the second none. 12.34 A times 801 V is 9884 W,
    // shown as 9.9kW. One of the two fan speeds appears, 3200. The rpm, "AC" (input relay) and
    // "En" (output enable) parts are left out for the second unit rather than shown as zero or
    // off.
    power.units = {{"pu1", unit("PU<1>", 12.34, 801.0, true, true, {3100, 3200})},
                   {"pu2", unit("PU2", 0.0, 400.0)}};
    power.connections = {{"pu1", "192.168.1.5:502"}};
    EXPECT_EQ(ScarnelSitePages::powerUnitLines(power),
              "<p><strong>PU&lt;1&gt;:</strong> 12.3A, 801.0V, 9.9kW, 3200rpm, AC, En"
              "<p><strong>PU&lt;1&gt;-Connection: </strong> 192.168.1.5:502</p>\n"
              "<p><strong>PU2:</strong> 0.0A, 400.0V, 0.0kW"
              "<p><strong>PU2-Connection: </strong> Not Connected</p>\n");
    EXPECT_EQ(ScarnelSitePages::pwmText({0, 0, 0}),
              "<br><strong>Pwm0:</strong> 0% <strong>Pwm1:</strong> 0% <strong>Pwm2:</strong> 0% ");
    // Halves go to the even neighbour: 48.5 gives 48 and 49.5 gives 50. Rounding halves up, as
    // `std::round` does, would show 49 for the first.
    EXPECT_EQ(ScarnelSitePages::pwmText({48.5, 49.5, 100}),
              "<br><strong>Pwm0:</strong> 48% <strong>Pwm1:</strong> 50% <strong>Pwm2:</strong> 100% ");
}

TEST(PowerSinkPage, ValuesRoundingAndSignalBars) {
    PowerBench b;
    auto& s = *b.server;
    s.deviceLocationUpdate.latitude = 48.1234567;
    s.deviceLocationUpdate.longitude = 11.5;
    s._signalBars = 3;
    std::string page = b.get("/");
    // This page rounds coordinates to five decimals and adds no trailing zeros: 48.1234567 becomes
    // 48.12346, and 11.5 stays as it is.
    EXPECT_EQ(between(page, "<span id=\"lat\">", "<"), "48.12346");
    EXPECT_EQ(between(page, "<span id=\"lon\">", "<"), "11.5");
    EXPECT_EQ(between(page, "<span class=\"bars\">", "<"), "");  // not registered
    // The coordinates are shown although no location is marked available, since the test set the
    // two values but not `locationAvailable`. The sentence and the numbers come from separate
    // fields.
    EXPECT_NE(page.find("Location is not available"), std::string::npos);
    EXPECT_NE(page.find("/resources/logo_power.png"), std::string::npos);
    EXPECT_NE(page.find("<div id=\"powerdata\"><br><strong>Pwm0:</strong> 0% "), std::string::npos);
    // The bar count was 3 all along; registration is what makes the bars appear. From here each
    // page follows the count set just before it.
    s._isRegistered = true;
    for (const auto& [bars, text] : {std::pair{0, "&#9675;&#9675;&#9675;&#9675;&#9675;"},
                                     std::pair{5, "&#9679;&#9679;&#9679;&#9679;&#9679;"},
                                     std::pair{7, "&#9679;&#9679;&#9679;&#9679;&#9679;&#9679;&#9679;"}}) {
        s._signalBars = bars;
        page = b.get("/");
        EXPECT_EQ(between(page, "<span class=\"bars\">", "<"), text) << bars;
    }
}

// Walks one page through idle, running, ended and idle again. A request may do something different
// in each state, so the steps build on each other and cannot be reordered. Requests alone do not
// start the coroutine; it moves on just when the loop is run or advanced.
TEST(SelftestPage, StatesOfOneRun) {
    PowerBench b;
    auto& loop = b.bench->loop;
    auto button = [](const std::string& page) { return between(page, "<p id=\"selftestbutton\">", "</p>"); };
    auto output = [](const std::string& page) { return between(page, "<pre id=\"selftestoutput\">", "</pre>"); };
    const std::string start = ScarnelSitePages::SELFTEST_START_BUTTON;
    // Idle: the start button, no reload.
    std::string page = b.get("/selftest");
    EXPECT_EQ(button(page), start);
    EXPECT_EQ(page.find("window.location.reload()"), std::string::npos);
    // Both fields while idle: starts, does not clear; the page still shows the start button.
    page = b.get("/selftest?StartSelftest=StartSelftest&ClearOutput=1");
    // The start has been put on the loop but has not run yet, so this page still has the start
    // button. The reload script is already in it, which brings the browser to the running state.
    EXPECT_EQ(button(page), start);
    EXPECT_NE(page.find("window.location.reload()"), std::string::npos);
    // Runs the queued start up to its 10 s sleep: the counter goes to 1 and the first line is in
    // the output.
    loop.runReady();
    EXPECT_EQ(b.power.starts, 1);
    // Running: refused, reloading, output growing; neither a second start nor a clear.
    page = b.get("/selftest?StartSelftest=1");
    EXPECT_EQ(button(page), "Start of Selftest not possible: Selftest already started");
    EXPECT_EQ(output(page), "test 1 &lt;start&gt;\n");
    page = b.get("/selftest?ClearOutput=1");
    EXPECT_EQ(output(page), "test 1 &lt;start&gt;\n");
    EXPECT_NE(page.find("window.location.reload()"), std::string::npos);
    loop.advance(10.5);
    // Checked after the run has ended, so a second start queued by the refused request would have
    // been counted by now.
    EXPECT_EQ(b.power.starts, 1);
    // Ended, not yet shown: a start request starts nothing; the page moves to idle.
    page = b.get("/selftest?StartSelftest=1");
    // The first page after the end moves the state to idle and uses up the start request it came
    // with. The output is kept, now with both lines.
    EXPECT_EQ(button(page), start);
    EXPECT_EQ(page.find("window.location.reload()"), std::string::npos);
    EXPECT_EQ(output(page), "test 1 &lt;start&gt;\ntest 1 done\n");
    // Gives a wrongly queued start the chance to run; without this the unchanged counter below
    // would prove nothing.
    loop.runReady();
    EXPECT_EQ(b.power.starts, 1);
    // A failing second run still ends; its lines add up; then the output is cleared.
    b.power.fail = true;
    page = b.get("/selftest?StartSelftest=1");
    EXPECT_EQ(button(page), start);
    // One step covers the queued start and its whole sleep. The run ends with an exception, which
    // must not leave the loop.
    loop.advance(10.5);
    // A plain request first, so that the ended run is shown and the state is idle again; the clear
    // that follows then takes effect.
    page = b.get("/selftest");
    EXPECT_EQ(output(page), "test 1 &lt;start&gt;\ntest 1 done\ntest 2 &lt;start&gt;\ntest 2 done\n");
    page = b.get("/selftest?ClearOutput=1");
    EXPECT_EQ(output(page), "");
    EXPECT_EQ(button(page), start);
}

TEST(SelftestPage, UnitsInUseRefuseAndOtherSystemsAre500) {
    PowerBench b;
    // The fourth argument is the input relay. The units with it switched on count as in use, so
    // "a" and "c" block the start and "b" does not; the message lists them by unit name, not by
    // key.
    b.power.units = {{"a", unit("PU1", 0, 0, true)}, {"b", unit("PU2", 0, 0)}, {"c", unit("PU3", 0, 0, true)}};
    const std::string page = b.get("/selftest?StartSelftest=1");
    EXPECT_NE(page.find("Start of Selftest not possible: [&#39;PU1&#39;, &#39;PU3&#39;] in active usage"),
              std::string::npos)
        << page;
    // A start is merely queued by the request, so the loop has to run before the counter can show
    // that none was.
    b.bench->loop.runReady();
    EXPECT_EQ(b.power.starts, 0);
}

// The self test is the power cabinet's page: a charge box has no such page.
TEST_F(ScarnelSite, SelftestOnAChargeBoxIsNotFound) {
    make();
    const auto sent = get("/selftest");
    EXPECT_EQ(sent.request->responseCode(), 404);
    // The request has to be turned away by its path. Without that the page code would ask the
    // charge box for a member it lacks, and the name of that member would appear in the answer.
    EXPECT_EQ(sent.request->written().find("powerUnits"), std::string::npos);
}

TEST_F(ScarnelSite, TrainwhitelistShowsTheStoredList) {
    make();
    // Texts are put in single quotes and numbers are not, joined by a comma without a space, so
    // "0042" keeps its zeros and stays distinct from a number. A quote inside a text is not
    // doubled or marked. The finished line is then escaped as a whole, because it stands inside an
    // attribute.
    const auto cases = {
        std::pair{nlohmann::ordered_json::array(), std::string("")},
        std::pair{nlohmann::ordered_json{"AB12CD", 4711}, std::string("&#39;AB12CD&#39;,4711")},
        std::pair{nlohmann::ordered_json{"A'B", "0042", -5}, std::string("&#39;A&#39;B&#39;,&#39;0042&#39;,-5")},
        std::pair{nlohmann::ordered_json{"\"><script>"}, std::string("&#39;&quot;&gt;&lt;script&gt;&#39;")},
    };
    for (const auto& [list, shown] : cases) {
        // Each round changes the store under the same running server, so the page has to read the
        // list at each request.
        bench->config->setValue(ScarnelSitePages::WHITELIST_PATH, list);
        const auto sent = get("/trainwhitelist");
        EXPECT_EQ(sent.request->responseCode(), 200);
        EXPECT_NE(sent.request->written().find("name=\"whitelist\" size=\"80\" value=\"" + shown + "\">"),
                  std::string::npos)
            << sent.request->written();
    }
}

TEST_F(ScarnelSite, ConfigChangeRowsPermissionsAndServicePassword) {
    make();
    auto& config = *bench->config;
    auto* pages = site.get();
    auto* scarnel = bench->scarnel.get();
    const std::string id = pages->configId(config);
    // Hides the fixture's `post` within this test. Its local result type is the same for each
    // call, which lets `answer` be assigned again further down.
    auto post = [&](const std::string& uri, const std::string& body) {
        auto request = std::make_shared<net::HttpRequest>(net::HttpRequest::Head{
            .method = "POST", .uri = uri, .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
            .body = body, .client = "127.0.0.1"});
        auto result = pages->renderAfterAuthPostAsync(*scarnel, request);
        struct {
            int code;
            std::string location, body;
        } answer{request->responseCode(), request->responseHeader("Location").value_or(""),
                 std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : ""};
        return answer;
    };
    // Missing, empty and unknown identifiers write nothing.
    for (const std::string& body : {std::string("change-config=True&%2FOCPP%2FEnable=True"),
                                    std::string("change-config=True&configId=&%2FOCPP%2FEnable=True"),
                                    std::string("change-config=True&configId=0x7f&%2FOCPP%2FEnable=True")}) {
        SCOPED_TRACE(body);
        const auto answer = post("/fullconfig/OCPP/", body);
        EXPECT_EQ(answer.code, 500);
        EXPECT_NE(answer.body.find("Missing or invalid configId"), std::string::npos);
        // The entry is false at the start, so it would be true here if any of the three posts had
        // been written.
        EXPECT_FALSE(config.getBool("OCPP/Enable"));
    }
    // Two writable entries, typed by the store; a name without "/" skipped.
    auto answer = post("/fullconfig/OCPP/",
                       "change-config=True&configId=" + id +
                           "&%2FOCPP%2FEnable=True&%2FOCPP%2FMaxOpenOCPPOfflineRequests=250"
                           "&OCPP%2FConnectorOccupiedOnEvPlugIn=True");
    EXPECT_EQ(answer.code, 303);
    EXPECT_EQ(answer.location, "/fullconfig/OCPP/");
    // The posted texts are stored in the type of their entry: "True" becomes a boolean and "250" a
    // number, not strings.
    EXPECT_EQ(config.getValue("OCPP/Enable"), true);
    EXPECT_EQ(config.getValue("OCPP/MaxOpenOCPPOfflineRequests"), 250);
    EXPECT_FALSE(config.getBool("OCPP/ConnectorOccupiedOnEvPlugIn"));
    // What the page does not offer, a text that is no number and a number out of its range:
    // the page again with the reason (status 400), and nothing of the request written.
    const auto serviceRestPort = config.getValue("System/REST/Port");
    // Remembered before the refused posts, so the later check does not depend on what the default
    // port is.
    const struct {
        // Each row puts a valid change of `OCPP/Enable` in front of the field that is refused. The
        // entry is true by now, so finding it still true shows that a post is checked as a whole
        // before the first write. The reasons are compared with the page source, hence the escaped
        // quotes.
        const char* name;
        std::string uri, fields, reason;
    } refused[] = {
        {"read-only at every level", "/fullconfig/Device/", "&%2FOCPP%2FEnable=False&%2FDevice%2FSerial=9999",
         "&#39;Device/Serial&#39; cannot be changed on this page"},
        {"read-only on the service page", "/config/System/REST/", "&%2FOCPP%2FEnable=False&%2FSystem%2FREST%2FPort=8001",
         "&#39;System/REST/Port&#39; cannot be changed on this page"},
        {"no number", "/fullconfig/OCPP/", "&%2FOCPP%2FEnable=False&%2FOCPP%2FMaxOpenOCPPOfflineRequests=many",
         "must be an integer"},
        {"out of range", "/config/OCPP/ConnectionParameters/",
         "&%2FOCPP%2FEnable=False&%2FOCPP%2FConnectionParameters%2FReConnectTimeout=-5", "must be at least 0.0"},
        // The list reads, but a file could not hold it inside its sections: refused before the
        // entry in front of it is written.
        {"nests deeper than a file holds", "/fullconfig/PowerStage/",
         "&%2FOCPP%2FEnable=False&%2FPowerStage%2FConfiguredPowerUnits=" + deepList(254),
         "nests deeper than a configuration file may hold"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        answer = post(c.uri, "change-config=True&configId=" + id + c.fields);
        EXPECT_EQ(answer.code, 400);
        EXPECT_NE(answer.body.find("<p id='message' class='error'>Not saved: "), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find(c.reason), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find("<section id=\"config\">"), std::string::npos) << "the form again";
        EXPECT_EQ(config.getValue("OCPP/Enable"), true) << "nothing written";
    }
    EXPECT_NE(config.getString("Device/Serial"), "9999");
    EXPECT_EQ(config.getValue("System/REST/Port"), serviceRestPort);
    EXPECT_DOUBLE_EQ(config.getValue("OCPP/ConnectionParameters/ReConnectTimeout").get<double>(), 30.0);
    // The full page offers the port: saved there.
    answer = post("/fullconfig/System/REST/", "change-config=True&configId=" + id + "&%2FSystem%2FREST%2FPort=8001");
    EXPECT_EQ(answer.code, 303);
    EXPECT_EQ(config.getValue("System/REST/Port"), 8001);
    // A write-only entry other than the service password is stored as posted.
    post("/fullconfig/OCPP/", "change-config=True&configId=" + id +
                                  "&%2FOCPP%2FConfigurationParameters%2FSecurityParameters%2FAuthorizationKey=k3y");
    EXPECT_EQ(config.getString("OCPP/ConfigurationParameters/SecurityParameters/AuthorizationKey"), "k3y");

    // The service password: hashed on the worker pool, answered once it is stored.
    auto request = std::make_shared<net::HttpRequest>(net::HttpRequest::Head{
        .method = "POST", .uri = "/fullconfig/System/",
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
        .body = "change-config=True&configId=" + id + "&%2FSystem%2FServicePassword=n3w+pw", .client = "127.0.0.1"});
    auto result = pages->renderAfterAuthPostAsync(*scarnel, request);
    // An assertion that stops the test: if the answer had come at once, waiting for the derivation
    // below would make no sense.
    ASSERT_TRUE(std::holds_alternative<net::NotDoneYet>(result));
    EXPECT_FALSE(request->finished());
    EXPECT_TRUE(bench->pump([&] { return request->finished(); }));
    EXPECT_EQ(request->responseCode(), 303);
    EXPECT_EQ(request->responseHeader("Location").value_or(""), "/fullconfig/System/");
    const std::string stored = config.getString("System/ServicePassword");
    // `rfind` with position 0 looks at the very beginning and nowhere else, so this is a "starts
    // with" check. What is stored is the scheme, the iteration count and the hash, not the
    // password.
    EXPECT_EQ(stored.rfind("pbkdf2_sha256$310000$", 0), 0u) << stored;
    // The body had "n3w+pw", and a plus sign in a form stands for a space. The hash must belong to
    // the decoded text "n3w pw".
    EXPECT_TRUE(verifyPasswordPbkdf2("n3w pw", stored));
    // Saved with its input left empty: the password stays as it is.
    answer = post("/fullconfig/System/", "change-config=True&configId=" + id + "&%2FSystem%2FServicePassword=");
    EXPECT_EQ(answer.code, 303);
    // An empty input must not be hashed and stored, or saving the page for another reason would
    // replace the password by an empty one.
    EXPECT_EQ(config.getString("System/ServicePassword"), stored);
    // The synchronous entry cannot wait for a derivation.
    net::HttpRequest sync({.method = "POST", .uri = "/fullconfig/System/",
                           .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                           .body = "change-config=True&configId=" + id + "&%2FSystem%2FServicePassword=x"});
    // The value is not empty, so it needs a derivation, and this function can return just a
    // finished text. It throws instead of blocking the loop while the hash is computed.
    EXPECT_THROW(pages->renderAfterAuthPost(*scarnel, sync), std::logic_error);
}

}  // namespace
}  // namespace uiweb::test

namespace uiweb::test {
namespace {

// A row of a write-only entry saved with its input left empty leaves the secret as it is, at
// either level; a value typed into it is stored.
TEST_F(ScarnelSite, AWriteOnlyRowSavedEmptyLeavesItsSecret) {
    make();
    auto& config = *bench->config;
    for (const std::string key : {"OCPP/ConfigurationParameters/SecurityParameters/AuthorizationKey", "ControlHub/Secret",
                                  "System/ServicePassword"}) {
        SCOPED_TRACE(key);
        // Put into the store directly and in plain text, for the service password too. Finding the
        // same text afterwards shows that the empty row was neither stored nor hashed.
        config.setValue(key, "stored-s3cret");
        for (const char* page : {"/config/", "/fullconfig/"}) {
            SCOPED_TRACE(page);
            const auto answer = post(page, change(key, ""));
            EXPECT_EQ(answer.code, 303);
            EXPECT_EQ(config.getString(key), "stored-s3cret");
        }
    }
    // Uses the hub secret because it is stored as typed and answered at once; a typed service
    // password would take the way through the hash.
    EXPECT_EQ(post("/config/", change("ControlHub/Secret", "n3w-hub-secret")).code, 303);
    EXPECT_EQ(config.getString("ControlHub/Secret"), "n3w-hub-secret");
}

// A changed listener port that the next start could not open is refused with the reason: 0,
// a port another listener takes (the display pages one per display), or display pages beyond
// the last port. Two ports swapped in one post are taken.
TEST_F(ScarnelSite, AListenerPortThatZeroOrAnotherListenerTakesIsRefused) {
    // Set before `make`, which copies it. The second value is the number of ports in a row a
    // listener takes, here one for each of two displays: 8081 and 8082. The entries without it
    // take one port each.
    listenerPorts = {{"System/WebInterface/Port"}, {"Dispenser/UI/DisplayPagePort", 2}, {"System/REST/Port"}};
    make("Ambrel", [](framework::Config& config) {
        config.setValue("System/WebInterface/Port", 8080);
        config.setValue("Dispenser/UI/DisplayPagePort", 8081);
        config.setValue("System/REST/Port", 8000);
    });
    auto& config = *bench->config;
    const std::string web = "System/WebInterface/Port", pages = "Dispenser/UI/DisplayPagePort";
    // The overlap is checked in both directions and over the whole range: moving the display pages
    // to 8079 takes 8079 and 8080, and the second one is the web interface's. 65535 is itself a
    // valid port but would need 65536 for the second display.
    const struct {
        const char* name;
        std::string key, value, reason;
    } refused[] = {
        {"onto the first display's page", web, "8081",
         "'System/WebInterface/Port' cannot be 8081: 'Dispenser/UI/DisplayPagePort' takes the ports 8081 to 8082"},
        {"onto the second display's page", web, "8082", "'Dispenser/UI/DisplayPagePort' takes the ports 8081 to 8082"},
        {"onto the REST server", web, "8000",
         "'System/WebInterface/Port' cannot be 8000: 'System/REST/Port' takes the port 8000"},
        {"any free port", web, "0", "'System/WebInterface/Port' cannot be 0: its listener needs a port of its own"},
        {"the display pages over the web interface", pages, "8079",
         "'Dispenser/UI/DisplayPagePort' cannot be 8079: 'System/WebInterface/Port' takes the port 8080"},
        {"the display pages beyond the last port", pages, "65535", "takes the ports 65535 to 65536, beyond 65535"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto answer = post("/fullconfig/System/", change(c.key, c.value));
        EXPECT_EQ(answer.code, 400);
        // The reasons are written as plain text in the table and escaped here, since the page
        // shows them as HTML.
        EXPECT_NE(answer.body.find(htmlEscape(c.reason)), std::string::npos) << answer.body;
        EXPECT_EQ(config.getValue(web), 8080);
        EXPECT_EQ(config.getValue(pages), 8081);
    }
    // 8083 is the first port above the two display pages, so this shows that the range is not
    // taken larger than it is.
    EXPECT_EQ(post("/fullconfig/System/", change(web, "8083")).code, 303);
    EXPECT_EQ(config.getValue(web), 8083);
    // The web interface is at 8083 now and the REST server at 8000. Checked one after the other,
    // the first change would hit the REST server's old port and be refused, so the ports are
    // compared as they will be after the whole post.
    EXPECT_EQ(post("/fullconfig/", change(web, "8000") + "&" + formEncode("/System/REST/Port") + "=8083").code,
              303);
    EXPECT_EQ(config.getValue(web), 8000);
    EXPECT_EQ(config.getValue("System/REST/Port"), 8083);
}

// What the central system's ChangeConfiguration refuses for a key, the editor refuses too; the
// limits of the other settings hold as well.
TEST_F(ScarnelSite, TheEditorRefusesWhatChangeConfigurationRefusesForTheSameKey) {
    make();
    auto& config = *bench->config;
    const std::string ocpp = "OCPP/ConfigurationParameters/";
    // Most values lie just outside their range, so a limit shifted by one would show. "Voltage,"
    // ends in a comma, which makes a second, empty item; it is refused and named as ''.
    const struct {
        std::string key, value, reason;
    } refused[] = {
        {ocpp + "HeartbeatInterval", "-1", "must be at least 0 and at most 999999999"},
        {ocpp + "MeterValueSampleInterval", "-60", "must be at least 0"},
        {ocpp + "ConnectionTimeOut", "-1", "must be at least 0"},
        {ocpp + "TransactionMessageRetryInterval", "1000000000", "at most 999999999"},
        {ocpp + "MeterValuesSampledData", "Energy.Active.Import.Register, Bogus.Measurand",
         "'Bogus.Measurand' is no measurand of this charger"},
        {ocpp + "StopTxnSampledData", "Voltage,", "'' is no measurand of this charger"},
        {"System/Location/Latitude", "90.5", "must be at least -90 and at most 90"},
        {"System/Location/Longitude", "-180.5", "must be at least -180 and at most 180"},
        {"System/CabinetClimate/MaxDutyCycle", "101", "must be at least 0 and at most 100"},
        {"System/HttpMaxConnections", "1", "must be at least 8"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.key + " = " + c.value);
        const auto before = config.getValue(c.key);
        const auto answer = post("/fullconfig/", change(c.key, c.value));
        EXPECT_EQ(answer.code, 400);
        EXPECT_NE(answer.body.find(htmlEscape(c.reason)), std::string::npos) << answer.body;
        EXPECT_EQ(config.getValue(c.key), before);
    }
    // The other side of the same limits: values exactly on the bound are taken. An empty text is a
    // valid measurand list, unlike an empty item within one.
    const struct {
        std::string key, value;
        nlohmann::ordered_json stored;
    } taken[] = {
        {ocpp + "HeartbeatInterval", "0", 0},  // switches the heartbeat off
        {ocpp + "MeterValuesSampledData", "Energy.Active.Import.Register, Power.Active.Import",
         "Energy.Active.Import.Register, Power.Active.Import"},
        {ocpp + "StopTxnSampledData", "", ""},
        {"System/Location/Latitude", "-90", -90.0},
        {"System/CabinetClimate/MaxDutyCycle", "100", 100},
        {"System/HttpMaxConnections", "8", 8},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(c.key + " = " + c.value);
        EXPECT_EQ(post("/fullconfig/", change(c.key, c.value)).code, 303);
        // JSON equality compares numbers by value, so -90 and -90.0 are equal here, but a number
        // stored as a text would not match.
        EXPECT_EQ(config.getValue(c.key), c.stored);
    }
}

// The self test's form is sent by GET: from another site it is refused before the login, as a
// POST is; from its own page, or typed, it goes on to the login.
TEST_F(ScarnelSite, ASelfTestAskedFromAnotherSiteIsRefusedBeforeTheLogin) {
    make("Wexmor");
    using H = std::vector<std::pair<std::string, std::string>>;
    const H host = {{"Host", "127.0.0.1:8080"}};
    // Adds one header to a copy of the host header, so each case is decided by a single sign of
    // where the request comes from.
    const auto with = [&](std::pair<std::string, std::string> header) {
        H headers = host;
        headers.push_back(std::move(header));
        return headers;
    };
    const std::string start = "/selftest?StartSelftest=StartSelftest";
    // The code tells how far a request got: 403 means refused for its origin, 401 means it passed
    // that check and was asked to log in. "same-site" is not enough, as it also covers other ports
    // of the same host. The page without a start or clear field changes nothing, so a link from
    // elsewhere is let through to the login.
    const struct {
        const char* name;
        std::string uri;
        H headers;
        int code;
    } cases[] = {
        {"a start from another origin", start, with({"Origin", "http://evil.example"}), 403},
        {"a start linked from another site", start, with({"Referer", "http://evil.example/page"}), 403},
        {"a clear fetched by another site", "/selftest?ClearOutput=ClearOutput", with({"Sec-Fetch-Site", "cross-site"}),
         403},
        {"a start from the same site's other port", start, with({"Sec-Fetch-Site", "same-site"}), 403},
        {"a start from its own page", start, with({"Referer", "http://127.0.0.1:8080/selftest"}), 401},
        {"a start fetched by its own origin", start, with({"Sec-Fetch-Site", "same-origin"}), 401},
        {"a start typed by the user", start, with({"Sec-Fetch-Site", "none"}), 401},
        // A state-changing GET needs a sign of its own origin: none at all is refused too.
        {"a start without any of them (curl)", start, host, 403},
        {"the page itself, linked from another site", "/selftest", with({"Referer", "http://evil.example/"}), 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent without credentials on purpose: with a valid login the accepted cases would start
        // the test instead of showing a 401.
        auto sent = bench->send("GET", c.uri, std::nullopt, {}, "127.0.0.1", c.headers);
        EXPECT_EQ(sent.request->responseCode(), c.code);
        EXPECT_TRUE(sent.request->finished());
    }
    // After all the cases, neither the refused requests nor those stopped at the login have
    // started a self test.
    EXPECT_FALSE(bench->scarnel->_selfTest->started);
}

}  // namespace
}  // namespace uiweb::test
