#pragma once
// The handlers of the central system's requests, one operation per request type, each giving
// the answer through the returned deferred result. Until the requests are built every handler
// answers with a NotImplemented call error; `calls` records which operation was asked (the
// handler table's tests read it).
//
// isCentralSystemRequestOngoing is true while a handler has not answered yet;
// bChangeAvailabilityOngoing while a ChangeAvailability request is being carried out.

#include "ocpp/ocpp16/OcppJsonProtocol.hpp"

#include "domain/PlugValues.hpp"

#include <string>
#include <vector>

namespace framework {
class ConfigBase;
struct Environment;
}  // namespace framework

namespace ocpp {

class OcppController;

class ReceivedOcppMessageHandlers {
  public:
    using Handler = framework::Deferred (ReceivedOcppMessageHandlers::*)(MessagePtr);

    ReceivedOcppMessageHandlers(OcppController& ocpp, framework::Environment& environment,
                                const domain::PlugMap& plugs, framework::ConfigBase& config);

    framework::Deferred receiveCancelReservation(MessagePtr request);
    framework::Deferred receiveChangeAvailability(MessagePtr request);
    framework::Deferred receiveChangeConfiguration(MessagePtr request);
    framework::Deferred receiveClearCache(MessagePtr request);
    framework::Deferred receiveClearChargingProfile(MessagePtr request);
    framework::Deferred receiveDataTransfer(MessagePtr request);
    framework::Deferred receiveGetConfiguration(MessagePtr request);
    framework::Deferred receiveGetCompositeSchedule(MessagePtr request);
    framework::Deferred receiveGetDiagnostics(MessagePtr request);
    framework::Deferred receiveGetLocalListVersion(MessagePtr request);
    framework::Deferred receiveRemoteStart(MessagePtr request);
    framework::Deferred receiveRemoteStop(MessagePtr request);
    framework::Deferred receiveReset(MessagePtr request);
    framework::Deferred receiveReserveNow(MessagePtr request);
    framework::Deferred receiveSendLocalList(MessagePtr request);
    framework::Deferred receiveSetChargingProfile(MessagePtr request);
    framework::Deferred receiveTriggerMessage(MessagePtr request);
    framework::Deferred receiveUnlockConnector(MessagePtr request);
    framework::Deferred receiveUpdateFirmware(MessagePtr request);
    framework::Deferred receiveDeleteCertificate(MessagePtr request);
    framework::Deferred receiveGetInstalledCertificateId(MessagePtr request);
    framework::Deferred receiveInstallCertificate(MessagePtr request);
    // The answer of the minimal command set to the requests it does not serve.
    framework::Deferred minimalCommandSetMode(MessagePtr request);

    bool isCentralSystemRequestOngoing() const { return ongoing_ > 0; }
    // Counts a request in until its answer has fired (the handler table wraps every handler).
    void requestStarted() { ++ongoing_; }
    void requestAnswered() {
        if (ongoing_ > 0) --ongoing_;
    }

    bool bChangeAvailabilityOngoing = false;
    std::vector<std::string> calls;

  private:
    framework::Deferred notImplemented(const char* operation, const MessagePtr& request);

    OcppController& ocpp_;
    int ongoing_ = 0;
};

}  // namespace ocpp
