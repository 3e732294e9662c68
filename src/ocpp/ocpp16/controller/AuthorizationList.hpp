#pragma once
// A store of users keyed by their id tag, backed by its own JSON file: the authorization cache
// (with tidy-up) and the local authorization list of the OCPP controller.
//
// - Id tags compare regardless of case.
// - The file ({"version": n, "users": [...]}, oldest entry first) is read at construction, then
//   the journal beside it ("<file>.journal"), one change per line. A change is appended to the
//   journal and flushed before the call returns (a few hundred bytes, not the whole store); once
//   the journal holds as many lines as the store has entries (at least kCompactAfter), the file
//   is replaced atomically and the journal emptied. A last line cut short by a crash is ignored.
//   An unreadable file is kept aside and the store starts empty.
// - With tidy-up, entries whose expiry date has passed are dropped (at load, before every
//   change and on lookup: an expired entry is never returned), and the store keeps at most
//   `maxEntries`, dropping the oldest (least recently added or updated) first.
// - A switched-off store answers nothing and takes nothing; its file is left as it is.
// Runs on the controller's loop only.

#include "domain/User.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace framework {
class Logger;
}

namespace ocpp {

class AuthorizationList {
  public:
    static constexpr std::size_t DEFAULT_MAX_ENTRIES = 15000;
    // Journal lines before the file is rewritten, whatever the size of the store.
    static constexpr std::size_t kCompactAfter = 256;

    struct Options {
        bool tidyUp = false;
        std::size_t maxEntries = DEFAULT_MAX_ENTRIES;
        // Seconds since the epoch (expiry dates are compared with it).
        std::function<double()> now = {};
    };

    AuthorizationList(std::shared_ptr<framework::Logger> logger, std::string storageFile,
                      Options options);

    // The entry of `idTag` (a copy), or none.
    domain::UserPtr getBy(const std::string& idTag);
    // Adds the user or replaces the entry of its id tag (which then counts as the newest).
    void add(const domain::User& user);
    // True when an entry was removed.
    bool remove(const std::string& idTag);
    void clear();
    // One change written once (a whole local list from the central system): with `replace` the
    // store holds `upserts` alone, else they are added or replace their entries and `removals`
    // go; the version is set. False when the file could not be written (memory holds the change).
    bool applyBatch(std::vector<domain::User> upserts, const std::vector<std::string>& removals,
                    bool replace, int version);
    // Every entry, oldest first (copies).
    std::vector<domain::UserPtr> getAll();
    void changeStatus(bool enable);
    bool enabled() const { return enabled_; }
    std::size_t size() const { return entries_.size(); }

    // The list version the central system gave (local list); 0 when none.
    int version() const { return version_; }
    void setVersion(int version);

    const std::string& storageFile() const { return storageFile_; }
    // Drops expired entries and the oldest beyond the bound; writes the file when it dropped
    // any.
    void tidyUp();

  private:
    bool expired(const domain::User& user) const;
    // The entry's expiry in seconds since the epoch; none without one, minus infinity when
    // unreadable.
    static std::optional<double> expiryOf(const domain::User& user);
    bool dropExpired();
    bool dropBeyondBound();
    void load();
    // Applies one journal line; false for a line that is no change of this store.
    bool replay(const nlohmann::ordered_json& change);
    // Appends one change to the journal (compacting when it is long); false when nothing could
    // be written (memory holds the change, the next change rewrites the file).
    bool journal(const nlohmann::ordered_json& change);
    // Rewrites the file from memory and empties the journal.
    bool save();
    void insert(domain::User user);
    void erase(const std::string& idTag);
    std::string journalFile() const { return storageFile_ + ".journal"; }
    // Owner-only rights for a file of id tags (a warning when they cannot be set).
    void restrict(const std::string& file) const;

    std::shared_ptr<framework::Logger> logger_;
    std::string storageFile_;
    Options options_;
    bool enabled_ = true;
    int version_ = 0;
    std::size_t journalLines_ = 0;
    // No entry expires before this (seconds since the epoch): a change before it scans nothing.
    double nextExpiry_ = 0;
    bool mustRewrite_ = false;
    std::list<domain::User> entries_;
    // By the id tag in upper case.
    std::unordered_map<std::string, std::list<domain::User>::iterator> index_;
};

}  // namespace ocpp
