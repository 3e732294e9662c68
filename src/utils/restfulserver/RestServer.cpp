#include "utils/restfulserver/RestServer.hpp"

#include "utils/restfulserver/ChargePointSingleton.hpp"
#include "utils/restfulserver/Db.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/IdHelpers.hpp"
#include "domain/LocalBackend.hpp"
#include "domain/OcppControllerI.hpp"
#include "domain/Session.hpp"
#include "domain/WebRights.hpp"
#include "domain/WebSystemI.hpp"
#include "framework/config/ConfigBase.hpp"

namespace utils {

namespace {

using net::RestJson;

RestJson plugsOf(const ChargePointSingleton& cpcs) {
    RestJson out = RestJson::object();
    for (const auto& [name, values] : cpcs.cpc().plugTable())
        out[name] = values ? RestJson(*values) : RestJson(nullptr);
    return out;
}

RestJson sessionsOf(const ChargePointSingleton& cpcs) {
    RestJson out = RestJson::array();
    for (const auto& session : cpcs.cpc().chargePointController().getAllSessions()) {
        if (!session) continue;
        RestJson entry{{"sessionId", session->sessionId},
                       {"plug", session->plug},
                       {"state", session->state},
                       {"idTag", session->user ? domain::maskCardIdentifier(session->user->idTag) : std::string()},
                       {"transactionId", session->transactionId ? RestJson(*session->transactionId) : RestJson(nullptr)},
                       {"energy", session->energy}};
        out.push_back(std::move(entry));
    }
    return out;
}

RestJson backendOf(const Db& database) {
    auto& backend = database.backend();
    const bool local = dynamic_cast<domain::LocalBackend*>(&backend) != nullptr;
    return RestJson{{"type", local ? "LocalBackend" : "OcppController"},
                    {"ocppEnabled", database.config().getBool("OCPP/Enable")},
                    {"centralSystemAvailable", backend.isCentralSystemAvailable()}};
}

}  // namespace

net::RestRouter RestServer::build_app(const Db& database, const ChargePointSingleton& cpcs,
                                      const framework::ConfigBase& config) {
    (void)config;
    net::RestRouter router("", {"chargepoint"});
    router.addRoute(net::RestRoute{
        .method = "GET", .path = "/plugs", .name = "get_plugs", .summary = "Plugs",
        .description = "Plug name to the plug's latest values, in the order the plugs first reported.",
        .answers = {{200, "The plugs", RestJson{{"type", "object"}}}},
        .handler = [&cpcs](net::RestCall) -> boost::asio::awaitable<RestJson> { co_return plugsOf(cpcs); },
        // The whole record names the vehicle and its contract: the plug pages' right.
        .right = domain::WebRights::DEBUG});
    router.addRoute(net::RestRoute{
        .method = "GET", .path = "/sessions", .name = "get_sessions", .summary = "Sessions",
        .description = "The current charging sessions; id tags masked but for their last four characters.",
        .answers = {{200, "The sessions", RestJson{{"type", "array"}}}},
        .handler = [&cpcs](net::RestCall) -> boost::asio::awaitable<RestJson> { co_return sessionsOf(cpcs); },
        // Sessions with their card: the debug page's right (the open page shows them without).
        .right = domain::WebRights::DEBUG});
    router.addRoute(net::RestRoute{
        .method = "GET", .path = "/backend", .name = "get_backend", .summary = "Backend",
        .description = "Which backend serves the charge point and whether its central system is reachable.",
        .answers = {{200, "The backend", RestJson{{"type", "object"}}}},
        .handler = [&database](net::RestCall) -> boost::asio::awaitable<RestJson> { co_return backendOf(database); },
        // The backend settings as the configuration page shows them: the least account's right.
        .right = domain::WebRights::CONFIG});
    return router;
}

}  // namespace utils
