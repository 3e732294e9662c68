#include "ocpp/ocpp16/controller/AuthorizationList.hpp"

#include "domain/Session.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/TimeText.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string_view>

namespace ocpp {

namespace {

using Json = nlohmann::ordered_json;

// The index key: id tags compare regardless of case.
std::string keyOf(const std::string& idTag) {
    std::string key = idTag;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

double systemNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string lineOf(const Json& change) {
    return change.dump() + "\n";
}
std::string removeLine(const std::string& idTag) {
    return lineOf({{"remove", idTag}});
}
// The first line of a journal: the generation of the file it goes with.
std::string generationLine(std::uint64_t generation) {
    return lineOf({{"generation", generation}});
}
std::size_t linesIn(const std::string& changes) {
    return static_cast<std::size_t>(std::count(changes.begin(), changes.end(), '\n'));
}
// A stored integer of the file or journal, 0 when the key is absent.
template <class T>
T storedOr0(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? T{0} : domain::storedInteger<T>(*it);
}

}  // namespace

AuthorizationList::AuthorizationList(std::shared_ptr<framework::Logger> logger,
                                     std::string storageFile, Options options)
    : logger_(std::move(logger)), storageFile_(std::move(storageFile)), options_(std::move(options)) {
    if (!options_.now) options_.now = systemNow;
    if (!options_.writer.replace)
        options_.writer.replace = [](const std::string& path, std::string_view data) {
            framework::writeFileAtomic(path, data, framework::SECRET_FILE_MODE);
        };
    if (!options_.writer.append)
        options_.writer.append = [](const std::string& path, std::string_view data) {
            framework::appendFileDurable(path, data, framework::SECRET_FILE_MODE);
        };
    if (options_.maxEntries == 0) options_.maxEntries = 1;
    load();
    if (options_.tidyUp) tidyUp();
}

std::optional<double> AuthorizationList::expiryOf(const domain::User& user) {
    if (user.expiryDate.empty() || user.expiryDate == "None") return std::nullopt;
    // An unreadable date gives no validity to rely on.
    return framework::stringToSeconds(user.expiryDate)
        .value_or(-std::numeric_limits<double>::infinity());
}

bool AuthorizationList::expired(const domain::User& user) const {
    const std::optional<double> until = expiryOf(user);
    return until && *until <= options_.now();
}

domain::UserPtr AuthorizationList::getBy(const std::string& idTag) {
    domain::UserPtr entry = getKnown(idTag);
    if (entry && options_.tidyUp && expired(*entry)) return nullptr;
    return entry;
}

domain::UserPtr AuthorizationList::getKnown(const std::string& idTag) const {
    if (!enabled_) return nullptr;
    const auto it = index_.find(keyOf(idTag));
    if (it == index_.end()) return nullptr;
    return std::make_shared<domain::User>(*it->second);
}

bool AuthorizationList::add(const domain::User& user) {
    if (!enabled_) return false;
    std::string changes;
    domain::User entry = user;
    entry.bIsLocalAuthorized = false;
    changes += lineOf({{"add", entry}});
    insert(std::move(entry));
    if (options_.tidyUp) dropBeyondBound(changes);
    return journal(std::move(changes));
}

bool AuthorizationList::remove(const std::string& idTag) {
    if (!enabled_ || index_.find(keyOf(idTag)) == index_.end()) return false;
    erase(idTag);
    return journal(removeLine(idTag));
}

bool AuthorizationList::clear() {
    if (!enabled_) return false;
    entries_.clear();
    index_.clear();
    return commit();
}

bool AuthorizationList::applyBatch(std::vector<domain::User> upserts,
                                   const std::vector<std::string>& removals, bool replace,
                                   int version) {
    if (!enabled_) return false;
    if (replace) {
        entries_.clear();
        index_.clear();
    }
    for (const std::string& idTag : removals) erase(idTag);
    for (domain::User& user : upserts) {
        user.bIsLocalAuthorized = false;
        insert(std::move(user));
    }
    if (options_.tidyUp) {
        std::string written;  // by the file itself
        dropBeyondBound(written);
    }
    version_ = version;
    return commit();
}

std::vector<domain::UserPtr> AuthorizationList::getAll() {
    std::vector<domain::UserPtr> users;
    if (!enabled_) return users;
    users.reserve(entries_.size());
    for (const auto& user : entries_) users.push_back(std::make_shared<domain::User>(user));
    return users;
}

void AuthorizationList::changeStatus(bool enable) { enabled_ = enable; }

bool AuthorizationList::setVersion(int version) {
    if (version_ == version) return true;
    version_ = version;
    return journal(lineOf({{"version", version}}));
}

void AuthorizationList::tidyUp() {
    std::string written;  // by the file itself
    if (dropBeyondBound(written)) save();
}

bool AuthorizationList::dropBeyondBound(std::string& changes) {
    bool dropped = false;
    while (entries_.size() > options_.maxEntries) {
        changes += removeLine(entries_.front().idTag);
        index_.erase(keyOf(entries_.front().idTag));
        entries_.pop_front();
        dropped = true;
    }
    return dropped;
}

void AuthorizationList::insert(domain::User user) {
    erase(user.idTag);
    std::string key = keyOf(user.idTag);
    entries_.push_back(std::move(user));
    index_[std::move(key)] = std::prev(entries_.end());
}

void AuthorizationList::erase(const std::string& idTag) {
    const auto it = index_.find(keyOf(idTag));
    if (it == index_.end()) return;
    entries_.erase(it->second);
    index_.erase(it);
}

void AuthorizationList::restrict(const std::string& file) const {
    if (!framework::restrictToOwner(file))
        framework::logWarning(*logger_, "Cannot make {} readable by its owner alone: {}", file,
                              std::strerror(errno));
}

void AuthorizationList::load() {
    restrict(storageFile_);
    restrict(journalFile());
    std::optional<std::string> text;
    std::optional<std::string> changes;
    try {
        text = framework::readFile(storageFile_);
        changes = framework::readFile(journalFile());
    } catch (const std::exception& e) {
        framework::logWarning(*logger_, "!!! Could not read {}: {}", storageFile_, e.what());
        return;
    }
    if (text) {
        try {
            const Json content = framework::parseJson<Json>(*text);
            version_ = storedOr0<int>(content, "version");
            generation_ = storedOr0<std::uint64_t>(content, "generation");
            for (const auto& entry : content.at("users")) insert(entry.get<domain::User>());
        } catch (const std::exception& e) {
            entries_.clear();
            index_.clear();
            version_ = 0;
            generation_ = 0;
            const auto aside = framework::keepAside(storageFile_);
            framework::logWarning(*logger_, "!!! Unreadable authorization list {} kept as {}: {}",
                                  storageFile_, aside.string(), e.what());
        }
    }
    if (changes) replayJournal(*changes);
    if (mustRewrite_) save();
}

void AuthorizationList::replayJournal(const std::string& changes) {
    // Only whole lines count: a crash may have cut the last one short.
    std::size_t from = 0;
    for (std::size_t end; (end = changes.find('\n', from)) != std::string::npos; from = end + 1) {
        Json change;
        bool applied = false;
        try {
            change = framework::parseJson<Json>(std::string_view(changes).substr(from, end - from));
            if (from == 0) {
                // The first line names the generation; a journal without it is of generation 0.
                const bool header =
                    change.is_object() && change.size() == 1 && change.contains("generation");
                const std::uint64_t generation =
                    header ? storedOr0<std::uint64_t>(change, "generation") : 0;
                if (generation != generation_) {
                    framework::logWarning(*logger_,
                                          "!!! Journal of {} is older than the file, not replayed",
                                          storageFile_);
                    mustRewrite_ = true;
                    return;
                }
                journalStarted_ = true;
                if (header) continue;
            }
            ++journalLines_;
            applied = replay(change);
        } catch (const std::exception&) {
        }
        if (!applied) {
            // What follows a damaged line cannot be trusted in order: the file is rewritten
            // from what was read up to it.
            const auto aside = framework::keepAside(journalFile());
            framework::logWarning(*logger_, "!!! Damaged journal of {} kept as {}", storageFile_,
                                  aside.string());
            mustRewrite_ = true;
            return;
        }
    }
    // A line cut short would run into the next one appended.
    if (from != changes.size()) mustRewrite_ = true;
}

void AuthorizationList::reload() {
    entries_.clear();
    index_.clear();
    version_ = 0;
    generation_ = 0;
    journalLines_ = 0;
    journalStarted_ = false;
    mustRewrite_ = false;
    load();
    if (options_.tidyUp) {
        std::string written;  // by the next change's rewrite or the next start
        dropBeyondBound(written);
    }
}

bool AuthorizationList::replay(const Json& change) {
    if (!change.is_object() || change.size() != 1) return false;
    if (const auto it = change.find("add"); it != change.end()) {
        insert(it->get<domain::User>());
        // As when the change was made: a journal written before drops were journaled holds
        // no line for them.
        if (options_.tidyUp) {
            std::string replayed;
            dropBeyondBound(replayed);
        }
        return true;
    }
    if (const auto it = change.find("remove"); it != change.end() && it->is_string()) {
        erase(it->get<std::string>());
        return true;
    }
    if (const auto it = change.find("version"); it != change.end() && it->is_number_integer()) {
        version_ = domain::storedInteger<int>(*it);
        return true;
    }
    return false;
}

bool AuthorizationList::journal(std::string changes) {
    const std::size_t lines = linesIn(changes);
    if (mustRewrite_ || journalLines_ + lines >= std::max(kCompactAfter, entries_.size()))
        return commit();
    try {
        if (!journalStarted_) changes.insert(0, generationLine(generation_));
        options_.writer.append(journalFile(), changes);
        // A journal holds id tags like the file: one left from before it was made so loses the
        // others' rights (a new one has its mode from its first byte).
        if (!journalStarted_) restrict(journalFile());
        journalStarted_ = true;
        journalLines_ += lines;
        return true;
    } catch (const std::exception& e) {
        framework::logWarning(*logger_, "!!! Could not write {}: {}", journalFile(), e.what());
    }
    // The change is stored before the call returns: in the file, when the journal takes none.
    mustRewrite_ = true;
    return commit();
}

bool AuthorizationList::save() {
    Json users = Json::array();
    for (const auto& user : entries_) users.push_back(Json(user));
    const std::uint64_t next = generation_ + 1;
    const Json content = {{"version", version_}, {"generation", next}, {"users", std::move(users)}};
    try {
        options_.writer.replace(storageFile_, content.dump());
    } catch (const std::exception& e) {
        // The entries stay in memory; the next change tries again.
        framework::logWarning(*logger_, "!!! Could not write {}: {}", storageFile_, e.what());
        mustRewrite_ = true;
        return false;
    }
    generation_ = next;
    journalLines_ = 0;
    try {
        options_.writer.replace(journalFile(), generationLine(generation_));
        journalStarted_ = true;
        mustRewrite_ = false;
    } catch (const std::exception& e) {
        // The file holds every change: the journal left behind is of the generation before and
        // is not replayed. Until a journal of this generation is made, changes rewrite the file.
        framework::logWarning(*logger_, "!!! Could not replace {}: {}", journalFile(), e.what());
        journalStarted_ = false;
        mustRewrite_ = true;
    }
    return true;
}

bool AuthorizationList::commit() {
    if (save()) return true;
    // Memory goes back to what the files hold: what the next start finds.
    reload();
    return false;
}

}  // namespace ocpp
