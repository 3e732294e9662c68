#pragma once
// The session store: every session the charge point controller follows, in creation order,
// kept in a file under the work directory so that the sessions open at a power loss are still
// there after the restart. The file is replaced atomically on every change of the set of
// sessions or of a session's state, on writeFileNow(), and every PERSIST_INTERVAL seconds when
// anything changed since the last write.
//
// Session ids are decimal numbers counted on from the file's last number, from the highest
// restored session and from the highest id the owner names as still in use, whichever is
// largest; an id in use is never given out again.

#include "domain/PlugValues.hpp"
#include "domain/Session.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace framework {
struct Environment;
}

namespace domain {

// Criteria of a session lookup; an absent criterion is not applied.
struct SessionQuery {
    std::optional<std::string> sessionId = std::nullopt;
    // The user's id tag in the internal form.
    std::optional<std::string> idTag = std::nullopt;
    std::optional<std::string> backendIdTag = std::nullopt;
    std::optional<std::string> plug = std::nullopt;
    std::optional<std::int64_t> transactionId = std::nullopt;
    // One state or a group of states.
    std::optional<StateGroup> sessionState = std::nullopt;
    std::optional<int> reservationId = std::nullopt;
    std::optional<int> connectorId = std::nullopt;
    std::optional<bool> bAutoChargeCheckTriggered = std::nullopt;
};

struct SessionsOptions {
    bool useQRReceiptForEMV = false;
    // Default: the work directory's "/data/sessions.json".
    std::optional<std::filesystem::path> file = std::nullopt;
    // Receives a line for every problem with the file (unreadable, not written).
    std::function<void(const std::string&)> warn = nullptr;
    // Session ids that other stores still refer to (the backend's persisted requests). A new
    // session never takes one of them, nor a number below the highest of them, even when the
    // session file was lost.
    std::vector<std::string> sessionIdsInUse = {};
};

class Sessions {
  public:
    // Session states.
    static inline const std::string RESERVED = "RESERVED";
    static inline const std::string AWAITING_AUTH = "AWAITING_AUTH";
    static inline const std::string AUTH_ONGOING = "AUTH_ONGOING";
    static inline const std::string AWAITING_PLUG_IN = "AWAITING_PLUG_IN";
    static inline const std::string INITIALIZATION = "INITIALIZATION";
    static inline const std::string TRANSACTION_RUNNING = "TRANSACTION_RUNNING";
    static inline const std::string FINALIZATION = "FINALIZATION";
    static inline const std::string TRANSACTION_STOPPED = "TRANSACTION_STOPPED";
    static inline const std::string FINISHED = "FINISHED";

    // State groups.
    static inline const StateGroup AUTHORIZATION_STATES = {AWAITING_AUTH, AUTH_ONGOING,
                                                           AWAITING_PLUG_IN};
    // Authorized, transaction not yet running.
    static inline const StateGroup AUTHORIZATION_INTERMEDIATE_STATES = {AWAITING_PLUG_IN};
    static inline const StateGroup TRANSACTION_RUNNING_STATES = {INITIALIZATION,
                                                                 TRANSACTION_RUNNING};
    // The vehicle occupies the plug under a transaction.
    static inline const StateGroup PARKING_STATES = {TRANSACTION_RUNNING, FINALIZATION,
                                                     TRANSACTION_STOPPED};
    static inline const StateGroup SHUTDOWN_STATES = {TRANSACTION_STOPPED, FINISHED};
    static inline const StateGroup ACTIVE_STATES = {
        RESERVED,       AWAITING_AUTH,       AUTH_ONGOING, AWAITING_PLUG_IN,
        INITIALIZATION, TRANSACTION_RUNNING, FINALIZATION, TRANSACTION_STOPPED};

