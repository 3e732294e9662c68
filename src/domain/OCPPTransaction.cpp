/*
 * Clones a session for the OCPP side, user record included.
 */
#include "domain/OCPPTransaction.hpp"

namespace domain {

SessionPtr copySessionForOCPP(const Session& session,
                              const std::optional<std::string>& backendIdTag) {
    auto copy = std::make_shared<Session>(session);
    // Copying a Session copies just the user pointer; without this clone, the id tag below would
    // reach the stored user.
    copy->user = std::make_shared<User>(session.user ? *session.user : User());
    if (backendIdTag) copy->user->backendIdTag = *backendIdTag;
    return copy;
}

}  // namespace domain
