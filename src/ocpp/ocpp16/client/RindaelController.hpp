#pragma once
// What the central-system link uses of its OCPP controller, with the controller-state and
// protocol-version words it compares.

#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"

#include "security/X509Certificate.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class LoggerLike;
}

namespace ocpp {

class RindaelConfiguration;
class RindaelRequestHandler;

class RindaelController {
  public:
    static constexpr std::string_view INIT = "INIT";
    static constexpr std::string_view READY = "OCPP_READY";
    static constexpr std::string_view CS_AVAILABLE = "CS_AVAILABLE";
    static constexpr std::string_view CS_LOST = "CS_LOST";
    static constexpr std::string_view VERSION_15_JSON = "VERSION_15_JSON";
    static constexpr std::string_view VERSION_16_JSON = "VERSION_16_JSON";

    // Membership in WEBSOCKET, the versions that run over the WebSocket link.
    static bool isWebSocketVersion(std::string_view version) {
        return version == VERSION_15_JSON || version == VERSION_16_JSON;
    }

    virtual ~RindaelController() = default;

    virtual std::string ocppVersion() const = 0;
    virtual std::shared_ptr<framework::LoggerLike> logger() const = 0;
    virtual bool debugLog() const = 0;
    virtual const OcppJsonProtocol::ActionHandlers& actionHandlers() const = 0;
    virtual RindaelConfiguration& ocppConfiguration() = 0;
    // _ocppControllerState
    virtual std::string ocppControllerState() const = 0;
    virtual void setOCPPControllerState(std::string_view newState) = 0;
    virtual RindaelRequestHandler& requestHandler() = 0;
    // The installed central-system and system root certificates; empty when none.
    virtual std::vector<security::X509Certificate> centralSystemRootCertificates() const = 0;
};

}  // namespace ocpp
