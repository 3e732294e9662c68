/*
 * Changes, saves and announces the settings held in content_. A change edits the stored tree under
 * mutex_, then, with the lock released, marks the store dirty and calls the change listeners. A
 * timer on the loop later leads through flush() to writeNow(), which serializes the tree, replaces
 * the file and calls the save listeners. The lock is held only around content_: the dirty flag,
 * timer, unsaved keys and listeners are used without it, so changes belong on the loop thread.
 */
#include "framework/config/Config.hpp"

#include "framework/async/Loop.hpp"
#include "framework/config/ConfigError.hpp"
#include "framework/config/detail/ConfigLogger.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/util/JsonParse.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace framework {

namespace {

std::string quote(std::string_view key) {
    return "'" + std::string(key) + "'";
}

}  // namespace

struct Config::Persistence {
    ConfigOptions options;
    // Serves both the delayed first write and the retry after a failed one, so at most one write
    // is scheduled.
    DelayedCall timer;
    bool dirty = false;
    // Each key changed since the last successful write, once, in order of first change; a failed
    // write leaves the list as it is.
    std::vector<std::string> unsavedKeys;
    PasswordHasher hasher;
    std::vector<ChangeListener> changeListeners;
    std::vector<SaveListener> saveListeners;
    std::map<RuntimeConfigParams, RuntimeParameterProvider> runtimeParameters;
};

Config::Config(Loop& loop, Role role, std::filesystem::path path, ConfigOptions options)
    : ConfigBase(role, std::move(path), options.schema),
      loop_(loop),
      p_(std::make_unique<Persistence>()) {
    p_->options = std::move(options);
    // The base class was given the schema above and lookups go through schema_, so this second
    // reference is dropped.
    p_->options.schema.reset();
    loadInitial(true);
    removeStaleTemporaries();
    // The tree holds the central system's key and the service password.
    for (const auto& file : {path_, backupPath(path_)})
        if (!restrictToOwner(file))
            logWarning(detail::configLogger(), "Cannot make {} readable by its owner alone: {}",
                       file.string(), std::strerror(errno));
    if (loadState_ == LoadState::RestoredFromBackup || loadState_ == LoadState::RestoredFromKeptCopy ||
        loadState_ == LoadState::Corrupt) {
        // The file was kept aside: put the restored tree (or the defaults, with the notice that
        // tells so) back in its place.
        p_->dirty = true;
        // Should this write fail, the dirty flag stays set, so the retry's flush() still finds
        // something to write.
        writeNow(true);
    }
}

// The timer's callback captures this and must not outlive the store. The last write still calls
// the save listeners, so whatever they refer to has to be alive at this point.
Config::~Config() {
    p_->timer.cancel();
    if (p_->dirty) writeNow(false);
}

void Config::removeStaleTemporaries() {
    // Left behind by a crash before the rename: never part of the configuration.
    const auto dir = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    // For a file named config.json the prefix is ".config.json.tmp-"; the backup gets its own
    // prefix in the same way.
    const auto temporaryPrefix = [](const std::filesystem::path& file) {
        std::string prefix = ".";
        return prefix.append(file.filename().string()).append(".tmp-");
    };
    const std::string prefixes[] = {temporaryPrefix(path_), temporaryPrefix(backupPath(path_))};
    std::error_code ec;
    // Errors go to ec instead of being thrown: a directory that cannot be opened or read on ends
    // the clean-up without stopping construction.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        for (const auto& prefix : prefixes) {
            if (name.rfind(prefix, 0) != 0) continue;
            std::error_code removeError;
            if (std::filesystem::remove(it->path(), removeError))
                logWarning(detail::configLogger(), "Removed the unfinished configuration write {}",
                           it->path().string());
        }
    }
}

// Walks the stored tree along the segments, creating missing sections, and sets the last one.
// Returns true when the stored tree changed. The caller holds mutex_ exclusively.
bool Config::assignLocked(const detail::KeySegments& segments, Json value) {
    Json* node = &content_.tree;
    const Json* defaults = &schema_->defaults();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto segment = segments[i];
        const bool last = i + 1 == segments.size();
        // The defaults are followed in step with the stored tree. With a default list a = [1, 2,
        // 3] and nothing stored, setting element 1 of a to 5 first copies the list, then stores
        // [1, 5, 3]. Without the copy there would be no element 1 to set.
        const Json* defaultChild = defaults ? detail::childOf(*defaults, segment) : nullptr;
        Json* child = nullptr;
        if (node->is_object()) {
            auto it = node->find(segment);
            if (it == node->end()) {
                if (last) {
                    (*node)[std::string(segment)] = std::move(value);
                    return true;
                }
                // A list that only the defaults hold is copied in, so one element can change.
                Json created =
                    defaultChild && defaultChild->is_array() ? *defaultChild : Json::object();
                child = &((*node)[std::string(segment)] = std::move(created));
            } else {
                child = &*it;
            }
        } else if (node->is_array()) {
            const auto index = detail::parseIndex(segment);
            // A list never grows through a key: index 3 of a three-element list is refused, as is
            // a segment that is not an index.
            if (!index || *index >= node->size())
                throw ConfigError("configuration key " +
                                  quote(detail::joinSegments(segments, segments.size())) +
                                  ": the list " + quote(detail::joinSegments(segments, i)) +
                                  " has no element " + std::string(segment));
            child = &(*node)[*index];
        }
        if (last) {
            // Numbers of different types can compare equal, such as 1 and 1.0, so the type is
            // compared too; otherwise a change of type alone would not reach the file.
            if (*child == value && child->type() == value.type()) return false;
            *child = std::move(value);
            return true;
        }
        // Keeps a plain value from being turned into a section, and guarantees that the next round
        // finds an object or a list in node.
        if (!child->is_object() && !child->is_array())
            throw ConfigError("configuration key " +
                              quote(detail::joinSegments(segments, segments.size())) + ": " +
                              quote(detail::joinSegments(segments, i + 1)) +
                              " holds a value, not a section");
        node = child;
        defaults = defaultChild;
    }
    // Reached only when there are no segments.
    return false;
}

