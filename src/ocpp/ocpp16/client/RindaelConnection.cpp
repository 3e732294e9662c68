/*
 * Hands each call straight on to link_: both flags are read afresh every time, and sendMsg leaves
 * fromQueue at false, so a request counts as new.
 */
#include "ocpp/ocpp16/client/OCPProtocolConnection.hpp"

#include "ocpp/ocpp16/client/Rindael.hpp"

namespace ocpp {

bool RindaelConnection::centralSystemAvailable() const { return link_.centralSystemAvailable; }
bool RindaelConnection::bOngoingReconnection() const { return link_.bOngoingReconnection; }
void RindaelConnection::startNetworkChannel(RindaelProtocolClient& ocpProtocol) {
    link_.startNetworkChannel(ocpProtocol);
}
bool RindaelConnection::sendMsg(MessagePtr msg, framework::Deferred dCaller) {
    return link_.sendMsg(std::move(msg), std::move(dCaller));
}

}  // namespace ocpp
