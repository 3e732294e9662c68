#include "energymetering/meters/HerholdtMidControl.hpp"

#include "domain/CPCInterface.hpp"
#include "energymetering/meters/Pirrow.hpp"
#include "framework/async/Loop.hpp"
#include "utils/modbus/client/Garvest.hpp"

#include <cmath>
#include <stdexcept>

namespace energymetering {

HerholdtMidControl::HerholdtMidControl(std::string plugName, std::shared_ptr<utils::Garvest> client,
                                       std::shared_ptr<Pirrow> meter)
    : plugName_(std::move(plugName)), client_(std::move(client)), meter_(std::move(meter)) {
    if (!client_ || !meter_) throw std::invalid_argument("HerholdtMidControl: no client or no meter");
}

HerholdtMidControl::~HerholdtMidControl() { *alive_ = false; }

void HerholdtMidControl::ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap&) {
    cpc_ = &cpc;
    client_->loop().post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock() || !cpc_) return;
        domain::MeterInformation information;
        information.insert_or_assign(plugName_, domain::MeterInfo{});
        cpc_->initializedMidController(information);
    });
}

std::optional<double> HerholdtMidControl::energy() const {
    const auto& value = meter_->registersData().activeEnergyImportedTotal->value;
    if (!value.is_number()) return std::nullopt;
    const double wh = value.get<double>();
    if (!std::isfinite(wh)) return std::nullopt;
    return wh;
}

void HerholdtMidControl::startMidTransaction(const domain::MidTransactionStart&) {
    if (running_) return answer(true, nullptr, TRANSACTION_ALREADY_RUNNING);
    const auto begin = energy();
    if (!begin) return answer(true, nullptr, METER_NOT_READ);
    auto data = std::make_shared<domain::EichrechtTransactionData>();
    data->midTransactionId = plugName_ + "-" + std::to_string(++transactions_);
    data->beginEnergy = *begin;
    data->beginTimestamp = client_->loop().wallSeconds();
    data->currentEnergy = *begin;
    data->currentTimestamp = data->beginTimestamp;
    transaction_ = data;
    running_ = true;
    answer(true, std::make_shared<domain::EichrechtTransactionData>(*data), std::nullopt);
}

void HerholdtMidControl::stopMidTransaction(std::optional<double> powerLossTimestamp,
                                            std::optional<std::string> midTransactionId) {
    if (!running_ || !transaction_ || (midTransactionId && *midTransactionId != transaction_->midTransactionId))
        return answer(false, nullptr, NO_TRANSACTION);
    const auto end = energy();
    if (!end) return answer(false, nullptr, METER_NOT_READ);
    auto& data = *transaction_;
    data.endEnergy = *end;
    data.endTimestamp = powerLossTimestamp.value_or(client_->loop().wallSeconds());
    data.currentEnergy = *end;
    data.currentTimestamp = data.endTimestamp;
    data.transactionEnergy = data.endEnergy - data.beginEnergy;
    data.transactionRunningTime = data.endTimestamp - data.beginTimestamp;
    running_ = false;
    answer(false, std::make_shared<domain::EichrechtTransactionData>(data), std::nullopt);
}

domain::EichrechtTransactionDataPtr HerholdtMidControl::getMidTransactionInfo() {
    if (!transaction_) return nullptr;
    auto data = std::make_shared<domain::EichrechtTransactionData>(*transaction_);
    if (running_) {
        if (const auto now = energy()) {
            data->currentEnergy = *now;
            data->currentTimestamp = client_->loop().wallSeconds();
            data->transactionEnergy = *now - data->beginEnergy;
            data->transactionRunningTime = data->currentTimestamp - data->beginTimestamp;
        }
    }
    return data;
}

void HerholdtMidControl::answer(bool start, domain::EichrechtTransactionDataPtr data, std::optional<std::string> error) {
    client_->loop().post([this, alive = std::weak_ptr<bool>(alive_), start, data = std::move(data),
                          error = std::move(error)] {
        if (!alive.lock() || !cpc_) return;
        if (start)
            cpc_->startedMidTransaction(plugName_, data, error);
        else
            cpc_->stoppedMidTransaction(plugName_, data, error);
    });
}

}  // namespace energymetering