// Returns false when the key is not stored, so that resetting it causes no write. The caller holds
// mutex_ exclusively.
bool Config::eraseLocked(const detail::KeySegments& segments, std::string_view key) {
    std::vector<Json*> parents;
    Json* node = &content_.tree;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (node->is_array()) {
            // Inside a stored list an element cannot be dropped; reset it to its default.
            const Json* fallback = schema_->defaultValue(segments);
            if (fallback == nullptr)
                throw ConfigError("configuration key " + quote(key) + " has no default");
            // With [4, 5] stored and [1, 2] as default, resetting element 1 stores [4, 2]. An
            // element already at its default returns false.
            return assignLocked(segments, *fallback);
        }
        if (!node->is_object()) return false;
        auto it = node->find(segments[i]);
        if (it == node->end()) return false;
        parents.push_back(node);
        node = &*it;
    }
    // Drop the entry, then the sections that it leaves empty.
    for (std::size_t i = segments.size(); i-- > 0;) {
        // parents[i] is the object that holds segments[i]. Erasing c from {a: {b: {c: 1}}} empties
        // b, then a, and removes both; if a also held d, the loop would stop once b is gone. The
        // root itself stays, even when empty.
        Json* parent = parents[i];
        parent->erase(parent->find(segments[i]));
        if (i == 0 || !parent->empty()) break;
    }
    return true;
}

void Config::setValue(std::string_view key, const Json& value) {
    // Conversion comes first, so a value that does not fit throws before the tree is touched.
    Json converted = storableValue(key, value);
    detail::KeySegments segments;
    detail::splitKey(key, segments);
    bool storedChanged = false;
    bool valueChanged = false;
    {
        std::unique_lock lock(mutex_);
        const Json before = valueLocked(segments);
        storedChanged = assignLocked(segments, std::move(converted));
        // Compares what a reader gets before and after. Storing the value a key already reads as,
        // such as its default, changes the file but not the value, so it is saved without telling
        // the change listeners.
        valueChanged = storedChanged && valueLocked(segments) != before;
    }
    const std::string normalized(detail::normalizedKey(key));
    if (storedChanged) markDirty(normalized);
    // Called after the lock is released, because a listener that reads the store, for instance
    // through storedTree(), would otherwise block on mutex_.
    if (valueChanged) notifyChanged(normalized);
}

void Config::setValueHashed(std::string_view key, std::string_view plainText) {
    if (!p_->hasher)
        throw ConfigError("no password hashing is set up for " + quote(detail::normalizedKey(key)));
    setValue(key, Json(p_->hasher(plainText)));
}

void Config::setDefault(std::string_view key) {
    detail::KeySegments segments;
    if (!detail::splitKey(key, segments))
        throw ConfigError("invalid configuration key " + quote(key));
    bool storedChanged = false;
    bool valueChanged = false;
    {
        std::unique_lock lock(mutex_);
        const Json before = valueLocked(segments);
        // Works as in setValue(): dropping a stored value that equals the default needs a write
        // but no change notice.
        storedChanged = eraseLocked(segments, detail::normalizedKey(key));
        valueChanged = storedChanged && valueLocked(segments) != before;
    }
    const std::string normalized(detail::normalizedKey(key));
    if (storedChanged) markDirty(normalized);
    if (valueChanged) notifyChanged(normalized);
}

void Config::setPasswordHasher(PasswordHasher hasher) {
    p_->hasher = std::move(hasher);
}

void Config::onChanged(ChangeListener listener) {
    p_->changeListeners.push_back(std::move(listener));
}

void Config::onSaved(SaveListener listener) {
    p_->saveListeners.push_back(std::move(listener));
}

void Config::addRuntimeConfigParameter(RuntimeConfigParams parameter,
                                       RuntimeParameterProvider provider) {
    p_->runtimeParameters[parameter] = std::move(provider);
}

Config::Json Config::getRuntimeConfigParameter(RuntimeConfigParams parameter) const {
    auto it = p_->runtimeParameters.find(parameter);
    // A provider registered as an empty function also yields null instead of being called.
    return it == p_->runtimeParameters.end() || !it->second ? Json() : it->second();
}

