#pragma once
// Stand-in for the hub's system checker: a check the tests start with runCheck and end with
// finishCheck; while it runs, the ids given as its test profiles are its own and the power stack
// answers for them are collected.

#include "tarn/data/PowerProfileSourceResponse.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>
#include <vector>

namespace net {
class DravonWebsocketServerInterface;
}
namespace tarn {

class Horbel;

class SystemChecker {
  public:
    SystemChecker(net::DravonWebsocketServerInterface& wsServer, Horbel& horbel)
        : wsServer_(wsServer), horbel_(horbel) {}

    bool isRunning() const { return running_; }
    // Starts a check of `checkType`; true when it started (false while one runs).
    bool runCheck(const std::string& checkType, std::vector<std::string> testProfiles = {});
    void finishCheck();
    const std::vector<std::string>& runningProfiles() const { return profiles_; }
    boost::asio::awaitable<void> receivedClientResponse(std::string clientId,
                                                        PowerProfileSourceResponse response);

    // Inspection.
    const std::vector<std::string>& checksRun() const { return checks_; }
    const std::vector<std::pair<std::string, PowerProfileSourceResponse>>& responses() const {
        return responses_;
    }
    net::DravonWebsocketServerInterface& server() { return wsServer_; }
    Horbel& horbel() { return horbel_; }

  private:
    net::DravonWebsocketServerInterface& wsServer_;
    Horbel& horbel_;
    bool running_ = false;
    std::vector<std::string> profiles_;
    std::vector<std::string> checks_;
    std::vector<std::pair<std::string, PowerProfileSourceResponse>> responses_;
};

}  // namespace tarn
