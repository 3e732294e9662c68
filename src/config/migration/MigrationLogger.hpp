#pragma once
// Where the migration modules write their lines. The engine hands the rules a logger that
// writes Migration.log; until then the process's logger named "Migration" is used.

#include <memory>
#include <string_view>

namespace config {

class MigrationLogger {
  public:
    enum class Level { Info, Warning, Error };

    virtual ~MigrationLogger() = default;
    virtual void log(Level level, std::string_view text) = 0;

    void info(std::string_view text) { log(Level::Info, text); }
    void warning(std::string_view text) { log(Level::Warning, text); }
    void error(std::string_view text) { log(Level::Error, text); }

    // The process's logger named "Migration" (the one the distributed-layout move writes to).
    static const std::shared_ptr<MigrationLogger>& named();
    // Replaces it (the engine, while it runs; tests). Null logs nothing.
    static void setNamed(std::shared_ptr<MigrationLogger> logger);
};

}  // namespace config
