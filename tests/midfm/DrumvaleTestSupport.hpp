/*
 * Gives each test its own temporary work directory, announced through the ZARVEL_WORK_DIR
 * environment variable, and a logger whose lines are kept for comparison. Tests place files with
 * put() or write() and then construct the code under test with the logger; the destructor removes
 * the handler and restores the variable.
 */
#pragma once
// A work directory with the fiscal meter module's certificate directory, and a captured logger.

#include "mid/midfm/FmDefinitions.hpp"
#include "security/support/TestPki.hpp"

#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace mid::testing {

class LineCapture : public framework::LogHandler {
  public:
    void handle(const framework::LogRecord& record) override { lines.emplace_back(record.text); }
    std::vector<std::string> lines;
};

class FmWorkDir {
  public:
    FmWorkDir() : pki(tmp.path() / "pki") {
        certDir = tmp.path() / std::string(FmDefinitions::CERT_DIR);
        std::filesystem::create_directories(certDir);
        // Copied into a string because the pointer from getenv may not survive the setenv below.
        if (const char* old = std::getenv("ZARVEL_WORK_DIR")) previous_ = old;
        setenv("ZARVEL_WORK_DIR", tmp.path().c_str(), 1);
        logger = framework::getLogger("MidFmTest");
        logger->addHandler(capture);
    }
    ~FmWorkDir() {
        logger->removeHandler(capture);
        if (previous_)
            setenv("ZARVEL_WORK_DIR", previous_->c_str(), 1);
        else
            unsetenv("ZARVEL_WORK_DIR");
    }

    void put(std::string_view name, const std::filesystem::path& from) {
        std::filesystem::copy_file(from, certDir / std::string(name),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void write(std::string_view name, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is written out
        // before the caller goes on.
        std::ofstream(certDir / std::string(name), std::ios::binary | std::ios::trunc) << content;
    }

    // Must stay declared before pki, whose constructor uses its path.
    security::testing::TempDir tmp;
    security::testing::TestPki pki;
    std::filesystem::path certDir;
    std::shared_ptr<framework::Logger> logger;
    // Created before the constructor body runs, which registers it.
    std::shared_ptr<LineCapture> capture = std::make_shared<LineCapture>();

  private:
    std::optional<std::string> previous_;
};

inline const std::string kClientMessage =
    "Client certificate is invalid. Please upload a new certificate and reboot.";
inline const std::string kRootMessage =
    "Root certificate is invalid. Please upload a new certificate and reboot.";

}  // namespace mid::testing
