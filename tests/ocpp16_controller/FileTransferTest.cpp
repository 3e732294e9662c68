// Transfers against a local HTTP server (tests/peers/http): an answer without a declared length
// is stopped at the client's bound and leaves no file; a file within the bound arrives whole, also
// when it takes many minutes; a stalled peer holds only its own transfer, which the floor of bytes
// per minute or a stop ends.

#include "tests/net_ws/PeerProcess.hpp"
#include "tests/security/support/TestPki.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/async/WorkerPool.hpp"
#include "framework/logging/Logger.hpp"
#include "ocpp/ocpp16/controller/FileTransferClient.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace ocpp {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class FileTransfer : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home);
        std::ofstream(home / "fw.bin", std::ios::binary) << std::string(4096, 'x');
        server = std::make_unique<net::test::PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(CHARGER_SOURCE_DIR) + "/tests/peers/http/file_server.py",
            home.string()});
        const auto event = waitForLine("port");
        ASSERT_TRUE(event);
        base = "http://127.0.0.1:" + std::to_string((*event)["port"].get<unsigned short>());
    }
    void TearDown() override { fs::remove_all(dir); }

    std::optional<Json> waitForLine(const char* key) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            server->poll();
            for (const auto& line : server->lines()) {
                const auto event = Json::parse(line, nullptr, false);
                if (event.is_object() && event.contains(key)) return event;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
    // The server's lines that hold `key` (with the value `value`, when given).
    std::size_t linesWith(const char* key, const char* value = nullptr) {
        server->poll();
        std::size_t n = 0;
        for (const auto& line : server->lines()) {
            const auto event = Json::parse(line, nullptr, false);
            if (event.is_object() && event.contains(key) &&
                (value == nullptr || event[key] == value))
                ++n;
        }
        return n;
    }
    // The loop runs meanwhile (a transfer starts on a later loop turn); its clock stands still.
    bool waitForLines(const char* key, std::size_t n, const char* value = nullptr) {
        return loop.waitForIo([&] { return linesWith(key, value) >= n; }, 30.0);
    }
    bool waitForEvent(const char* key, const char* value) { return waitForLines(key, 1, value); }

    std::optional<FileTransferClient::Result> download(const std::string& path, const fs::path& to) {
        std::optional<FileTransferClient::Result> result;
        client.startDownload(loop, base + path, to.string(), [&](auto r) { result = r; });
        EXPECT_TRUE(loop.waitForIo([&] { return result.has_value(); }, 60.0));
        return result;
    }

    fs::path dir = fs::temp_directory_path() /
                   ("filetransfer-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path home = dir / "www";
    framework::Loop loop{framework::Loop::Mode::Virtual};
    static constexpr std::int64_t BOUND = 1024 * 1024;
    FileTransferClient client{framework::getLogger("FileTransferTest"), BOUND};
    std::unique_ptr<net::test::PeerProcess> server;
    std::string base;
};

TEST_F(FileTransfer, AnAnswerWithoutLengthIsStoppedAtTheBound) {
    const auto target = dir / "image.bin";
    EXPECT_EQ(download("/endless", target), FileTransferClient::Result::TRANSFER_FAILED);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    // The server saw the client stop: well short of what it would have sent.
    const auto sent = waitForLine("endless");
    ASSERT_TRUE(sent);
    EXPECT_LT((*sent)["endless"].get<std::int64_t>(), 64 * BOUND);
}

TEST_F(FileTransfer, AFileWithinTheBoundArrivesWhole) {
    const auto target = dir / "image.bin";
    EXPECT_EQ(download("/fw.bin", target), FileTransferClient::Result::TRANSFER_SUCCESS);
    EXPECT_EQ(fs::file_size(target), 4096u);
}

// A download shorter than its announced length (the connection dropped) and an empty "200 OK"
// are no image: failed, and nothing is left under the target's name.
TEST_F(FileTransfer, AShortOrEmptyDownloadFailsAndLeavesNoFile) {
    std::ofstream(home / "empty.bin", std::ios::binary).flush();
    for (const char* path : {"/short", "/empty.bin"}) {
        SCOPED_TRACE(path);
        const auto target = dir / "image.bin";
        EXPECT_EQ(download(path, target), FileTransferClient::Result::TRANSFER_FAILED);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(target.string() + ".part"));
    }
}

