#include "sim/switchmatrix/SimSwitchMatrix.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/Record.hpp"
#include "net/DravonWebsocketClientInterface.hpp"
#include "sim/powermodules/SimDcLine.hpp"
#include "tarn/data/PowerProfileSwitchRequest.hpp"
#include "tarn/data/PowerProfileSwitchResponse.hpp"
#include "tarn/data/ProtocolRecord.hpp"
#include "tarn/dravon/ServiceIds.hpp"

namespace sim {

SimSwitchMatrix::SimSwitchMatrix(framework::Loop& loop, net::DravonWebsocketClientInterface& client,
                                 std::string clientId, std::vector<tarn::SwitchOutputData> outputs,
                                 double answerDelay)
    : loop_(loop),
      client_(client),
      clientId_(std::move(clientId)),
      outputs_(std::move(outputs)),
      answerDelay_(answerDelay) {}

SimSwitchMatrix::~SimSwitchMatrix() = default;

tarn::BootNotification SimSwitchMatrix::bootNotification() const {
    tarn::BootNotification boot{.clientId = clientId_, .role = tarn::ClientRole::SWITCH_CONTROL};
    for (const auto& output : outputs_)
        boot.capabilityData.insert_or_assign(output.serviceId, framework::toFieldMap(output));
    return boot;
}

boost::asio::awaitable<void> SimSwitchMatrix::onMessage(std::string type,
                                                        nlohmann::ordered_json payload,
                                                        bool isResponse) {
    if (isResponse || type != framework::recordTypeName<tarn::PowerProfileSwitchRequest>())
        co_return;
    const auto request = tarn::buildRecord<tarn::PowerProfileSwitchRequest>(payload);
    DcOutMap closed;
    if (!(request.profileAction == tarn::PowerProfileAction::TERMINATE))
        for (const auto& [dcOut, via] : request.assignedDCOuts)
            if (tarn::serviceBelongsToClient(dcOut, clientId_)) closed.insert_or_assign(dcOut, via);
    auto task = framework::Task::create(loop_, answer(request.profileId, std::move(closed), answerDelay_),
                                        "SimSwitchMatrix-Answer");
    tasks_.registerTask(task);
    co_return;
}

void SimSwitchMatrix::switchLines(const DcOutMap& before, const DcOutMap& after) {
    if (!wiring_.outputLine || !wiring_.consumerLine) return;
    for (const auto& [dcOut, via] : before)
        if (!after.contains(dcOut))
            if (SimDcLine* line = wiring_.outputLine(dcOut)) line->joinTo(nullptr);
    // The route's end on this matrix: the output nearest the consumer, or the one that hands
    // over to another device's output (the cable to it).
    SimDcLine* consumer = nullptr;
    for (const auto& [dcOut, via] : after)
        if (!via || !tarn::serviceBelongsToClient(*via, clientId_)) consumer = wiring_.consumerLine(dcOut);
    for (const auto& [dcOut, via] : after)
        if (SimDcLine* line = wiring_.outputLine(dcOut)) line->joinTo(consumer);
}

boost::asio::awaitable<void> SimSwitchMatrix::answer(std::string profileId, DcOutMap outputs,
                                                     double delay) {
    if (delay > 0.0) {
        auto wait = loop_.sleep(delay);
        co_await std::move(wait);
    }
    const DcOutMap before = closed_.contains(profileId) ? closed_.at(profileId) : DcOutMap{};
    switchLines(before, outputs);
    if (outputs.empty()) {
        closed_.erase(profileId);
    } else {
        closed_.insert_or_assign(profileId, outputs);
    }
    tarn::PowerProfileSwitchResponse response{.profileId = profileId,
                                              .profileState = tarn::PowerProfileResponseCode::OK,
                                              .presentDCOuts = std::move(outputs)};
    auto send = client_.sendMessage(
        std::string(framework::recordTypeName<tarn::PowerProfileSwitchResponse>()),
        framework::toFieldMap(response));
    co_await std::move(send);
}

}  // namespace sim
