// The service web interface's costly steps: one key derivation at the product's count, a login
// answered from the cache, and GET "/" over one keep-alive connection.
#include "uiweb/Pbkdf2.hpp"
#include "uiweb/Scarnel.hpp"

#include "domain/WebSystemI.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "net/HttpRequest.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

struct System : domain::WebSystemI {
    std::string systemTypeName() const override { return "Wexmor"; }
};

const std::string kSalt = "0123456789abcdef";

void BM_DerivationAt310000(benchmark::State& state) {
    // Hashed once before the loop; each timed round then derives the key anew to compare it with
    // this stored string.
    const std::string stored = uiweb::hashPasswordPbkdf2("secret", kSalt, uiweb::PBKDF2_ITERATIONS);
    for (auto _ : state) benchmark::DoNotOptimize(uiweb::verifyPasswordPbkdf2("secret", stored));
}
BENCHMARK(BM_DerivationAt310000)->Unit(benchmark::kMillisecond);

struct Server {
    explicit Server(framework::Loop& loop) : router(loop) {
        dir = std::filesystem::temp_directory_path() / ("uiweb-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        config = std::make_unique<framework::Config>(loop, framework::Role::CHARGEBOX, dir / "c.json");
        framework::getLogger("Scarnel0")->setLevel(framework::LogLevel::Warning);
        uiweb::ScarnelOptions options;
        options.listenAddress = "127.0.0.1";
        options.accounts = uiweb::WebAccountSettings{
            .vornHash = uiweb::hashPasswordPbkdf2("vornpw", kSalt, uiweb::PBKDF2_ITERATIONS)};
        scarnel = std::make_unique<uiweb::Scarnel>(loop, router, system, *config, 0, options);
    }
    // Runs against the order of construction: scarnel was given a reference to config, and config
    // the path of a file in dir, so each goes before what it was built on.
    ~Server() {
        scarnel.reset();
        config.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    System system;
    framework::Router router;
    std::unique_ptr<framework::Config> config;
    std::unique_ptr<uiweb::Scarnel> scarnel;
};

void BM_CachedLogin(benchmark::State& state) {
    framework::Loop loop(framework::Loop::Mode::Virtual);
    Server server(loop);
    auto login = [&] {
        net::HttpRequest::Head head{.method = "GET", .uri = "/debug",
                                    .headers = {{"Authorization", "Basic dm9ybjp2b3JucHc="}}};
        auto request = std::make_shared<net::HttpRequest>(std::move(head));
        server.scarnel->render(request);
        // runReady handles only what is ready now, so the wait repeats until the request is
        // finished and yields in between to let other threads get on.
        while (!request->finished()) {
            loop.runReady();
            if (!request->finished()) std::this_thread::yield();
        }
        return request->responseCode();
    };
    // 404 is the pass mark here: the request got beyond the credentials check and found nothing at
    // /debug. This call also pays for the full derivation before timing starts, so the timed ones
    // can come from the cache.
    if (login() != 404) state.SkipWithError("first login refused");
    for (auto _ : state) benchmark::DoNotOptimize(login());
}
BENCHMARK(BM_CachedLogin);

void BM_GetRootKeepAlive(benchmark::State& state) {
    framework::Loop loop(framework::Loop::Mode::Real);
    std::unique_ptr<Server> server;
    // Queued before the thread starts, so the server is built on the thread that runs the loop,
    // not on this one.
    loop.post([&] { server = std::make_unique<Server>(loop); });
    std::thread runner([&] { loop.run(); });
    while (!server) std::this_thread::yield();
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server->scarnel->port()});
    // Kept across rounds, since a read may take in bytes past the end of one response, and those
    // belong to the next read.
    boost::beast::flat_buffer buffer;
    http::request<http::empty_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, "127.0.0.1");
    req.keep_alive(true);
    for (auto _ : state) {
        http::write(socket, req);
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        benchmark::DoNotOptimize(res.body().size());
    }
    state.SetItemsProcessed(state.iterations());
    socket.close();
    // Teardown goes to the loop's thread as well, with stop() after reset() so the server is taken
    // down while the loop still runs. The job refers to locals of this function, which the join
    // below keeps alive until it is done.
    loop.post([&] {
        server.reset();
        loop.stop();
    });
    runner.join();
}
// The server works on the other thread while this one waits on the socket, so this thread's CPU
// time would leave the server's share out.
BENCHMARK(BM_GetRootKeepAlive)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