// A download that keeps moving is not cut however long it runs: the peer sends the file in 16
// slowed pieces, the loop's clock moves a minute after each, so the transfer runs 16 minutes of
// it (and some seconds of real time).
TEST_F(FileTransfer, AMovingDownloadRunsAsLongAsItNeeds) {
    constexpr std::size_t kPieces = 16;
    constexpr std::size_t kPiece = 48 * 1024;
    std::ofstream(home / "big.bin", std::ios::binary) << std::string(kPieces * kPiece, 'b');
    const auto target = dir / "image.bin";
    const auto partial = fs::path(target.string() + ".part");
    std::optional<FileTransferClient::Result> result;
    client.startDownload(loop, base + "/paced/big.bin", target.string(), [&](auto r) { result = r; });
    ASSERT_TRUE(waitForEvent("paced", "/paced/big.bin"));
    const double start = loop.monotonic();
    for (std::size_t piece = 1; piece <= kPieces; ++piece) {
        SCOPED_TRACE(piece);
        server->send("next");
        // The piece has reached the client (all but what the file's buffer still holds).
        ASSERT_TRUE(loop.waitForIo(
            [&] {
                std::error_code ec;
                const auto size = fs::file_size(partial, ec);
                return result.has_value() || (!ec && size + BUFSIZ >= piece * kPiece);
            },
            30.0));
        if (piece < kPieces) {
            ASSERT_FALSE(result.has_value());
        }
        loop.advance(60.0);
    }
    ASSERT_TRUE(loop.waitForIo([&] { return result.has_value(); }, 30.0));
    EXPECT_GT(loop.monotonic() - start, 600.0);
    EXPECT_EQ(*result, FileTransferClient::Result::TRANSFER_SUCCESS);
    EXPECT_EQ(fs::file_size(target), kPieces * kPiece);
}

// Stalled peers: one that sends a byte every 2 s, one that never answers (a download and an
// upload). Each ends as failed once a minute of the loop's clock passed with less than the floor
// moved; until then it waits on threads of its own.
TEST_F(FileTransfer, AStalledTransferEndsAsFailedAtTheFloor) {
    std::ofstream(dir / "diagnostics.zip", std::ios::binary) << std::string(2048, 'z');
    struct Case {
        const char* path;
        bool upload;
    };
    for (const Case c :
         {Case{"/trickle", false}, Case{"/silent", false}, Case{"/target/diagnostics.zip", true}}) {
        SCOPED_TRACE(c.path);
        std::optional<FileTransferClient::Result> result;
        const auto target = dir / "image.bin";
        if (c.upload)
            client.startUpload(loop, base + c.path, (dir / "diagnostics.zip").string(),
                               [&](auto r) { result = r; });
        else
            client.startDownload(loop, base + c.path, target.string(), [&](auto r) { result = r; });
        ASSERT_TRUE(waitForEvent("stalled", c.path));
        loop.advance(59.0);
        EXPECT_FALSE(loop.waitForIo([&] { return result.has_value(); }, 0.2));
        loop.advance(1.5);
        ASSERT_TRUE(loop.waitForIo([&] { return result.has_value(); }, 10.0));
        EXPECT_EQ(*result, FileTransferClient::Result::TRANSFER_FAILED);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(client.running(), 0u);
    }
}

