/*
 * Reads the configuration file into one stored tree and answers key lookups from that tree laid
 * over the schema's defaults. loadInitial fills content_ through readContent, from the file, its
 * backup or a kept copy, and leaves it empty when none can be used. getValue and the typed getters
 * split the key, take mutex_ shared and pass the segments to a *Locked helper, which walks
 * content_ and falls back on schema_. The helpers take no lock themselves, because one thread must
 * not lock a std::shared_mutex twice. storableValue and serialize hold new content to the limits
 * that reading it back imposes.
 */
#include "framework/config/ConfigBase.hpp"

#include "framework/config/ConfigError.hpp"
#include "framework/config/MigrationEngine.hpp"
#include "framework/config/detail/ConfigLogger.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/util/EnvironmentVariables.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/Truthiness.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace framework {

namespace {

// A configuration file is a few kilobytes; anything this large is not one.
constexpr std::uintmax_t kMaxFileSize = 8u * 1024u * 1024u;

// Walks the tree depth first with one shared `path` buffer: each level appends "/name" and cuts it
// off again before the next sibling. {"A":{"B":1,"C":[2]}} gives "/A/B" and "/A/C"; the list is
// not entered, and an empty object adds no item.
void collectItems(const ConfigBase::Json& node, std::string& path, const ConfigSchema& schema,
                  std::vector<ConfigItem>& out) {
    for (const auto& [name, value] : node.items()) {
        const auto size = path.size();
        path += '/';
        path += name;
        if (value.is_object()) {
            collectItems(value, path, schema, out);
        } else {
            // The branch keeps only a pointer to the schema's attributes, null for a key the
            // schema lacks, so the item must not outlive the schema.
            out.push_back(ConfigItem{path, value, ConfigBranch(schema.attributes(path))});
        }
        // Without this the next sibling would be appended to the previous name, as "/A/B/C"
        // instead of "/A/C".
        path.resize(size);
    }
}

}  // namespace

// Runs the checks in the order key, conversion, encoding, depth, and throws at the first that
// fails. It changes nothing and takes no lock, since it needs only the immutable schema_.
ConfigBase::Json ConfigBase::storableValue(std::string_view key, const Json& value) const {
    detail::KeySegments segments;
    if (!detail::splitKey(key, segments) || !detail::isUtf8Text(key))
        throw ConfigError("invalid configuration key '" + std::string(key) + "'");
    // Conversion comes before the other value checks because it can change the shape: a text such
    // as "[[1]]" becomes a nested list for a list entry, and the depth that counts is the list's.
    // For "A/B/C" that list sits inside four objects (the document, "config", A and B), hence
    // three segments plus one.
    Json converted = schema_->convert(key, value);
    const std::string quoted = "'" + std::string(detail::normalizedKey(key)) + "'";
    if (!detail::isUtf8Value(converted))
        throw ConfigError("configuration value for " + quoted + " is not valid UTF-8");
    // The file holds the value inside the document, its "config" and the sections of its key.
    if (nestsTooDeep(converted, segments.size() + 1))
        throw ConfigError("configuration value for " + quoted +
                          " nests deeper than a configuration file may hold");
    return converted;
}

// Only settles role, path and schema; no file is read here. Until a derived constructor calls
// loadInitial, the tree is empty and loadState_ is Missing.
ConfigBase::ConfigBase(Role role, std::filesystem::path path,
                       std::shared_ptr<const ConfigSchema> schema)
    : role_(role),
      path_(path.empty() ? defaultPath(role) : std::move(path)),
      schema_(schema ? std::move(schema) : ConfigSchema::builtIn(role)) {}

ConfigBase::~ConfigBase() = default;

std::filesystem::path ConfigBase::defaultPath(Role role) {
    return std::filesystem::path(EnvironmentVariables::getZarvelWorkDir() + "/data/config/" +
                                 std::string(roleName(role)) + ".json");
}

// Appends to the whole name instead of replacing the extension: "x.json" becomes "x.json.backup"
// in the same directory.
std::filesystem::path ConfigBase::backupPath(const std::filesystem::path& file) {
    auto backup = file;
    backup += ".backup";
    return backup;
}

