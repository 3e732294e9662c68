#include "processes/CPCPlugGateway.hpp"

#include "domain/ChargeControllerI.hpp"
#include "domain/PlugUserInformation.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"

namespace processes {

CPCPlugGateway::CPCPlugGateway(const framework::Environment& environment,
                               const std::vector<std::unique_ptr<domain::ChargeControllerI>>& plugs) {
    for (const auto& plug : plugs) sessions_.emplace(plug->plugName(), std::nullopt);
    if (!environment.router) return;
    environment.router->registerHandler<domain::PlugUserInformation>(
        [this, alive = std::weak_ptr<bool>(alive_)](const domain::PlugUserInformation& info) {
            if (!alive.lock()) return;
            const auto plug = sessions_.find(info.plug);
            if (plug != sessions_.end()) plug->second = info.sessionId;
        });
}

CPCPlugGateway::~CPCPlugGateway() { *alive_ = false; }

std::optional<std::string> CPCPlugGateway::getSessionIdOfPlug(const std::string& plugName) const {
    const auto plug = sessions_.find(plugName);
    return plug == sessions_.end() ? std::nullopt : plug->second;
}

}  // namespace processes
