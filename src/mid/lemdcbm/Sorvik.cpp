/*
 * Builds a plug's meter controller and does its error polling and record conversion. Work runs as
 * loop tasks that _spawn creates and keeps in one list, so the destructor can cancel what is still
 * running. The poll reports to the charge point controller when errors appear and when they clear,
 * with _inErrorState remembering which was reported last; it also fills in the meter's serial and
 * key, which the information message reads. A transaction reading becomes a record in Wh plus the
 * signed data, requested separately by transaction id. ambrelReady has to come first, because the
 * reports go through the pointer it stores.
 */
#include "mid/lemdcbm/Sorvik.hpp"

#include "framework/logging/OutsideLog.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/DateTimeHelpers.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/SystemTimeStatus.hpp"

#include <algorithm>

namespace mid {

namespace asio = boost::asio;

// Members initialise in the order the class declares them, not the order listed here. _evseId and
// _logger therefore read options.plugName before _plugName moves it away, and the task names use
// _plugName afterwards. Moving those declarations in the class could leave an empty plug name in
// the id or the logger.
Sorvik::Sorvik(framework::Loop& loop, SorvikOptions options)
    : loop_(loop), _restUrl(std::move(options.restUrl)),
      _evseId(options.evseId + "-" + options.plugName),
      _logger(framework::getLogger("Sorvik_" + options.plugName)),
      _plugName(std::move(options.plugName)), _lemDcbmMeter(std::move(options.lemMeter)),
      _ntpIP(std::move(options.ntpIP)), _autoNtpSync(options.autoNtpSync),
      cableId_(options.cableID.value_or(DEFAULT_CABLE_ID)),
      _loggerWarning(std::move(options.loggerWarning)),
      _ocppTimeSyncEnabled(options.ocppTimeSyncEnabled),
      _eichrechtCompliantOperation(options.eichrechtCompliantOperation),
      timeStatus_(options.timeStatus ? std::move(options.timeStatus)
                                     : framework::KernelTimeStatus::shared()),
      _initMeterTaskName("Sorvik@" + _plugName + "-InitTask"),
      _startMidTransactionTaskName("Sorvik@" + _plugName + "-StartTransactionTask"),
      _stopMidTransactionTaskName("Sorvik@" + _plugName + "-StopTransactionTask"),
      _timeSyncRunnerTaskName("Sorvik@" + _plugName + "-TimeSyncRunnerTask"),
      _checkMeterErrorsTaskName("Sorvik@" + _plugName + "-ErrorPollTask"),
      _transactionStoppedEvent(loop), _meterIsAvailableEvent(loop) {
    // Tests the member, since options.lemMeter has already been moved from.
    if (!_lemDcbmMeter) throw std::invalid_argument("Sorvik needs a meter client");
    _logger->info("LEM DCBM MID device instanced.");
}

// The task bodies are member coroutines working on this object, so unfinished ones are cancelled
// before its members go away.
Sorvik::~Sorvik() {
    for (const auto& task : _tasks)
        if (task && !task->done()) task->cancel();
}

std::shared_ptr<framework::Task> Sorvik::_spawn(asio::awaitable<void> body, const std::string& name,
                                                bool endless) {
    // Ended tasks are dropped here, at the next spawn, which keeps the list from growing with each
    // transaction.
    std::erase_if(_tasks, [](const auto& task) { return task->done(); });
    auto task = framework::Task::create(loop_, std::move(body), name);
    task->addDoneCallback(endless ? framework::handleTaskResultEndlessRunning
                                  : framework::handleTaskResultShouldStop);
    _tasks.push_back(task);
    return task;
}

// The pointer is stored before the start-up task is created, because that task may report through
// it. It is not owned, so the charge point controller must outlive the tasks using it.
void Sorvik::ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& /*plugs*/) {
    _cpc = &cpc;
    _initMeterTask = _spawn(_initLemMeter(), _initMeterTaskName, false);
}

domain::EichrechtTransactionDataPtr Sorvik::getMidTransactionInfo() {
    return _transactionData;
}

