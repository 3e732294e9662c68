// What strangers can make the auxiliary root write, against its running listeners on 127.0.0.1
// with its process log in a folder of its own: a peer that holds a listener full and closes one
// connection and opens two, over and over; a display terminal's posts of a megabyte each; a
// display page asked again and again for an image it cannot serve. The process log keeps its
// boot lines and grows by little; what is held back is counted. Virtual time stands still while
// the peers work.

#include "processes/OstrivelBench.hpp"
#include "processes/PeerRun.hpp"

#include "cpc/Ambrel.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/util/PelkIP.hpp"
#include "net/DravonWebsocketServer.hpp"
#include "net/RestService.hpp"
#include "processes/Bremlo.hpp"
#include "processes/DisplayPages.hpp"
#include "processes/ReadResourceServer.hpp"
#include "uiweb/Scarnel.hpp"
#include "utils/modbus/server/ModbusServer.hpp"

#include "support/ListenerChurn.hpp"
#include "support/ProcessLogFile.hpp"
#include "support/SourcedHttpClient.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <functional>

namespace {

using namespace processes;
using namespace processes::test;
using testsupport::ProcessLogFile;

constexpr std::size_t kLogGrowthBound = 256 * 1024;

// The auxiliary root on its bench, its process log in a folder of its own.
struct Auxiliary {
    // `prepare` gets the device's folder before the root is built.
    explicit Auxiliary(Json values,
                       const std::function<void(const std::filesystem::path&)>& prepare = {})
        : bench(std::move(values)), log(bench.loop, "auxiliary") {
        if (prepare) prepare(bench.configPath().parent_path());
        root = std::make_unique<Bremlo>(bench.loop, info, bench.office,
                                        BremloOptions{.configPath = bench.configPath(),
                                                      .hubPort = 0,
                                                      .devMode = true,
                                                      .displayPagePort = 0});
        root->construct();
        bench.loop.runReady();
    }
    ~Auxiliary() {
        bench.root.reset();
        bench.loop.runReady();
        root.reset();
        bench.loop.runReady();
    }