    // Stop reasons (OCPP 1.6 texts).
    static inline const std::string STOPREASON_EMERGENCY_STOP = "EmergencyStop";
    static inline const std::string STOPREASON_EV_DISCONNECTED = "EVDisconnected";
    static inline const std::string STOPREASON_HARD_RESET = "HardReset";
    static inline const std::string STOPREASON_LOCAL = "Local";
    static inline const std::string STOPREASON_OTHER = "Other";
    static inline const std::string STOPREASON_POWER_LOSS = "PowerLoss";
    static inline const std::string STOPREASON_REBOOT = "Reboot";
    static inline const std::string STOPREASON_REMOTE = "Remote";
    static inline const std::string STOPREASON_SOFT_RESET = "SoftReset";
    static inline const std::string STOPREASON_UNLOCK_COMMAND = "UnlockCommand";
    static inline const std::string STOPREASON_DE_AUTHORIZED = "DeAuthorized";

    static constexpr double PERSIST_INTERVAL = 30.0;
    static constexpr const char* PERSIST_TASK_NAME = "Sessions-PersistTask";

    // Restores the sessions of the file; an unreadable file is kept aside and the store starts
    // empty. With a task manager in the environment the periodic write is registered.
    explicit Sessions(framework::Environment& environment, SessionsOptions options = {});
    ~Sessions();
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;

    bool useQRReceiptForEMV() const { return useQRReceiptForEMV_; }
    const std::filesystem::path& file() const { return file_; }

    // A new session in AWAITING_AUTH with a user made from `idTag` (an empty user without).
    SessionPtr createSession(const std::string& plug, std::optional<int> connectorId = std::nullopt,
                             const std::optional<std::string>& idTag = std::nullopt);
    // A new session in RESERVED for `idTag`.
    SessionPtr createReservedSession(int reservationId,
                                     const std::optional<std::string>& expireDate,
                                     const std::string& idTag, const std::string& plug,
                                     const std::optional<std::string>& parentIdTag = std::nullopt);
    void changeStateFor(const SessionPtr& session, const std::string& state);
    // Takes the session out of the store; nothing for an absent session.
    void removeSession(const SessionPtr& session);
    // True once the reservation's time is up (an unreadable date counts as passed): the time
    // its expiry date gave it when it was made or replaced, counted on the monotonic clock, so
    // that no step of the wall clock ends it early or holds it longer. A store opened again
    // counts on from what it had left at the last write; the wall clock tells how long the store
    // was closed only within RESTART_GAP_COUNTED of that.
    bool checkReservationExpired(const SessionPtr& session) const;
    static constexpr double RESTART_GAP_COUNTED = 300.0;  // s

    // The first session matching every criterion given, or none.
    SessionPtr get(const SessionQuery& query) const;
    // Every matching session, in creation order (the session id is not a criterion here).
    std::vector<SessionPtr> getList(const SessionQuery& query) const;
    std::vector<SessionPtr> getAll() const { return sessions_; }
    std::size_t size() const { return sessions_.size(); }

    // Writes the file at once. False (and a warning) when it could not be written.
    bool writeFileNow();
    // Writes the file when its content changed since the last write.
    bool writeFileIfChanged();

  private:
    static bool matches(const Session& session, const SessionQuery& query, bool useSessionId);
    std::string nextSessionId();
    // Never gives out these ids, nor numbers up to the highest of them.
    void reserveIds(const std::vector<std::string>& ids);
    std::string serialize() const;
    void load();
    void warn(const std::string& text) const;
    double now() const;
    double monotonic() const;

    framework::Environment& environment_;
    bool useQRReceiptForEMV_;
    std::filesystem::path file_;
    std::function<void(const std::string&)> warn_;
    std::vector<SessionPtr> sessions_;
    std::uint64_t lastSessionNumber_ = 0;
    // Restored and in-use ids that are no number (never given out, so never a collision).
    std::vector<std::string> foreignIds_;
    std::string lastWritten_;
    // By session id: its reservation's expiry date and the monotonic moment that date passes.
    mutable std::map<std::string, std::pair<std::string, double>> reservationDeadlines_;
    // What a restored reservation has left: `byWall` as the wall clock reads it now, where it is
    // plausible against what the file kept.
    static double restoredTimeLeft(const Session& session, double byWall);
    // Puts each reservation's time left into its session, for the file.
    void keepReservationTimesLeft() const;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace domain
