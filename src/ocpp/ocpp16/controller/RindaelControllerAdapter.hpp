#pragma once
// The OCPP controller as the central-system link sees it (RindaelController): every operation
// forwards to the controller.

#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/client/RindaelController.hpp"

#include "framework/logging/Logger.hpp"

namespace ocpp {

// The central-system link's view of the controller.
class RindaelControllerAdapter : public RindaelController {
  public:
    explicit RindaelControllerAdapter(OcppController& ocpp) : ocpp_(ocpp) {}

    std::string ocppVersion() const override { return ocpp_.ocppVersion(); }
    std::shared_ptr<framework::LoggerLike> logger() const override { return ocpp_.loggerPtr(); }
    bool debugLog() const override { return ocpp_.debugLog; }
    const OcppJsonProtocol::ActionHandlers& actionHandlers() const override {
        return ocpp_.actionHandlers;
    }
    RindaelConfiguration& ocppConfiguration() override { return ocpp_.ocppConfiguration(); }
    std::string ocppControllerState() const override { return ocpp_.ocppControllerState(); }
    void setOCPPControllerState(std::string_view newState) override {
        ocpp_.setOCPPControllerState(newState);
    }
    RindaelRequestHandler& requestHandler() override { return *ocpp_.requestHandler; }
    std::vector<security::X509Certificate> centralSystemRootCertificates() const override {
        return ocpp_.centralSystemRootCertificates();
    }

  private:
    OcppController& ocpp_;
};

}  // namespace ocpp