    OstrivelBench bench;
    ProcessLogFile log;
    init::Belcove info{init::MainBoardType::BASE, 1};
    std::unique_ptr<Bremlo> root;
};

struct Listener {
    const char* name;
    std::function<std::uint16_t(const Bremlo&)> port;
};

class BremloListenerChurn : public ::testing::TestWithParam<Listener> {};

// Every listener of the root, held at its limit of 8 (the least the web interface's setting takes) by a peer that closes one connection and
// opens two 20,000 times: each time the listener is full again and its oldest connection gives
// way, but one warning is written, the others summed up when the window ends.
TEST_P(BremloListenerChurn, CloseOneOpenTwoWritesOneWarningAWindow) {
    constexpr int kLimit = 8;
    Auxiliary aux({{"Device/Serial", "1234"},
                   {"Device/Type", "tavish&charge 6"},
                   {"ControlHub/SystemLayout", "AllInOne"},
                   {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0"}},
                   {"System/REST/Enable", true},
                   {"Dispenser/Modbus/Enable", true},
                   {"System/HttpMaxConnections", kLimit},
                   {"Dispenser/Modbus/MaxConnections", kLimit},
                   {"ControlHub/MaxConnections", kLimit}});
    const std::uint16_t port = GetParam().port(*aux.root);
    ASSERT_NE(port, 0);
    constexpr std::size_t kCycles = 20000;
    {
        testsupport::ListenerChurn churn(port, [&] { aux.bench.loop.runReady(); });
        churn.fill(kLimit);
        ASSERT_EQ(churn.held(), std::size_t{kLimit});
        for (std::size_t n = 0; n < kCycles; ++n) churn.cycle();
        // One a cycle, unless the kernel handed a close over late (a loaded machine).
        EXPECT_GE(churn.givenWay(), kCycles / 2);
    }
    aux.bench.loop.runReady();
    const std::string held = "Port " + std::to_string(port) + ": " + std::to_string(kLimit) + " connections held";
    EXPECT_TRUE(aux.log.keepsBoot());
    EXPECT_LT(aux.log.grown(), kLogGrowthBound) << aux.log.grown();
    EXPECT_EQ(ProcessLogFile::countOf(aux.log.text(), held), 1u);
    // The window ends on the loop's clock: the times held back are counted (19,999).
    aux.bench.loop.advance(60.0);
    const std::string text = aux.log.text();
    const std::string summary = "Listener full from port " + std::to_string(port) + ": ... ";
    const auto at = text.find(summary);
    ASSERT_NE(at, std::string::npos) << text.substr(0, 4000);
    std::string digits;
    for (auto c = text.begin() + static_cast<std::ptrdiff_t>(at + summary.size());
         c != text.end() && (std::isdigit(static_cast<unsigned char>(*c)) || *c == ','); ++c)
        if (*c != ',') digits += *c;
    EXPECT_GE(std::stoul(digits), kCycles / 2 - 1) << text.substr(at, 200);
    EXPECT_NE(text.find(" more in the last 60 s", at), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    EveryListener, BremloListenerChurn,
    ::testing::Values(
        Listener{"Web", [](const Bremlo& root) { return root.webInterface()->port(); }},
        Listener{"Rest", [](const Bremlo& root) { return root.restServer()->port(); }},
        Listener{"DisplayPage",
                 [](const Bremlo& root) { return root.displayPages()->port(0).value_or(0); }},
        Listener{"Modbus", [](const Bremlo& root) { return root.modbusServer()->port(); }},
        Listener{"Hub", [](const Bremlo& root) { return root.hubServer()->port(); }}),
    [](const ::testing::TestParamInfo<Listener>& info) { return std::string(info.param.name); });

// Display addresses are on loopback for the test's terminal.
struct LoopbackDisplays {
    LoopbackDisplays() { framework::PelkIP::setFirstOctet(127); }
    ~LoopbackDisplays() { framework::PelkIP::setFirstOctet(10); }
};

// One plug's auxiliary process whose display terminal posts from a loopback address.
struct TerminalAuxiliary : LoopbackDisplays, Auxiliary {
    TerminalAuxiliary()
        : Auxiliary({{"Device/Serial", "1234"},
                     {"Device/Type", "kav410&charge"},
                     {"ControlHub/SystemLayout", "AllInOne"},
                     {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0"}}}) {}
    // The terminal's address; empty when the web interface knows none.
    std::string terminal() const {
        const auto* web = root->webInterface();
        return web && web->_hmi1Ip ? *web->_hmi1Ip : std::string();
    }
};

// A display terminal's address posts a card read or a key without a login: 20 posts of about a
// megabyte each (the body bound) leave the process log its history; the lines are cut.
TEST(BremloDisplayInputs, TwentyMegabytePostsFromATerminalAddressLeaveTheLogItsHistory) {
    TerminalAuxiliary aux;
    auto* web = aux.root->webInterface();
    const std::string terminal = aux.terminal();
    ASSERT_THAT(terminal, ::testing::StartsWith("127."));
    for (const std::string field : {"rfid", "Button"}) {
        SCOPED_TRACE(field);
        for (int n = 0; n < 20; ++n) {
            // Just below the body bound: "<field>=" and the text fill it.
            std::string body = field + "=" + std::to_string(n);
            body.resize(1024 * 1024 - 1, n % 2 ? 'A' : '7');
            testsupport::SourcedHttpClient post(terminal, web->port(),
                                                testsupport::formPost("/", body));
            ASSERT_TRUE(runUntil(aux.bench.loop, [&] { return post.poll(); }, 20.0, 0.0));
            EXPECT_EQ(post.status(), 303) << n;
        }
    }
    aux.bench.loop.runReady();
    const std::string text = aux.log.text();
    EXPECT_TRUE(aux.log.keepsBoot());
    EXPECT_LT(aux.log.grown(), kLogGrowthBound) << aux.log.grown();
    EXPECT_LT(ProcessLogFile::longestLine(text), 4096u);
    // The reads are outside lines: a few refusals (no card holds such an id), cut.
    const std::string outside = aux.log.outsideText();
    EXPECT_GE(ProcessLogFile::countOf(outside, "HMI: refused, no card id: 0"), 1u) << outside.substr(0, 2000);
    EXPECT_LT(ProcessLogFile::longestLine(outside), 1024u);
    EXPECT_LT(outside.size(), 64u * 1024);
}

// Whether every line of `text` holds printable ASCII only (a tab aside).
bool linesEscaped(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '\n' || c == '\t' || (byte >= 0x20 && byte < 0x7f);
    });
}

// A display terminal's address can post card reads as fast as it likes, with any bytes in them:
// 10,000 on one connection, with control characters and bodies up to 256 KB, leave a few cut and
// escaped refusals in the outside log and nothing in the process and charge logs, the rest
// counted when the window ends.
TEST(BremloDisplayInputs, TenThousandCardReadsFromATerminalAddressLeaveFewEscapedLines) {
    TerminalAuxiliary aux;
    auto* web = aux.root->webInterface();
    const std::string terminal = aux.terminal();
    ASSERT_THAT(terminal, ::testing::StartsWith("127."));
    // The plug's controller reports: the charge point controller has booted and its terminals scan.
    aux.bench.root = buildControlRoot(aux.bench, aux.root->hubServer()->port(), {plugRecord("Plug0", "CCS", 0x10)});
    auto& cpc = *aux.root->chargePointController();
    ASSERT_TRUE(runUntil(aux.bench.loop, [&] {
        const auto plug = cpc.getPlugValues("Plug0");
        return plug && plug->genericControllerState == domain::PlugValues::S_READY;
    }, 20.0));
    constexpr int kPosts = 10000;
    std::string requests;
    for (int n = 0; n < kPosts; ++n) {
        // ESC [2J (clear the screen), BEL, CR LF, NUL and a DEL around the number; every
        // thousandth body is 128 KB long.
        std::string body = "rfid=%1B%5B2J" + std::to_string(n) + "%07%0D%0A%00%7F";
        body.resize(n % 1000 == 999 ? 128 * 1024 : 64 + (n % 8) * 32, 'C');
        requests += testsupport::formPost("/", body, n + 1 < kPosts);
    }
    testsupport::SourcedHttpClient posts(terminal, web->port(), std::move(requests));
    ASSERT_TRUE(runUntil(aux.bench.loop, [&] { return posts.poll(); }, 30.0, 0.0));
    EXPECT_EQ(ProcessLogFile::countOf(posts.received(), "HTTP/1.1 303"), std::size_t{kPosts});
    aux.bench.loop.runReady();
    // The window ends on the loop's clock: its summaries are written.
    aux.bench.loop.advance(61.0);
    const std::string text = aux.log.text();
    const std::string outside = aux.log.outsideText();
    // The control root keeps the charge log, in a file of its own.
    const std::string charge = slurp(aux.log.path().parent_path() / "ChargeLog.log");
    EXPECT_TRUE(aux.log.keepsBoot());
    for (const auto* log : {&text, &outside, &charge}) {
        EXPECT_TRUE(linesEscaped(*log)) << log->substr(0, 2000);
        EXPECT_LT(ProcessLogFile::longestLine(*log), 1024u);
        EXPECT_LT(log->size(), 64u * 1024) << log->substr(0, 2000);
    }
    EXPECT_LT(aux.log.grown(), 64u * 1024);
    // No card holds such an id: a few refusals are written, with their control characters
    // escaped, the rest counted; none reaches the charge point controller or the charge log.
    EXPECT_GE(ProcessLogFile::countOf(outside, "HMI: refused, no card id: \\x1b[2J0\\x07\\x0d\\x0a\\x00\\x7f"), 1u)
        << outside.substr(0, 2000);
    EXPECT_LE(ProcessLogFile::countOf(outside, "HMI: "), 5u);
    EXPECT_EQ(ProcessLogFile::countOf(text, "RFIDToken"), 0u) << text.substr(0, 4000);
    EXPECT_EQ(ProcessLogFile::countOf(charge, "RFIDToken"), 0u) << charge.substr(0, 4000);
    EXPECT_EQ(ProcessLogFile::countOf(outside, "HMI from " + terminal + ": ... 9,995 more in the last 60 s"), 1u)
        << outside.substr(0, 4000);
}

// An image taken over that is larger than a display page serves: asked for 10,000 times, one line
// on the warning log. An upload that large is not taken over.
TEST(BremloDisplayImages, AnImageThatCannotBeServedIsOneWarningNotOnePerRequest) {
    const std::string big(ReadResourceServer::MAX_IMAGE_SIZE + 1, 'p');
    Auxiliary aux({{"Device/Type", "tavish&charge 6"}}, [&](const std::filesystem::path& root) {
        framework::writeFileAtomic(root / "data/images/Promotion/big.png", big);
        framework::writeFileAtomic(root / "data/uploads/images/Promotion/huge.png", big);
        framework::writeFileAtomic(root / "data/uploads/images/Promotion/small.png", "PNG-bytes");
    });
    const auto root = aux.bench.configPath().parent_path();
    EXPECT_TRUE(std::filesystem::exists(root / "data/uploads/images/Promotion/huge.png"));
    EXPECT_TRUE(std::filesystem::exists(root / "data/images/Promotion/small.png"));
    EXPECT_EQ(aux.bench.capture->count("Uploaded image " +
                                       (root / "data/uploads/images/Promotion/huge.png").string() +
                                       " not taken over: larger than 4194304 bytes"),
              1);
    const auto port = aux.root->displayPages()->port(0);
    ASSERT_TRUE(port);
    // 10,000 requests on one connection.
    const auto flood = runPeer(
        aux.bench.loop, root,
        {"curl", "-s", "-o", "/dev/null", "--max-time", "60", "-w", "%{http_code}\n",
         "http://127.0.0.1:" + std::to_string(*port) + "/images/Promotion/big.png?n=[1-10000]"},
        90.0);
    EXPECT_EQ(ProcessLogFile::countOf(flood.out, "404"), 10000u) << flood.out.substr(0, 400);
    aux.bench.loop.runReady();
    EXPECT_EQ(aux.bench.capture->countOn(framework::WARNING_LOGGER_NAME,
                                         "Display image Promotion/big.png not served"),
              1);
    // A served image is served as ever.
    const auto small = runPeer(aux.bench.loop, root,
                               {"curl", "-s", "--max-time", "10",
                                "http://127.0.0.1:" + std::to_string(*port) +
                                    "/images/Promotion/small.png"});
    EXPECT_EQ(small.out, "PNG-bytes");
}

}  // namespace
