#include "domain/LocalBackend.hpp"

namespace domain {

void LocalBackend::ambrelReady(CPCInterface& cpc, const PlugMap& plugs) {
    cpc_ = &cpc;
    plugs_ = &plugs;
}

void LocalBackend::authorizeUser(const UserPtr& user) {
    if (!user) return;
    user->status = User::INVALID;
    if (cpc_) cpc_->authorizationResponse(user);
}

}  // namespace domain
