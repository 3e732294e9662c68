#include "tarn/dravon/SystemChecker.hpp"

namespace tarn {

bool SystemChecker::runCheck(const std::string& checkType, std::vector<std::string> testProfiles) {
    if (running_) return false;
    running_ = true;
    profiles_ = std::move(testProfiles);
    checks_.push_back(checkType);
    return true;
}

void SystemChecker::finishCheck() {
    running_ = false;
    profiles_.clear();
}

boost::asio::awaitable<void> SystemChecker::receivedClientResponse(
    std::string clientId, PowerProfileSourceResponse response) {
    responses_.emplace_back(std::move(clientId), std::move(response));
    co_return;
}

}  // namespace tarn
