#include "net/HttpServer.hpp"

#include "framework/async/Loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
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

// Answers "/now" at once, keeps every other request pending.
struct Resource : HttpResource {
    HttpRenderResult render(const std::shared_ptr<HttpRequest>& request) override {
        if (request->path() == "/now") return std::string("now:" + request->method());
        pending = request;
        request->notifyFinish().addErrback([this](framework::Failure) {
            lost = true;
            return std::any();
        });
        return NotDoneYet{};
    }
    std::shared_ptr<HttpRequest> pending;
    bool lost = false;
};

struct ServerBench {
    ServerBench() { server.listen(); }
    bool pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            loop.runReady();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    framework::Loop loop{framework::Loop::Mode::Virtual};
    Resource resource;
    HttpServer server{loop, resource, {.maxBodyBytes = 64}};
};

// A blocking client socket; the server side runs in pump().
struct Client {
    explicit Client(std::uint16_t port) : socket(io) {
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

}  // namespace
}  // namespace net
