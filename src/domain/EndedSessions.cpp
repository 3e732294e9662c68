#include "domain/EndedSessions.hpp"

#include "domain/IdHelpers.hpp"

namespace domain {

EndedSessionInfo EndedSessions::addInfo(nlohmann::ordered_json info) {
    auto entry = std::make_shared<nlohmann::ordered_json>(std::move(info));
    entries_.push_back(entry);
    while (entries_.size() > MAX_ENTRIES) entries_.pop_front();
    return entry;
}

std::vector<EndedSessionInfo> EndedSessions::getEndedSessions() const {
    return {entries_.begin(), entries_.end()};
}

EndedSessionInfo EndedSessions::getForIdTag(const std::string& idTag) const {
    const std::string wanted = formatForInternalIdTag(idTag);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        auto found = (*it)->find("idTag");
        if (found != (*it)->end() && found->is_string() &&
            formatForInternalIdTag(found->get<std::string>()) == wanted)
            return *it;
    }
    return nullptr;
}

EndedSessionInfo EndedSessions::getFromTransactionId(int transactionId) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        auto found = (*it)->find("transactionId");
        if (found != (*it)->end() && found->is_number_integer() &&
            found->get<int>() == transactionId)
            return *it;
    }
    return nullptr;
}

}  // namespace domain