// Serial and key are JSON null until the meter has reported them; the entry itself is present
// either way, keyed by plug name.
asio::awaitable<domain::MeterInformation> Sorvik::_getMeterInfoMessage() {
    domain::MeterInfo info;
    info.set("meterSerial", _deviceSerial ? nlohmann::ordered_json(*_deviceSerial) : nullptr);
    info.set("type", domain::MeterInfo::TYPE_SIGNATURE);
    info.set("publicKey", _devicePublicKey ? nlohmann::ordered_json(*_devicePublicKey) : nullptr);
    domain::MeterInformation message;
    message.insert_or_assign(_plugName, std::move(info));
    co_return message;
}

void Sorvik::_logToWarningsAndCharge(const std::string& text) {
    // Without a warning logger the charge log copy is skipped too.
    if (!_loggerWarning) return;
    _loggerWarning->warning(text);
    framework::logToCharge(text);
}

// ------------------------------------------------------------------ signed transaction data

asio::awaitable<domain::EichrechtTransactionDataPtr> Sorvik::_buildMidTransactionData(
    LegalLastTransactionResponse lastTransaction) {
    // With no retry bound the signed data is requested once, and a refusal leaves the record
    // without it instead of failing.
    auto reading = _readMidTransactionData(std::move(lastTransaction));
    auto record = co_await std::move(reading);
    if (record.unreadable) throw std::invalid_argument(*record.unreadable);
    co_return record.data;
}

asio::awaitable<Sorvik::MidRecord> Sorvik::_readMidTransactionData(
    LegalLastTransactionResponse lastTransaction, std::optional<double> retryUntil) {
    // These references point into the coroutine's own by-value parameter, so they stay valid
    // across the awaits below.
    const auto& value = lastTransaction.meter_value;
    const auto& sample = value.sample_value;
    MidRecord record{std::make_shared<domain::EichrechtTransactionData>(), std::nullopt};
    auto& data = *record.data;
    // A time text that does not read stays 0 and is named; the rest of the record still counts.
    auto timeOf = [&record](const std::string& text) {
        try {
            return framework::DateTimeHelpers::isoToTimestamp(text);
        } catch (const std::invalid_argument& e) {
            // Keeps the first unreadable time; a later one does not replace it.
            if (!record.unreadable) record.unreadable = e.what();
            return 0.0;
        }
    };
    data.midTransactionId = lastTransaction.transaction_id;
    // 12.5 kWh becomes 12.5 * 1000 = 12500 Wh. A unit text other than exactly "kWh" is taken as Wh
    // already.
    const double factor = sample.energy_unit == "kWh" ? FACTOR_KILO : 1.0;
    data.unit = "Wh";
    data.beginTimestamp = timeOf(value.timestamp_start);
    data.beginEnergy = sample.energy_import_total_start * factor;
    data.endEnergy = sample.energy_import_total_stop * factor;
    data.endTimestamp = timeOf(value.timestamp_stop);
    data.transactionEnergy = sample.energy_import * factor;
    data.transactionRunningTime = value.transaction_duration;
    // The stop side of the reading doubles as the current values, so an unreadable stop time
    // leaves both timestamps at 0.
    data.currentTimestamp = data.endTimestamp;
    data.currentEnergy = sample.energy_import_total_stop * factor;
    for (;;) {
        auto reading = _lemDcbmMeter->getOcmf(lastTransaction.transaction_id);
        auto [ocmf, error] = co_await std::move(reading);
        if (ocmf) {
            data.ocmfData = std::move(*ocmf);
            break;
        }
        const std::string refusal = "The meter gives no signed data of transaction " +
                                    lastTransaction.transaction_id + ": " + error.value_or("");
        // Gives up when the next attempt would fall after the bound. With a bound of 100 s, a
        // refusal at 95 s still sleeps 5 s and asks again at 100 s, while one at 96 s ends the
        // loop.
        if (!retryUntil || loop_.monotonic() + STOP_RETRY_INTERVAL > *retryUntil) {
            if (retryUntil) _logger->error(refusal + "; the record goes without it");
            break;
        }
        _logger->warning(refusal + "; asked again");
        co_await loop_.sleep(STOP_RETRY_INTERVAL);
    }
    co_return record;
}

