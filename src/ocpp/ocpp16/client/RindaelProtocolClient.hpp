#pragma once
// What the central-system link uses of the OCPP protocol client.

namespace ocpp {

class RindaelRequestHandler;

class RindaelProtocolClient {
  public:
    virtual ~RindaelProtocolClient() = default;
    virtual RindaelRequestHandler& requestHandler() = 0;
    // Sends the boot notification while the first boot is not done.
    virtual void bootOCPP() = 0;
    virtual bool bFirstBootDone() const = 0;
    virtual void sendRequestsOnConnectionEstablished(bool onBoot) = 0;
    // Cancels the pending boot notification resend.
    virtual void shutdownOCPP() = 0;
    // The central system answered on the present link at the link level (a pong after a call
    // it left unanswered): it is there.
    virtual void linkAnswered() {}
};

}  // namespace ocpp
