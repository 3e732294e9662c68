#pragma once
// What the central-system link uses of the OCPP request queue.

namespace ocpp {

class RindaelRequestHandler {
  public:
    virtual ~RindaelRequestHandler() = default;
    virtual void startRequestHandling() = 0;
    virtual void stopRequestHandling() = 0;
    virtual void reDispatchOffloadedRequests() = 0;
};

}  // namespace ocpp
