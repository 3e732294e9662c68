#pragma once
// What the OCPP protocol client uses of the central-system link: its two availability flags,
// the start of its network channel and the hand-over of one message. RindaelConnection adapts
// the link itself; tests fake it.

#include "framework/async/Deferred.hpp"
#include "ocpp/ocpp16/client/OCPPRequest.hpp"

namespace ocpp {

class Rindael;
class RindaelProtocolClient;

class OCPProtocolConnection {
  public:
    virtual ~OCPProtocolConnection() = default;

    virtual bool centralSystemAvailable() const = 0;
    virtual bool bOngoingReconnection() const = 0;
    // Stores the protocol client in the link and starts the link's work.
    virtual void startNetworkChannel(RindaelProtocolClient& ocpProtocol) = 0;
    // Takes the message (true); later fires `dCaller` with the central system's answer (a call
    // error as an Error record) or with a failure.
    virtual bool sendMsg(MessagePtr msg, framework::Deferred dCaller) = 0;
};

// The central-system link as the protocol client's connection.
class RindaelConnection : public OCPProtocolConnection {
  public:
    explicit RindaelConnection(Rindael& link) : link_(link) {}

    bool centralSystemAvailable() const override;
    bool bOngoingReconnection() const override;
    void startNetworkChannel(RindaelProtocolClient& ocpProtocol) override;
    bool sendMsg(MessagePtr msg, framework::Deferred dCaller) override;

    Rindael& link() { return link_; }

  private:
    Rindael& link_;
};

}  // namespace ocpp
