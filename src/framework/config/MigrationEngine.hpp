#pragma once
// The configuration migration engine: brings a stored configuration up to the current software
// version before any process reads it.
//
// Each rule carries the configuration version it brings a tree to; the versions ascend in rule
// order. The engine applies, in order, only the rules above the stored version. Before the first
// rule it keeps the file beside itself ("<file>.<version>", "<file>.unversioned" for a bare tree
// of an older release; when the copy fails the file is left as it is). A rule that fails stops the
// run: the tree stays as the rules before it left it and is stored with the version of the last
// rule that succeeded and the outcome flag false (isFullyMigrated), so the next start tries again
// from the failed rule. A store that started from its defaults (its file and backup unreadable)
// gets this software's version without any rule; a newer stored version than the last rule's is
// loaded as it is, with a warning. What the store found at its load (restored from the backup,
// started from the defaults) and a newer version are kept as the store's notice for the process
// roots to show. The log ("Migration" logger) is appended to Migration.log:
//
//   const auto result = framework::runConfigMigration(configPath, config::Pravolt::ruleSet(),
//                                                     logDir / "Migration.log");
//   if (!result.fullyMigrated) ...   // the process roots report it from the stored flag
//
// Runs synchronously on the calling thread; no process may use the file meanwhile.

#include "framework/config/Role.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

class LoggerLike;

struct MigrationRule {
    std::string name;
    // The configuration version the rule brings a tree to ("1.0.9").
    std::string version;
    // Changes the tree in place; may throw (the engine logs it and stops).
    std::function<void(nlohmann::ordered_json& tree)> apply;
};

struct MigrationRuleSet {
    // In order of strictly ascending versions.
    std::vector<MigrationRule> rules;
    // Called with the engine's logger before the first rule.
    std::function<void(std::shared_ptr<LoggerLike> logger)> setLogger = nullptr;
    // Called with the configuration file before the first rule (rules that read files beside it).
    std::function<void(const std::filesystem::path& configPath)> prepare = nullptr;
};

struct MigrationOptions {
    // Selects the schema of the store; the rules see the stored tree only.
    Role role = Role::CHARGEBOX;
};

struct MigrationResult {
    // False when a rule failed, the stored version could not be read, or the result could not
    // be stored (the file then keeps what it held).
    bool fullyMigrated = true;
    // The stored version before and after ("" for none).
    std::string fromVersion;
    std::string toVersion;
    // Names of the rules tried, and of the one among them that failed (the last tried).
    std::vector<std::string> appliedRules;
    std::vector<std::string> failedRules;
    // False when the migrated configuration could not be written.
    bool saved = true;
    // The store's notice for the process roots (ConfigBase::notice); empty when none.
    std::string notice;
};

// The logger the rules write to.
inline constexpr std::string_view MIGRATION_LOGGER_NAME = "Migration";

// Migrates the configuration file (created when missing) and appends the run's log lines to
// logPath. Throws std::invalid_argument when the rule versions do not ascend; every other
// failure is logged and reported in the result.
MigrationResult runConfigMigration(const std::filesystem::path& configPath, const MigrationRuleSet& rules,
                                   const std::filesystem::path& logPath, const MigrationOptions& options = {});

// The numeric parts of a dotted version ("1.0.11" -> 1, 0, 11); none for any other text.
std::optional<std::vector<unsigned>> parseConfigVersion(std::string_view version);
// <0, 0, >0 as a is older than, equal to or newer than b; a missing part counts as 0.
int compareConfigVersions(const std::vector<unsigned>& a, const std::vector<unsigned>& b);

// The copies the engine kept of `file` before its migrations ("<file>.<version>",
// "<file>.unversioned", either perhaps followed by "-<n>"), the newest first: the highest version,
// and of one version the highest n; the unversioned ones last.
std::vector<std::filesystem::path> keptCopiesOf(const std::filesystem::path& file);

}  // namespace framework
