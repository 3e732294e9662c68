/*
 * Keeps the sessions in memory as shared records and mirrors them to a JSON file. The constructor
 * loads the file, starts the countdown of restored reservations, reserves ids and then registers
 * the periodic write. Creating, removing or changing the state of a session writes at once; edits
 * made directly on a shared record reach the file when a later write serializes the whole store.
 * The text of the last successful write is kept, and comparing against it decides whether the
 * periodic write touches the disk.
 */
#include "domain/Sessions.hpp"

#include "framework/async/Loop.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/EnvironmentVariables.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/TimeText.hpp"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace domain {

namespace {

// load() refuses a file with another number and sets it aside, so raising this makes existing
// files unreadable unless load() learns to accept them.
constexpr int kFileVersion = 1;

}  // namespace

Sessions::Sessions(framework::Environment& environment, SessionsOptions options)
    : environment_(environment),
      useQRReceiptForEMV_(options.useQRReceiptForEMV),
      file_(options.file
                ? *options.file
                : std::filesystem::path(framework::EnvironmentVariables::getZarvelWorkDir() +
                                        "/data/sessions.json")),
      warn_(std::move(options.warn)) {
    load();
    // Called for its side effect: it fixes each restored reservation's monotonic deadline now, so
    // the countdown does not wait for the first lookup. The result is not used, and expired
    // sessions stay in the list.
    for (const auto& session : sessions_) checkReservationExpired(session);
    std::vector<std::string> restored;
    restored.reserve(sessions_.size());
    for (const auto& session : sessions_) restored.push_back(session->sessionId);
    // Must follow load(), which overwrites the last number; reserving only ever raises it.
    reserveIds(restored);
    reserveIds(options.sessionIdsInUse);
    if (environment_.taskManager)
        environment_.taskManager->registerTask(PERSIST_TASK_NAME,
                                               [this, alive = std::weak_ptr<bool>(alive_)] {
                                                   // The weak pointer expires with the store, so a run
                                                   // of the task after that does not touch the
                                                   // destroyed object.
                                                   if (alive.lock()) writeFileIfChanged();
                                               },
                                               {.interval = PERSIST_INTERVAL});
}

Sessions::~Sessions() {
    *alive_ = false;
    // Saves edits made on shared records since the last write.
    writeFileIfChanged();
}

