#pragma once
// The Plug & Charge extension as the OCPP controller wires it: it sends its OCPP requests
// through a dispatcher, adds handlers of central-system requests and renews the charger's
// certificate chain after a boot. Its certificate store reads the board EEPROM over I2C; the
// factory builds it. The build's factory gives none (this board access is not part of it) and
// says so when the configuration asks for Plug & Charge; tests pass a factory of their own.

#include "ocpp/ocpp16/client/OCPPRequest.hpp"
#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"

#include "domain/User.hpp"
#include "framework/async/Deferred.hpp"

#include <functional>
#include <memory>

namespace framework {
class ConfigBase;
class Logger;
}  // namespace framework

namespace ocpp {

class OCPPRequestHandler;

class PnCExtension {
  public:
    virtual ~PnCExtension() = default;
    virtual void registerDispatcher(std::function<bool(const OCPPRequestPtr&)> dispatcher) = 0;
    virtual OcppJsonProtocol::ActionHandlers buildActionHandlers() = 0;
    virtual void doScheduleSeccChainRenewal() = 0;
    // The Authorize request of a Plug & Charge user; `d` fires once with the user (the answer
    // written into it, or bIsLocalAuthorized set) or with a failure.
    virtual void sendAuthorizeRequest(const domain::UserPtr& user, framework::Deferred d) = 0;
};

using PnCExtensionFactory = std::function<std::unique_ptr<PnCExtension>(
    framework::ConfigBase& config, OCPPRequestHandler& requestHandler)>;

// The factory of this build: logs a warning and gives none.
PnCExtensionFactory defaultPnCExtensionFactory(std::shared_ptr<framework::Logger> logger);

}  // namespace ocpp
