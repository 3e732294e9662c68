#pragma once
// The information on the most recent ended sessions (Session::getEndedTransactionInfo), where
// receipts and displays find it after the vehicle has left. Bounded: the oldest entry goes
// when MAX_ENTRIES are held, and an entry older than MAX_AGE (wall clock) goes too. Entries are
// shared maps; receipts add their members in place and then call save().
//
// With a file the entries outlive a restart: it is replaced atomically (owner-only) on every
// added entry and on save(). A payment card's number is never written: the file keeps it
// masked, and after a restart such an entry is found by its masked number alone (only by the
// receipt lookup, and only when no other restored entry has the same masked number).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace domain {

using EndedSessionInfo = std::shared_ptr<nlohmann::ordered_json>;

struct EndedSessionsOptions {
    // None: the entries live in memory only.
    std::optional<std::filesystem::path> file = std::nullopt;
    // Wall-clock seconds since the epoch; none: entries do not age (the count bounds them).
    std::function<double()> wallSeconds = nullptr;
    // Receives a line for every problem with the file.
    std::function<void(const std::string&)> warn = nullptr;
};

class EndedSessions {
  public:
    static constexpr std::size_t MAX_ENTRIES = 50;
    static constexpr double MAX_AGE = 24.0 * 3600.0;

    EndedSessions() = default;
    // Restores the entries of the file that are not older than MAX_AGE.
    explicit EndedSessions(EndedSessionsOptions options);

    // Keeps `info` under the id tag `idTag` (by default the info's own "idTag", which for a
    // payment card is masked and so is no key); returns the stored entry. `paymentCard`: the id
    // tag is a card number, which the file keeps masked.
    EndedSessionInfo addInfo(nlohmann::ordered_json info,
                             std::optional<std::string> idTag = std::nullopt,
                             bool paymentCard = false);
    // Oldest first.
    std::vector<EndedSessionInfo> getEndedSessions() const;
    // The latest entry of that id tag (compared in the internal form), or none. `byMaskedNumber`:
    // a payment card's entry restored after a restart (its number kept masked) is found by
    // the masked form of `idTag`, when it is the only restored entry of that masked number.
    EndedSessionInfo getForIdTag(const std::string& idTag, bool byMaskedNumber = false) const;
    // The latest entry of that OCPP transaction id, or none.
    EndedSessionInfo getFromTransactionId(std::int64_t transactionId) const;
    // Writes the entries after one was changed in place (nothing without a file).
    void save();

  private:
    struct Entry {
        // Internal form; masked for a restored payment card.
        std::string idTag;
        EndedSessionInfo info;
        // Wall-clock seconds when it was added.
        std::int64_t ended = 0;
        bool paymentCard = false;
        // Restored with the card number masked.
        bool masked = false;
    };
    std::int64_t now() const;
    void dropExpired();
    void load();
    void warn(const std::string& text) const;

    EndedSessionsOptions options_;
    std::deque<Entry> entries_;
};

}  // namespace domain