// Two stalled transfers (as many as may run at once) leave the process's worker pool to the
// work queued there (the web's password checks, the bus work); a stop ends them at once.
TEST_F(FileTransfer, StalledTransfersLeaveTheWorkerPoolFreeAndAStopEndsThem) {
    std::vector<FileTransferClient::Result> results;
    for (int i = 0; i < 2; ++i)
        client.startDownload(loop, base + "/silent", (dir / ("image" + std::to_string(i))).string(),
                             [&](auto r) { results.push_back(r); });
    ASSERT_TRUE(waitForLines("stalled", 2));
    bool ran = false;
    std::function<bool()> work = [] { return true; };
    auto job = [&]() -> boost::asio::awaitable<void> {
        ran = co_await framework::WorkerPool::shared().run(work);
    };
    framework::Task::create(loop, job(), "pool-probe");
    EXPECT_TRUE(loop.waitForIo([&] { return ran; }, 10.0));
    bool stopped = false;
    auto stop = [&]() -> boost::asio::awaitable<void> {
        stopped = co_await client.stop(loop, 3.0);
    };
    const auto start = std::chrono::steady_clock::now();
    framework::Task::create(loop, stop(), "stop");
    ASSERT_TRUE(loop.waitForIo([&] { return stopped; }, 10.0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(results, (std::vector<FileTransferClient::Result>(
                           2, FileTransferClient::Result::TRANSFER_FAILED)));
    // The peer saw both go.
    EXPECT_TRUE(waitForLines("gone", 2));
}

}  // namespace
}  // namespace ocpp

namespace ocpp {
namespace {

// A download ends where its peer says it ends: a cut connection, a reset, a chunked answer
// without its last chunk or one shorter than its length fails and leaves no file. An answer
// without a declared length ends at the close: over TLS only with the peer's close_notify; over
// plain HTTP the close is its only end, so a clean one is the end.
TEST(FileTransferEnd, ADownloadEndsOnlyWhereItsPeerSaysItEnds) {
    const fs::path dir = fs::temp_directory_path() /
                         ("filetransfer-end-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    security::testing::TestPki pki(dir / "pki");
    const auto ca = pki.makeCa({.commonName = "Test CA"});
    const auto leaf = pki.makeLeaf({.commonName = "127.0.0.1", .ipAddresses = {"127.0.0.1"}}, ca);
    const std::string script = std::string(CHARGER_SOURCE_DIR) + "/tests/peers/http/ending_server.py";
    net::test::PeerProcess plain({"/usr/bin/python3", script});
    net::test::PeerProcess tls(
        {"/usr/bin/python3", script, leaf.certFile.string(), leaf.keyFile.string()});
    framework::Loop loop{framework::Loop::Mode::Virtual};
    auto portOf = [&](net::test::PeerProcess& peer) -> std::string {
        std::optional<int> port;
        EXPECT_TRUE(loop.waitForIo(
            [&] {
                peer.poll();
                for (const auto& line : peer.lines()) {
                    const auto event = Json::parse(line, nullptr, false);
                    if (event.is_object() && event.contains("port")) port = event["port"].get<int>();
                }
                return port.has_value();
            },
            30.0));
        return std::to_string(port.value_or(0));
    };
    const std::string http = "http://127.0.0.1:" + portOf(plain);
    const std::string https = "https://127.0.0.1:" + portOf(tls);
    FileTransferClient client{framework::getLogger("FileTransferTest")};
    client.setTrustedCaFile(ca.certFile.string());

    struct Case {
        std::string url;
        std::optional<std::uintmax_t> stored;  // none: the download fails
    };
    const std::vector<Case> cases = {
        {https + "/close-4096", 4096},   {https + "/cut-1000", std::nullopt},
        {https + "/reset-1000", std::nullopt}, {https + "/chunked-4096", 4096},
        {https + "/chunked-cut", std::nullopt}, {https + "/length-cut", std::nullopt},
        {http + "/close-4096", 4096},    {http + "/cut-1000", 1000},
        {http + "/reset-1000", std::nullopt},  {http + "/chunked-4096", 4096},
        {http + "/chunked-cut", std::nullopt},  {http + "/length-cut", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto target = dir / "image.bin";
        fs::remove(target);
        std::optional<FileTransferClient::Result> result;
        client.startDownload(loop, c.url, target.string(), [&](auto r) { result = r; });
        ASSERT_TRUE(loop.waitForIo([&] { return result.has_value(); }, 60.0));
        EXPECT_FALSE(fs::exists(target.string() + ".part"));
        if (c.stored) {
            EXPECT_EQ(*result, FileTransferClient::Result::TRANSFER_SUCCESS);
            std::error_code ec;
            EXPECT_EQ(fs::file_size(target, ec), *c.stored);
        } else {
            EXPECT_EQ(*result, FileTransferClient::Result::TRANSFER_FAILED);
            EXPECT_FALSE(fs::exists(target));
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ocpp
