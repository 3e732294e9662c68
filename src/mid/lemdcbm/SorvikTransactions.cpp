// Transaction start and stop of the billing meter controller.

#include "mid/lemdcbm/Sorvik.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "domain/MidError.hpp"
#include "framework/util/ValueText.hpp"

namespace mid {

namespace asio = boost::asio;

// ------------------------------------------------------------------ start

void Sorvik::startMidTransaction(const domain::MidTransactionStart& arguments) {
    if (!_startMidTransactionTask || _startMidTransactionTask->done()) {
        _startMidTransactionTask =
            _spawn(_startMidTransactionAsync(arguments), _startMidTransactionTaskName, false);
        return;
    }
    _logger->warning("CPC tried to start a transaction, but is already running a transaction");
    if (_cpc) _cpc->startedMidTransaction(_plugName, nullptr, START_TASK_ALREADY_RUNNING);
}

asio::awaitable<void> Sorvik::_startMidTransactionAsync(domain::MidTransactionStart arguments) {
    // While the start runs, a stop of this plug means the transaction it is opening.
    _startingTransactionId = arguments.sessionId.value_or(DEFAULT_TRANSACTION_ID);
    try {
        auto starting = _startOnMeter(std::move(arguments));
        co_await std::move(starting);
    } catch (...) {
        // A cancelled task may outlive its controller: only other errors may touch it.
        if (!framework::isCancellation(std::current_exception())) _startingTransactionId.reset();
        throw;
    }
    _startingTransactionId.reset();
}

asio::awaitable<void> Sorvik::_startOnMeter(domain::MidTransactionStart arguments) {
    const std::string clientId = arguments.clientId.value_or(DEFAULT_CLIENT_ID);
    const std::string sessionId = arguments.sessionId.value_or(DEFAULT_TRANSACTION_ID);
    const int tariffId = arguments.tariffId.value_or(DEFAULT_TARIFF_ID);
    const std::string TT = arguments.TT.value_or("");
    const std::string UV = arguments.UV.value_or("");
    const std::string UD = arguments.UD.value_or("");
    const int SC = arguments.SC.value_or(0);
    if (!_cpc) {
        _logger->error("Transaction start before the charge point controller was ready");
        co_return;
    }
    auto reportError = [this](const std::string& error) {
        _cpc->startedMidTransaction(_plugName, nullptr, error);
    };

    // Once the start request went out, a transaction of this id may run on the meter.
    bool requestSent = false;
    std::string failure;
    try {
        auto reading = _lemDcbmMeter->getAllErrors();
        const auto errors = co_await std::move(reading);
        if (!errors.empty()) {
            reportError(errors.size() > 1 ? INIT_ERROR_MSG_MULTIPLE_ERROR : errors.front().message);
            _logger->error("Failures where detected. List of errors: " + errorListText(errors));
            co_return;
        }
        auto asking = _lemDcbmMeter->isTransactionOngoing();
        if (co_await std::move(asking)) {
            auto leftover = _stopLeftoverTransaction();
            if (!co_await std::move(leftover)) {
                reportError(TRANSACTION_ALREADY_ONGOING_ERROR);
                _logger->warning(
                    "CPC tried to start a transaction, but is already running a transaction");
                co_return;
            }
        }
        LegalStartRequest request;
        if (_usedVersion == LemDcbmMeterI::DEFAULT_PATH_V2) {
            request = LegalStartTransactionRequest{.evse_id = _evseId,
                                                   .transaction_id = sessionId,
                                                   .client_id = clientId,
                                                   .tariff_id = tariffId,
                                                   .tt = TT,
                                                   .uv = UV,
                                                   .ud = UD,
                                                   .cable_id = cableId_,
                                                   .user_data = "",
                                                   .sc = SC};
        } else if (_usedVersion == LemDcbmMeterI::DEFAULT_PATH_V1) {
            request = LegalStartTransactionRequestV1{.evse_id = _evseId,
                                                     .transaction_id = sessionId,
                                                     .client_id = clientId,
                                                     .tariff_id = tariffId,
                                                     .cable_id = cableId_,
                                                     .user_data = ""};
        } else {
            _logger->error("FAILED: No valid API version!");
            reportError("No valid API version!");
            co_return;
        }

        // Refusals above touch nothing: another plug's transaction on a shared meter runs on
        // with its record. From here on this plug's record is that of the new transaction.
        _transactionData = std::make_shared<domain::EichrechtTransactionData>();
        requestSent = true;
        auto starting = _lemDcbmMeter->startTransaction(request);
        const auto [response, error] = co_await std::move(starting);
        if (!response) {
            failure = "FAILED to start new MID session.";
            if (error) failure += " " + *error;
            _logger->error(failure);
        } else {
            auto fetching = _lemDcbmMeter->getTransaction(sessionId);
            const auto transaction = co_await std::move(fetching);
            if (!transaction) {
                _logger->error(GET_TRANSACTION_ERROR);
                failure = GET_TRANSACTION_ERROR;
            } else {
                auto building = _buildMidTransactionData(*transaction);
                auto midData = co_await std::move(building);
                _transactionData = midData;
                _lemDcbmMeter->setCurrentPollData(midData);
                _lemDcbmMeter->startPolling();
                _ownTransactionId = midData->midTransactionId;
                _logger->info("Started MID transaction " + sessionId);
                _cpc->startedMidTransaction(_plugName, midData);
                co_return;
            }
        }
    } catch (const LemDcbmTransportError& e) {
        failure = std::string("FAILED to start new MID session. ") + e.what();
        _logger->error(failure);
    } catch (const std::invalid_argument& e) {
        // The started transaction's record does not read (a time the meter wrote wrongly).
        if (!requestSent) throw;
        failure = std::string("FAILED to start new MID session. ") + e.what();
        _logger->error(failure);
    }
    if (requestSent) {
        auto cleanup = _stopOpenedTransaction(sessionId);
        co_await std::move(cleanup);
    }
    reportError(failure);
}

asio::awaitable<void> Sorvik::_stopOpenedTransaction(std::string transactionId) {
    try {
        auto stopping = _lemDcbmMeter->stopTransaction(transactionId);
        const auto [result, error] = co_await std::move(stopping);
        if (result)
            _logger->warning("Stopped MID transaction " + transactionId +
                             " that the failed start had opened.");
        _leftoverTransactionId.reset();
    } catch (const LemDcbmTransportError& e) {
        _leftoverTransactionId = transactionId;
        _logger->error("MID transaction " + transactionId +
                       " of the failed start could not be stopped, it is stopped before the next "
                       "start: " +
                       e.what());
    }
}

asio::awaitable<bool> Sorvik::_stopLeftoverTransaction() {
    if (!_leftoverTransactionId) co_return false;
    auto fetching = _lemDcbmMeter->getTransaction();
    const auto latest = co_await std::move(fetching);
    if (!latest || latest->transaction_id != *_leftoverTransactionId ||
        latest->meter_value.intermediate_read == false) {
        _leftoverTransactionId.reset();
        co_return false;
    }
    auto stopping = _lemDcbmMeter->stopTransaction(*_leftoverTransactionId);
    const auto [result, error] = co_await std::move(stopping);
    if (!result) co_return false;
    _logger->warning("Stopped MID transaction " + *_leftoverTransactionId +
                     " that a failed start had left open.");
    _leftoverTransactionId.reset();
    co_return true;
}

// ------------------------------------------------------------------ stop

void Sorvik::stopMidTransaction(std::optional<double> powerLossTimestamp,
                                std::optional<std::string> midTransactionId) {
    if (_stopMidTransactionTask && !_stopMidTransactionTask->done()) {
        _logger->warning("CPC tried to stop a transaction, but task is already running");
        if (_cpc) _cpc->stoppedMidTransaction(_plugName, nullptr, STOP_TASK_ALREADY_RUNNING);
        return;
    }
    _stopMidTransactionTask =
        _spawn(_stopMidTransactionAsync(powerLossTimestamp, std::move(midTransactionId)),
               _stopMidTransactionTaskName, false);
}

void Sorvik::_stopPollingOwnRecord() {
    // The client refreshes one record, that of the meter's running transaction: only the plug
    // whose record it is ends that.
    if (_lemDcbmMeter->currentPollData() == _transactionData) _lemDcbmMeter->stopPolling();
}

void Sorvik::_reportStopped(const MidRecord& record) {
    const auto& midData = record.data;
    _logger->info(domain::toLogText(*midData));
    _transactionData = midData;
    if (_ownTransactionId && *_ownTransactionId == midData->midTransactionId)
        _ownTransactionId.reset();
    if (!record.unreadable) {
        _cpc->stoppedMidTransaction(_plugName, midData);
        return;
    }
    // The meter has ended the transaction: what it gave is reported with the failure.
    const std::string error = "FAILED to read the final data of transaction " +
                              midData->midTransactionId + ": " + *record.unreadable;
    _logger->error(error);
    _cpc->stoppedMidTransaction(_plugName, midData, error);
}

void Sorvik::_giveUpStop(const std::string& transactionId, const std::string& failure) {
    // The session ends once, without the meter's final record; the plug stays out of service
    // until the meter has ended the transaction (the error poll asks it to), so nothing flaps.
    _inErrorState = true;
    _unendedTransactionId = transactionId;
    if (_ownTransactionId == transactionId) _ownTransactionId.reset();
    _stopPollingOwnRecord();
    _logger->error("Transaction " + transactionId + " ends without the meter's final data: " +
                   failure);
    _cpc->stoppedMidTransaction(_plugName, nullptr, failure);
    _cpc->midControllerFailureOnPlugs({_plugName}, failure);
}

asio::awaitable<bool> Sorvik::_endUnendedTransaction() {
    if (!_unendedTransactionId) co_return true;
    auto asking = _lemDcbmMeter->isTransactionOngoing();
    if (co_await std::move(asking)) {
        auto stopping = _stopTransaction(*_unendedTransactionId);
        const auto outcome = co_await std::move(stopping);
        const bool ended = outcome.othersTransaction || !outcome.transactionID ||
                           (outcome.result && outcome.result->meter_value.intermediate_read == false) ||
                           (!outcome.result && outcome.error == ALREADY_STOPPED);
        if (!ended) co_return false;
    }
    _logger->info("The meter has ended transaction " + *_unendedTransactionId +
                  ", whose stop went without its final data.");
    _unendedTransactionId.reset();
    co_return true;
}

void Sorvik::_reportUnreachable(const std::string& failure) {
    // Counted as a failure of the meter: the error poll's clearance has the charge point
    // controller stop the session again, which then fetches the final data.
    _inErrorState = true;
    _cpc->midControllerFailureOnPlugs({_plugName}, METER_NOT_REACHABLE + failure);
    _logger->error("Meter is not reachable: " + failure);
}

asio::awaitable<void> Sorvik::_stopMidTransactionAsync(std::optional<double> /*powerLossTimestamp*/,
                                                       std::optional<std::string> midTransactionId) {
    if (!_cpc || !_meterIsAvailableEvent.is_set()) {
        _logger->info("Trying to stop transaction but meter not ready yet. Wait until it is ready");
        auto waiting = _meterIsAvailableEvent.wait(LEM_ACTION_TIMEOUT);
        const bool ready = co_await std::move(waiting);
        if (!ready || !_cpc) {
            _logger->error("Meter is not reachable: ");
            if (!_cpc) co_return;
            const auto named = midTransactionId ? midTransactionId : _ownTransactionId;
            if (named)
                _giveUpStop(*named, METER_NOT_REACHABLE);
            else
                _cpc->midControllerFailureOnPlugs({_plugName}, METER_NOT_REACHABLE);
            co_return;
        }
    }
    // Without an id from the caller the transaction this controller started (or is starting)
    // is meant: the meter may have ended it by itself (a power loss) and still holds its final
    // data. A stop ends only the transaction it names: on a meter shared by several plugs the
    // running one may be another plug's.
    const std::optional<std::string> transactionId =
        midTransactionId ? midTransactionId
                         : (_ownTransactionId ? _ownTransactionId : _startingTransactionId);
    // The stop's bound: the meter's refusals (of the stop, of its signed record) are waited
    // out until then.
    const double bound = loop_.monotonic() + LEM_ACTION_TIMEOUT;
    try {
        auto asking = _lemDcbmMeter->isTransactionOngoing();
        const bool ongoing = co_await std::move(asking);
        if (ongoing && !transactionId) {
            // Another plug's transaction: this plug runs none, which is its stop's outcome.
            _logger->warning("The meter runs a transaction, but this plug names none to stop.");
            _cpc->stoppedMidTransaction(_plugName, nullptr,
                                        domain::MidError::NO_RUNNING_TRANSACTION_ERROR);
            co_return;
        }
        if (ongoing) {
            // A stop the meter refuses (an error answer, or a reading that is not final) is
            // tried again until the meter ends the transaction, by the stop or by itself. Past
            // LEM_ACTION_TIMEOUT it counts as a failure of the meter: the session waits for its
            // final record and the error poll's clearance has the stop tried again.
            StopOutcome outcome;
            for (double waited = 0;; waited += STOP_RETRY_INTERVAL) {
                auto stopping = _stopTransaction(*transactionId);
                outcome = co_await std::move(stopping);
                const auto& result = outcome.result;
                if (outcome.othersTransaction ||
                    (result && result->meter_value.intermediate_read == false))
                    break;
                std::string errorMsg =
                    "FAILED to stop transaction " + outcome.transactionID.value_or("None") + ".";
                if (outcome.error) errorMsg += " " + *outcome.error;
                _logger->error(errorMsg);
                if (waited + STOP_RETRY_INTERVAL > LEM_ACTION_TIMEOUT) {
                    _giveUpStop(*transactionId, STOP_REFUSED + errorMsg);
                    co_return;
                }
                co_await loop_.sleep(STOP_RETRY_INTERVAL);
                auto asking = _lemDcbmMeter->isTransactionOngoing();
                if (!co_await std::move(asking)) break;
            }
            const auto& [result, error, transactionID, othersTransaction] = outcome;
            if (othersTransaction) {
                _logger->info("The meter's running transaction " + transactionID.value_or("None") +
                              " is not " + transactionId.value_or("None") + ": it runs on.");
            } else if (result && result->meter_value.intermediate_read == false) {
                _stopPollingOwnRecord();
                _logger->info("Stopped MID transaction " + transactionID.value_or("None") + ".");
                auto reading = _readMidTransactionData(*result, bound);
                const auto record = co_await std::move(reading);
                _transactionStoppedEvent.set();
                _reportStopped(record);
                co_return;
            } else {
                _logger->info("The meter ended transaction " + transactionId.value_or("None") +
                              " by itself.");
            }
        }
        if (transactionId) {
            auto fetching = _lemDcbmMeter->getTransaction(*transactionId);
            const auto transaction = co_await std::move(fetching);
            if (transaction) {
                _stopPollingOwnRecord();
                auto reading = _readMidTransactionData(*transaction, bound);
                const auto record = co_await std::move(reading);
                _reportStopped(record);
                _logger->info("Transaction data retrieved from meter for transaction " +
                              *transactionId + ".");
            } else {
                if (_ownTransactionId == transactionId) _ownTransactionId.reset();
                _cpc->stoppedMidTransaction(_plugName, nullptr,
                                            domain::MidError::NO_RUNNING_TRANSACTION_ERROR);
                _logger->error("Transaction data could not be received for the transaction: " +
                               *transactionId + ".");
            }
        } else {
            // Every stop gets an outcome: a caller may wait for it.
            _logger->warning("Tried to stop transaction but probably no connection to meter.");
            _cpc->stoppedMidTransaction(_plugName, nullptr,
                                        domain::MidError::NO_RUNNING_TRANSACTION_ERROR);
        }
    } catch (const LemDcbmTransportError& e) {
        _reportUnreachable(e.what());
    }
}

asio::awaitable<Sorvik::StopOutcome> Sorvik::_stopTransaction(std::string named) {
    auto fetching = _lemDcbmMeter->getTransaction();
    const auto transaction = co_await std::move(fetching);
    if (!transaction)
        co_return StopOutcome{std::nullopt, "no transaction found", std::nullopt, false};
    const std::string transactionID = transaction->transaction_id;
    if (named != transactionID)
        co_return StopOutcome{std::nullopt, std::nullopt, transactionID, true};
    if (transaction->meter_value.intermediate_read == false) {
        _logger->error("[LEM DCBM @" + _restUrl +
                       "] Warning: Tried to stop a transaction that was already stopped. Latest "
                       "transaction was " +
                       transactionID + ".");
        co_return StopOutcome{std::nullopt, ALREADY_STOPPED, transactionID, false};
    }
    auto stopping = _lemDcbmMeter->stopTransaction(transactionID);
    auto [result, error] = co_await std::move(stopping);
    co_return StopOutcome{std::move(result), std::move(error), transactionID, false};
}

}  // namespace mid
