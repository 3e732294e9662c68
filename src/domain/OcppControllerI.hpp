#pragma once
// The backend of the charge point controller: the OCPP controller when OCPP is enabled, the
// local backend otherwise.

#include "domain/CPCInterface.hpp"
#include "domain/PaymentDataTransferRequest.hpp"

#include <optional>
#include <string>
#include <vector>

namespace domain {

class OcppControllerI {
  public:
    virtual ~OcppControllerI() = default;

    // Set when a shutdown is scheduled for a firmware update.
    bool bFirmwareUpdateShutdown = false;
    // The configured wildcard id tag ("0" when none).
    std::string idTagWildcard = "0";

    // Called once by the charge point controller's boot with itself and its live plug map;
    // creates the connection to the central system.
    virtual void ambrelReady(CPCInterface& cpc, const PlugMap& plugs) = 0;
    // A plug's generic state may have changed; the connector status follows later.
    virtual void stateChanged(const PLUG& plug, const std::string& state) = 0;
    virtual bool getStopTransactionOnEVSideDisconnect() = 0;
    virtual bool isCentralSystemAvailable() = 0;
    // Seconds an authorization stays valid.
    virtual double getConnectionTimeout() = 0;
    // Answers through CPCInterface::authorizationResponse with the same record.
    virtual void authorizeUser(const UserPtr& user) = 0;
    virtual bool canAuthorize() = 0;
    virtual std::vector<UserPtr> getAllCurrentUsers() = 0;
    virtual void transactionStart(const SessionPtr& transaction) = 0;
    virtual void transactionStop(const SessionPtr& transaction) = 0;
    virtual void sendMIDInitMessage(const std::string& data) = 0;
    virtual void sendHardwareSoftwareComponentProblem(const std::string& infoMessage,
                                                      const std::string& statusCode) = 0;
    // Whether removeOldRequest does anything (a backend without a request queue has none).
    // Cuts (true) or restores (false) the link to the central system for testing; a backend
    // without such a link does nothing. Never throws.
    virtual void setDisruptedForDebug(bool /*disrupt*/) {}
    virtual bool offersRemoveOldRequest() const = 0;
    virtual void removeOldRequest(const std::optional<std::string>& sessionId = std::nullopt) = 0;
    // The session ids that the backend's persisted requests refer to. The session store never
    // gives a new session one of them, even when its own file was lost.
    virtual std::vector<std::string> sessionIdsInUse() = 0;

    // Payment data transfers through the persistent request queue. With `noDispatch` the request
    // is held back until the session's transaction has its OCPP transaction id. Returns the
    // request's UUID; a backend without a request queue sends nothing and returns none.
    virtual std::optional<std::string> sendDataTransferRequest(
        const PaymentDataTransferRequest& request, const SessionPtr& session, bool noDispatch) = 0;
    // The total costs of a cloud-paid session as a data transfer: sent at once unless
    // `noDispatch`, kept with the persistent open requests when `persistent`. A backend without
    // a request queue sends nothing.
    virtual void sendCloudEMVTotalCosts(const PaymentDataTransferRequest& request,
                                        const SessionPtr& session, bool noDispatch,
                                        bool persistent) = 0;
    // Removes the open queued request of that UUID and kind; true when one was removed.
    virtual bool removeRequest(const std::string& uuid, const std::string& targetType) = 0;
    // Lets the open held-back request of that UUID and kind go out as it stands, without waiting
    // for its transaction id; true when one was held and now goes.
    virtual bool dispatchHeldRequest(const std::string& uuid, const std::string& targetType) = 0;
    // The open queued request of that UUID and kind, or none.
    virtual std::optional<PaymentDataTransferRequest> pendingRequestExists(
        const std::string& uuid, const std::string& targetType) = 0;
};

}  // namespace domain
