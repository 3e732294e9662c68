/*
 * Keeps a bounded list of ended sessions, newest at the back, and mirrors it to an optional JSON
 * file. Construction restores the list; adding an entry prunes it and writes the whole of it out.
 * Lookups hand out the stored pointers, so a caller's change in place is seen by later lookups at
 * once but reaches the file only with the next save. A failed read or write of the file ends in a
 * warning, and the list in memory goes on.
 */
#include "domain/EndedSessions.hpp"

#include "domain/IdHelpers.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/util/JsonParse.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace domain {

namespace {

constexpr int kFileVersion = 1;

}  // namespace

EndedSessions::EndedSessions(EndedSessionsOptions options) : options_(std::move(options)) {
    load();
}

// Without a clock, entries are stamped 0; if their file is later loaded with a clock, they count
// as expired.
std::int64_t EndedSessions::now() const {
    return options_.wallSeconds ? static_cast<std::int64_t>(std::floor(options_.wallSeconds())) : 0;
}

// Runs when an entry is added or the file is loaded; lookups do not check the age.
void EndedSessions::dropExpired() {
    // Entries age only on the clock the owner gives; without one the count alone bounds them.
    if (options_.wallSeconds) {
        const std::int64_t at = now();
        const auto maxAge = static_cast<std::int64_t>(MAX_AGE);
        // Strictly older: MAX_AGE is 86400 s, so an entry ended at 1000 stays at 87400 and goes at
        // 87401. The whole list is scanned because a clock set back can leave the times out of
        // order.
        std::erase_if(entries_, [&](const Entry& entry) { return at - entry.ended > maxAge; });
    }
    while (entries_.size() > MAX_ENTRIES) entries_.pop_front();
}

EndedSessionInfo EndedSessions::addInfo(nlohmann::ordered_json info,
                                        std::optional<std::string> idTag, bool paymentCard) {
    if (!idTag) {
        auto own = info.find("idTag");
        idTag = own != info.end() && own->is_string() ? own->get<std::string>() : std::string();
    }
    auto entry = std::make_shared<nlohmann::ordered_json>(std::move(info));
    entries_.push_back({.idTag = formatForInternalIdTag(*idTag),
                        .info = entry,
                        .ended = now(),
                        .paymentCard = paymentCard});
    // Pruning comes before saving so that the file does not keep entries just dropped.
    dropExpired();
    save();
    return entry;
}

std::vector<EndedSessionInfo> EndedSessions::getEndedSessions() const {
    std::vector<EndedSessionInfo> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.info);
    return out;
}

EndedSessionInfo EndedSessions::getForIdTag(const std::string& idTag, bool byMaskedNumber) const {
    const std::string wanted = formatForInternalIdTag(idTag);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (!it->masked && !it->idTag.empty() && it->idTag == wanted) return it->info;
    if (!byMaskedNumber || wanted.empty()) return nullptr;
    // A masked number names a card only when no other restored entry has the same one.
    const std::string masked = maskCardIdentifier(wanted);
    EndedSessionInfo found;
    for (const auto& entry : entries_) {
        if (!entry.masked || entry.idTag != masked) continue;
        // A second match makes the masked number ambiguous, and returning either entry could show
        // another card's session.
        if (found) return nullptr;
        found = entry.info;
    }
    return found;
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

void EndedSessions::save() {
    if (!options_.file) return;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : entries_) {
        // A restored card entry is already masked: it is written as it stands and marked as a
        // payment card again, so the next start treats it as masked too. `info` goes out
        // unchanged.
        const bool secret = entry.paymentCard || entry.masked;
        list.push_back({{"idTag", secret && !entry.masked ? maskCardIdentifier(entry.idTag) : entry.idTag},
                        {"paymentCard", secret},
                        {"ended", entry.ended},
                        {"info", *entry.info}});
    }
    const nlohmann::ordered_json doc = {{"version", kFileVersion}, {"entries", std::move(list)}};
    // dump() is inside the try because it throws on invalid UTF-8. After a failure the list stays
    // in memory, and the next save writes all of it again.
    try {
        framework::writeFileAtomic(*options_.file, doc.dump(), framework::SECRET_FILE_MODE);
    } catch (const std::exception& e) {
        warn("Ended-session file " + options_.file->string() + " could not be written: " +
             e.what());
    }
}

void EndedSessions::load() {
    if (!options_.file) return;
    const auto& file = *options_.file;
    if (!framework::restrictToOwner(file))
        warn("Ended-session file " + file.string() +
             " cannot be made readable by its owner alone: " + std::strerror(errno));
    std::optional<std::string> text;
    try {
        text = framework::readFile(file);
    } catch (const std::exception& e) {
        warn("Ended-session file " + file.string() + " could not be read: " + e.what());
        return;
    }
    if (!text) return;
    // Filled separately and moved in only once every entry has been read, so one bad entry leaves
    // entries_ untouched.
    std::deque<Entry> restored;
    try {
        const auto doc = framework::parseJson<nlohmann::ordered_json>(*text);
        const auto& version = doc.at("version");
        if (!version.is_number() || version.get<double>() != kFileVersion)
            throw std::invalid_argument("unknown version");
        for (const auto& stored : doc.at("entries")) {
            const auto& info = stored.at("info");
            if (!info.is_object()) throw std::invalid_argument("an entry without information");
            const bool paymentCard = stored.at("paymentCard").get<bool>();
            restored.push_back({.idTag = stored.at("idTag").get<std::string>(),
                                .info = std::make_shared<nlohmann::ordered_json>(info),
                                .ended = stored.at("ended").get<std::int64_t>(),
                                .paymentCard = paymentCard,
                                .masked = paymentCard});
        }
    } catch (const std::exception& e) {
        // Kept under another name because the next save would replace the file.
        auto aside = framework::keepAside(file);
        warn("Ended-session file " + file.string() + " is unreadable (" + e.what() +
             "), kept as " + aside.string());
        return;
    }
    entries_ = std::move(restored);
    // Entries may have expired while the process was down; the file still holds them until the
    // next save.
    dropExpired();
}

void EndedSessions::warn(const std::string& text) const {
    if (options_.warn) options_.warn(text);
}

}  // namespace domain
