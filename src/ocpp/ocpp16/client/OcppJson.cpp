#include "ocpp/ocpp16/client/OcppJson.hpp"

#include "ocpp/ocpp16/client/RindaelError.hpp"

#include "framework/async/Loop.hpp"
#include "framework/process/Environment.hpp"
#include "net/WebSocketReconnectingClientFactory.hpp"

namespace ocpp {

OcppJson::OcppJson(framework::Loop& loop, RindaelController& /*controller*/,
                   framework::Environment& /*environment*/,
                   net::WebSocketReconnectingClientFactory& /*factory*/)
    : loop_(loop) {}

OcppJson::~OcppJson() = default;

void OcppJson::send(const MessagePtr& message, framework::Deferred dConnection) {
    if (disrupted_ || !client) {
        const char* why = disrupted_ ? "the central-system link is disrupted"
                                     : "no connection to the central system";
        loop_.post([dConnection, why]() mutable {
            dConnection.errback(framework::Failure(RindaelError(why)));
        });
        return;
    }
    client->call(message, std::move(dConnection), requestTimeout);
}

void OcppJson::setDisrupt(bool flag) {
    disrupted_ = flag;
    if (flag && client) client->dropConnection();
}

}  // namespace ocpp
