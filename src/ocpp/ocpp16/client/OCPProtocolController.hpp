#pragma once
// What the OCPP protocol client uses of its OCPP controller: the logger, configuration, version
// and state, the plug data of the charge point controller that the status notification reads,
// the controller's operations the protocol client calls back (status sequence, pending router
// messages, firmware status, time synchronisation, meter sampling, session updates, stops), and
// whether a request of the central system is being handled. The OCPP controller implements it;
// tests fake it.

#include "domain/PlugValues.hpp"
#include "domain/Session.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace domain {
struct OCPPTransaction;
}
namespace framework {
class Logger;
class Router;
}  // namespace framework

namespace ocpp {

class OCPPConfiguration;

class OCPProtocolController {
  public:
    virtual ~OCPProtocolController() = default;

    // --- fields the protocol client reads
    virtual framework::Logger& logger() = 0;
    virtual OCPPConfiguration& ocppConfiguration() = 0;
    // VERSION_15_JSON or VERSION_16_JSON.
    virtual std::string ocppVersion() const = 0;
    // "OCPP/ConfigurationParameters/EnableTimeSync": the time comes from the central system.
    virtual bool synchronizeTime() const = 0;
    // _ocppControllerState.
    virtual std::string ocppControllerState() const = 0;
    virtual void setOCPPControllerState(std::string_view newState) = 0;
    // The process's router (statistics reset after a firmware update).
    virtual framework::Router& router() = 0;
    // receivedOcppMessageHandler.isCentralSystemRequestOngoing(): a request of the central
    // system is being handled. When its handling ends the controller calls
    // OCPProtocol::centralSystemRequestHandled().
    virtual bool isCentralSystemRequestOngoing() = 0;

    // --- plugs
    // Per plug, the status last accepted for notification (read and written).
    virtual std::map<std::string, std::string, std::less<>>& plugStates() = 0;
    // The charge point controller's values of the plug (its `plugs` entry); null when unknown.
    virtual domain::PlugValuesPtr getPlugValues(const std::string& plug) = 0;
    // The charge point controller's session of the plug (getSessions(plug=...)); null when none.
    virtual domain::SessionPtr getPlugSession(const std::string& plug) = 0;
    // The charge point controller's additional error text of the plug; "" when none.
    virtual std::string getAdditionalErrorInfo(const std::string& plug) = 0;
    virtual std::optional<std::string> getPlugBy(int connectorId) = 0;
    virtual std::optional<int> getConnectorIdByPlug(const std::string& plug) = 0;
    // The connector status of the plug by the version's tables; none when the version has none.
    virtual std::optional<std::string> determineNewPlugStatus(
        const domain::PlugValues& pv, const domain::SessionPtr& plugSession) = 0;
    // The error-code word of one plug error; never fails.
    virtual std::string determinePlugError(int errorIndex) = 0;

    // --- operations the protocol client calls
    // Status notifications of every connector (connector 0 with `infoOnConnectorZero`); calls
    // `callback` with the verdict of the sequence when one is given.
    virtual void sendStatusForConnector(std::optional<int> connectorId, bool onBoot,
                                        std::optional<std::string> infoOnConnectorZero,
                                        std::function<void(bool)> callback, bool triggered) = 0;
    virtual void sendPendingRouterMessages() = 0;
    virtual void sendFirmwareStatus(const std::string& status) = 0;
    // Asks for the restart that installs the handed-over firmware (once no transaction runs).
    virtual void restartForFirmwareInstall() = 0;
    virtual void sendTimestampToSystem(const std::string& dateTimeFormatted,
                                       double systemTime) = 0;
    virtual boost::asio::awaitable<void> sendHeartbeatIntervalToServer(int heartbeatInterval) = 0;
    // One sampling run of the transaction's connector (Sample.Periodic), or with `triggered`
    // of the connector (Trigger).
    virtual void sampleMeterValuesAndSend(const domain::SessionPtr& transaction, bool triggered,
                                          std::optional<int> connectorId) = 0;
    virtual std::vector<domain::SessionPtr> getRunningTransactionList() = 0;
    virtual void updateSessionDataFromOCPPBackend(const std::string& sessionId,
                                                  const domain::OCPPTransaction& data) = 0;
    virtual void stopOnConnectorId(int connectorId, const domain::SessionPtr& transaction,
                                   std::optional<std::string> reason) = 0;
    // The charge point controller writes its sessions' file at once: a change to a session
    // that cannot wait for the periodic write.
    virtual void writeSessionsNow() = 0;
};

}  // namespace ocpp
