#pragma once
// The control process's view of the charge point controller (in the auxiliary process) for its
// plugs: the session each plug serves, as the controller announces it with PlugUserInformation.
// A plug it knows no session of, or a plug that is not one of its plugs, has none.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace framework {
struct Environment;
}
namespace domain {
class ChargeControllerI;
}

namespace processes {

class CPCPlugGateway {
public:
    // Listens on the environment's router; `plugs` are the process's plug controllers.
    CPCPlugGateway(const framework::Environment& environment,
                   const std::vector<std::unique_ptr<domain::ChargeControllerI>>& plugs);
    ~CPCPlugGateway();
    CPCPlugGateway(const CPCPlugGateway&) = delete;
    CPCPlugGateway& operator=(const CPCPlugGateway&) = delete;

    std::optional<std::string> getSessionIdOfPlug(const std::string& plugName) const;

private:
    std::unordered_map<std::string, std::optional<std::string>> sessions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace processes