// Separates three outcomes that loadInitial and reload treat differently: no file (nullopt), a
// usable file (Content) and an unusable one (an exception whose text ends up in the log).
std::optional<ConfigBase::Content> ConfigBase::readContent(const std::filesystem::path& file) {
    std::error_code ec;
    // A failing size query is ignored on purpose: a missing file fails here too, and readFile then
    // decides whether it is missing. The check comes first so that an oversized file is not pulled
    // into memory; exactly kMaxFileSize bytes still pass.
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size > kMaxFileSize) throw std::runtime_error("the file is too large");
    const auto text = readFile(file);
    if (!text) return std::nullopt;
    // With `false` the parser returns a discarded value for malformed text instead of throwing, so
    // the next line can give its own reason.
    const Json document = parseJson<Json>(*text, false);
    if (document.is_discarded()) throw std::runtime_error("the file is not valid JSON");
    if (!document.is_object()) throw std::runtime_error("the file holds no configuration document");
    Content content;
    // Older releases stored the bare tree, without version and migration flag.
    if (!document.contains("config") && !document.contains("version") &&
        !document.contains("fullyMigrated")) {
        // A bare tree keeps the Content defaults for the rest: an empty version and fullyMigrated
        // true.
        content.tree = document;
        content.bare = true;
        return content;
    }
    // One of the three keys is enough to make this a document, and a document must have its tree:
    // {"version":"2.0.0"} alone is refused rather than read as an empty configuration.
    const auto config = document.find("config");
    if (config == document.end() || !config->is_object())
        throw std::runtime_error("the file holds no configuration tree");
    content.tree = *config;
    // Version and flag may be absent, but a wrong type makes the whole file unreadable, which
    // sends loadInitial to the backup.
    if (auto it = document.find("version"); it != document.end()) {
        if (!it->is_string()) throw std::runtime_error("the configuration version is no text");
        content.version = it->get<std::string>();
    }
    if (auto it = document.find("fullyMigrated"); it != document.end()) {
        if (!it->is_boolean()) throw std::runtime_error("the migration flag is no boolean");
        content.fullyMigrated = it->get<bool>();
    }
    // The notice is only information for users, so one of another type is dropped instead of
    // costing the whole configuration.
    if (auto it = document.find("notice"); it != document.end() && it->is_string())
        content.notice = it->get<std::string>();
    return content;
}

// Always writes the document form, so a tree read as bare gains its version and flag here. The
// `bare` mark itself is not written.
std::string ConfigBase::serialize(const Content& content) {
    Json document = Json::object();
    document["version"] = content.version;
    document["fullyMigrated"] = content.fullyMigrated;
    if (!content.notice.empty()) document["notice"] = content.notice;
    document["config"] = content.tree;
    // What is written must read back: a tree nested too deep, or this large (deep nesting grows
    // the indentation quickly), is refused here, and the file keeps what it held.
    if (nestsTooDeep(document))
        throw std::runtime_error("the configuration nests deeper than " +
                                 std::to_string(kJsonMaxDepth) +
                                 " levels, more than a configuration file may hold");
    // The final newline counts towards the limit. It is the same limit that readContent applies,
    // with equality allowed in both places.
    std::string text = document.dump(4) + "\n";
    if (text.size() > kMaxFileSize)
        throw std::runtime_error("the configuration would take " + std::to_string(text.size()) +
                                 " bytes, more than a configuration file may hold (" + std::to_string(kMaxFileSize) + ")");
    return text;
}

