#pragma once
// The writable configuration store of a process (one writer per file).
//
// Persistence: a change marks the store dirty and schedules one write `writeDelay` seconds
// later on the loop (a burst of changes is one write). The write replaces the file atomically
// (temporary file in the same directory, fsync, rename, fsync of the directory), so a crash
// leaves the old or the new tree, never a torn one. Writes run inline on the loop thread: the
// file is a few kilobytes and written at most once per window; doing it on the worker pool
// would add ordering and lifetime hazards for no gain. A failed write is logged and retried
// after `retryDelay` seconds.
//
// Start: an unreadable file (also an empty or truncated one) is renamed aside
// ("<file>.corrupt-<n>", owner-only like the file, never overwritten), then the backup written by
// createConfigBackup is used when readable, else the defaults; either is written back as the file
// at once, with a notice that says so. Temporary files left by a crash are removed.
//
// Change propagation: onChanged listeners hear each key whose value changed, at once; onSaved
// listeners hear the keys once the write carrying them is on disk. The process wiring connects
// onSaved to the router so that read-only views in other processes reload().

#include "framework/config/ConfigBase.hpp"
#include "framework/config/RuntimeConfigParams.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

class Loop;

struct ConfigOptions {
    // Seconds from the first unsaved change to the write.
    double writeDelay = 1.0;
    // Seconds before a failed write is tried again.
    double retryDelay = 10.0;
    // Schema to use instead of the built-in one of the role (tests).
    std::shared_ptr<const ConfigSchema> schema = nullptr;
};

class Config : public ConfigBase {
  public:
    using ChangeListener = std::function<void(const std::string& key)>;
    using SaveListener = std::function<void(const std::vector<std::string>& keys)>;
    // Plain text -> stored form ("pbkdf2_sha256$..."); supplied by the web interface.
    using PasswordHasher = std::function<std::string(std::string_view plainText)>;
    using RuntimeParameterProvider = std::function<Json()>;

    // `path` empty: defaultPath(role). The loop must outlive the store.
    Config(Loop& loop, Role role, std::filesystem::path path = {}, ConfigOptions options = {});
    // Writes a pending change before it goes.
    ~Config() override;

    // Stores `value` (converted to the entry's type); throws ConfigError when it does not fit.
    // A later getValue returns it at once; the file follows within writeDelay.
    void setValue(std::string_view key, const Json& value) override;
    // Stores hasher(plainText) through setValue; throws ConfigError without a hasher. The plain
    // text is neither stored nor logged. The hasher runs on the calling thread.
    void setValueHashed(std::string_view key, std::string_view plainText) override;
    // Drops the stored value so the key reads as its default. Inside a stored list, where
    // nothing can be dropped, the element is set to its default (ConfigError when it has none).
    void setDefault(std::string_view key) override;

    void setPasswordHasher(PasswordHasher hasher);
    // Called on the loop thread after each change of a key's value (empty key: the whole tree
    // was replaced). A listener's exception is logged, not thrown.
    void onChanged(ChangeListener listener);
    // Called after each successful write with the keys changed since the previous one.
    void onSaved(SaveListener listener);

    // Run-time values that are not stored (e.g. the available loggers). A second provider for
    // the same parameter replaces the first.
    void addRuntimeConfigParameter(RuntimeConfigParams parameter,
                                   RuntimeParameterProvider provider);
    // The provider's current value; null when none is registered.
    Json getRuntimeConfigParameter(RuntimeConfigParams parameter) const;

    // For the migration engine: the outcome flag and the configuration version (both kept in
    // the file), and the stored tree as a whole (without defaults).
    void setFullyMigrated(bool fullyMigrated);
    void setVersion(std::string version);
    // Replaces the notice (see ConfigBase::notice); empty drops it.
    void setNotice(std::string notice);
    Json storedTree() const;
    // Replaces the stored tree (an object; ConfigError otherwise). Notifies onChanged with "".
    void replaceStoredTree(Json tree);

    // True while a change is not yet on disk.
    bool dirty() const;
    // Writes now when dirty; false when the write failed (it is then retried later).
    bool flush();
    // The final write at shutdown: writes at once when dirty; throws ConfigError when that fails.
    boost::asio::awaitable<void> shutdownConfigWrite();
    // Writes pending changes, then copies the file atomically to backupPath(path()).
    boost::asio::awaitable<void> createConfigBackup();

  private:
    struct Persistence;

    bool assignLocked(const detail::KeySegments& segments, Json value);
    bool eraseLocked(const detail::KeySegments& segments, std::string_view key);
    void markDirty(std::string_view key);
    void notifyChanged(const std::string& key);
    bool writeNow(bool retryOnFailure);
    void removeStaleTemporaries();

    Loop& loop_;
    std::unique_ptr<Persistence> p_;
};

}  // namespace framework
