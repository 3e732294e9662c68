#pragma once
// A store of users keyed by their id tag, backed by its own JSON file: the authorization cache
// (with tidy-up) and the local authorization list of the OCPP controller.
//
// - Id tags compare regardless of case.
// - The file ({"version": n, "generation": g, "users": [...]}, oldest entry first) is read at
//   construction, then the journal beside it ("<file>.journal"), one change per line after a
//   first line {"generation": g}. A change is appended to the journal and flushed before the
//   call returns (a few hundred bytes, not the whole store); once the journal holds as many
//   lines as the store has entries (at least kCompactAfter), the file is replaced atomically
//   with the next generation and the journal replaced by one of that generation. A journal of
//   another generation than the file's is older than the file (its replacement failed) and is
//   not replayed. Files without a generation count as generation 0, journals without the first
//   line too. A last line cut short by a crash is ignored. An unreadable file is kept aside and
//   the store starts empty.
// - With tidy-up, an entry whose expiry date has passed is never returned by getBy, but it is
//   kept (getKnown): a charger that cannot ask the central system must still know the card it
//   had accepted until then as expired. The store keeps at most `maxEntries`, dropping the
//   oldest (least recently added or updated) first. Every drop is journaled with the change
//   that caused it, and the replay keeps the bound as it goes.
// - A change is done only when it is written: a change the journal does not take rewrites the
//   file, and when that fails too the store goes back to what the files hold, which is what
//   the next start finds, and the call answers false. A whole-store change (clear, applyBatch)
//   always rewrites the file.
// - A switched-off store answers nothing and takes nothing; its file is left as it is.
// Runs on the controller's loop only.

#include "domain/User.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

    // How the store writes its two files; tests make one of them fail. Each throws on failure.
    struct Writer {
        // Replaces the file atomically, readable by its owner alone.
        std::function<void(const std::string& path, std::string_view data)> replace = {};
        // Appends and flushes.
        std::function<void(const std::string& path, std::string_view data)> append = {};
    };

    struct Options {
        bool tidyUp = false;
        std::size_t maxEntries = DEFAULT_MAX_ENTRIES;
        // Seconds since the epoch (expiry dates are compared with it).
        std::function<double()> now = {};
        // Empty members: the framework's crash-safe file functions.
        Writer writer = {};
    };

    AuthorizationList(std::shared_ptr<framework::Logger> logger, std::string storageFile,
                      Options options);

    // The entry of `idTag` (a copy), or none; with tidy-up none for an expired entry.
    domain::UserPtr getBy(const std::string& idTag);
    // The entry of `idTag` as stored (a copy), expired or not; none when it holds none.
    domain::UserPtr getKnown(const std::string& idTag) const;
    // Adds the user or replaces the entry of its id tag (which then counts as the newest).
    // False when switched off or not written (the store is then as before).
    bool add(const domain::User& user);
    // True when an entry was removed (and written).
    bool remove(const std::string& idTag);
    // False when the file could not be written: the store is then as before.
    bool clear();
    // One change written once (a whole local list from the central system): with `replace` the
    // store holds `upserts` alone, else they are added or replace their entries and `removals`
    // go; the version is set. False when the file could not be written: the store, its version
    // too, is then as before.
    bool applyBatch(std::vector<domain::User> upserts, const std::vector<std::string>& removals,
                    bool replace, int version);
    // Every entry, oldest first (copies).
    std::vector<domain::UserPtr> getAll();
    void changeStatus(bool enable);
    bool enabled() const { return enabled_; }
    std::size_t size() const { return entries_.size(); }

    // The list version the central system gave (local list); 0 when none.
    int version() const { return version_; }
    // False when not written (the store, its version too, is then as before).
    bool setVersion(int version);

    const std::string& storageFile() const { return storageFile_; }
    // Drops the oldest entries beyond the bound; writes the file when it dropped any.
    void tidyUp();

  private:
    bool expired(const domain::User& user) const;
    // The entry's expiry in seconds since the epoch; none without one, minus infinity when
    // unreadable.
    static std::optional<double> expiryOf(const domain::User& user);
    // The drops append their "remove" lines to `changes`.
    bool dropBeyondBound(std::string& changes);
    void load();
    void replayJournal(const std::string& changes);
    // Empties memory and reads the files again.
    void reload();
    // Applies one journal line; false for a line that is no change of this store.
    bool replay(const nlohmann::ordered_json& change);
    // Appends whole lines of changes to the journal (compacting when it is long, rewriting the
    // file when the journal takes none); false when nothing could be written: memory is then
    // what the files hold.
    bool journal(std::string changes);
    // Rewrites the file from memory with the next generation and starts its journal; false
    // when the file could not be written. Once the file is written the change is stored: a
    // journal that could not be replaced is older than the file and is not replayed.
    bool save();
    // save(), or back to what the files hold when it failed.
    bool commit();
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
    // Of the file, and of the journal that goes with it.
    std::uint64_t generation_ = 0;
    std::size_t journalLines_ = 0;
    // The journal holds its first line: changes are appended to it.
    bool journalStarted_ = false;
    bool mustRewrite_ = false;
    std::list<domain::User> entries_;
    // By the id tag in upper case.
    std::unordered_map<std::string, std::list<domain::User>::iterator> index_;
};

}  // namespace ocpp
