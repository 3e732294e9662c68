#include "net/HttpServer.hpp"

#include "framework/async/Loop.hpp"

#include "net_ws/PeerProcess.hpp"
#include "support/ProcessLogFile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace net {
namespace {

TEST(HttpRequest, ArgsFromQueryAndBodies) {
    HttpRequest query({.method = "GET", .uri = "/a%20b/c?x=1&y=%41+B&x=2&flag"});
    EXPECT_EQ(query.path(), "/a%20b/c");
    ASSERT_EQ(query.args().size(), 3u);
    EXPECT_EQ(query.args().find("x")->second, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(query.args().find("y")->second, (std::vector<std::string>{"A B"}));
    EXPECT_EQ(query.args().find("flag")->second, (std::vector<std::string>{""}));

    HttpRequest form({.method = "POST", .uri = "/?q=0",
                      .headers = {{"content-type", "application/x-www-form-urlencoded; charset=utf-8"}},
                      .body = "rfid=04%3AAA&rfid=2"});
    EXPECT_EQ(form.args().begin()->first, "q");
    EXPECT_EQ(form.args().find("rfid")->second, (std::vector<std::string>{"04:AA", "2"}));

    const std::string multipart =
        "--XyZ\r\nContent-Disposition: form-data; name=\"Button\"\r\n\r\n2\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nline1\r\nline2\r\n--XyZ--\r\n";
    HttpRequest parts({.method = "POST", .uri = "/",
                       .headers = {{"Content-Type", "multipart/form-data; boundary=XyZ"}},
                       .body = multipart});
    EXPECT_EQ(parts.args().find("Button")->second, (std::vector<std::string>{"2"}));
    EXPECT_EQ(parts.args().find("file")->second, (std::vector<std::string>{"line1\r\nline2"}));

    HttpRequest broken({.method = "POST", .uri = "/",
                        .headers = {{"Content-Type", "multipart/form-data; boundary=XyZ"}},
                        .body = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nnoend"});
    EXPECT_TRUE(broken.args().empty());
}

TEST(HttpRequest, FinishAndLossReachTheirWaiters) {
    HttpRequest a({});
    int finished = 0, failed = 0;
    a.notifyFinish().addCallbacks([&](std::any) { ++finished; return std::any(); },
                                  [&](framework::Failure) { ++failed; return std::any(); });
    a.write("x");
    a.finish();
    EXPECT_EQ(finished, 1);
    EXPECT_THROW(a.write("y"), std::logic_error);
    a.connectionLost();
    EXPECT_EQ(failed, 0);
    HttpRequest b({});
    b.notifyFinish().addErrback([&](framework::Failure) { ++failed; return std::any(); });
    b.connectionLost();
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(b.hasTransport());
}

// An answer larger than what the kernel buffers between a server and a client that reads nothing.
constexpr std::size_t kBigAnswer = 8u << 20;

// Answers "/now" and "/big" at once, keeps every other request pending.
struct Resource : HttpResource {
    HttpRenderResult render(const std::shared_ptr<HttpRequest>& request) override {
        if (request->path() == "/now") return std::string("now:" + request->method());
        if (request->path().starts_with("/fails")) throw std::runtime_error("fails on " + request->path());
        if (request->path() == "/big") {
            ++bigAnswers;
            return std::string(kBigAnswer, 'x');
        }
        pending = request;
        if (request->path() == "/held") request->holdBack();
        request->notifyFinish().addErrback([this](framework::Failure) {
            lost = true;
            return std::any();
        });
        return NotDoneYet{};
    }
    std::shared_ptr<HttpRequest> pending;
    bool lost = false;
    int bigAnswers = 0;
};

struct ServerBench {
    explicit ServerBench(HttpServerOptions options = {.maxBodyBytes = 64})
        : server(loop, resource, options) {
        server.listen();
    }
    bool pump(const std::function<bool()>& done, double seconds = 10.0) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds));
        while (std::chrono::steady_clock::now() < deadline) {
            loop.runReady();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    framework::Loop loop{framework::Loop::Mode::Virtual};
    Resource resource;
    HttpServer server;
};

// A blocking client socket; the server side runs in pump().
struct Client {
    // `receiveBuffer`: bytes of the socket's receive buffer (0: the system's, which grows).
    explicit Client(std::uint16_t port, int receiveBuffer = 0) : socket(io) {
        socket.open(boost::asio::ip::tcp::v4());
        if (receiveBuffer > 0)
            socket.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        socket.non_blocking(true);
    }
    void send(const std::string& text) {
        socket.non_blocking(false);
        boost::asio::write(socket, boost::asio::buffer(text));
        socket.non_blocking(true);
    }
    // Appends what has arrived; true when `text` is in it.
    bool received(std::string_view text) {
        char buffer[4096];
        boost::system::error_code ec;
        const std::size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
        if (!ec) data.append(buffer, n);
        return data.find(text) != std::string::npos;
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket;
    std::string data;
};

TEST(HttpServer, KeepAliveHeadAndMethods) {
    ServerBench bench;
    Client client(bench.server.port());
    client.send("GET /now HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(bench.pump([&] { return client.received("now:GET"); }));
    client.send("HEAD /now HTTP/1.1\r\nHost: x\r\n\r\nDELETE /now HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(bench.pump([&] { return client.received("405 Method Not Allowed"); }));
    EXPECT_EQ(client.data.find("now:HEAD"), std::string::npos);
    EXPECT_NE(client.data.find("Content-Length: 8"), std::string::npos);
    client.send("POST /now HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
    ASSERT_TRUE(bench.pump([&] { return client.received("413"); }));
}

// A resource that fails on what a client sends: 10,000 requests answer 500 each, and the process
// log gets a few lines of them, not one per request.
TEST(HttpServer, AResourceThatFailsOnEveryRequestWritesAFewLines) {
    ServerBench bench;
    testsupport::ProcessLogFile log(bench.loop);
    Client client(bench.server.port());
    const std::string request = "GET /fails/" + std::string(200, 'x') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int n = 0; n < 10000; ++n) {
        client.send(request);
        ASSERT_TRUE(bench.pump([&] { return client.received("Internal Server Error"); })) << n;
        client.data.clear();
    }
    EXPECT_TRUE(log.keepsBoot());
    EXPECT_LT(log.grown(), 16u * 1024) << log.grown();
    EXPECT_EQ(testsupport::ProcessLogFile::countOf(log.text(), "request failed: fails on /fails/"), 5u);
}

TEST(HttpServer, PendingAnswerNoticesAClosedClient) {
    ServerBench bench;
    {
        Client client(bench.server.port());
        client.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(bench.pump([&] { return bench.resource.pending != nullptr; }));
        EXPECT_TRUE(bench.resource.pending->hasTransport());
    }
    ASSERT_TRUE(bench.pump([&] { return bench.resource.lost; }));
    EXPECT_FALSE(bench.resource.pending->hasTransport());
    // A pending answer finished later reaches a client that stayed.
    bench.resource.pending.reset();
    Client client(bench.server.port());
    client.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(bench.pump([&] { return bench.resource.pending != nullptr; }));
    bench.resource.pending->setResponseCode(202);
    bench.resource.pending->write("late");
    bench.resource.pending->finish();
    ASSERT_TRUE(bench.pump([&] { return client.received("late"); }));
    EXPECT_NE(client.data.find("202"), std::string::npos);
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(HttpServer, ClientsThatPipelineWithoutReadingGiveWayToANewOne) {
    ServerBench bench({.maxBodyBytes = 64, .maxConnections = 2});
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 2; ++i) {
        crowd.push_back(std::make_unique<Client>(bench.server.port(), 4096));
        crowd.back()->send(repeated("GET /big HTTP/1.1\r\nHost: x\r\n\r\n", 20));
    }
    // Both are being written an answer they never read, their further requests waiting.
    ASSERT_TRUE(bench.pump([&] { return bench.resource.bigAnswers == 2; }));
    Client client(bench.server.port());
    client.send("GET /now HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(bench.pump([&] { return client.received("now:GET"); }));
}

// An answer held back on purpose (a refused login's delay) holds no place another client needs.
TEST(HttpServer, AHeldBackAnswerGivesWayAndAPendingOneDoesNot) {
    ServerBench bench({.maxBodyBytes = 64, .maxConnections = 1});
    Client pending(bench.server.port());
    pending.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(bench.pump([&] { return bench.resource.pending != nullptr; }));
    // Every held connection is being served: a new one waits for room, not closed unanswered.
    Client waiting(bench.server.port());
    waiting.send("GET /now HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(bench.pump([&] { return waiting.received("now:GET"); }, 0.5));
    bench.resource.pending->finish();
    ASSERT_TRUE(bench.pump([&] { return pending.received("200 OK"); }));
    // The answered connection is idle: it gives way to the waiting one.
    EXPECT_TRUE(bench.pump([&] { return waiting.received("now:GET"); }));
    waiting.send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
    bench.resource.pending.reset();
    ASSERT_TRUE(bench.pump([&] { return bench.resource.pending != nullptr; }));
    Client client(bench.server.port());
    client.send("GET /now HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(bench.pump([&] { return client.received("now:GET"); }));
    EXPECT_TRUE(bench.pump([&] { return bench.resource.lost; }));
}

TEST(HttpServer, AWriteWithoutProgressEndsItsConnection) {
    ServerBench bench;
    Client reader(bench.server.port(), 4096);
    reader.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(bench.pump([&] { return bench.resource.bigAnswers == 1; }));
    // The kernel takes what fits, then the write stands still; each round lets it take more.
    bool ended = false;
    for (int round = 0; round < 20 && !ended; ++round) {
        bench.pump([] { return false; }, 0.05);
        bench.loop.advance(HttpServerOptions{}.writeTimeout + 1);
        ended = bench.pump([&] { return bench.server.openConnections() == 0; }, 0.05);
    }
    EXPECT_TRUE(ended);
}

// Heap bytes in use (the sanitizer's count when built with it: freed blocks it holds back do
// not count).
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// CPU seconds this process has used (user and system, from /proc).
double cpuSeconds() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int n = 1; n <= 13 && fields >> field; ++n)
        if (n >= 12) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The share of one core the process used over `seconds` of real time while its loop ran.
double cpuShareWhileRunning(framework::Loop& loop, double seconds) {
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    loop.runUntil([] { return false; }, seconds);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (cpuSeconds() - cpuBefore) / elapsed;
}

// The server on a real loop (its accept pauses are real time) with a slow-client peer.
struct CrowdBench {
    explicit CrowdBench(HttpServerOptions options) : server(loop, resource, options) { server.listen(); }
    // Starts `count` slow clients, each to send `bodyBytes` of an unfinished body once told.
    void prepareCrowd(int count, int bodyBytes) {
        peer = std::make_unique<test::PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(CHARGER_SOURCE_DIR) + "/tests/peers/http/slow_clients.py",
            std::to_string(server.port()), std::to_string(count), std::to_string(bodyBytes), "--wait"});
    }
    // Lets them connect; their report once all are open.
    nlohmann::json crowd() {
        peer->send("go");
        nlohmann::json report;
        loop.runUntil([&] {
            peer->poll();
            if (peer->lines().empty()) return false;
            report = nlohmann::json::parse(peer->lines().front());
            return true;
        }, 120.0);
        return report;
    }
    // Runs what is ready until nothing is (bounded).
    void settle() {
        for (int rounds = 0; rounds < 100000; ++rounds) {
            loop.io().restart();
            if (loop.io().poll() == 0) return;
        }
    }
    bool answered(Client& client) {
        return loop.runUntil([&] { return client.received("now:GET"); }, 20.0);
    }
    framework::Loop loop{framework::Loop::Mode::Real};
    Resource resource;
    HttpServer server;
    std::unique_ptr<test::PeerProcess> peer;
};

TEST(HttpServer, AThousandSlowClientsAreHeldToTheLimitAndARequestIsStillAnswered) {
    const HttpServerOptions options;
    CrowdBench bench(options);
    bench.prepareCrowd(1000, 256 * 1024);
    const std::size_t heapBefore = heapInUse();
    const auto report = bench.crowd();
    ASSERT_EQ(report.value("opened", 0), 1000) << report.dump();
    // Every one was taken, and those that gave way have gone.
    ASSERT_TRUE(bench.loop.runUntil([&] { return bench.server.acceptedConnections() == 1000; }, 120.0));
    ASSERT_TRUE(bench.loop.runUntil([&] { return bench.server.openConnections() <= options.maxConnections; }, 20.0));
    const std::size_t heapGrowth = heapInUse() - std::min(heapInUse(), heapBefore);
    // Each held connection may buffer its header and body; nothing more.
    EXPECT_LT(heapGrowth, options.maxConnections * (options.maxHeaderBytes + options.maxBodyBytes) + (8u << 20));
    // Everything the clients sent has been read (nothing is ready on the loop): from here the
    // server only holds them.
    bench.settle();
    const double share = cpuShareWhileRunning(bench.loop, 2.0);
    EXPECT_LT(share, 0.05);
    Client client(bench.server.port());
    client.send("GET /now HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(bench.answered(client));
    RecordProperty("heapGrowthBytes", std::to_string(heapGrowth));
    RecordProperty("cpuShare", std::to_string(share));
}

}  // namespace
}  // namespace net
