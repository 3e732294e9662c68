#pragma once
// What the OCPP controller uses of the handlers of central-system requests: the handler of each
// request type the link serves, the count of requests not answered yet, and the availability
// changes held back until a transaction ends. The handlers implement it one layer up and are
// installed on the controller (OcppController::setCentralSystemRequests) before ambrelReady
// creates them; without them the link serves no central-system request.

#include "framework/async/Deferred.hpp"
#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"

#include "domain/PlugValues.hpp"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace framework {
class ConfigBase;
struct Environment;
}  // namespace framework

namespace ocpp {

class OcppController;
struct RecordClass;

class CentralSystemRequests {
  public:
    using Handler = std::function<framework::Deferred(MessagePtr)>;

    virtual ~CentralSystemRequests() = default;

    // The handler of every request type of the command set (`minimal`: the minimal set), in the
    // order the link registers them.
    virtual std::vector<std::pair<const RecordClass*, Handler>> handlers(bool minimal) = 0;
    // Counts a request in until its answer has fired.
    virtual void requestStarted() = 0;
    virtual void requestAnswered() = 0;
    // A request has been taken and not answered yet.
    virtual bool isCentralSystemRequestOngoing() const = 0;
    // A ChangeAvailability request is being carried out.
    virtual bool changeAvailabilityOngoing() const = 0;
    // Every connector has been made inoperative: the charge point (connector 0) is unavailable.
    virtual bool chargePointInoperative() const { return false; }
    // A transaction started or stopped on a connector.
    virtual void transactionsChanged() {}
};

using CentralSystemRequestsFactory = std::function<std::unique_ptr<CentralSystemRequests>(
    OcppController&, framework::Environment&, const domain::PlugMap&, framework::ConfigBase&)>;

}  // namespace ocpp