// Tries the file, then the backup, then the kept copies, then the defaults, and stops at the first
// that reads. Takes no lock, so it must run before the object is shared with other threads, as in
// a constructor.
void ConfigBase::loadInitial(bool writer) {
    auto& log = detail::configLogger();
    std::string reason;
    try {
        auto content = readContent(path_);
        // A missing file is a normal first start and not a failure: the backup is not consulted,
        // and content_ stays empty so that reads give the defaults.
        loadState_ = !content        ? LoadState::Missing
                     : content->bare ? LoadState::LoadedBareTree
                                     : LoadState::Loaded;
        if (content) content_ = std::move(*content);
        return;
    } catch (const std::exception& e) {
        // Copied because the exception, and the text what() points to, is gone after this block,
        // while the notices below still need the reason.
        reason = e.what();
        logError(log, "Configuration file {} is unreadable: {}", path_.string(), reason);
    }
    // Stays empty for a reader or when keeping the file fails; the notice then simply leaves out
    // where the file went. A failure to keep it does not stop the search for a replacement.
    std::string kept;
    if (writer) {
        // Keep the only copy: later writes must not replace it.
        try {
            const auto aside = keepAside(path_);
            // It holds the central system's key and the service password like the file did.
            if (!restrictToOwner(aside))
                logWarning(log, "Cannot make {} readable by its owner alone: {}", aside.string(),
                           std::strerror(errno));
            logError(log, "Unreadable configuration file kept as {}", aside.string());
            kept = " (kept as " + aside.string() + ")";
        } catch (const std::exception& e) {
            logError(log, "Cannot keep the unreadable configuration file aside: {}", e.what());
        }
    }
    // Starting text of the notices below; each outcome adds what the charger is running on
    // instead.
    const auto backup = backupPath(path_);
    const std::string unreadable =
        "The configuration file " + path_.string() + " was unreadable" + kept + ": " + reason;
    try {
        if (auto content = readContent(backup)) {
            // The content is moved in before the notice is set. The other way round, the notice
            // stored in the backup would overwrite the new one.
            content_ = std::move(*content);
            loadState_ = LoadState::RestoredFromBackup;
            content_.notice = unreadable + "; it is restored from the backup " + backup.string();
            logWarning(log, "Configuration restored from the backup {}", backup.string());
            return;
        }
    } catch (const std::exception& e) {
        // An unreadable backup is only logged, and a missing one passes without a message; both go
        // on to the kept copies.
        logError(log, "Configuration backup {} is unreadable: {}", backup.string(), e.what());
    }
    // The file as it was before its last migration: the next migration brings it up to date.
    for (const auto& kept : keptCopiesOf(path_)) {
        try {
            if (auto content = readContent(kept)) {
                content_ = std::move(*content);
                loadState_ = LoadState::RestoredFromKeptCopy;
                content_.notice = unreadable + "; no backup could be read: it is restored from " + kept.string() +
                                  ", the copy kept before its last migration; changes made since are lost";
                logWarning(log, "Configuration restored from {}, the copy kept before its last migration",
                           kept.string());
                return;
            }
        } catch (const std::exception& e) {
            logError(log, "Configuration copy {} is unreadable: {}", kept.string(), e.what());
        }
    }
    // An empty tree makes lookups fall through to the schema, which is how the defaults take
    // effect; no default values are copied into content_.
    content_ = Content{};
    content_.notice = unreadable + "; no backup could be read: the charger started from its defaults";
    loadState_ = LoadState::Corrupt;
    logError(log, "Configuration of role {} starts from its defaults", roleName(role_));
}

// Returns a pointer into content_ or the schema, so the caller must hold the lock for as long as
// it uses the result. A stored section comes back as stored, without its defaults; valueLocked
// does the merging.
const ConfigBase::Json* ConfigBase::lookupLocked(const detail::KeySegments& segments) const {
    const Json* node = &content_.tree;
    for (const auto segment : segments) {
        const Json* child = detail::childOf(*node, segment);
        if (child == nullptr) {
            // Below a stored list or value the defaults do not show through: it replaced them.
            if (!node->is_object()) return nullptr;
            return schema_->defaultValue(segments);
        }
        node = child;
    }
    return node;
}

// Same walk as lookupLocked, but returns a copy that stays valid after the lock is released, and
// completes a section with its defaults.
ConfigBase::Json ConfigBase::valueLocked(const detail::KeySegments& segments) const {
    const Json* node = &content_.tree;
    bool throughSections = true;
    for (const auto segment : segments) {
        // Tested on the parent before each step down: once the way leads through a list, the
        // schema's sections no longer describe what lies below, so "L/0" is returned exactly as
        // stored even when it is an object.
        if (!node->is_object()) throughSections = false;
        const Json* child = detail::childOf(*node, segment);
        if (child == nullptr) {
            if (!node->is_object()) return Json();
            const Json* fallback = schema_->defaultValue(segments);
            return fallback ? *fallback : Json();
        }
        node = child;
    }
    if (throughSections && node->is_object()) {
        // A section: its stored entries over its defaults.
        if (const Json* defaults = schema_->defaultValue(segments);
            defaults && defaults->is_object()) {
            // The order matters: the stored entries are merged onto a copy of the defaults, so
            // {"B":2} over {"B":1,"C":3} gives {"B":2,"C":3}.
            Json merged = *defaults;
            detail::deepMerge(merged, *node);
            return merged;
        }
    }
    return *node;
}