void Config::setFullyMigrated(bool fullyMigrated) {
    {
        std::unique_lock lock(mutex_);
        // An unchanged flag returns before markDirty(), so it causes no write.
        if (content_.fullyMigrated == fullyMigrated) return;
        content_.fullyMigrated = fullyMigrated;
    }
    // The empty key requests a write without adding an entry to the list the save listeners
    // receive.
    markDirty({});
}

void Config::setVersion(std::string version) {
    if (!detail::isUtf8Text(version))
        throw ConfigError("the configuration version is not valid UTF-8");
    {
        std::unique_lock lock(mutex_);
        if (content_.version == version) return;
        content_.version = std::move(version);
    }
    markDirty({});
}

void Config::setNotice(std::string notice) {
    if (!detail::isUtf8Text(notice)) throw ConfigError("the configuration notice is not valid UTF-8");
    {
        std::unique_lock lock(mutex_);
        if (content_.notice == notice) return;
        content_.notice = std::move(notice);
    }
    markDirty({});
}

Config::Json Config::storedTree() const {
    std::shared_lock lock(mutex_);
    return content_.tree;
}

void Config::replaceStoredTree(Json tree) {
    // assignLocked() starts at the root and relies on it being an object.
    if (!tree.is_object()) throw ConfigError("a configuration tree must be an object");
    if (!detail::isUtf8Value(tree)) throw ConfigError("the configuration tree is not valid UTF-8");
    {
        std::unique_lock lock(mutex_);
        content_.tree = std::move(tree);
    }
    markDirty({});
    notifyChanged({});
}

void Config::markDirty(std::string_view key) {
    p_->dirty = true;
    if (!key.empty() &&
        std::find(p_->unsavedKeys.begin(), p_->unsavedKeys.end(), key) == p_->unsavedKeys.end())
        p_->unsavedKeys.emplace_back(key);
    // A running timer is not restarted, so steady changes cannot postpone the write: with a delay
    // of 1 second, changes at 0, 0.4 and 0.9 seconds all go out at 1. After a failed write, new
    // changes likewise wait for the pending retry.
    if (!p_->timer.active())
        p_->timer = loop_.callLater(p_->options.writeDelay, [this] { flush(); });
}

void Config::notifyChanged(const std::string& key) {
    // Index loop: a listener may add listeners.
    for (std::size_t i = 0; i < p_->changeListeners.size(); ++i) {
        // Caught per listener, so one failure neither keeps the others from hearing the change nor
        // reaches the caller, whose change is already stored.
        try {
            p_->changeListeners[i](key);
        } catch (const std::exception& e) {
            logError(detail::configLogger(), "Configuration change listener failed for {}: {}",
                     quote(key), e.what());
        }
    }
}

bool Config::dirty() const {
    return p_->dirty;
}

bool Config::flush() {
    // A clean store counts as success and leaves the disk alone.
    return !p_->dirty || writeNow(true);
}

bool Config::writeNow(bool retryOnFailure) {
    try {
        std::string data;
        {
            // Held only while serializing; the slow file write runs without the lock, so readers
            // are not held up.
            std::shared_lock lock(mutex_);
            data = serialize(content_);
        }
        writeFileAtomic(path_, data, SECRET_FILE_MODE);
    } catch (const std::exception& e) {
        logError(detail::configLogger(), "Cannot write the configuration file {}: {}",
                 path_.string(), e.what());
        // The destructor passes false, since a retry would call into a destroyed store.
        if (retryOnFailure) {
            p_->timer.cancel();
            p_->timer = loop_.callLater(p_->options.retryDelay, [this] { flush(); });
        }
        return false;
    }
    // Flag, timer and keys are settled before the listeners run, so a change made by a listener
    // marks the store dirty anew and gets its own write.
    p_->dirty = false;
    p_->timer.cancel();
    const auto keys = std::exchange(p_->unsavedKeys, {});
    for (std::size_t i = 0; i < p_->saveListeners.size(); ++i) {
        try {
            p_->saveListeners[i](keys);
        } catch (const std::exception& e) {
            logError(detail::configLogger(), "Configuration save listener failed: {}", e.what());
        }
    }
    return true;
}

boost::asio::awaitable<void> Config::shutdownConfigWrite() {
    // Runs only once the coroutine is awaited. After a failure the change stays dirty and a retry
    // is scheduled.
    if (!flush()) throw ConfigError("the configuration could not be written to " + path_.string());
    co_return;
}

boost::asio::awaitable<void> Config::createConfigBackup() {
    std::error_code ec;
    // A missing file is written even when nothing is dirty, since the backup is copied from the
    // file on disk and not from memory.
    if ((p_->dirty || !std::filesystem::exists(path_, ec)) && !writeNow(true))
        throw ConfigError("the configuration could not be written to " + path_.string());
    const auto data = readFile(path_);
    if (!data) throw ConfigError("the configuration file " + path_.string() + " is missing");
    const auto backup = backupPath(path_);
    writeFileAtomic(backup, *data, SECRET_FILE_MODE);
    logInfo(detail::configLogger(), "Configuration backup written to {}", backup.string());
    co_return;
}

}  // namespace framework
