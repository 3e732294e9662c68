/*
 * Loads a configuration store, applies the rules above its stored version to a separate copy of
 * the tree, and hands tree, version, outcome flag and notice back to the store for a single flush.
 * Rule versions are checked before the store is opened, and where there is a file to keep it is
 * copied before a rule runs. Version texts become number lists, which decide both the choice of
 * rules and the order of kept copies. During the run a handler gathers the log lines in memory;
 * they reach the log file after the store is closed. A std::exception raised while migrating ends
 * up in the result instead of reaching the caller.
 */
#include "framework/config/MigrationEngine.hpp"

#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/Logger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <cerrno>
#include <exception>
#include <system_error>
#include <mutex>
#include <stdexcept>

namespace framework {

namespace {

// Keeps Migration.log bounded: older lines beyond this size are dropped when it is rewritten.
constexpr std::size_t kMaxLogBytes = 1024 * 1024;

// Collects the Migration logger's lines of one run, formatted for Migration.log.
class LineCollector final : public LogHandler {
  public:
    // Formats into a local buffer with localtime_r, which shares no static state between threads;
    // the lock is needed for the append to text_ and for take().
    void handle(const LogRecord& record) override {
        const auto time = std::chrono::system_clock::to_time_t(record.time);
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(record.time.time_since_epoch()).count() % 1000;
        std::tm local{};
        localtime_r(&time, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        const std::lock_guard lock(mutex_);
        text_ += fmt::format("{}.{:03} {:<7} {}\n", stamp, millis, logLevelName(record.level), record.text);
    }
    // Hands the text over by move, so it is meant to be called once, after the handler has been
    // removed from the logger.
    std::string take() {
        const std::lock_guard lock(mutex_);
        return std::move(text_);
    }

  private:
    std::mutex mutex_;
    std::string text_;
};

// Ties the handler's registration to a scope, so it is removed on every way out, exceptions
// included. Copying is deleted because a second object would remove the same handler again.
class ScopedHandler {
  public:
    ScopedHandler(std::shared_ptr<Logger> logger, std::shared_ptr<LogHandler> handler)
        : logger_(std::move(logger)), handler_(std::move(handler)) {
        logger_->addHandler(handler_);
    }
    ~ScopedHandler() { logger_->removeHandler(handler_); }
    ScopedHandler(const ScopedHandler&) = delete;
    ScopedHandler& operator=(const ScopedHandler&) = delete;