// A malformed key reads as null, like an absent one, and does not throw.
ConfigBase::Json ConfigBase::getValue(std::string_view key) const {
    detail::KeySegments segments;
    if (!detail::splitKey(key, segments)) return Json();
    std::shared_lock lock(mutex_);
    return valueLocked(segments);
}

bool ConfigBase::getBool(std::string_view key, bool fallback) const {
    detail::KeySegments segments;
    if (!detail::splitKey(key, segments)) return fallback;
    std::shared_lock lock(mutex_);
    const Json* value = lookupLocked(segments);
    // A stored null counts as absent and gives the fallback; other values are judged by isTruthy.
    return value == nullptr || value->is_null() ? fallback : isTruthy(*value);
}

std::int64_t ConfigBase::getInt(std::string_view key, std::int64_t fallback) const {
    detail::KeySegments segments;
    if (!detail::splitKey(key, segments)) return fallback;
    std::shared_lock lock(mutex_);
    const Json* value = lookupLocked(segments);
    if (value == nullptr) return fallback;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // Accepts 16.0 as 16 and sends 16.5 to the fallback. The bound lies below 2^63 (about
        // 9.22e18), because casting a double outside the int64 range is undefined. A text such as
        // "12" is not parsed here.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18)
            return static_cast<std::int64_t>(d);
    }
    return fallback;
}

double ConfigBase::getDouble(std::string_view key, double fallback) const {
    detail::KeySegments segments;
    if (!detail::splitKey(key, segments)) return fallback;
    std::shared_lock lock(mutex_);
    const Json* value = lookupLocked(segments);
    // Integers count as numbers, so a stored 16 reads as 16.0.
    return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

std::string ConfigBase::getString(std::string_view key, std::string fallback) const {
    detail::KeySegments segments;
    if (!detail::splitKey(key, segments)) return fallback;
    std::shared_lock lock(mutex_);
    const Json* value = lookupLocked(segments);
    // Numbers and booleans are not turned into text; they give the fallback.
    return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

// Differs from lookupLocked in that a missing step ends the search, so a caller can tell a stored
// value from a default.
const ConfigBase::Json* ConfigBase::storedLocked(std::string_view key) const {
    detail::KeySegments segments;
    if (!detail::splitKey(key, segments)) return nullptr;
    const Json* node = &content_.tree;
    for (const auto segment : segments) {
        node = detail::childOf(*node, segment);
        if (node == nullptr) return nullptr;
    }
    return node;
}

// Holds the lock over the whole loop, so the keys are compared against one state of the tree. The
// result is one of the caller's own views and lives only as long as the text behind it.
std::string_view ConfigBase::storedKeyOr(std::initializer_list<std::string_view> keys) const {
    std::shared_lock lock(mutex_);
    for (const auto key : keys)
        if (storedLocked(key) != nullptr) return key;
    return keys.size() == 0 ? std::string_view() : *keys.begin();
}

// Only the merge needs the lock. The walk over the private copy runs after its release, so listing
// a large tree does not hold up reload.
std::vector<ConfigItem> ConfigBase::getConfigItems() const {
    Json merged = schema_->defaults();
    {
        std::shared_lock lock(mutex_);
        detail::deepMerge(merged, content_.tree);
    }
    std::vector<ConfigItem> items;
    std::string path;
    collectItems(merged, path, *schema_, items);
    return items;
}

bool ConfigBase::isFullyMigrated() const {
    std::shared_lock lock(mutex_);
    return content_.fullyMigrated;
}

std::string ConfigBase::version() const {
    std::shared_lock lock(mutex_);
    return content_.version;
}

// Returned as a copy, like version(), because a later replacement of content_ would invalidate a
// reference.
std::string ConfigBase::notice() const {
    std::shared_lock lock(mutex_);
    return content_.notice;
}

}  // namespace framework
