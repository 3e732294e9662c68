#pragma once
// The switch-matrix controller of a root: the simulated matrix on its own control-hub client,
// its DC outputs each routable to the others, and the boot notification that connects it (the
// outputs boot; the hub makes them ready).
//
//   auto matrix = processes::SwitchMatrixStandIn::start(loop, "1234-SC0", {"SC0-DCOut0", "SC0-DCOut1"},
//       [&](std::string id, net::DravonWebsocketClientOptions o) { return makeHubClient(id, o); });

#include "framework/async/Task.hpp"
#include "net/DravonWebsocketClient.hpp"
#include "sim/switchmatrix/SimSwitchMatrix.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace processes {

class SwitchMatrixStandIn {
public:
    // Builds the hub client of `clientId` from the options it is given (the root adds address,
    // port and its client kind).
    using HubClientMaker = std::function<std::unique_ptr<net::DravonWebsocketClientInterface>(
        std::string clientId, net::DravonWebsocketClientOptions options)>;

    // `localNames`: the outputs' names after the serial ("SC0-DCOut0"); the client id's serial
    // prefixes them. The boot task runs until the hub took the notification.
    static std::unique_ptr<SwitchMatrixStandIn> start(framework::Loop& loop, const std::string& clientId,
                                                      const std::vector<std::string>& localNames,
                                                      const HubClientMaker& makeClient);
    ~SwitchMatrixStandIn();
    SwitchMatrixStandIn(const SwitchMatrixStandIn&) = delete;
    SwitchMatrixStandIn& operator=(const SwitchMatrixStandIn&) = delete;

    sim::SimSwitchMatrix& matrix() { return *matrix_; }
    const framework::TaskPtr& bootTask() const { return bootTask_; }

private:
    SwitchMatrixStandIn() = default;

    std::unique_ptr<net::DravonWebsocketClientInterface> client_;
    std::unique_ptr<sim::SimSwitchMatrix> matrix_;
    framework::TaskPtr bootTask_;
};

}  // namespace processes
