/*
 * Turns a plain energy register into start/stop transactions for one plug. A start stores the
 * register as baseline, information requests and the stop take newer readings through one
 * plausibility check, and the stop bills the difference between the last good reading and the
 * baseline. A stop naming an unknown id while nothing runs takes a separate path that polls for a
 * reading. Every outcome goes through one posted answer, so ambrelReady has to come first or the
 * answers are dropped.
 */
#include "energymetering/meters/HerholdtMidControl.hpp"

#include "domain/CPCInterface.hpp"
#include "energymetering/meters/Pirrow.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/util/ValueText.hpp"
#include "utils/modbus/client/Garvest.hpp"

#include <cmath>
#include <stdexcept>

namespace energymetering {

HerholdtMidControl::HerholdtMidControl(std::string plugName, std::shared_ptr<utils::Garvest> client,
                                       std::shared_ptr<Pirrow> meter)
    : plugName_(std::move(plugName)), client_(std::move(client)), meter_(std::move(meter)) {
    if (!client_ || !meter_) throw std::invalid_argument("HerholdtMidControl: no client or no meter");
}

// Posted and delayed callbacks hold only a weak_ptr to alive_. It expires when the members are
// destroyed after this body, and a callback that runs later returns before it touches the object.
HerholdtMidControl::~HerholdtMidControl() { *alive_ = false; }

void HerholdtMidControl::ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap&) {
    // Kept as a plain pointer: the controller has to outlive the callbacks that use it.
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
    // NaN and infinity count as no reading, so the comparisons and differences made elsewhere work
    // on finite numbers only.
    if (!std::isfinite(wh)) return std::nullopt;
    return wh;
}

std::optional<double> HerholdtMidControl::power() const {
    const auto& power = meter_->registersData().activePowerSum->value;
    // Power is withheld while the energy register has no usable value, even if the power register
    // holds one.
    if (!energy() || !power.is_number() || !std::isfinite(power.get<double>())) return std::nullopt;
    return power.get<double>();
}

// Relies on a start having set transaction_ and given check_ its baseline. On false, lastEnergy_
// and lastTime_ stay a matching pair from the last good reading.
bool HerholdtMidControl::takeReading() {
    const auto now = energy();
    if (!now) return false;
    // The plug's maximum power is not known here: the largest charger's bounds the rise.
    if (check_.take(*now, client_->loop().monotonic()) != domain::EnergyRegisterCheck::Verdict::GOOD) {
        // Information requests come through here repeatedly, so the flag keeps a lasting fault to
        // one log entry until the next start clears it.
        if (!implausibleLogged_) {
            implausibleLogged_ = true;
            const std::string text = "MID transaction " + transaction_->midTransactionId +
                                     ": the meter's energy register reading " +
                                     framework::floatText(*now) + " Wh cannot follow the last good " +
                                     framework::floatText(lastEnergy_) +
                                     " Wh; the reading is not taken";
            framework::getLogger("HerholdtMidControl")->error("%s: %s", plugName_, text);
            framework::logToCharge(framework::chargeLine(plugName_, text));
        }
        return false;
    }
    lastEnergy_ = *now;
    lastTime_ = client_->loop().wallSeconds();
    return true;
}

void HerholdtMidControl::startMidTransaction(const domain::MidTransactionStart&) {
    if (running_) return answer(true, nullptr, TRANSACTION_ALREADY_RUNNING);
    const auto begin = energy();
    // A refused start returns before anything is changed: the previous transaction stays available
    // and no id is used up.
    if (!begin) return answer(true, nullptr, METER_NOT_READ);
    auto data = std::make_shared<domain::EichrechtTransactionData>();
    data->midTransactionId = plugName_ + "-" + std::to_string(++transactions_);
    data->beginEnergy = *begin;
    data->beginTimestamp = client_->loop().wallSeconds();
    data->currentEnergy = *begin;
    data->currentTimestamp = data->beginTimestamp;
    transaction_ = data;
    running_ = true;
    lastEnergy_ = *begin;
    lastTime_ = data->beginTimestamp;
    // The check runs on monotonic time while the record carries wall time, so a clock adjustment
    // does not distort the permitted rise.
    check_.reset(*begin, client_->loop().monotonic());
    implausibleLogged_ = false;
    // The receiver gets a copy, so later changes to transaction_ do not reach a record already
    // handed out.
    answer(true, std::make_shared<domain::EichrechtTransactionData>(*data), std::nullopt);
}

