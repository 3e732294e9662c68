// The diagnostics archive holds the log files and nothing else.

#include "ocpp/ocpp16/controller/LogArchive.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

class LogArchiveTest : public ::testing::Test {
  protected:
    LogArchiveTest()
        : dir(std::filesystem::temp_directory_path() /
              ("ocpp-logarchive-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "logs");
        std::filesystem::create_directories(dir / "etc");
    }
    ~LogArchiveTest() override { std::filesystem::remove_all(dir); }
    std::string archiveText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::filesystem::path dir;
};

TEST_F(LogArchiveTest, OnlyLogFilesNoLinksNoOtherFiles) {
    std::ofstream(dir / "logs/AUXILIARY.log") << "a\n";
    std::ofstream(dir / "logs/CONTROL.log.3") << "b\n";
    std::ofstream(dir / "logs/charger.key") << "KEY\n";
    std::ofstream(dir / "etc/secret.log") << "SECRET\n";
    std::filesystem::create_symlink(dir / "etc/secret.log", dir / "logs/linked.log");
    const std::string path =
        ocpp::LogArchive::generateLogBackup(dir / "logs", dir / "out", "diag.zip");
    EXPECT_EQ(path, (dir / "out/diag.zip").string());
    const std::string text = archiveText(path);
    EXPECT_NE(text.find("AUXILIARY.log"), std::string::npos);
    EXPECT_NE(text.find("CONTROL.log.3"), std::string::npos);
    EXPECT_EQ(text.find("charger.key"), std::string::npos);
    EXPECT_EQ(text.find("linked.log"), std::string::npos);
}

TEST_F(LogArchiveTest, NamesThatAreNoPlainFileNameAreRefused) {
    for (const char* name : {"", ".", "..", "../x.zip", "a/b.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ocpp::LogArchive::generateLogBackup(dir / "logs", dir / "out", name),
                     std::invalid_argument);
    }
}

}  // namespace
