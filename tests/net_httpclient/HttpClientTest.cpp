// The HTTP client against a scripted server on 127.0.0.1: answers, every kind of transport
// failure, the deadline on the loop's clock and cancellation. The loop is virtual: socket I/O
// runs in real time, the deadline only moves with advance().

#include "net/HttpClient.hpp"

#include "net_ws/PeerProcess.hpp"
#include "security/support/TestPki.hpp"

#include "net/TlsClientContext.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accepts connections on its own thread; each gets the request read, then `answer` written,
// then the connection is closed (or reset, or held open until the server goes).
class ScriptedServer {
  public:
    // With Reset the close drops the connection abruptly, and with Hold the socket stays open in
    // run()'s local list, so the client sees neither an end nor an error.
    enum class End { Close, Reset, Hold };

    // Port 0 lets the system pick a free port, which is read back before the thread starts. The
    // acceptor already listens when the constructor returns, so a client may connect at once even
    // if run() has not reached its accept yet.
    ScriptedServer(std::string answer, End end = End::Close)
        : answer_(std::move(answer)), end_(end), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer() {
        // Must be set before the waking connection is made. Otherwise run() could serve that
        // connection, find the flag still false and block in the next accept, and the join would
        // never return.
        stopping_ = true;
        boost::system::error_code ec;
        {
            // Wake the accept with a connection of our own.
            asio::io_context io;
            tcp::socket s(io);
            s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
        }
        // run() uses the acceptor, the answer and the mutex, so the thread has to end before these
        // members are destroyed.
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    // Empty until a request has been read, afterwards the latest one. It returns a copy made under
    // the lock, so tests may poll it while the server thread runs.
    std::string request() const {
        std::lock_guard lock(mutex_);
        return request_;
    }

  private:
    void run() {
        // Local to run(), so held connections are closed when the loop ends, which the destructor
        // brings about.
        std::vector<tcp::socket> held;
        while (!stopping_) {
            boost::system::error_code ec;
            tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec || stopping_) break;
            std::string data;
            // read_until may take in more than the header, so `data` can already contain a part of
            // the body or all of it.
            asio::read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", ec);
            const auto length = data.find("Content-Length: ");
            if (length != std::string::npos) {
                // 16 is the length of "Content-Length: ", and stoul stops at the line end. With a
                // declared length of 10 and 4 body bytes already in `data`, `have` is 4 and
                // exactly 6 more are read; asking for all 10 would block.
                const std::size_t n = std::stoul(data.substr(length + 16));
                const std::size_t have = data.size() - (data.find("\r\n\r\n") + 4);
                if (n > have) asio::read(socket, asio::dynamic_buffer(data), asio::transfer_exactly(n - have), ec);
            }
            {
                // Stored before the answer is written, so a test that has received the answer also
                // finds the request. The silent-server tests use a non-empty request() as the sign
                // that the request has arrived.
                std::lock_guard lock(mutex_);
                request_ = data;
            }
            asio::write(socket, asio::buffer(answer_), ec);
            // Lingering for zero seconds makes the close below send a reset instead of an orderly
            // end of stream.
            if (end_ == End::Reset) socket.set_option(asio::socket_base::linger(true, 0), ec);
            if (end_ == End::Hold)
                held.push_back(std::move(socket));
            else
                socket.close(ec);
        }
    }

    std::string answer_;
    End end_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

// The outcome of one request, shared by the coroutine that fills it and the test that reads it. An
// answer sets `response` and a transport failure sets `transportError`; after a cancellation both
// stay empty and only `task` tells what happened.
struct Exchange {
    std::optional<HttpResponse> response;
    std::string transportError;
    framework::TaskPtr task;
    bool finished() const { return task && task->done(); }
};

struct Bench {
    framework::Loop loop{framework::Loop::Mode::Virtual};

