#pragma once
// The information on the most recent ended sessions (Session::getEndedTransactionInfo), where
// receipts and displays find it after the vehicle has left. Bounded: the oldest entry goes
// when MAX_ENTRIES are held. Entries are shared maps; receipts add their members in place.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace domain {

using EndedSessionInfo = std::shared_ptr<nlohmann::ordered_json>;

class EndedSessions {
  public:
    static constexpr std::size_t MAX_ENTRIES = 50;

    // Keeps `info` under the id tag `idTag` (by default the info's own "idTag", which for a
    // payment card is masked and so is no key); returns the stored entry.
    EndedSessionInfo addInfo(nlohmann::ordered_json info,
                             std::optional<std::string> idTag = std::nullopt);
    // Oldest first.
    std::vector<EndedSessionInfo> getEndedSessions() const;
    // The latest entry of that id tag (compared in the internal form), or none.
    EndedSessionInfo getForIdTag(const std::string& idTag) const;
    // The latest entry of that OCPP transaction id, or none.
    EndedSessionInfo getFromTransactionId(std::int64_t transactionId) const;

  private:
    struct Entry {
        // Internal form.
        std::string idTag;
        EndedSessionInfo info;
    };
    std::deque<Entry> entries_;
};

}  // namespace domain
