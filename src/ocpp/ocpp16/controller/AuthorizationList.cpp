#include "ocpp/ocpp16/controller/AuthorizationList.hpp"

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

}  // namespace

AuthorizationList::AuthorizationList(std::shared_ptr<framework::Logger> logger,
                                     std::string storageFile, Options options)
    : logger_(std::move(logger)), storageFile_(std::move(storageFile)), options_(std::move(options)) {
    if (!options_.now) options_.now = systemNow;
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
    if (!enabled_) return nullptr;
    const auto it = index_.find(keyOf(idTag));
    if (it == index_.end()) return nullptr;
    if (options_.tidyUp && expired(*it->second)) {
        const std::string stored = it->second->idTag;
        erase(stored);
        journal({{"remove", stored}});
        return nullptr;
    }
    return std::make_shared<domain::User>(*it->second);
}

void AuthorizationList::add(const domain::User& user) {
    if (!enabled_) return;
    if (options_.tidyUp) dropExpired();
    domain::User entry = user;
    entry.bIsLocalAuthorized = false;
    Json change = {{"add", entry}};
    insert(std::move(entry));
    if (options_.tidyUp) dropBeyondBound();
    journal(change);
}

bool AuthorizationList::remove(const std::string& idTag) {
    if (!enabled_ || index_.find(keyOf(idTag)) == index_.end()) return false;
    erase(idTag);
    journal({{"remove", idTag}});
    return true;
}

void AuthorizationList::clear() {
    if (!enabled_) return;
    entries_.clear();
    index_.clear();
    save();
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
        dropExpired();
        dropBeyondBound();
    }
    version_ = version;
    return save();
}

std::vector<domain::UserPtr> AuthorizationList::getAll() {
    std::vector<domain::UserPtr> users;
    if (!enabled_) return users;
    users.reserve(entries_.size());
    for (const auto& user : entries_) users.push_back(std::make_shared<domain::User>(user));
    return users;
}

void AuthorizationList::changeStatus(bool enable) { enabled_ = enable; }

void AuthorizationList::setVersion(int version) {
    if (version_ == version) return;
    version_ = version;
    journal({{"version", version}});
}

void AuthorizationList::tidyUp() {
    const bool expiredDropped = dropExpired();
    const bool boundDropped = dropBeyondBound();
    if (expiredDropped || boundDropped) save();
}

// Drops are not journaled: the next load drops the same entries again.
bool AuthorizationList::dropExpired() {
    const double now = options_.now();
    if (now < nextExpiry_) return false;
    bool dropped = false;
    nextExpiry_ = std::numeric_limits<double>::infinity();
    for (auto it = entries_.begin(); it != entries_.end();) {
        const std::optional<double> until = expiryOf(*it);
        if (until && *until <= now) {
            index_.erase(keyOf(it->idTag));
            it = entries_.erase(it);
            dropped = true;
        } else {
            if (until) nextExpiry_ = std::min(nextExpiry_, *until);
            ++it;
        }
    }
    return dropped;
}

bool AuthorizationList::dropBeyondBound() {
    bool dropped = false;
    while (entries_.size() > options_.maxEntries) {
        index_.erase(keyOf(entries_.front().idTag));
        entries_.pop_front();
        dropped = true;
    }
    return dropped;
}

void AuthorizationList::insert(domain::User user) {
    erase(user.idTag);
    if (const std::optional<double> until = expiryOf(user))
        nextExpiry_ = std::min(nextExpiry_, *until);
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
            version_ = content.value("version", 0);
            for (const auto& entry : content.at("users")) insert(entry.get<domain::User>());
        } catch (const std::exception& e) {
            entries_.clear();
            index_.clear();
            version_ = 0;
            const auto aside = framework::keepAside(storageFile_);
            framework::logWarning(*logger_, "!!! Unreadable authorization list {} kept as {}: {}",
                                  storageFile_, aside.string(), e.what());
        }
    }
    if (!changes) return;
    // Only whole lines count: a crash may have cut the last one short.
    std::size_t from = 0;
    for (std::size_t end; (end = changes->find('\n', from)) != std::string::npos; from = end + 1) {
        ++journalLines_;
        bool applied = false;
        try {
            applied = replay(
                framework::parseJson<Json>(std::string_view(*changes).substr(from, end - from)));
        } catch (const std::exception&) {
        }
        if (!applied) {
            // What follows a damaged line cannot be trusted in order: the file is rewritten
            // from what was read up to it.
            const auto aside = framework::keepAside(journalFile());
            framework::logWarning(*logger_, "!!! Damaged journal of {} kept as {}", storageFile_,
                                  aside.string());
            mustRewrite_ = true;
            break;
        }
    }
    // A line cut short would run into the next one appended.
    if (from != changes->size()) mustRewrite_ = true;
    if (mustRewrite_) save();
}

bool AuthorizationList::replay(const Json& change) {
    if (!change.is_object() || change.size() != 1) return false;
    if (const auto it = change.find("add"); it != change.end()) {
        insert(it->get<domain::User>());
        return true;
    }
    if (const auto it = change.find("remove"); it != change.end() && it->is_string()) {
        erase(it->get<std::string>());
        return true;
    }
    if (const auto it = change.find("version"); it != change.end() && it->is_number_integer()) {
        version_ = it->get<int>();
        return true;
    }
    return false;
}

bool AuthorizationList::journal(const Json& change) {
    if (mustRewrite_ || journalLines_ + 1 >= std::max(kCompactAfter, entries_.size()))
        return save();
    try {
        framework::appendFileDurable(journalFile(), change.dump() + "\n");
        // A journal just made holds id tags like the file.
        if (journalLines_ == 0) restrict(journalFile());
        ++journalLines_;
        return true;
    } catch (const std::exception& e) {
        framework::logWarning(*logger_, "!!! Could not write {}: {}", journalFile(), e.what());
        mustRewrite_ = true;
        return false;
    }
}

bool AuthorizationList::save() {
    Json users = Json::array();
    for (const auto& user : entries_) users.push_back(Json(user));
    const Json content = {{"version", version_}, {"users", std::move(users)}};
    try {
        framework::writeFileAtomic(storageFile_, content.dump(), framework::SECRET_FILE_MODE);
    } catch (const std::exception& e) {
        // The entries stay in memory; the next change tries again.
        framework::logWarning(*logger_, "!!! Could not write {}: {}", storageFile_, e.what());
        mustRewrite_ = true;
        return false;
    }
    try {
        // The file holds every change now: an empty journal, made durable at once.
        framework::truncateFileBuffered(journalFile());
        framework::appendFileDurable(journalFile(), {});
        restrict(journalFile());
        journalLines_ = 0;
        mustRewrite_ = false;
    } catch (const std::exception& e) {
        // Replaying the old lines over the new file gives the same entries.
        framework::logWarning(*logger_, "!!! Could not empty {}: {}", journalFile(), e.what());
    }
    return true;
}

}  // namespace ocpp
