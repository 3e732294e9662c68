/*
 * Builds a simulated switch matrix with its own hub client and starts the task that connects it.
 * Client and matrix need each other: the matrix takes the client by reference, and the client's
 * callback reaches the matrix through the owning object. start therefore makes the client first,
 * then the matrix, then the boot task, and the destructor undoes this in reverse.
 */
#include "processes/SwitchMatrixStandIn.hpp"

#include "framework/taskmanagement/TaskManager.hpp"
#include "tarn/dravon/ServiceIds.hpp"

namespace processes {

std::unique_ptr<SwitchMatrixStandIn> SwitchMatrixStandIn::start(framework::Loop& loop, const std::string& clientId,
                                                                 const std::vector<std::string>& localNames,
                                                                 const HubClientMaker& makeClient) {
    const std::string serial(tarn::serialOfId(clientId));
    std::vector<tarn::SwitchOutputData> outputs;
    for (const auto& name : localNames) {
        tarn::SwitchOutputData output{.serviceId = serial + "-" + name};
        // With serial "1234", output "1234-SC0-DCOut0" lists "1234-SC0-DCOut1" but never itself.
        for (const auto& other : localNames)
            if (other != name) output.routableSwitchOutputs.push_back(serial + "-" + other);
        outputs.push_back(std::move(output));
    }
    std::unique_ptr<SwitchMatrixStandIn> self(new SwitchMatrixStandIn());
    // The object stays at this heap address when the unique_ptr is returned, so the callback can
    // keep the raw pointer.
    SwitchMatrixStandIn* raw = self.get();
    self->client_ = makeClient(
        clientId, net::DravonWebsocketClientOptions{
                      .onMessageCallback = [raw](std::string type, nlohmann::ordered_json payload,
                                                 bool isResponse) -> boost::asio::awaitable<void> {
                          // The client exists before the matrix and outlives it, so a message may
                          // find no matrix; it is then dropped.
                          if (!raw->matrix_) co_return;
                          auto handling = raw->matrix_->onMessage(std::move(type), std::move(payload), isResponse);
                          co_await std::move(handling);
                      },
                      .loggerName = "SwitchMatrix"});
    self->matrix_ = std::make_unique<sim::SimSwitchMatrix>(loop, *self->client_, clientId, std::move(outputs));
    // The pointers are parameters and not captures: parameters are copied into the coroutine
    // frame, while captures would die with the lambda when start returns.
    auto boot = [](sim::SimSwitchMatrix* matrix, net::DravonWebsocketClientInterface* client) -> boost::asio::awaitable<void> {
        const auto notification = matrix->bootNotification();
        auto connect = client->startConnection(notification);
        co_await std::move(connect);
    };
    self->bootTask_ = framework::Task::create(loop, boot(self->matrix_.get(), self->client_.get()),
                                              "Mirelt-BootNotificationTask");
    self->bootTask_->addDoneCallback([](framework::Task& t) { framework::handleTaskResultShouldStop(t); });
    return self;
}

SwitchMatrixStandIn::~SwitchMatrixStandIn() {
    // Cancelled first, because the boot coroutine holds raw pointers to both matrix and client.
    if (bootTask_) bootTask_->cancel();
    // The client's callbacks reach the matrix: it goes first, the client after it.
    matrix_.reset();
    client_.reset();
}

}  // namespace processes
