/*
 * Keeps users in a list ordered from oldest to newest, with a hash index from id tag to list
 * position, and mirrors both to a JSON file. Changes go through the same path: take out the old
 * entry of a tag, append the new one at the back, trim when tidy-up is on, then rewrite the whole
 * file. The list and the index must change together, since the index holds iterators into the
 * list. Construction loads the file before it trims. A failed write is logged and leaves the
 * change in memory.
 */
#include "ocpp/ocpp16/AuthorizationList.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/TimeText.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include <chrono>

namespace ocpp {

namespace {

using Json = nlohmann::ordered_json;

double systemNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

AuthorizationList::AuthorizationList(std::shared_ptr<framework::Logger> logger,
                                     std::string storageFile, Options options)
    : logger_(std::move(logger)), storageFile_(std::move(storageFile)), options_(std::move(options)) {
    // The clock must be set before tidyUp below, which calls it through expired.
    if (!options_.now) options_.now = systemNow;
    // With a bound of 0, tidy-up would drop each entry as soon as it was added.
    if (options_.maxEntries == 0) options_.maxEntries = 1;
    load();
    if (options_.tidyUp) tidyUp();
}

// An empty date or the text "None" means no expiry. The limit itself counts as expired: a date
// equal to now is already over.
bool AuthorizationList::expired(const domain::User& user) const {
    if (user.expiryDate.empty() || user.expiryDate == "None") return false;
    const std::optional<double> until = framework::stringToSeconds(user.expiryDate);
    // An unreadable date gives no validity to rely on.
    return !until || *until <= options_.now();
}

// With tidy-up a lookup can change the store: finding an expired entry removes it and rewrites the
// file. The result is a copy, so changing it does not touch the store.
domain::UserPtr AuthorizationList::getBy(const std::string& idTag) {
    if (!enabled_) return nullptr;
    const auto it = index_.find(idTag);
    if (it == index_.end()) return nullptr;
    if (options_.tidyUp && expired(*it->second)) {
        erase(idTag);
        save();
        return nullptr;
    }
    return std::make_shared<domain::User>(*it->second);
}

void AuthorizationList::add(const domain::User& user) {
    if (!enabled_) return;
    if (options_.tidyUp) dropExpired();
    // The old entry has to go first. Otherwise the index would point to the new one while the old
    // one stayed in the list with nothing leading to it.
    erase(user.idTag);
    entries_.push_back(user);
    // Only the stored copy loses the flag; the caller's user keeps its own.
    entries_.back().bIsLocalAuthorized = false;
    index_[user.idTag] = std::prev(entries_.end());
    // Runs after the append, so the new entry counts towards the bound. With a bound of 3 and
    // three other entries stored, the front one is dropped and the new one stays.
    if (options_.tidyUp) dropBeyondBound();
    save();
}

bool AuthorizationList::remove(const std::string& idTag) {
    if (!enabled_ || index_.find(idTag) == index_.end()) return false;
    erase(idTag);
    save();
    return true;
}

void AuthorizationList::clear() {
    if (!enabled_) return;
    entries_.clear();
    index_.clear();
    save();
}

// Removals run before upserts, so a tag named in both ends up stored. If a tag occurs twice in
// upserts, the later one wins. The file is written once at the end, and the version is set even
// when that write fails.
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
        erase(user.idTag);
        user.bIsLocalAuthorized = false;
        // Copied before the move below, which leaves the tag in user unspecified.
        const std::string idTag = user.idTag;
        entries_.push_back(std::move(user));
        index_[idTag] = std::prev(entries_.end());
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
    save();
}

void AuthorizationList::tidyUp() {
    // Both results are taken before the test, because a direct || would skip the bound check once
    // something had expired.
    const bool expiredDropped = dropExpired();
    const bool boundDropped = dropBeyondBound();
    if (expiredDropped || boundDropped) save();
}

bool AuthorizationList::dropExpired() {
    bool dropped = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (expired(*it)) {
            // The index entry goes first, while the tag it is looked up by still exists in the
            // list node.
            index_.erase(it->idTag);
            it = entries_.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    return dropped;
}

bool AuthorizationList::dropBeyondBound() {
    bool dropped = false;
    // The front is the oldest entry, since add and applyBatch append at the back and re-append an
    // updated one.
    while (entries_.size() > options_.maxEntries) {
        index_.erase(entries_.front().idTag);
        entries_.pop_front();
        dropped = true;
    }
    return dropped;
}

// Takes a tag out of both containers without writing the file; callers save afterwards. An unknown
// tag is ignored. Erasing a std::list node leaves the other iterators in the index valid.
void AuthorizationList::erase(const std::string& idTag) {
    const auto it = index_.find(idTag);
    if (it == index_.end()) return;
    entries_.erase(it->second);
    index_.erase(it);
}

void AuthorizationList::load() {
    if (!framework::restrictToOwner(storageFile_))
        framework::logWarning(*logger_, "Cannot make {} readable by its owner alone: {}", storageFile_,
                              std::strerror(errno));
    std::optional<std::string> text;
    try {
        text = framework::readFile(storageFile_);
    } catch (const std::exception& e) {
        framework::logWarning(*logger_, "!!! Could not read {}: {}", storageFile_, e.what());
        return;
    }
    if (!text) return;
    try {
        const Json content = Json::parse(*text);
        version_ = content.value("version", 0);
        for (const auto& entry : content.at("users")) {
            domain::User user = entry.get<domain::User>();
            const std::string idTag = user.idTag;
            // If the file names a tag twice, the later entry replaces the earlier one.
            erase(idTag);
            entries_.push_back(std::move(user));
            index_[idTag] = std::prev(entries_.end());
        }
    } catch (const std::exception& e) {
        // The fault may come after some users were already added, so the partial content is
        // dropped and the version reset with it.
        entries_.clear();
        index_.clear();
        version_ = 0;
        const auto aside = framework::keepAside(storageFile_);
        framework::logWarning(*logger_, "!!! Unreadable authorization list {} kept as {}: {}",
                              storageFile_, aside.string(), e.what());
    }
}

bool AuthorizationList::save() {
    Json users = Json::array();
    for (const auto& user : entries_) users.push_back(Json(user));
    const Json content = {{"version", version_}, {"users", std::move(users)}};
    try {
        // dump throws on text that is not valid UTF-8, so it stays inside the try and ends as a
        // logged failure.
        framework::writeFileAtomic(storageFile_, content.dump(), framework::SECRET_FILE_MODE);
        return true;
    } catch (const std::exception& e) {
        // The entries stay in memory; the next change tries again.
        framework::logWarning(*logger_, "!!! Could not write {}: {}", storageFile_, e.what());
        return false;
    }
}

}  // namespace ocpp
