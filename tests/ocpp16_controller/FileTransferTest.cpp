// Downloads against a local HTTP server (tests/peers/http): an answer without a declared length
// is stopped at the client's bound and leaves no file; a file within the bound arrives whole.

#include "tests/net_ws/PeerProcess.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"
#include "ocpp/ocpp16/controller/FileTransferClient.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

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

}  // namespace
}  // namespace ocpp