namespace {

// The number of a session id in the store's own form ("17"), none for any other text.
std::optional<std::uint64_t> sessionNumber(const std::string& id) {
    // Up to 19 digits cannot overflow 64 bits. A leading zero is refused because "017" is a
    // different id from "17", although both have the same value.
    if (id.empty() || id.size() > 19 || (id.size() > 1 && id[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : id) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

// With the last number at 12, the ids "17", "A5" and "9" raise it to 17 and put "A5" among the
// foreign ids.
void Sessions::reserveIds(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        if (auto number = sessionNumber(id))
            lastSessionNumber_ = std::max(lastSessionNumber_, *number);
        else if (std::find(foreignIds_.begin(), foreignIds_.end(), id) == foreignIds_.end())
            foreignIds_.push_back(id);
    }
}

std::string Sessions::nextSessionId() {
    std::string id;
    // Counts up before use, so an empty store begins with "1". A number whose text is among the
    // foreign ids is skipped.
    do {
        id = std::to_string(++lastSessionNumber_);
    } while (std::find(foreignIds_.begin(), foreignIds_.end(), id) != foreignIds_.end());
    return id;
}

double Sessions::now() const {
    if (environment_.reactor) return environment_.reactor->wallSeconds();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double Sessions::monotonic() const {
    if (environment_.reactor) return environment_.reactor->monotonic();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SessionPtr Sessions::createSession(const std::string& plug, std::optional<int> connectorId,
                                   const std::optional<std::string>& idTag) {
    auto session = std::make_shared<Session>();
    session->sessionId = nextSessionId();
    session->plug = plug;
    session->connectorId = connectorId;
    session->state = AWAITING_AUTH;
    session->user = std::make_shared<User>(idTag);
    sessions_.push_back(session);
    // The outcome is ignored: if the write fails, the session still exists in memory and the next
    // periodic comparison tries again.
    writeFileNow();
    return session;
}

SessionPtr Sessions::createReservedSession(int reservationId,
                                           const std::optional<std::string>& expireDate,
                                           const std::string& idTag, const std::string& plug,
                                           const std::optional<std::string>& parentIdTag) {
    auto session = std::make_shared<Session>();
    session->sessionId = nextSessionId();
    session->plug = plug;
    session->state = RESERVED;
    session->reservationId = reservationId;
    session->expireDate = expireDate;
    session->user = std::make_shared<User>(idTag);
    session->user->parentIdTag = parentIdTag.value_or("");
    sessions_.push_back(session);
    // Starts the countdown before the write, so that the time left is already in the first file
    // that holds this reservation.
    checkReservationExpired(session);
    writeFileNow();
    return session;
}

void Sessions::changeStateFor(const SessionPtr& session, const std::string& state) {
    if (!session) return;
    session->state = state;
    writeFileNow();
}

void Sessions::removeSession(const SessionPtr& session) {
    if (!session) return;
    // Compares pointers, so only the stored object itself is found, not a copy with the same id.
    auto it = std::find(sessions_.begin(), sessions_.end(), session);
    if (it == sessions_.end()) return;
    reservationDeadlines_.erase(session->sessionId);
    sessions_.erase(it);
    writeFileNow();
}

bool Sessions::checkReservationExpired(const SessionPtr& session) const {
    if (!session || !session->expireDate) return false;
    auto expiry = framework::stringToSeconds(*session->expireDate);
    if (!expiry) return true;
    const double wall = now();
    const double mono = monotonic();
    // The first check of a session creates an entry with an empty date, which differs from the
    // expiry date and so leads to the deadline being set below.
    auto& [date, deadline] = reservationDeadlines_[session->sessionId];
    if (date != *session->expireDate) {
        // An empty date means no deadline was set in this run; a time left can then only come from
        // the file. A replaced date counts as newly given. Example: a new date 600 s ahead at
        // monotonic 50 gives the deadline 650, whatever the wall clock does afterwards.
        const bool restored = date.empty() && session->reservationTimeLeft;
        date = *session->expireDate;
        // Given now (or replaced: counted from its replacement), the time it was given on the
        // wall clock; restored, what it had left at the last write.
        deadline = mono + (restored ? restoredTimeLeft(*session, *expiry - wall) : *expiry - wall);
    }
    return mono >= deadline;
}

// The session must have a time left. With 1000 s kept, a wall clock saying 800 is believed (closed
// for 200 s); 600 would mean a gap of 400 s and 1100 a gain, so both give 1000.
double Sessions::restoredTimeLeft(const Session& session, double byWall) {
    const double kept = *session.reservationTimeLeft;
    // The wall clock may tell how long the store was closed, within reason; a clock far off
    // neither ends the reservation nor lengthens it.
    return byWall <= kept && byWall >= kept - RESTART_GAP_COUNTED ? byWall : kept;
}

void Sessions::keepReservationTimesLeft() const {
    const double mono = monotonic();
    for (const auto& session : sessions_) {
        const auto found = reservationDeadlines_.find(session->sessionId);
        // A date replaced but not yet checked still has the deadline of the old date here, so its
        // time left is not updated.
        if (!session->expireDate || found == reservationDeadlines_.end() ||
            found->second.first != *session->expireDate)
            continue;
        // Whole seconds: the file changes once a write at most.
        session->reservationTimeLeft = std::ceil(found->second.second - mono);
    }
}

// All given criteria must hold, and an empty query matches every session. A session lacking an
// optional value, such as a transaction id, fails a criterion on it.
bool Sessions::matches(const Session& s, const SessionQuery& q, bool useSessionId) {
    if (useSessionId && q.sessionId && s.sessionId != *q.sessionId) return false;
    if (q.transactionId && s.transactionId != q.transactionId) return false;
    if (q.connectorId && s.connectorId != q.connectorId) return false;
    if (q.idTag && (!s.user || s.user->idTag != *q.idTag)) return false;
    if (q.sessionState && !isIn(s.state, *q.sessionState)) return false;
    if (q.plug && s.plug != *q.plug) return false;
    if (q.reservationId && s.reservationId != q.reservationId) return false;
    if (q.backendIdTag && (!s.user || s.user->backendIdTag != *q.backendIdTag)) return false;
    if (q.bAutoChargeCheckTriggered && s.bAutoChargeCheckTriggered != *q.bAutoChargeCheckTriggered)
        return false;
    return true;
}

SessionPtr Sessions::get(const SessionQuery& query) const {
    for (const auto& session : sessions_)
        if (matches(*session, query, true)) return session;
    return nullptr;
}

std::vector<SessionPtr> Sessions::getList(const SessionQuery& query) const {
    std::vector<SessionPtr> result;
    // A query with nothing but a session id returns the whole list, as that criterion is ignored.
    for (const auto& session : sessions_)
        if (matches(*session, query, false)) result.push_back(session);
    return result;
}

std::string Sessions::serialize() const {
    // Refreshes the times left first, as they are part of the text. The ordered JSON keeps its
    // keys in insertion order, so unchanged content gives the same text for comparison.
    keepReservationTimesLeft();
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["version"] = kFileVersion;
    doc["lastSessionNumber"] = lastSessionNumber_;
    auto list = nlohmann::ordered_json::array();
    for (const auto& session : sessions_) list.push_back(*session);
    doc["sessions"] = std::move(list);
    return doc.dump();
}

bool Sessions::writeFileNow() {
    std::string text = serialize();
    try {
        framework::writeFileAtomic(file_, text, framework::SECRET_FILE_MODE);
    } catch (const std::exception& e) {
        warn("Session file " + file_.string() + " could not be written: " + e.what());
        return false;
    }
    // Set only after a successful write, so a failed one still counts as a change and is repeated
    // by writeFileIfChanged().
    lastWritten_ = std::move(text);
    return true;
}

bool Sessions::writeFileIfChanged() {
    // True also means that nothing needed writing.
    if (serialize() == lastWritten_) return true;
    return writeFileNow();
}

void Sessions::load() {
    if (!framework::restrictToOwner(file_))
        warn("Session file " + file_.string() + " cannot be made readable by its owner alone: " +
             std::strerror(errno));
    std::optional<std::string> text;
    try {
        text = framework::readFile(file_);
    } catch (const std::exception& e) {
        warn("Session file " + file_.string() + " could not be read: " + e.what());
        return;
    }
    if (!text) return;
    // Collected in locals and taken over only when the whole file has parsed: one bad entry
    // rejects the file instead of leaving half of the sessions.
    std::vector<SessionPtr> restored;
    std::uint64_t lastNumber = 0;
    try {
        auto doc = framework::parseJson<nlohmann::ordered_json>(*text);
        const auto& version = doc.at("version");
        if (!version.is_number() || version.get<double>() != kFileVersion)
            throw std::invalid_argument("unknown version");
        // A negative or too large number throws and makes the file count as unreadable.
        lastNumber = storedInteger<std::uint64_t>(doc.at("lastSessionNumber"));
        for (const auto& entry : doc.at("sessions")) {
            auto session = std::make_shared<Session>();
            from_json(entry, *session);
            restored.push_back(std::move(session));
        }
    } catch (const std::exception& e) {
        // Moves the rejected file out of the way before a later write puts a new one at its path.
        auto aside = framework::keepAside(file_);
        warn("Session file " + file_.string() + " is unreadable (" + e.what() + "), kept as " +
             aside.string());
        return;
    }
    sessions_ = std::move(restored);
    lastSessionNumber_ = lastNumber;
    // Keeps the text as read, so the first periodic write happens only if the store now serializes
    // differently.
    lastWritten_ = *text;
}

void Sessions::warn(const std::string& text) const {
    if (warn_) warn_(text);
}

}  // namespace domain
