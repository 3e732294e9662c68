/*
 * Forwards meter values to the router, driven by the polling client's data event. The constructor
 * subscribes, starts a waiting task and then the polling; the destructor undoes this, and the task
 * and object share only a liveness token.
 */
#include "energymetering/meters/ModbusPlugUplink.hpp"

#include "domain/PlugMeterReadingsMsg.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/Router.hpp"
#include "utils/modbus/client/Garvest.hpp"

namespace energymetering {

namespace {

std::vector<double> phases(const PhaseValues& values) { return {values.begin(), values.end()}; }

}  // namespace

ModbusPlugUplink::ModbusPlugUplink(std::shared_ptr<utils::Garvest> client, std::shared_ptr<const ACEnergyMeter> meter,
                                   std::string plugName, framework::Router& router)
    : client_(std::move(client)), meter_(std::move(meter)), plugName_(std::move(plugName)), router_(router) {
    if (!client_ || !meter_) throw std::invalid_argument("ModbusPlugUplink: no client or no meter");
    // Subscribed before polling starts, so that the first successful read is not missed.
    auto event = client_->subscribeDataEvent();
    // The lambda captures nothing: its arguments are copied into the coroutine frame, whereas
    // captures would be gone with the temporary closure at the first suspension.
    task_ = framework::Task::create(
        client_->loop(),
        [](ModbusPlugUplink* self, std::weak_ptr<bool> alive,
           std::shared_ptr<framework::AsyncEvent> data) -> boost::asio::awaitable<void> {
            for (;;) {
                auto wait = data->wait();
                co_await std::move(wait);
                // The object may have been destroyed during the wait, so the token is tested
                // before self is used.
                if (!alive.lock()) co_return;
                // Without this the next wait would return at once for the same read.
                data->clear();
                self->router_.send(readingsOf(*self->meter_, self->plugName_));
                ++self->sent_;
            }
        }(this, alive_, std::move(event)),
        taskName(plugName_));
    client_->startAutoFetching();
}

ModbusPlugUplink::~ModbusPlugUplink() {
    // Dropped first, so a task that still resumes sees the token expired.
    alive_.reset();
    task_->cancel();
    client_->stopAutoFetching();
}

domain::PlugMeterReadingsMsg ModbusPlugUplink::readingsOf(const ACEnergyMeter& meter, const std::string& plugName) {
    // Reactive energies are not part of the message.
    return domain::PlugMeterReadingsMsg{.plugName = plugName,
                                        .current = phases(meter.getCurrent()),
                                        .voltage = phases(meter.getVoltage()),
                                        .activePower = phases(meter.getActivePower()),
                                        .reactivePower = phases(meter.getReactivePower()),
                                        .activeEnergyImport = phases(meter.getActiveEnergyImport()),
                                        .activeEnergyExport = phases(meter.getActiveEnergyExport())};
}

}  // namespace energymetering
