#pragma once
// What the OCPP client hands back to the session store after an answer of the central system:
// the session it concerns, the transaction id and the authorization data of the user
// (OCPPTransaction), and a session copy that carries an answer without touching the stored
// session (copySessionForOCPP).

#include "domain/Session.hpp"
#include "domain/User.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace domain {

struct OCPPTransaction {
    explicit OCPPTransaction(std::string sessionId_) : sessionId(std::move(sessionId_)) {}

    std::string sessionId;
    // The central system's transaction id as an integer; null while none is known.
    nlohmann::ordered_json transactionId = nullptr;
    // status, expiryDate and parentIdTag from the answer's idTagInfo; "" when none came.
    UserPtr user = std::make_shared<User>();
};

// A new session record (and a new user record) equal to `session`, so an answer can be written
// into it while the caller still tells it from the stored session by identity. With
// `backendIdTag`, the copy's user carries it.
SessionPtr copySessionForOCPP(const Session& session,
                              const std::optional<std::string>& backendIdTag = std::nullopt);

}  // namespace domain
