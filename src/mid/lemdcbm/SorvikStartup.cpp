// Start-up of the billing meter controller and the meter's time synchronisation.

#include "mid/lemdcbm/Sorvik.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/SystemTimeStatus.hpp"

#include <algorithm>

namespace mid {

namespace asio = boost::asio;

namespace {

std::string meterInformationText(const domain::MeterInformation& information) {
    std::vector<std::pair<std::string, std::string>> rendered;
    for (const auto& [plug, info] : information)
        rendered.emplace_back(framework::quotedText(plug), framework::reprText(info.attributes));
    return framework::braceMap(rendered);
}

}  // namespace

asio::awaitable<void> Sorvik::_initLemMeter() {
    // A meter that fails an answer on the way (a transient fault) is reported once, which puts
    // the plug out of service without holding the charger's boot, and the start-up is tried
    // again every CHECK_ERROR_INTERVAL as the error poll does. The start-up that gets through
    // hands the clearance to the error poll, which sends it once the meter shows no error.
    // A meter that is reached but not usable (a wrong API version, active error bits, which a
    // clock or temperature flag after an outage may be, a time not trusted yet) is treated
    // alike: nothing else would take it into service later.
    bool failureReported = false;
    std::string lastFailure;
    for (;;) {
        std::string failure;
        std::string detail;
        try {
            auto once = _initLemMeterOnce();
            const bool ready = co_await std::move(once);
            _initFailed = false;
            if (ready && failureReported) _inErrorState = true;
            co_return;
        } catch (const LemDcbmTransportError& e) {
            failure = INIT_FAILED + e.what();
        } catch (const MeterUnusable& e) {
            failure = e.what();
            detail = e.detail;
        }
        // Logged when it changes: a meter out of service for hours writes no line every 5 s.
        if (detail.empty()) detail = failure;
        if (detail != lastFailure) _logger->error(detail);
        lastFailure = detail;
        if (!failureReported) {
            _initFailed = true;
            _cpc->initializedMidController({}, domain::MidInitError{{_plugName}, failure});
            failureReported = true;
        }
        co_await loop_.sleep(CHECK_ERROR_INTERVAL);
    }
}

asio::awaitable<bool> Sorvik::_initLemMeterOnce() {
    auto deciding = _lemDcbmMeter->decideAPIVersion();
    _usedVersion = co_await std::move(deciding);
    _logger->info("Used API version: " + _usedVersion);
    if (_usedVersion == LemDcbmMeterI::VERSION_ERROR) {
        throw MeterUnusable(API_ERROR, "The rest url is not reachable: " + _restUrl);
    }
    auto reading = _lemDcbmMeter->getAllErrors();
    _initErrors = co_await std::move(reading);
    // The client shows a meter it cannot reach as an entry of the list: not reached yet is no
    // error of the meter's, and is tried again like any failed call.
    if (std::find(_initErrors->begin(), _initErrors->end(),
                  LemDcbmErrors::NO_CONNECTION_TO_DEVICE) != _initErrors->end())
        throw LemDcbmTransportError(LemDcbmErrors::NO_CONNECTION_TO_DEVICE.message);
    const bool onlyTimeSync =
        _initErrors->size() == 1 && _initErrors->front() == LemDcbmStatus::TIME_SYNC_OK;
    if (!_initErrors->empty() && !onlyTimeSync) {
        throw MeterUnusable(METER_ERROR_BITS_DETECTED,
                            "Failures were detected. List of errors: " + errorListText(*_initErrors));
    }
    _meterIsAvailableEvent.set();
    if (!_checkMeterErrorsTask || _checkMeterErrorsTask->done())
        _checkMeterErrorsTask = _spawn(_checkMeterErrors(), _checkMeterErrorsTaskName, true);
    auto rest = _setupTimeSync();
    co_return co_await std::move(rest);
}

bool Sorvik::_takesOverHiddenTransaction(const std::optional<std::string>& transactionId) const {
    if (transactionId && _cpc)
        for (const auto& session : _cpc->getSessionList({}))
            if (session && session->midTransactionId == *transactionId)
                return session->plug == _plugName;
    const auto& plugs = _lemDcbmMeter->plugs();
    return plugs.empty() || plugs.front() == _plugName;
}

asio::awaitable<std::optional<LogbookEntry>> Sorvik::_getLastLogbookEntry() {
    auto reading = _lemDcbmMeter->getLogbookEntries();
    const auto answer = co_await std::move(reading);
    if (!answer || answer->logbook.empty()) co_return std::nullopt;
    co_return answer->logbook.back();
}

asio::awaitable<bool> Sorvik::_setupTimeSync() {
    auto lastEntry = _getLastLogbookEntry();
    const auto entry = co_await std::move(lastEntry);
    if (!entry || entry->event_code == LemDcbmMeterI::EV_POWER_SUPPLY_FAILURE) {
        _logger->info(
            "Powercycle of LEM Meter detected. Waiting 2 minutes for ensuring LEM working clean.");
        co_await loop_.sleep(BOOT_UP_DELAY);
    }

    auto asking = _lemDcbmMeter->isTransactionOngoing();
    if (co_await std::move(asking)) {
        // Named, so that only this transaction is stopped: on a shared meter another plug may
        // start one of its own meanwhile.
        auto fetching = _lemDcbmMeter->getTransaction();
        const auto hidden = co_await std::move(fetching);
        const auto hiddenId = hidden ? std::optional(hidden->transaction_id) : std::nullopt;
        if (_takesOverHiddenTransaction(hiddenId)) {
            auto waiting = _transactionStoppedEvent.wait(LEM_ACTION_TIMEOUT);
            if (!co_await std::move(waiting)) {
                auto stopping = _stopMidTransactionAsync(std::nullopt, hiddenId);
                co_await std::move(stopping);
                _logger->warning(
                    "Meter is was in a transaction and CPC didn't know that. What's going on "
                    "here?");
            }
        } else {
            _logger->info("The meter runs transaction " + hiddenId.value_or("None") +
                          " of another plug: that plug's start-up ends it.");
        }
    }

    if (_eichrechtCompliantOperation) {
        bool trusted = true;
        if (_ocppTimeSyncEnabled) {
            _logToWarningsAndCharge(_plugName + "-LEM: Waiting for OCPP backend to connect for TimeSync");
            _logger->info("Waiting for OCPP backend to connect for TimeSync.");
            auto backend = _checkBackendAvailability(OCPP_TIME_SYNC_TIMEOUT);
            trusted = co_await std::move(backend);
        }
        if (trusted) {
            auto clock = _checkTimeServerSync(TIME_SYNC_TIMEOUT);
            trusted = co_await std::move(clock);
        }
        // Not trusted yet (a central system or a time server still away after an outage): the
        // start-up is tried again until it is, reported once.
        if (!trusted) throw MeterUnusable(TIME_SYNC_FAILED, TIME_SYNC_FAILED);
    }
    auto setting = _lemDcbmMeter->setTimeOnDevice();
    co_await std::move(setting);

    if (_autoNtpSync) {
        auto ntp = _lemDcbmMeter->activateNTPonDevice(NtpSettings{
            .NTPip = _ntpIP, .NTPport = DEFAULT_NTP_PORT, .syncPeriod = DEFAULT_SYNC_PERIOD});
        co_await std::move(ntp);
        _logger->info("autoNtpSync is configured and the NTP server is given to the LEM Meter: " +
                      _restUrl + ".");
    } else if (!_timeSyncRunnerTask) {
        _timeSyncRunnerTask = _spawn(_timeSyncRunner(), _timeSyncRunnerTaskName, false);
        _logger->info("autoNtpSync is not configured. Meter will be synced manually all " +
                      framework::floatText(DEFAULT_SYNC_PERIOD / 3600.0) + " hours.");
    } else {
        _logger->info("autoNtpSync is not configured and manual sync task is already created.");
    }

    // The readiness report carries the meter's identity: when the error poll has not read it
    // yet, it is read here once (a report without it would give the central system none).
    if (!_deviceSerial || _deviceSerial->empty() || !_devicePublicKey || _devicePublicKey->empty()) {
        try {
            auto reading = _lemDcbmMeter->getDeviceInformation();
            auto [serial, key] = co_await std::move(reading);
            _setDeviceInformation(std::move(serial), std::move(key));
        } catch (const LemDcbmTransportError& e) {
            _logger->warning("Identity of LEM Meter " + _restUrl + " not read: " + e.what());
        }
    }
    auto building = _getMeterInfoMessage();
    const auto meterDict = co_await std::move(building);
    _cpc->initializedMidController(meterDict);
    _logger->info("Dependencies for MID Controller ready: " + meterInformationText(meterDict));
    co_return true;
}

asio::awaitable<bool> Sorvik::_pollUntil(std::function<bool()> condition, double bound) {
    const double end = loop_.monotonic() + bound;
    for (;;) {
        if (condition()) co_return true;
        const double left = end - loop_.monotonic();
        if (left <= 0) co_return false;
        co_await loop_.sleep(std::min(CHECK_TIME_SYNC_INTERVAL, left));
        if (loop_.monotonic() >= end - 1e-9) co_return false;
    }
}

asio::awaitable<bool> Sorvik::_checkBackendAvailability(double bound) {
    auto waiting = _pollUntil([this] { return _cpc && _cpc->isCentralSystemAvailable(); }, bound);
    co_return co_await std::move(waiting);
}

asio::awaitable<bool> Sorvik::_checkTimeServerSync(double bound) {
    auto waiting = _pollUntil(
        [this] {
            const double age = std::min(timeStatus_->runningTime(), MAX_TIME_SYNC_AGE);
            return timeStatus_->isSystemTimeSynchronized(age);
        },
        bound);
    co_return co_await std::move(waiting);
}

asio::awaitable<void> Sorvik::_timeSyncRunner() {
    for (;;) {
        double pause = DEFAULT_SYNC_PERIOD;
        try {
            auto setting = _lemDcbmMeter->setTimeOnDevice();
            co_await std::move(setting);
            _logger->info("Actual time is synced with the LEM Meter: " + _restUrl + ".");
        } catch (const LemDcbmTransportError& e) {
            // One failed write must not leave the meter's clock alone for good.
            _logger->error("Time of the LEM Meter " + _restUrl + " not set: " + e.what());
            pause = TIME_SYNC_RETRY_INTERVAL;
        }
        co_await loop_.sleep(pause);
    }
}

}  // namespace mid