void HerholdtMidControl::stopMidTransaction(std::optional<double> powerLossTimestamp,
                                            std::optional<std::string> midTransactionId) {
    // With nothing running, a non-empty id other than the last transaction's means one this object
    // did not start. The last transaction's own id falls through to NO_TRANSACTION, so a repeated
    // stop does not end it twice.
    if (!running_ && midTransactionId && !midTransactionId->empty() &&
        (!transaction_ || *midTransactionId != transaction_->midTransactionId)) {
        // One wait at a time: a stop arriving meanwhile returns here, and the pending one gives
        // the answer.
        if (carriedOverStopping_) return;
        carriedOverStopping_ = true;
        return stopCarriedOver(*midTransactionId, powerLossTimestamp, 0.0);
    }
    // A missing id stops whatever is running; a different id is refused and the running
    // transaction goes on.
    if (!running_ || !transaction_ || (midTransactionId && *midTransactionId != transaction_->midTransactionId))
        return answer(false, nullptr, NO_TRANSACTION);
    auto& data = *transaction_;
    if (!takeReading()) {
        const std::string text = "MID transaction " + data.midTransactionId +
                                 ": no usable reading at the stop, the last reading " +
                                 framework::floatText(lastEnergy_) + " Wh (" +
                                 framework::floatText(client_->loop().wallSeconds() - lastTime_) +
                                 " s old) ends it";
        framework::getLogger("HerholdtMidControl")->warning("%s: %s", plugName_, text);
        framework::logToCharge(framework::chargeLine(plugName_, text));
    } else if (powerLossTimestamp) {
        // Applies only to a reading taken just now: the energy is the present one, but the end
        // time is that of the power loss. Without a new reading the last good reading keeps its
        // own time.
        lastTime_ = *powerLossTimestamp;
    }
    data.endEnergy = lastEnergy_;
    data.endTimestamp = lastTime_;
    data.currentEnergy = lastEnergy_;
    data.currentTimestamp = lastTime_;
    // A begin of 12000 Wh and an end of 19500 Wh give 7500 Wh.
    data.transactionEnergy = data.endEnergy - data.beginEnergy;
    data.transactionRunningTime = data.endTimestamp - data.beginTimestamp;
    data.power = 0.0;
    running_ = false;
    answer(false, std::make_shared<domain::EichrechtTransactionData>(data), std::nullopt);
}

void HerholdtMidControl::stopCarriedOver(std::string midTransactionId,
                                         std::optional<double> stopTime, double waited) {
    const auto reading = energy();
    // waited starts at 0 and grows by one poll interval per try, so with 30 s and 1 s the register
    // is read up to 31 times, the last at waited = 30, before giving up.
    if (!reading && waited < FIRST_READING_WAIT) {
        client_->loop().callLater(FIRST_READING_POLL, [this, alive = std::weak_ptr<bool>(alive_),
                                                       id = std::move(midTransactionId), stopTime,
                                                       waited] {
            if (alive.lock()) stopCarriedOver(id, stopTime, waited + FIRST_READING_POLL);
        });
        return;
    }
    // Cleared ahead of both outcomes, so that a later stop can begin a new wait after a failure
    // too.
    carriedOverStopping_ = false;
    if (!reading) {
        framework::getLogger("HerholdtMidControl")
            ->warning("%s: MID transaction %s from before the restart: the meter gave no reading "
                      "within %s s",
                      plugName_, midTransactionId, framework::floatText(FIRST_READING_WAIT));
        return answer(false, nullptr, METER_NOT_READ);
    }
    // Only the id, end and current fields are filled, because the start reading is not known here.
    auto data = std::make_shared<domain::EichrechtTransactionData>();
    data->midTransactionId = std::move(midTransactionId);
    data->endEnergy = *reading;
    // The last reading before the restart was taken then; the time after it is the outage's.
    data->endTimestamp = stopTime.value_or(client_->loop().wallSeconds());
    data->currentEnergy = data->endEnergy;
    data->currentTimestamp = data->endTimestamp;
    // The last transaction from now on, as after a stop of a running one.
    transaction_ = data;
    answer(false, std::make_shared<domain::EichrechtTransactionData>(*data), std::nullopt);
}

domain::EichrechtTransactionDataPtr HerholdtMidControl::getMidTransactionInfo() {
    // Before the first transaction: the present reading, once there is one.
    if (!transaction_ && !energy()) return nullptr;
    // The report is built on a copy; the present power and register values set below do not alter
    // the stored transaction.
    auto data = transaction_ ? std::make_shared<domain::EichrechtTransactionData>(*transaction_)
                             : std::make_shared<domain::EichrechtTransactionData>();
    data->power = power().value_or(0.0);
    const double now = client_->loop().wallSeconds();
    if (running_) {
        // The present register as it reads, implausible or not, so that the charge point
        // controller sees a meter that stays so; the transaction keeps the last good one.
        const auto reading = energy();
        const bool taken = takeReading();
        // With a begin of 4500, a last good 5000 and a register now at 200, the report shows 200
        // as current energy but still 500 as transaction energy.
        data->currentEnergy = taken || !reading ? lastEnergy_ : *reading;
        data->currentTimestamp = taken || !reading ? lastTime_ : now;
        data->transactionEnergy = lastEnergy_ - data->beginEnergy;
        // Running time goes on to the present even when the reading is older; the stop computes it
        // up to lastTime_ instead.
        data->transactionRunningTime = now - data->beginTimestamp;
    } else if (const auto reading = energy()) {
        // After a stop the current fields follow the meter, while the end fields keep the values
        // of the stop.
        data->currentEnergy = *reading;
        data->currentTimestamp = now;
    }
    return data;
}

void HerholdtMidControl::answer(bool start, domain::EichrechtTransactionDataPtr data, std::optional<std::string> error) {
    // Posting lets the request return before the controller is called back, so the callback does
    // not run inside the controller's own call.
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