    // Only starts the request and returns; the caller has to pump the loop, usually with
    // waitFor(), to bring it to an end. Each call makes its own client, which the coroutine's
    // parameter keeps alive.
    std::shared_ptr<Exchange> run(std::uint16_t port, std::string method = "GET",
                                  std::string path = "/v2/status", std::string body = {},
                                  HttpClientOptions options = {}) {
        auto exchange = std::make_shared<Exchange>();
        auto client = std::make_shared<HttpClient>(loop, "http://127.0.0.1:" + std::to_string(port),
                                                   options);
        // The lambda captures nothing and takes everything by value. Parameters are moved into the
        // coroutine frame, while captures would live in the lambda object, which is gone once
        // run() returns and the coroutine is still suspended.
        auto body_ = [](std::shared_ptr<Exchange> out, std::shared_ptr<HttpClient> c, std::string m,
                        std::string p, std::string b) -> asio::awaitable<void> {
            try {
                auto request = c->request(std::move(m), std::move(p), std::move(b), "application/json");
                out->response = co_await std::move(request);
            } catch (const HttpTransportError& e) {
                // Only transport failures are caught here. Anything else, a cancellation included,
                // leaves the coroutine and shows up in the task.
                out->transportError = e.what();
            }
        };
        exchange->task = framework::Task::create(
            loop, body_(exchange, client, std::move(method), std::move(path), std::move(body)));
        return exchange;
    }
    // The limit is in real seconds and leaves the loop's clock alone, so a long wait here cannot
    // trigger the client's deadline.
    bool waitFor(const std::shared_ptr<Exchange>& e, double realSeconds = 10) {
        return test::pumpUntil(loop, [&] { return e->finished(); }, realSeconds);
    }
};

TEST(HttpClient, AnswersAndTransportFailures) {
    struct Case {
        const char* name;
        std::string answer;
        ScriptedServer::End end;
        int status;            // 0: a transport failure is expected
        std::string bodyOrError;  // the body, or a part of the failure's text
    };
    // The 204 row shows that an answer without a body is complete at its header, since the server
    // never closes. The 5000000 row is refused for its declared length: it is reported as
    // malformed, not as cut short, although only 3 bytes follow.
    const Case cases[] = {
        {"with length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", ScriptedServer::End::Close,
         200, "hello"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         ScriptedServer::End::Close, 200, "abcde"},
        {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it",
         ScriptedServer::End::Close, 200, "all of it"},
        {"not found is an answer",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", ScriptedServer::End::Close, 404, "{}"},
        {"answer then held open", "HTTP/1.1 204 No Content\r\n\r\n", ScriptedServer::End::Hold, 204, ""},
        {"garbage", "NOT HTTP AT ALL\r\n\r\n", ScriptedServer::End::Close, 0, "malformed answer"},
        {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", ScriptedServer::End::Close,
         0, "closed before the answer was complete"},
        {"body too large", "HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\nabc",
         ScriptedServer::End::Close, 0, "malformed answer"},
        {"closed at once", "", ScriptedServer::End::Close, 0, "closed before the answer was complete"},
        {"reset", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", ScriptedServer::End::Reset, 0,
         "GET http://127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.answer, c.end);
        Bench bench;
        auto exchange = bench.run(server.port());
        ASSERT_TRUE(bench.waitFor(exchange));
        // Holds for the failure rows too, because the coroutine turns a transport failure into
        // text. An exception here would be one of another type.
        EXPECT_FALSE(exchange->task->exception());
        if (c.status) {
            ASSERT_TRUE(exchange->response) << exchange->transportError;
            EXPECT_EQ(exchange->response->status, c.status);
            EXPECT_EQ(exchange->response->body, c.bodyOrError);
        } else {
            EXPECT_FALSE(exchange->response);
            // The reset row looks only for the method and the start of the URL, as the port
            // differs from run to run.
            EXPECT_NE(exchange->transportError.find(c.bodyOrError), std::string::npos)
                << exchange->transportError;
        }
    }
}

TEST(HttpClient, SendsTheRequestWithItsBody) {
    ScriptedServer server("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    Bench bench;
    auto exchange = bench.run(server.port(), "POST", "/v2/transactions", R"({"id":"7"})");
    ASSERT_TRUE(bench.waitFor(exchange));
    ASSERT_TRUE(exchange->response);
    // Looked up in lower case although the server sends "Content-Type", so the lookup must ignore
    // case.
    EXPECT_EQ(exchange->response->header("content-type"), "application/json");
    const auto request = server.request();
    // rfind with position 0 can match only at the very start, so the result 0 means that the
    // request begins with this line.
    EXPECT_EQ(request.rfind("POST /v2/transactions HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
    // {"id":"7"} is 10 bytes long.
    EXPECT_NE(request.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\n\r\n{\"id\":\"7\"}"), std::string::npos);
}

TEST(HttpClient, ARefusedConnectionIsATransportFailure) {
    std::uint16_t port = 0;
    {
        // The acceptor gets a free port and is closed at the end of the block, which leaves a port
        // number where nobody listens.
        asio::io_context io;
        tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    Bench bench;
    auto exchange = bench.run(port);
    ASSERT_TRUE(bench.waitFor(exchange));
    EXPECT_NE(exchange->transportError.find("cannot connect"), std::string::npos)
        << exchange->transportError;
}

TEST(HttpClient, ASilentServerRunsIntoTheDeadlineOnTheLoopsClock) {
    // With an empty answer and Hold the client gets no byte and no close, so only the deadline can
    // end the request.
    ScriptedServer server("", ScriptedServer::End::Hold);
    Bench bench;
    HttpClientOptions options;
    options.timeout = 10;
    auto exchange = bench.run(server.port(), "GET", "/v2/status", {}, options);
    // The request goes out; without an answer nothing ends while the clock stands.
    ASSERT_TRUE(test::pumpUntil(bench.loop, [&] { return !server.request().empty(); }, 10));
    // 9.9 s is just short of the 10 s timeout, and the request must survive 0.2 s of real pumping.
    // Another 0.2 s on the loop's clock makes 10.1 s and has to end it.
    bench.loop.advance(9.9);
    EXPECT_FALSE(test::pumpUntil(bench.loop, [&] { return exchange->finished(); }, 0.2));
    bench.loop.advance(0.2);
    ASSERT_TRUE(bench.waitFor(exchange));
    EXPECT_NE(exchange->transportError.find("no complete answer within 10 s"), std::string::npos)
        << exchange->transportError;
}

TEST(HttpClient, CancellingTheCallerIsNoTransportFailure) {
    ScriptedServer server("", ScriptedServer::End::Hold);
    Bench bench;
    auto exchange = bench.run(server.port());
    ASSERT_TRUE(test::pumpUntil(bench.loop, [&] { return !server.request().empty(); }, 10));
    exchange->task->cancel();
    ASSERT_TRUE(bench.waitFor(exchange));
    // The task counts as cancelled and the error text stays empty, so the cancellation did not
    // pass through the coroutine's handler as an HttpTransportError.
    EXPECT_TRUE(exchange->task->cancelled());
    EXPECT_TRUE(exchange->transportError.empty());
}

// An answer without a declared length ends at the close; over TLS that is the peer's
// close_notify, a TLS stream that just stops may be cut (tests/peers/http/ending_server.py).
TEST(HttpClient, AnAnswerEndingAtTheCloseNeedsTheTlsClose) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("httpclient-tls-" + std::to_string(::getpid()));
    security::testing::TestPki pki(dir);
    const auto ca = pki.makeCa({.commonName = "Test CA"});
    const auto leaf = pki.makeLeaf({.commonName = "127.0.0.1", .ipAddresses = {"127.0.0.1"}}, ca);
    test::PeerProcess peer({"/usr/bin/python3",
                            std::string(CHARGER_SOURCE_DIR) + "/tests/peers/http/ending_server.py",
                            leaf.certFile.string(), leaf.keyFile.string()});
    Bench bench;
    std::string port;
    ASSERT_TRUE(test::pumpUntil(
        bench.loop,
        [&] {
            peer.poll();
            // Cuts the number out of the peer's JSON line; 8 is the length of the key with its
            // colon and space. In {"port": 4711} the key is found at 1 and the brace at 13, so 4
            // characters are taken from position 9.
            for (const auto& line : peer.lines())
                if (const auto at = line.find("\"port\": "); at != std::string::npos)
                    port = line.substr(at + 8, line.find('}') - at - 8);
            return !port.empty();
        },
        30));
    // A fresh context knows no authorities, so the test CA loaded here is the only one it accepts.
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_verify_mode(asio::ssl::verify_peer);
    context->load_verify_file(ca.certFile.string());
    HttpClientOptions options;
    options.tls = std::make_shared<TlsClientContext>(std::move(context), "");
    auto client = std::make_shared<HttpClient>(bench.loop, "https://127.0.0.1:" + port, options);
    struct Case {
        const char* path;
        std::size_t body;  // 0: a transport failure
        const char* error;
    };
    // The chunked answer fails with the same text as on a plain connection, because its own
    // framing already shows that the end is missing.
    for (const auto& c : std::vector<Case>{{"/close-4096", 4096, ""},
                                           {"/cut-1000", 0, "without close_notify"},
                                           {"/chunked-cut", 0, "closed before the answer"}}) {
        SCOPED_TRACE(c.path);
        auto exchange = std::make_shared<Exchange>();
        auto body = [](std::shared_ptr<Exchange> out, std::shared_ptr<HttpClient> http,
                       std::string path) -> asio::awaitable<void> {
            try {
                auto request = http->request("GET", std::move(path));
                out->response = co_await std::move(request);
            } catch (const HttpTransportError& e) {
                out->transportError = e.what();
            }
        };
        exchange->task = framework::Task::create(bench.loop, body(exchange, client, c.path));
        ASSERT_TRUE(bench.waitFor(exchange));
        if (c.body) {
            ASSERT_TRUE(exchange->response) << exchange->transportError;
            EXPECT_EQ(exchange->response->body.size(), c.body);
        } else {
            EXPECT_FALSE(exchange->response);
            EXPECT_NE(exchange->transportError.find(c.error), std::string::npos)
                << exchange->transportError;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(HttpUrl, Parsing) {
    struct Case {
        const char* url;
        const char* host;
        int port;  // 0: refused
        const char* base;
    };
    // A missing port becomes 80 or 443 by scheme, a trailing slash is dropped from the base path,
    // and an IPv6 host keeps its brackets. Refused are another scheme, an empty host, port 0, a
    // port above 65535 and a URL without a scheme.
    const Case cases[] = {
        {"http://192.168.1.10:8080", "192.168.1.10", 8080, ""},
        {"http://meter/api/", "meter", 80, "/api"},
        {"https://meter", "meter", 443, ""},
        {"http://[::1]:9000/x", "[::1]", 9000, "/x"},
        {"ftp://meter", "", 0, ""},
        {"http://:80", "", 0, ""},
        {"http://meter:0", "", 0, ""},
        {"http://meter:99999", "", 0, ""},
        {"meter:80", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        if (!c.port) {
            EXPECT_THROW(HttpUrl::parse(c.url), std::invalid_argument);
            continue;
        }
        const auto url = HttpUrl::parse(c.url);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.basePath, c.base);
    }
}

}  // namespace
}  // namespace net
