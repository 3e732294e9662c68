#pragma once
// A store of users keyed by their id tag, backed by its own JSON file: the authorization cache
// (with tidy-up) and the local authorization list of the OCPP controller.
//
// - The file ({"version": n, "users": [...]}, oldest entry first) is read at construction and
//   replaced atomically after every change; an unreadable file is kept aside and the store
//   starts empty.
// - With tidy-up, entries whose expiry date has passed are dropped (at load, before every
//   change and on lookup: an expired entry is never returned), and the store keeps at most
//   `maxEntries`, dropping the oldest (least recently added or updated) first.
// - A switched-off store answers nothing and takes nothing; its file is left as it is.
// Runs on the controller's loop only.

#include "domain/User.hpp"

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
    bool dropExpired();
    bool dropBeyondBound();
    void load();
    bool save();
    void erase(const std::string& idTag);

    std::shared_ptr<framework::Logger> logger_;
    std::string storageFile_;
    Options options_;
    bool enabled_ = true;
    int version_ = 0;
    std::list<domain::User> entries_;
    std::unordered_map<std::string, std::list<domain::User>::iterator> index_;
};

}  // namespace ocpp