  private:
    std::shared_ptr<Logger> logger_;
    std::shared_ptr<LogHandler> handler_;
};

// Rewrites the whole log rather than appending, since old lines may have to go in the same step. A
// failure is logged and swallowed: the migration has already been decided by then, and its result
// must still reach the caller.
void appendToLog(const std::filesystem::path& logPath, const std::string& lines, Logger& logger) {
    if (lines.empty()) return;
    try {
        std::string content = readFile(logPath).value_or(std::string());
        content += lines;
        if (content.size() > kMaxLogBytes) {
            // Cuts at a line end so the log starts with a whole line. With 100 bytes too many the
            // search starts at index 100; a newline at index 130 removes 131 bytes. Without a
            // newline exactly the 100 bytes go.
            const auto cut = content.find('\n', content.size() - kMaxLogBytes);
            content.erase(0, cut == std::string::npos ? content.size() - kMaxLogBytes : cut + 1);
        }
        writeFileAtomic(logPath, content, SECRET_FILE_MODE);
    } catch (const std::exception& e) {
        logger.error("Cannot write %s: %s", logPath.string(), e.what());
    }
}

// Copies the file beside itself before a migration changes it: "<name>.unversioned" for a bare
// tree of an older release, else "<name>.<version>". A copy of that name with other content is
// never replaced (the next free "-1", "-2", ... is taken); one with the same content is kept as it
// is, so a start that tries a failing migration again adds no copy. Owner-only, like the file.
// Throws when it cannot.
std::filesystem::path keepOriginal(const std::filesystem::path& file, const std::string& name) {
    const auto content = readFile(file);
    if (!content) throw std::runtime_error("the file vanished");
    const std::string suffix = "." + name;
    auto target = file;
    target += suffix;
    for (int n = 1; std::filesystem::exists(target); ++n) {
        if (readFile(target) == content) return target;
        target = file;
        target += suffix + "-" + std::to_string(n);
    }
    // With copy_options::none an existing target makes copy_file throw, so a file that appears
    // after the exists() check is not overwritten.
    std::filesystem::copy_file(file, target, std::filesystem::copy_options::none);
    if (!restrictToOwner(target)) throw std::system_error(errno, std::generic_category(), "cannot restrict " + target.string());
    return target;
}

}  // namespace

// Reads the text part by part between dots and gives up at the first part that is not a plain
// number, so a result holds at least one part. Callers rely on that: an empty list is free to mean
// "no version".
std::optional<std::vector<unsigned>> parseConfigVersion(std::string_view version) {
    std::vector<unsigned> parts;
    std::size_t start = 0;
    while (true) {
        // After the last dot find() gives npos, which min() turns into the text's end; that value
        // of end also finishes the loop.
        const auto end = std::min(version.find('.', start), version.size());
        const auto part = version.substr(start, end - start);
        unsigned value = 0;
        const auto [ptr, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The pointer check refuses trailing characters ("9a"), the error check signs and numbers
        // too large for unsigned, the empty check "", "1." and "1..2".
        if (part.empty() || error != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
        parts.push_back(value);
        if (end == version.size()) return parts;
        start = end + 1;
    }
}

// Compares by number, not by text: 1.0.9 against 1.0.11 differs at the third part, 9 < 11, and
// gives -1. 1.0 and 1.0.0 are equal, and an empty list is older than any version with a part above
// zero.
int compareConfigVersions(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const unsigned x = i < a.size() ? a[i] : 0;
        const unsigned y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Recognises the names keepOriginal builds and skips everything else beside the file. It does not
// throw for a directory that cannot be read: the error code ends the loop and the copies found so
// far are returned.
std::vector<std::filesystem::path> keptCopiesOf(const std::filesystem::path& file) {
    struct Copy {
        std::vector<unsigned> version;  // empty: unversioned
        unsigned n = 0;
        std::filesystem::path path;
    };
    std::vector<Copy> copies;
    const std::string prefix = file.filename().string() + ".";
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !it->is_regular_file(ec)) continue;
        // A view into name, so it must not outlive this round of the loop; what is kept of it is
        // parsed into copy.
        std::string_view rest = std::string_view(name).substr(prefix.size());
        Copy copy{.version = {}, .n = 0, .path = it->path()};
        // Splits off the copy number: "1.0.9-2" gives n = 2 and leaves "1.0.9". Without a dash n
        // stays 0, which ranks the first copy of a version as its oldest. A dash without a full
        // number after it excludes the file.
        if (const auto dash = rest.rfind('-'); dash != std::string_view::npos) {
            const auto number = rest.substr(dash + 1);
            const auto [ptr, error] = std::from_chars(number.data(), number.data() + number.size(), copy.n);
            if (number.empty() || error != std::errc() || ptr != number.data() + number.size()) continue;
            rest = rest.substr(0, dash);
        }
        if (rest != "unversioned") {
            auto version = parseConfigVersion(rest);
            if (!version) continue;
            copy.version = std::move(*version);
        }
        copies.push_back(std::move(copy));
    }
    // Gives for example 1.0.11, 1.0.9-2, 1.0.9, unversioned-1, unversioned. The first test is
    // needed because an empty version list would otherwise compare as zeros.
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
        if (a.version.empty() != b.version.empty()) return b.version.empty();
        if (const int order = compareConfigVersions(a.version, b.version); order != 0) return order > 0;
        return a.n > b.n;
    });
    std::vector<std::filesystem::path> paths;
    for (auto& copy : copies) paths.push_back(std::move(copy.path));
    return paths;
}

MigrationResult runConfigMigration(const std::filesystem::path& configPath, const MigrationRuleSet& rules,
                                   const std::filesystem::path& logPath, const MigrationOptions& options) {
    // Parallel to rules.rules: the same index means the same rule below. The check stands outside
    // the try block so that its exception reaches the caller, and equal versions are refused too,
    // such as 1.0 followed by 1.0.0.
    std::vector<std::vector<unsigned>> ruleVersions;
    for (const auto& rule : rules.rules) {
        auto version = parseConfigVersion(rule.version);
        if (!version) throw std::invalid_argument("migration rule " + rule.name + " has no version");
        if (!ruleVersions.empty() && compareConfigVersions(ruleVersions.back(), *version) >= 0) {
            throw std::invalid_argument("migration rule " + rule.name + " does not follow its predecessor's version");
        }
        ruleVersions.push_back(std::move(*version));
    }

    const auto logger = getLogger(MIGRATION_LOGGER_NAME);
    const auto collector = std::make_shared<LineCollector>();
    MigrationResult result;
    {
        // Stands outside the try block so that the error logged in the catch below is collected as
        // well.
        const ScopedHandler collecting(logger, collector);
        try {
            // Declared before the store that is built on it, so it is destroyed after it.
            Loop loop{Loop::Mode::Virtual};
            Config config(loop, options.role, configPath);
            // The rules work on this object; the store sees their changes only through
            // replaceStoredTree.
            nlohmann::ordered_json tree = config.storedTree();
            std::string stored = config.version();
            // A tree of the distributed layout names its version itself.
            if (const auto it = tree.find("_version"); stored.empty() && it != tree.end() && it->is_string()) {
                stored = it->get<std::string>();
            }
            // Both start equal, so a path that applies no rule reports an unchanged version.
            result.fromVersion = stored;
            result.toVersion = stored;
            const auto loadState = config.loadState();
            // What the last start noted is told once; this start's findings replace it.
            std::string notice = loadState == ConfigBase::LoadState::RestoredFromBackup ||
                                         loadState == ConfigBase::LoadState::RestoredFromKeptCopy ||
                                         loadState == ConfigBase::LoadState::Corrupt
                                     ? config.notice()
                                     : std::string();
            // The notice is passed as an argument, not as the format, so a percent sign in it is
            // printed as it stands.
            if (!notice.empty()) logger->error("%s", notice);
            // Captures by reference, so text added to notice later is included. Version, flag and
            // tree must be set before the call, because the flush writes what the store holds at
            // that moment.
            const auto store = [&]() {
                result.notice = notice;
                config.setNotice(notice);
                result.saved = config.flush();
                if (!result.saved) {
                    result.fullyMigrated = false;
                    logger->error("The migrated configuration could not be written to %s", configPath.string());
                }
            };
            // An absent version becomes an empty list, older than the rules, whereas
            // parseConfigVersion would report it as unreadable and block the migration.
            const auto storedVersion = stored.empty() ? std::optional<std::vector<unsigned>>(std::vector<unsigned>{})
                                                      : parseConfigVersion(stored);
            if (loadState == ConfigBase::LoadState::Corrupt && !rules.rules.empty()) {
                // The defaults are of this software's layout: no rule applies to them.
                result.toVersion = rules.rules.back().version;
                config.setVersion(result.toVersion);
                config.setFullyMigrated(true);
                store();
            } else if (!storedVersion) {
                // Neither tree nor version is changed here; only the outcome flag and the notice
                // are stored.
                logger->error("The configuration version '%s' of %s cannot be read; nothing is migrated", stored,
                              configPath.string());
                result.fullyMigrated = false;
                config.setFullyMigrated(false);
                store();
            } else {
                // Index of the first rule above the stored version. With rules 1.0.1, 1.0.5 and
                // 1.0.9 and a stored 1.0.5 it ends at 2, so just 1.0.9 runs. Stopping at the first
                // higher one is enough because the versions ascend.
                std::size_t first = 0;
                while (first < rules.rules.size() && compareConfigVersions(ruleVersions[first], *storedVersion) <= 0) ++first;
                if (first == rules.rules.size()) {
                    result.fullyMigrated = config.isFullyMigrated();
                    if (!rules.rules.empty() && compareConfigVersions(*storedVersion, ruleVersions.back()) > 0) {
                        // A downgrade: the newer tree is read as it is.
                        const std::string newer = "The configuration " + configPath.string() + " has version " +
                                                  stored + ", newer than this software's " +
                                                  rules.rules.back().version +
                                                  ": it is loaded as it is, settings of the newer version may be "
                                                  "ignored or read differently";
                        logger->warning("%s", newer);
                        notice += (notice.empty() ? "" : "; ") + newer;
                    }
                    result.notice = notice;
                    // Spares the file a rewrite when there is nothing new. A downgrade builds the
                    // same notice at the next start, so it does not cause another write by itself.
                    if (config.notice() != notice || config.dirty()) store();
                } else {
                    // Nothing of the file may be lost: it is kept before the migrated tree replaces it.
                    logger->info("Migrating %s from configuration version %s to %s", configPath.string(),
                                 stored.empty() ? std::string("None") : stored, rules.rules.back().version);
                    // A missing file has nothing to keep: it is made from the defaults; a tree
                    // restored from a kept copy is on disk as that copy.
                    std::optional<std::filesystem::path> kept;
                    if (loadState == ConfigBase::LoadState::Missing ||
                        loadState == ConfigBase::LoadState::RestoredFromKeptCopy) {
                        // An empty path, but a present one: it lets the migration go on, while a
                        // kept without value stops it.
                        kept.emplace();
                    } else {
                        try {
                            const bool bare = loadState == ConfigBase::LoadState::LoadedBareTree;
                            // A bare tree is named "unversioned" even if its "_version" entry
                            // supplied a version.
                            kept = keepOriginal(configPath, bare || stored.empty() ? "unversioned" : stored);
                            if (bare)
                                logger->info("The unversioned configuration %s is kept as %s", configPath.string(),
                                             kept->string());
                            else
                                logger->info("The configuration %s of version %s is kept as %s",
                                             configPath.string(), stored.empty() ? std::string("None") : stored,
                                             kept->string());
                        } catch (const std::exception& e) {
                            logger->error("The configuration %s cannot be kept before its migration, it is left "
                                          "as it is: %s",
                                          configPath.string(), e.what());
                            // As kept has no value, the rules and store() are skipped, and
                            // toVersion still equals fromVersion.
                            result.fullyMigrated = false;
                            result.saved = false;
                        }
                    }
                    if (kept) {
                        // Both hooks are optional, and calling an empty std::function would throw.
                        // An exception from a hook goes to the outer catch before the store has
                        // received a changed tree.
                        if (rules.prepare) rules.prepare(configPath);
                        if (rules.setLogger) rules.setLogger(logger);
                        for (std::size_t i = first; i < rules.rules.size(); ++i) {
                            const auto& rule = rules.rules[i];
                            // Noted before the rule runs. With rules A, B and C where B fails,
                            // appliedRules is A, B, failedRules is B, toVersion is A's version and
                            // C is not tried.
                            result.appliedRules.push_back(rule.name);
                            // A failed rule leaves the tree as the rule before left it.
                            nlohmann::ordered_json before = tree;
                            try {
                                rule.apply(tree);
                                // Thrown inside the same try, so a rule that leaves an array or
                                // null is rolled back like one that throws.
                                if (!tree.is_object()) throw std::logic_error("the rule left no configuration tree");
                                result.toVersion = rule.version;
                            } catch (const std::exception& e) {
                                tree = std::move(before);
                                result.failedRules.push_back(rule.name);
                                logger->error("Migration rule %s failed: %s", rule.name, e.what());
                                // Going on would let a later rule raise the stored version past
                                // the failed one, and the next start would then skip the failed
                                // rule.
                                break;
                            }
                        }
                        result.fullyMigrated = result.failedRules.empty();
                        const std::string reached = result.toVersion.empty() ? std::string("None") : result.toVersion;
                        if (!result.fullyMigrated) {
                            const std::string stopped = "Configuration migration stopped at version " + reached +
                                                        ": rule " + result.failedRules.front() +
                                                        " failed; the next start tries again from there";
                            logger->error("%s", stopped);
                            notice += (notice.empty() ? "" : "; ") + stopped;
                        }
                        // Tree and version must go together: with a version too low a rule would
                        // run twice on its own output, with one too high a rule would be left out.
                        config.replaceStoredTree(std::move(tree));
                        config.setVersion(result.toVersion);
                        config.setFullyMigrated(result.fullyMigrated);
                        store();
                        // After a failed write the file is still at the old version, so the result
                        // must not claim the new one.
                        if (!result.saved)
                            result.toVersion = stored;
                        else if (result.fullyMigrated)
                            logger->info("Configuration migrated to version %s", reached);
                    }
                }
            }
        } catch (const std::exception& e) {
            result.fullyMigrated = false;
            result.saved = false;
            logger->error("Configuration migration of %s failed: %s", configPath.string(), e.what());
        }
    }
    // The handler is gone by now, so the text is complete, and an error while writing the log goes
    // to the logger's other handlers without entering this text.
    appendToLog(logPath, collector->take(), *logger);
    return result;
}

}  // namespace framework
