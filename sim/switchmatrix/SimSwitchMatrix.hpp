#pragma once
// Stand-in for the switch-matrix controller outside this system: a hub client that announces
// its DC outputs and answers each PowerProfileSwitchRequest, after a settable delay, with the
// outputs it closed: those of the request's assignedDCOuts it hosts itself, none on TERMINATE.
//
//   sim::SimSwitchMatrix matrix(loop, client, "1234-SC0", outputs);
//   co_await client.startConnection(matrix.bootNotification());
//   // wire the client's received messages to matrix.onMessage(type, payload, isResponse)

#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/OrderedMap.hpp"
#include "tarn/dravon/BootNotification.hpp"
#include "tarn/dravon/SwitchOutputData.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace framework {
class Loop;
}
namespace net {
class DravonWebsocketClientInterface;
}

namespace sim {

class SimDcLine;

class SimSwitchMatrix {
  public:
    using DcOutMap = framework::OrderedMap<std::string, std::optional<std::string>>;

    // `outputs`: the matrix's DC outputs with the outputs each can be joined to.
    SimSwitchMatrix(framework::Loop& loop, net::DravonWebsocketClientInterface& client,
                    std::string clientId, std::vector<tarn::SwitchOutputData> outputs,
                    double answerDelay = 0.0);
    ~SimSwitchMatrix();
    SimSwitchMatrix(const SimSwitchMatrix&) = delete;
    SimSwitchMatrix& operator=(const SimSwitchMatrix&) = delete;

    tarn::BootNotification bootNotification() const;
    // A message received from the hub; only PowerProfileSwitchRequest is acted on.
    boost::asio::awaitable<void> onMessage(std::string type, nlohmann::ordered_json payload,
                                           bool isResponse);

    void setAnswerDelay(double seconds) { answerDelay_ = seconds; }

    // The DC side, for simulations that carry current: the line behind each matrix output (its
    // power unit's output) and the consumer line an output at a route's consumer end feeds
    // (an output whose route goes on at another device's output feeds the line towards it).
    // Closing a profile's outputs joins their lines to that consumer line (merged outputs);
    // opening them leaves it. Null results: that output carries nothing.
    struct DcWiring {
        std::function<SimDcLine*(const std::string& dcOut)> outputLine;
        std::function<SimDcLine*(const std::string& dcOut)> consumerLine;
    };
    void setDcWiring(DcWiring wiring) { wiring_ = std::move(wiring); }
    // Profile id -> the outputs closed for it now.
    const framework::OrderedMap<std::string, DcOutMap>& closedOutputs() const { return closed_; }

  private:
    void switchLines(const DcOutMap& before, const DcOutMap& after);
    boost::asio::awaitable<void> answer(std::string profileId, DcOutMap outputs, double delay);

    framework::Loop& loop_;
    net::DravonWebsocketClientInterface& client_;
    std::string clientId_;
    std::vector<tarn::SwitchOutputData> outputs_;
    double answerDelay_;
    framework::OrderedMap<std::string, DcOutMap> closed_;
    DcWiring wiring_;
    framework::AsyncTaskReferenceHolder tasks_;
};

}  // namespace sim
