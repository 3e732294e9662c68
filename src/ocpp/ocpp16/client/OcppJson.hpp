#pragma once
// The OCPP-J network object of the central-system link: sends requests through the protocol
// instance of the open connection (`client`, set by the link) and can disrupt the link for
// debugging.

#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"

#include "framework/async/Deferred.hpp"

#include <memory>

namespace framework {
class Loop;
struct Environment;
}  // namespace framework
namespace net {
class WebSocketReconnectingClientFactory;
}

namespace ocpp {

class RindaelController;

class OcppJson {
  public:
    static constexpr double DEFAULT_REQUEST_TIMEOUT = 30.0;

    OcppJson(framework::Loop& loop, RindaelController& controller,
             framework::Environment& environment, net::WebSocketReconnectingClientFactory& factory);
    virtual ~OcppJson();
    OcppJson(const OcppJson&) = delete;
    OcppJson& operator=(const OcppJson&) = delete;

    // Sends a request; `dConnection` fires exactly once (see OcppJsonProtocol). A RindaelError
    // without open connection or while disrupted.
    virtual void send(const MessagePtr& message, framework::Deferred dConnection);
    // true: requests fail with RindaelError and the connection is dropped; false: normal.
    virtual void setDisrupt(bool flag);
    bool isDisrupted() const { return disrupted_; }

    std::shared_ptr<OcppJsonProtocol> client;
    // Seconds a request waits for its answer.
    double requestTimeout = DEFAULT_REQUEST_TIMEOUT;

  protected:
    framework::Loop& loop_;

  private:
    bool disrupted_ = false;
};

}  // namespace ocpp
