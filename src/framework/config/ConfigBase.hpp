#pragma once
// What the writable store (Config) and the read-only view (ConfigReadOnly) share: one JSON tree
// of stored values over the defaults of the role's schema, read by slash-separated keys.
//
// Keys: "Dispenser/Plugs/Plug1/Enable"; a segment is a list index where the tree holds a list
// ("Ostmire/Consumers/Meters/0"). One leading "/" is accepted.
//
// Reads are thread-safe (a worker thread may read while the loop thread writes); writes, the
// listeners and persistence belong to the loop thread.

#include "framework/config/ConfigItem.hpp"
#include "framework/config/ConfigSchema.hpp"
#include "framework/config/Role.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

class ConfigBase {
  public:
    using Json = nlohmann::ordered_json;

    // How the tree was obtained when the object was built.
    enum class LoadState {
        Missing,             // no file: defaults only
        Loaded,              // the file
        LoadedBareTree,      // the file, a bare tree as older releases stored it: no version
        RestoredFromBackup,  // the file was unreadable; the backup was used
        RestoredFromKeptCopy,  // file and backup unreadable; the copy kept before the last migration
        Corrupt,             // file (and backup) unreadable: defaults only
    };

    virtual ~ConfigBase();
    ConfigBase(const ConfigBase&) = delete;
    ConfigBase& operator=(const ConfigBase&) = delete;

    // The file of `role` under the work directory when the wiring gives none:
    // <work dir>/data/config/<role>.json.
    static std::filesystem::path defaultPath(Role role);
    // The backup written by Config::createConfigBackup: "<file>.backup".
    static std::filesystem::path backupPath(const std::filesystem::path& file);

    Role role() const { return role_; }
    const std::filesystem::path& path() const { return path_; }
    const ConfigSchema& schema() const { return *schema_; }
    LoadState loadState() const { return loadState_; }

    // The stored value, else the schema default, else null (which callers take as false). A
    // section gives its stored entries merged over its defaults. A copy: keep hot-path reads to
    // leaves, or use the typed getters.
    Json getValue(std::string_view key) const;
    // Typed reads without copying the JSON value. getBool: the truth of the value (absent,
    // false, zero and empty are false), `fallback` when absent. The others give `fallback` when
    // the value is absent or of another type (getInt takes an integral float too).
    bool getBool(std::string_view key, bool fallback = false) const;
    std::int64_t getInt(std::string_view key, std::int64_t fallback = 0) const;
    double getDouble(std::string_view key, double fallback = 0.0) const;
    std::string getString(std::string_view key, std::string fallback = {}) const;
    // The first of `keys` that the file holds a value for (defaults left out); `keys.front()`
    // when it holds none. Reads a setting at its former place in a file that holds it only
    // there: getValue(storedKeyOr({place, formerPlace})).
    std::string_view storedKeyOr(std::initializer_list<std::string_view> keys) const;

    // One item per leaf of the whole tree (defaults of the exact schema entries merged with the
    // stored values), in tree order. Lists are leaves; empty sections are left out.
    std::vector<ConfigItem> getConfigItems() const;

    // False when the migration of the stored tree to this software version failed (kept in the
    // file, so every process sees the migration engine's verdict).
    bool isFullyMigrated() const;
    // The stored configuration version ("2.0.0"); empty when the file has none.
    std::string version() const;
    // What the charger's users must learn about how this start's configuration was obtained
    // (restored from the backup, started from the defaults, a newer version loaded); empty when
    // nothing. Kept in the file, so the process roots show what the launcher's store found; the
    // migration engine replaces it at each start.
    std::string notice() const;

    // The value setValue would store for `key` (converted to the entry's type, checked against
    // its select list, range and the depth a file holds); throws ConfigError for whatever
    // setValue refuses, writing nothing. Checks a whole change before any of it is written.
    Json storableValue(std::string_view key, const Json& value) const;

    // Writes; the read-only view refuses them with ConfigError.
    // setValue converts the value to the entry's type (texts from a form: "True", "12", ...),
    // checks the select list, and throws ConfigError when it does not fit or the key is invalid.
    virtual void setValue(std::string_view key, const Json& value) = 0;
    // Stores only the hash of `plainText` (see Config::setPasswordHasher).
    virtual void setValueHashed(std::string_view key, std::string_view plainText) = 0;
    // Removes the stored value, so the key reads as its default again.
    virtual void setDefault(std::string_view key) = 0;

  protected:
    struct Content {
        Json tree = Json::object();
        std::string version;
        bool fullyMigrated = true;
        std::string notice;
        // Read from a bare tree (no version, no migration flag).
        bool bare = false;
    };

    ConfigBase(Role role, std::filesystem::path path, std::shared_ptr<const ConfigSchema> schema);

    // Reads and checks `file`: none when it is missing; throws std::runtime_error with the reason
    // when it cannot be read or is not a configuration document. A JSON object without any of the
    // document's keys ("version", "fullyMigrated", "config") is a bare, unversioned tree.
    static std::optional<Content> readContent(const std::filesystem::path& file);
    // The file's text; throws when it would be larger than readContent accepts.
    static std::string serialize(const Content& content);
    // The initial load. A writer keeps an unreadable file aside before falling back to the
    // backup, then to the newest copy the migration kept before it changed the file; a reader
    // never touches files.
    void loadInitial(bool writer);
    // The effective value at `segments` under a held lock: stored, else default; nullptr when none.
    const Json* lookupLocked(const detail::KeySegments& segments) const;
    Json valueLocked(const detail::KeySegments& segments) const;
    // The stored node at `key` under a held lock (no defaults); nullptr when none.
    const Json* storedLocked(std::string_view key) const;

    const Role role_;
    const std::filesystem::path path_;
    const std::shared_ptr<const ConfigSchema> schema_;
    LoadState loadState_ = LoadState::Missing;

    mutable std::shared_mutex mutex_;
    Content content_;  // guarded by mutex_ (written on the loop thread only)
};

}  // namespace framework
