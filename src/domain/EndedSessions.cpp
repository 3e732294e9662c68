#include "domain/EndedSessions.hpp"

#include "domain/IdHelpers.hpp"

namespace domain {

EndedSessionInfo EndedSessions::addInfo(nlohmann::ordered_json info,
                                        std::optional<std::string> idTag) {
    if (!idTag) {
        auto own = info.find("idTag");
        idTag = own != info.end() && own->is_string() ? own->get<std::string>() : std::string();
    }
    auto entry = std::make_shared<nlohmann::ordered_json>(std::move(info));
    entries_.push_back({formatForInternalIdTag(*idTag), entry});
    while (entries_.size() > MAX_ENTRIES) entries_.pop_front();
    return entry;
}

std::vector<EndedSessionInfo> EndedSessions::getEndedSessions() const {
    std::vector<EndedSessionInfo> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.info);
    return out;
}

EndedSessionInfo EndedSessions::getForIdTag(const std::string& idTag) const {
    const std::string wanted = formatForInternalIdTag(idTag);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (!it->idTag.empty() && it->idTag == wanted) return it->info;
    return nullptr;
}

EndedSessionInfo EndedSessions::getFromTransactionId(std::int64_t transactionId) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        auto found = it->info->find("transactionId");
        if (found != it->info->end() && found->is_number_integer() &&
            found->get<std::int64_t>() == transactionId)
            return it->info;
    }
    return nullptr;
}

}  // namespace domain
