#include "config/migration/MigrationLogger.hpp"

#include <spdlog/spdlog.h>

namespace config {

namespace {

// Until the engine installs its own, lines go to the process's spdlog logger "Migration".
class SpdlogMigrationLogger final : public MigrationLogger {
  public:
    void log(Level level, std::string_view text) override {
        auto logger = spdlog::get("Migration");
        if (!logger) logger = spdlog::default_logger();
        switch (level) {
            case Level::Info: logger->info("{}", text); break;
            case Level::Warning: logger->warn("{}", text); break;
            case Level::Error: logger->error("{}", text); break;
        }
    }
};

std::shared_ptr<MigrationLogger>& namedLogger() {
    static std::shared_ptr<MigrationLogger> logger = std::make_shared<SpdlogMigrationLogger>();
    return logger;
}

}  // namespace

const std::shared_ptr<MigrationLogger>& MigrationLogger::named() { return namedLogger(); }

void MigrationLogger::setNamed(std::shared_ptr<MigrationLogger> logger) { namedLogger() = std::move(logger); }

}  // namespace config