// ------------------------------------------------------------------ error polling

void Sorvik::_setDeviceInformation(std::string serial, std::string key) {
    // A public key in hex is some 130 characters; a meter that keeps answering without one
    // reads again every cycle and is logged only when what it says changes.
    constexpr std::size_t kMaxLoggedKeyBytes = 300;
    // Compared before the members are overwritten below. An unset member counts as a change, so
    // the first answer is logged even when it is empty.
    if (!_deviceSerial || serial != *_deviceSerial)
        _logger->info("LEM Meter " + _restUrl + " serial number: " + framework::OutsideLog::peerText(serial));
    if (!_devicePublicKey || key != *_devicePublicKey)
        _logger->info("LEM Meter " + _restUrl + " public key: " +
                      framework::OutsideLog::peerText(key, kMaxLoggedKeyBytes));
    _deviceSerial = std::move(serial);
    _devicePublicKey = std::move(key);
}

asio::awaitable<void> Sorvik::_checkMeterErrors() {
    for (;;) {
        try {
            auto check = _handleMeterErrors();
            co_await std::move(check);
            // An empty serial or key counts as unknown, so the identity is requested each cycle
            // until both have text.
            const bool known = _deviceSerial && !_deviceSerial->empty() && _devicePublicKey &&
                               !_devicePublicKey->empty();
            if (!known) {
                auto reading = _lemDcbmMeter->getDeviceInformation();
                auto [serial, key] = co_await std::move(reading);
                _setDeviceInformation(std::move(serial), std::move(key));
            }
        } catch (const std::exception& e) {
            // One failed cycle must not end the poll: the next one may see the meter again.
            if (framework::isCancellation(std::current_exception())) throw;
            _logger->error("Error poll of LEM Meter " + _restUrl + " failed: " + e.what());
        }
        // Sleeps after failed cycles as well, so an unreachable meter is not polled in a tight
        // loop. The 5 s count from the end of a cycle, not its start.
        co_await loop_.sleep(CHECK_ERROR_INTERVAL);
    }
}

asio::awaitable<void> Sorvik::_handleMeterErrors() {
    auto reading = _lemDcbmMeter->getAllErrors();
    const auto errors = co_await std::move(reading);
    // Only the change from no errors to some is reported. Errors that join while the state is
    // already set are neither reported nor logged here.
    if (!errors.empty() && !_inErrorState) {
        _inErrorState = true;
        // The comparison covers kind and name, not message, so the entry is found whatever text it
        // carries. A lost connection takes precedence over other errors in the report.
        const bool unreachable =
            std::find(errors.begin(), errors.end(), LemDcbmErrors::NO_CONNECTION_TO_DEVICE) !=
            errors.end();
        const std::string report =
            unreachable ? LemDcbmErrors::NO_CONNECTION_TO_DEVICE.message : METER_ERROR_BITS_DETECTED;
        _cpc->midControllerFailureOnPlugs({_plugName}, report);
        _logger->error(report);
        for (const auto& error : errors) _logger->error(error.message);
    } else if (errors.empty() && _inErrorState && !_initFailed) {
        // The clearance makes the charge point controller stop a session whose stop is still
        // unreported again; while a stop runs that would be refused, so it waits a cycle.
        if (_stopMidTransactionTask && !_stopMidTransactionTask->done()) co_return;
        // A transaction given up on must have ended on the meter before the plug is cleared.
        // Otherwise the error state stays set and the next cycle tries again.
        auto ending = _endUnendedTransaction();
        if (!co_await std::move(ending)) co_return;
        _cpc->midControllerFailureOnPlugsCleared({_plugName});
        // Reset after the callback: if that throws, the state is kept and a later cycle repeats
        // the clearance.
        _inErrorState = false;
    }
}

}  // namespace mid
