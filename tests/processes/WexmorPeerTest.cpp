// The power cabinet root with its simulated cabinet against real peers on 127.0.0.1: curl on the
// power-source REST interface, a socat UDP listener as the remote log server.

// The records first: their enumerations have a member named like a test macro.
#include "tarn/velkar/Velkar.hpp"

#include "processes/OstrivelBench.hpp"
#include "processes/PeerRun.hpp"

#include "domain/power/PelkCanIO.hpp"
#include "domain/power/PelkDCRelays.hpp"
#include "net/RestService.hpp"
#include "processes/Wexmor.hpp"
#include "uiweb/Scarnel.hpp"
#include "sim/powermodules/SimCanPowerModule.hpp"
#include "sim/powermodules/SimDcLine.hpp"
#include "sim/powermodules/SimPelkCanIOBoard.hpp"
#include "sim/powermodules/SimPowerCabinet.hpp"
#include "sim/powermodules/SimPelkDCRelayBoard.hpp"

#include <gmock/gmock.h>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using namespace processes;
using namespace processes::test;

Json cabinetConfig(Json extra) {
    Json values = {{"Device/Serial", "1234"},
                   {"Device/Type", "tavish6&charge"},
                   {"ControlHub/SystemLayout", "Distributed"},
                   {"System/ControlHubAddress", "127.0.0.1"},
                   {"PowerStage/ConfiguredPowerUnits", {"PowerUnit0"}},
                   {"PowerStage/PowerUnit0/ControllerCanId", 1},
                   {"PowerStage/PowerUnit0/ModuleAddresses", {1}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) values[it.key()] = *it;
    return values;
}

std::unique_ptr<Wexmor> buildCabinet(OstrivelBench& bench) {
    auto root = std::make_unique<Wexmor>(bench.loop, &bench.watchdog, bench.initInfo, bench.office,
                                         WexmorOptions{.configPath = bench.configPath(),
                                                       .simulatedHardware = true,
                                                       .hubPort = 0,
                                                       .powerFlowPort = 0,
                                                       .hubClientFactory = bench.options().hubClientFactory});
    root->construct();
    return root;
}

TEST(WexmorRestPeer, CurlNeedsAWebAccountAndThenClosesAMergeRelayOnTheBoard) {
    OstrivelBench bench(cabinetConfig({{"System/REST/Enable", true}}));
    writeWebAccounts();
    auto root = buildCabinet(bench);
    ASSERT_NE(root->restServer(), nullptr);
    const std::string url = "http://127.0.0.1:" + std::to_string(root->restServer()->port());
    const auto dir = framework::Paths::root();
    const auto output1 = [&](int canId) {
        return (root->simulatedMergeBoard(canId)->outputs() >> domain::CABINET_OUTPUT_1_BIT) & 1u;
    };
    const std::string merge = R"({"powerUnits": ["PowerUnit0", "PowerUnit1"], "close": true})";
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string path;
        std::string body;  // POST when set
        const char* code;
        std::string contentType = "application/json";
    } cases[] = {
        {"no credentials", {}, "/powersource/relays", "", "401"},
        {"no credentials, merge", {}, "/powersource/merge", R"({"powerUnits": ["PowerUnit0", "PowerUnit1"], "close": true})", "401"},
        {"no credentials, API description", {}, "/openapi.json", "", "401"},
        {"wrong password", {"-u", "vorn:wrong"}, "/powersource/merge", R"({"powerUnits": ["PowerUnit0", "PowerUnit1"], "close": true})", "401"},
        {"reversed pair", {"-u", "vorn:vornpw"}, "/powersource/merge", R"({"powerUnits": ["PowerUnit1", "PowerUnit0"], "close": true})", "400"},
        {"not a pair", {"-u", "vorn:vornpw"}, "/powersource/merge", R"({"powerUnits": ["PowerUnit0"], "close": true})", "422"},
        // The service account may post no command on the web: it reads, but switches nothing.
        {"service account, relays", {"-u", "service:code42"}, "/powersource/relays", "", "200"},
        {"service account, merge", {"-u", "service:code42"}, "/powersource/merge", merge, "401"},
        // A form of another page, sent by a browser that holds the port's credentials.
        {"another site's text/plain form", {"-u", "vorn:vornpw", "-H", "Origin: http://evil.example"},
         "/powersource/merge", merge, "403", "text/plain"},
        {"another site's JSON", {"-u", "vorn:vornpw", "-H", "Sec-Fetch-Site: cross-site"}, "/powersource/merge",
         merge, "403"},
        {"text/plain", {"-u", "vorn:vornpw"}, "/powersource/merge", merge, "415", "text/plain"},
        {"a key more", {"-u", "vorn:vornpw"}, "/powersource/merge",
         R"({"powerUnits": ["PowerUnit0", "PowerUnit1"], "close": true, "x": "="})", "422"},
        {"web account", {"-u", "vorn:vornpw"}, "/powersource/merge", merge, "200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"curl", "-s", "--max-time", "15", "-o", (dir / "body").string(), "-w",
                                          "%{http_code}"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        if (!c.body.empty()) args.insert(args.end(), {"-H", "Content-Type: " + c.contentType, "--data", c.body});
        args.push_back(url + c.path);
        const auto result = runPeer(bench.loop, dir, args);
        EXPECT_EQ(result.out, c.code);
        if (std::string(c.code) != "200") {
            // Nothing closed before the web account's request.
            bench.loop.advance(0.2);
            EXPECT_EQ(output1(PelkPlugCanIds::PLUG_CAN_ID_CCS1), 0u);
        }
    }
    // The board at CCS1 received its output 1 closed; the other relays stay open.
    ASSERT_TRUE(runUntil(bench.loop, [&] { return output1(PelkPlugCanIds::PLUG_CAN_ID_CCS1) == 1u; }, 5.0));
    EXPECT_EQ(output1(PelkPlugCanIds::PLUG_CAN_ID_CHADEMO1), 0u);
    EXPECT_FALSE(root->simulatedRelayBoard()->relayClosed(domain::RelayIds::AUX_RELAY));
    const Json relays = Json::parse(slurp(dir / "body"));
    EXPECT_EQ(relays, Json({{"SWITCH_MATRIX_PU0_PU1", true}, {"SWITCH_MATRIX_PU0_PU2", false}, {"SWITCH_MATRIX_PU1_PU2", false}}));
    root.reset();
    bench.loop.runReady();
}

// A merge relay switches no load: while a unit of the pair carries current (a module that goes on
// conducting whatever it is commanded) the relay is neither closed nor opened, whichever side
// carries it; once the current is gone it switches.
TEST(WexmorRestPeer, AMergeIsRefusedWhileCurrentFlowsOnEitherSide) {
    OstrivelBench bench(cabinetConfig({{"System/REST/Enable", true},
                                       {"PowerStage/ConfiguredPowerUnits", {"PowerUnit0", "PowerUnit1"}},
                                       {"PowerStage/PowerUnit1/ControllerCanId", 1},
                                       {"PowerStage/PowerUnit1/ModuleAddresses", {2}}}));
    writeWebAccounts();
    auto root = buildCabinet(bench);
    ASSERT_NE(root->restServer(), nullptr);
    ASSERT_NE(root->velkar(), nullptr);
    const std::string url = "http://127.0.0.1:" + std::to_string(root->restServer()->port());
    const auto dir = framework::Paths::root();
    const auto post = [&](bool close) {
        const std::string body = std::string(R"({"powerUnits": ["PowerUnit0", "PowerUnit1"], "close": )") +
                                 (close ? "true" : "false") + "}";
        return runPeer(bench.loop, dir,
                       {"curl", "-s", "--max-time", "15", "-o", (dir / "body").string(), "-w", "%{http_code}", "-u",
                        "vorn:vornpw", "-H", "Content-Type: application/json", "--data", body,
                        url + "/powersource/merge"})
            .out;
    };
    const auto output1 = [&] {
        return (root->simulatedMergeBoard(PelkPlugCanIds::PLUG_CAN_ID_CCS1)->outputs() >> domain::CABINET_OUTPUT_1_BIT) & 1u;
    };
    const auto unitCurrent = [&](const std::string& name) {
        for (const auto& [id, unit] : root->velkar()->velkarUnits())
            if (unit->name() == name) return unit->measuredCurrent();
        return 0.0;
    };
    // The stack's self check switches the units' AC relays: it is over before a module fails.
    ASSERT_TRUE(bench.loop.runUntil(
        [&] { return root->velkar()->selfCheckTask() && root->velkar()->selfCheckTask()->done(); }, 120.0));
    // A unit with its AC relay welded and a module that conducts whatever it is commanded: its
    // current stays, whatever the stack does meanwhile, until its load goes.
    const auto load = [&](const std::string& name, int module) {
        auto& cabinet = *root->simulatedCabinet();
        cabinet.board(cabinet.unit(name)->controllerCanId)->setWelded(cabinet.unit(name)->slot, true);
        cabinet.module(module)->setOutputStuckAt(400.0, 20.0);
        cabinet.outputLine(name)->setResistor(20.0);
        return bench.loop.runUntil([&] { return unitCurrent(name) > 10.0; }, 30.0);
    };
    const auto unload = [&](const std::string& name) {
        root->simulatedCabinet()->outputLine(name)->setOpen();
        return bench.loop.runUntil(
            [&] { return std::abs(unitCurrent(name)) < tarn::Nadrel::RAMP_DOWN_CURRENT_THRESHOLD; }, 30.0);
    };
    struct Step {
        const char* name;
        const char* unit;  // the side that carries current
        int module;
        bool close;
        unsigned before;  // the relay before, and after the refusal
    } steps[] = {
        {"close, the second unit loaded", "PowerUnit1", 2, true, 0u},
        {"open, the first unit loaded", "PowerUnit0", 1, false, 1u},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(output1(), step.before);
        ASSERT_TRUE(load(step.unit, step.module)) << unitCurrent(step.unit);
        EXPECT_EQ(post(step.close), "409");
        EXPECT_THAT(slurp(dir / "body"), testing::HasSubstr(std::string("Current flows on ") + step.unit));
        bench.loop.advance(0.5);
        EXPECT_EQ(output1(), step.before);
        // The current gone, the relay switches.
        ASSERT_TRUE(unload(step.unit)) << unitCurrent(step.unit);
        EXPECT_EQ(post(step.close), "200");
        ASSERT_TRUE(runUntil(bench.loop, [&] { return output1() == (step.close ? 1u : 0u); }, 5.0));
    }
    root.reset();
    bench.loop.runReady();
}

// The cabinet's self test is started by its page's form, a GET: curl sending another site's
// Origin or Referer is refused before the login and starts nothing; the page's own Referer, with
// the web account, starts it. Every answer forbids framing by another site.
TEST(WexmorWebPeer, ASelfTestAskedFromAnotherSiteIsRefusedAndFromItsOwnPageStarts) {
    OstrivelBench bench(cabinetConfig({}));
    writeWebAccounts();
    auto root = buildCabinet(bench);
    ASSERT_NE(root->webInterface(), nullptr);
    const std::string site = "http://127.0.0.1:" + std::to_string(root->webInterface()->port());
    const auto dir = framework::Paths::root();
    const struct {
        const char* name;
        std::vector<std::string> headers;
        const char* code;
        bool login = true;
    } cases[] = {
        {"another site's origin", {"-H", "Origin: http://evil.example"}, "403"},
        {"another site's page", {"-H", "Referer: http://evil.example/cabinet.html"}, "403"},
        {"a fetch by another site", {"-H", "Sec-Fetch-Site: cross-site"}, "403"},
        // An older browser on a page that sends no referrer: no sign of its origin at all.
        {"no sign of its origin", {}, "403"},
        // A page that rebound its own name to the charger's address is its own origin, but the
        // browser holds no login of the charger for it.
        {"a rebinding page", {"-H", "Host: rebound.example:8080", "-H", "Referer: http://rebound.example:8080/"},
         "401", false},
        {"its own page", {"-H", "Referer: " + site + "/selftest"}, "200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(root->webInterface()->_selfTest->started) << "started before the request";
        std::vector<std::string> args = {"curl", "-s", "--max-time", "15", "-o", (dir / "body").string(), "-D",
                                          (dir / "headers").string(), "-w", "%{http_code}"};
        if (c.login) args.insert(args.end(), {"-u", "vorn:vornpw"});
        args.insert(args.end(), c.headers.begin(), c.headers.end());
        args.push_back(site + "/selftest?StartSelftest=StartSelftest");
        const auto result = runPeer(bench.loop, dir, args);
        EXPECT_EQ(result.out, c.code) << slurp(dir / "body");
        EXPECT_NE(slurp(dir / "headers").find("Content-Security-Policy: frame-ancestors 'self'"), std::string::npos)
            << slurp(dir / "headers");
    }
    // The stub test ends at once; the page's reload shows it ended.
    EXPECT_TRUE(root->webInterface()->_selfTest->started);
    ASSERT_TRUE(runUntil(bench.loop, [&] { return root->webInterface()->_selfTest->finished; }, 5.0));
    // The service account's access code is derived on the worker pool: its answer needs the loop.
    ASSERT_TRUE(runUntil(bench.loop, [&] { return root->webInterface()->pendingDerivations() == 0; }, 20.0));
    root.reset();
    bench.loop.runReady();
}

// A UDP port that was free a moment ago.
std::uint16_t freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(WexmorSyslogPeer, ASocatUdpListenerReceivesEveryHeartbeat) {
    const auto tmp = std::filesystem::temp_directory_path() / ("wexmor-udp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp);
    const auto received = tmp / "received";
    // socat binds the port first; a port taken meanwhile makes socat end, and another is tried.
    std::unique_ptr<PeerProcessRun> socat;
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && !socat; ++attempt) {
        port = freeUdpPort();
        auto run = std::make_unique<PeerProcessRun>(
            std::vector<std::string>{"socat", "-u", "UDP-RECV:" + std::to_string(port) + ",bind=127.0.0.1", "STDOUT"},
            received);
        // Bound once the port is no longer free for us.
        bool bound = false;
        for (int i = 0; i < 500 && !bound; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
            ::close(fd);
            if (!bound) ::usleep(10000);
            if (::waitpid(run->pid, nullptr, WNOHANG) == run->pid) {
                run->pid = -1;
                break;
            }
        }
        if (bound && run->pid > 0) socat = std::move(run);
    }
    ASSERT_NE(socat, nullptr);

    OstrivelBench bench(cabinetConfig({{"System/Syslog/Enable", true},
                                       {"System/Syslog/Host", "127.0.0.1"},
                                       {"System/Syslog/Port", port},
                                       {"System/Syslog/Protocol", "UDP"}}));
    auto root = buildCabinet(bench);
    const auto beats = [&] {
        const std::string text = slurp(received);
        std::size_t n = 0;
        for (auto at = text.find("INFO:OK;"); at != std::string::npos; at = text.find("INFO:OK;", at + 1)) ++n;
        return n;
    };
    // The first beat at once, then one a minute: three datagrams after two minutes.
    ASSERT_TRUE(runUntil(bench.loop, [&] { return beats() >= 1; }, 10.0, 0.001));
    ASSERT_TRUE(runUntil(bench.loop, [&] { return beats() >= 3; }, 20.0, 0.5));
    EXPECT_NE(slurp(received).find("1234"), std::string::npos);
    root.reset();
    bench.loop.runReady();
    socat.reset();
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
}

}  // namespace
