// The session side of the charge point controller: plug-values intake, session store access,
// session start and state, transaction start and stop, session end, energy bookkeeping,
// signing meters, reservations and the sessions restored at start-up.

#include "cpc/Ambrel.hpp"
#include "cpc/Lttb.hpp"

#include "domain/ControlMessages.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/IdHelpers.hpp"
#include "domain/MidError.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/PlugUserInformation.hpp"
#include "domain/ReadyToReceivePlugValuesMsg.hpp"

#include "framework/config/Config.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/StatisticsSerializer.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/JsonDump.hpp"
#include "framework/util/Rounding.hpp"
#include "framework/util/ValueText.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace cpc {

using domain::ACTION_RESPONSE;
using domain::PLUG_ACTION;
using domain::PlugValues;
using domain::SessionPtr;
using domain::Sessions;
using domain::StateGroup;

namespace {

std::optional<double> energyTotal(const PlugValues& pv) {
    auto it = pv.statistics.find(domain::PlugStatistics::ENERGY_TOTAL);
    if (it == pv.statistics.end()) return std::nullopt;
    return it->second;
}

std::tm localTime(double seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool isClose(double a, double b) {
    return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// The stop reading `candidate`; without its energy the last register known of the session's
// transaction (intermediate, else the start) stands, logged, so the stop is never below the
// start.
domain::TimeEnergy stopReading(const domain::Session& session, domain::TimeEnergy candidate,
                               framework::Logger& logger) {
    if (candidate.energy) return candidate;
    const auto& known = session.transactionInterm.energy ? session.transactionInterm.energy
                                                         : session.transactionStart.energy;
    if (!known) return candidate;
    candidate.energy = known;
    logger.warning(fmt::format(
        "{}: no final meter reading for transaction {} of Session {}, the last known register "
        "{} Wh stands",
        session.plug, session.midTransactionId, session.sessionId, framework::floatText(*known)));
    return candidate;
}

}  // namespace

// ------------------------------------------------------------------ queries

domain::PlugValuesPtr Ambrel::getPlugValues(const PLUG& plug) const {
    auto it = plugs.find(plug);
    return it == plugs.end() ? nullptr : it->second;
}

std::string Ambrel::getAdditionalErrorInfo(const PLUG& plug) const {
    auto it = _additionalErrorInfo.find(plug);
    return it == _additionalErrorInfo.end() ? std::string() : it->second;
}

domain::SessionPtr Ambrel::getSessions(const domain::SessionQuery& query) {
    return _sessions->get(query);
}

std::vector<domain::SessionPtr> Ambrel::getSessionList(const domain::SessionQuery& query) {
    return _sessions->getList(query);
}

std::vector<domain::SessionPtr> Ambrel::getAllSessions() {
    return _sessions->getAll();
}

std::vector<domain::EndedSessionInfo> Ambrel::getEndedTransactionInfo() {
    return _endedSessions.getEndedSessions();
}

std::string Ambrel::getPlugSessionUserInfo(const PLUG& plugName) {
    auto session = getSessions({.plug = plugName});
    return session && session->user ? session->user->idTag : std::string();
}

std::vector<domain::SessionPtr> Ambrel::getAllReservations() {
    return getSessionList({.sessionState = StateGroup{Sessions::RESERVED}});
}

void Ambrel::refreshUiInformation() {
    for (const auto& [plug, pv] : plugs)
        if (pv->genericControllerState == PlugValues::S_CONTRACT_AUTH ||
            pv->genericControllerState == PlugValues::S_READY)
            _updateAuthMethodsAndPricing(plug, pv);
}

// ------------------------------------------------------------------ plug values intake

void Ambrel::_receivePlugValues(const domain::PlugValuesMessage& message) {
    for (const auto& [plug, sent] : message.plugValues) {
        if (!sent) continue;
        // Whether the plug reports its charging end (the record keeps the state its state
        // changes gave).
        const bool atChargingEnd = sent->genericControllerState == PlugValues::S_CHARGING_END;
        // The message's record is every handler's: the plug's entry is a copy of its own, which
        // the signing meter's values and the state changes overwrite. The entry is renewed in
        // place: the OCPP controller, the displays and the modules hold it from the start-up.
        const bool firstReport = !plugs.contains(plug);
        domain::PlugValuesPtr record = firstReport ? nullptr : plugs.at(plug);
        if (!record) {
            record = std::make_shared<PlugValues>(*sent);
            plugs.insert_or_assign(plug, record);
        } else if (record != sent) {
            *record = *sent;
        }
        _valuesSinceStateChange.insert(plug);
        // A stop waiting for a plausible register decides on these values.
        for (auto& entry : _stopRegisterWaits)
            if (entry.second.plug == plug) entry.second.valuesSeen = true;
        if (!_pendingUnlocks.empty()) _answerUnlocked(plug, *record);
        if (firstReport && _persistentMalfunction)
            _setExternalPlugError(plug, domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION, true);
        if (_bStartupOngoing) continue;
        // A plug first named after start-up starts from the state it reports.
        auto known = oldPlugGenericStates.find(plug);
        if (known == oldPlugGenericStates.end()) {
            logger->warning(fmt::format("{}:   plug values of a plug unknown at start-up", plug));
            oldPlugGenericStates.insert_or_assign(plug, record->genericControllerState);
            oldPlugStates.insert_or_assign(plug, record->ChrgControllerState);
        } else {
            // The state is the one the last state change gave, and so is the cause its transfer
            // ended with (the values report the plug's present one: a vehicle plugged in anew
            // clears it while the charger still holds the stopped state).
            record->genericControllerState = known->second;
            if (const auto cause = oldPlugEndCauses.find(plug); cause != oldPlugEndCauses.end())
                record->ChargeEndCause = cause->second;
        }
        if (midTransactionHandlingNeeded(plug)) {
            // The register is the billing meter's: while it has given no reading (after a
            // restart, at a start) there is none, never 0 Wh.
            const auto data = _midMap.at(plug)->getMidTransactionInfo();
            if (data) {
                record->Energy = data->transactionEnergy;
                record->MeasuredPower = data->power;
            }
            if (data && data->currentTimestamp != 0.0) {
                record->statistics[domain::PlugStatistics::ENERGY_TOTAL] = data->currentEnergy;
            } else if (_midMap.at(plug)->midKind() == domain::MidKind::DC_BILLING_METER) {
                record->statistics.erase(domain::PlugStatistics::ENERGY_TOTAL);
                record->bEnergyRegisterUnknown = true;
            }
        }
        // Back in service with its vehicle still there: the session authorized meanwhile starts.
        if (_outOfService(plug)) {
            _plugsOutOfService.insert(plug);
        } else if (_plugsOutOfService.erase(plug) > 0 &&
                   record->genericControllerState == PlugValues::S_CONTRACT_AUTH) {
            if (auto waiting = getSessions({.plug = plug, .sessionState = Sessions::AUTHORIZATION_STATES});
                waiting && waiting->bAuthorizedAccess)
                _startTransaction(waiting);
        }
        if (atChargingEnd) {
            _plugsAtChargingEnd.insert(plug);
            _endHeldTransactionWithoutVehicle(plug, *record);
        } else {
            _plugsAtChargingEnd.erase(plug);
        }
    }
    if (_bStartupOngoing) {
        for (const auto& [plug, pv] : plugs) {
            oldPlugStates.insert_or_assign(plug, pv->ChrgControllerState);
            oldPlugGenericStates.insert_or_assign(plug, pv->genericControllerState);
        }
        if (_bStartupTriggered) return;
        if (_everyConfiguredPlugReported()) {
            _finishSystemBoot();
        } else if (!_plugReportWaitHandle.active()) {
            _plugReportWaitHandle =
                _loop->callLater(PLUG_REPORT_WAIT, [this, alive = std::weak_ptr<bool>(alive_)] {
                    if (!alive.lock() || _bStartupTriggered) return;
                    logger->warning(
                        "Not every configured plug reported its values: the charger boots without "
                        "them");
                    _finishSystemBoot();
                });
        }
    }
}

void Ambrel::_endHeldTransactionWithoutVehicle(const PLUG& plug, const PlugValues& pv) {
    // A transaction kept at the plug's charging end (the energy a refused id tag may take is
    // used up) waits there for the vehicle: once the vehicle has left, the plug holds no session
    // to resume, and it waits for the transaction to finish before it takes the next vehicle.
    if (pv.CPState != PlugValues::CP_STATE_A) return;
    const auto running = _runningSessionOn(plug);
    if (!running || _stopRegisterWaits.contains(running->sessionId)) return;
    const std::string text = fmt::format(
        "{}:   the vehicle has left the transaction of Session {} kept at the charging end: it "
        "stops",
        plug, running->sessionId);
    framework::logToCharge(text);
    logger->info(text);
    if (running->stopReason.empty()) running->stopReason = Sessions::STOPREASON_EV_DISCONNECTED;
    _stopTransaction(running);
}

bool Ambrel::_endTransactionAfterTransfer(const PLUG& plug, const PlugValues& pv) {
    // At the charging end or awaiting its unlock the plug's energy transfer is over: no state
    // of the plug will end a transaction kept there, so a stop ends it here.
    // (A transaction kept at the charging end holds the record at its stopped state: the plug's
    // own report tells the charging end.)
    if (pv.genericControllerState != PlugValues::S_CHARGING_END &&
        pv.genericControllerState != PlugValues::S_AWAITING_UNLOCK && !_plugsAtChargingEnd.contains(plug))
        return false;
    const auto running = _runningSessionOn(plug);
    if (!running || _stopRegisterWaits.contains(running->sessionId)) return false;
    const std::string text = fmt::format(
        "{}:   the transaction of Session {} kept after its energy transfer is stopped", plug,
        running->sessionId);
    framework::logToCharge(text);
    logger->info(text);
    _stopTransaction(running);
    return true;
}

// A plug's end concerns its session in a running transaction, else one still authorizing; never
// a session finished before, which stays on its plug until the vehicle leaves (after a restart
// with the vehicle plugged in it is stored before the one the vehicle started since).
SessionPtr Ambrel::_runningSessionOn(const PLUG& plug) {
    return getSessions({.plug = plug, .sessionState = Sessions::TRANSACTION_RUNNING_STATES});
}

SessionPtr Ambrel::_authorizingSessionOn(const PLUG& plug) {
    return getSessions({.plug = plug, .sessionState = Sessions::AUTHORIZATION_STATES});
}

bool Ambrel::_everyConfiguredPlugReported() const {
    return std::all_of(_configuredPlugs.begin(), _configuredPlugs.end(),
                       [this](const std::string& plug) { return plugs.contains(plug); });
}

void Ambrel::_saveStatistics() {
    if (_statistics) _statistics->saveStatistics();
    _router->send(domain::UpdateStatisticsMsg{});
}

void Ambrel::_receiveStateChanged(const domain::PlugStateChangedMessage& msg) {
    auto& pv = plugs.at(msg.plug);
    if (_valuesSinceStateChange.erase(msg.plug) == 0) _router->send(domain::ReadyToReceivePlugValuesMsg{});
    pv->genericControllerState = msg.newGenericState;
    pv->ChrgControllerState = msg.newState;
    pv->ChargeEndCause = msg.chargeEndCause;
    pv->LastErrorCode = msg.lastErrorCode;
    _checkPlugs(msg.plug);
}

void Ambrel::_checkPlugs(const std::optional<PLUG>& plug) {
    std::vector<std::pair<PLUG, domain::PlugValuesPtr>> toCheck;
    if (plug && !plug->empty())
        toCheck.emplace_back(*plug, plugs.at(*plug));
    else
        for (const auto& [name, pv] : plugs) toCheck.emplace_back(name, pv);
    _stopActionIfAllPlugsInErrorOrRestartAction(plugs);
    for (const auto& [name, pv] : toCheck) {
        // A failing reaction on one plug must not keep the later plugs from being checked.
        try {
            _checkPlug(name, pv);
        } catch (const std::exception& e) {
            logger->error(fmt::format("Check of plug {} failed: {}", name, e.what()));
        }
    }
}

void Ambrel::_checkPlug(const PLUG& name, const domain::PlugValuesPtr& pv) {
    auto oldState = oldPlugStates.find(name);
    if (oldState == oldPlugStates.end() || pv->ChrgControllerState != oldState->second) {
        oldPlugStates.insert_or_assign(name, pv->ChrgControllerState);
        _getHmiByPlug(name)->stateChanged(name, pv->ChrgControllerState);
    }
    const std::string& state = pv->genericControllerState;
    if (state == PlugValues::S_CONTRACT_AUTH || state == PlugValues::S_READY)
        _updateAuthMethodsAndPricing(name, pv);
    logger->debug("Generic state on %s checked: %s", name, state);
    const auto oldWord = oldPlugErrorWords.find(name);
    const bool errorsChanged = oldWord == oldPlugErrorWords.end() || oldWord->second != pv->LastErrorCode;
    oldPlugErrorWords.insert_or_assign(name, pv->LastErrorCode);
    const auto oldCause = oldPlugEndCauses.find(name);
    const bool causeChanged = oldCause == oldPlugEndCauses.end() || oldCause->second != pv->ChargeEndCause;
    if (causeChanged) oldPlugEndCauses.insert_or_assign(name, pv->ChargeEndCause);
    auto oldGeneric = oldPlugGenericStates.find(name);
    std::string prevState;
    if (oldGeneric != oldPlugGenericStates.end()) {
        // The errors a plug holds and the cause its transfer ended with (which side suspends
        // it) change also within its state: the central system hears of it.
        if (state == oldGeneric->second) {
            if (errorsChanged || causeChanged) _ocppController->stateChanged(name, state);
            return;
        }
        prevState = oldGeneric->second;
    }
    logger->info(fmt::format("Generic state on {} changed to {}", name, state));
    oldPlugGenericStates.insert_or_assign(name, state);
    _ocppController->stateChanged(name, state);
    for (const auto& module : _basicModules) module->stateChanged(name, state);
    _reactToGenericState(name, pv, prevState);
    _stopEnergyWithoutTransaction(name, *pv);
}

void Ambrel::_stopEnergyWithoutTransaction(const PLUG& plug, const PlugValues& pv) {
    // Energy flows only inside a transaction the charger started (the central system's answer
    // may still be on its way): a plug's authenticated action follows that start.
    const bool energized = domain::isIn(pv.genericControllerState, ENERGIZED_STATES);
    if (!energized ||
        getSessions({.plug = plug, .sessionState = StateGroup{Sessions::TRANSACTION_RUNNING}})) {
        _energizedWithoutTransaction.erase(plug);
        return;
    }
    if (!_energizedWithoutTransaction.insert(plug).second) {
        // Repeated without a line: a stop lost on its way must not let the energy flow on.
        _sendPlugAction(plug, PLUG_ACTION::STOP_ACTION);
        return;
    }
    const std::string text = fmt::format(
        "{}:   energy may flow ({}) without a running transaction: the plug is stopped", plug,
        pv.genericControllerState);
    framework::logToCharge(text);
    logger->warning(text);
    _executePlugAction(plug, PLUG_ACTION::STOP_ACTION);
}

void Ambrel::_reactToGenericState(const PLUG& plug, const domain::PlugValuesPtr& pv,
                                  const std::string& prevState) {
    const std::string& state = pv->genericControllerState;
    if (state == PlugValues::S_CONTRACT_AUTH) {
        auto reserved = getSessions({.plug = plug, .sessionState = StateGroup{Sessions::RESERVED}});
        auto authorizing =
            getSessions({.plug = plug, .sessionState = Sessions::AUTHORIZATION_STATES});
        if (reserved && reserved->bReservationReceipted && reserved->bAuthorizedAccess) {
            _changeSessionState(reserved, Sessions::AUTH_ONGOING);
            _authorizationSuccessful(reserved);
        } else if (reserved) {
            // Held for the reservation's card (or a card of its parent id).
            _getHmiByPlug(plug)->triggerPlugAuthScreen(plug, true);
        } else if (authorizing) {
            if (authorizing->bAuthorizedAccess) _startTransaction(authorizing);
        } else {
            _startSession(plug);
            if (_checkAuthorizationRequired(plug, true)) {
                _getHmiByPlug(plug)->triggerPlugAuthScreen(plug, true);
                auto autoCharge =
                    _allowedAuthenticationMethods.find(domain::AUTHENTICATION_METHODS::AUTOCHARGE);
                const bool autoChargeAllowed =
                    autoCharge != _allowedAuthenticationMethods.end() && autoCharge->second;
                if (autoChargeAllowed || pv->bIsPlugAndChargeCapable)
                    _executePlugAction(plug, PLUG_ACTION::RETRIEVE_EVCCID_OR_CONTRACT_ACTION);
            }
        }
    } else if (state == PlugValues::S_AWAITING_UNLOCK) {
        if (_ocppController->getStopTransactionOnEVSideDisconnect())
            if (auto running = getSessions(
                    {.plug = plug, .sessionState = Sessions::TRANSACTION_RUNNING_STATES}))
                _stopTransaction(running);
    } else if (state == PlugValues::S_CHARGING_END) {
        if (auto running = _runningSessionOn(plug)) {
            if (running->bStoppedBecauseMaxEnergyOnInvalidIdReached &&
                pv->type != PlugValues::PLUG_TYPE_CHADEMO) {
                running->bStoppedBecauseMaxEnergyOnInvalidIdReached = false;
                oldPlugGenericStates.insert_or_assign(plug, prevState);
                // The record holds the stopped state from now on (not from the next values):
                // its status is the suspended one, never the charging end.
                pv->genericControllerState = prevState;
            } else {
                _stopTransaction(running);
            }
        } else if (auto authorizing = _authorizingSessionOn(plug)) {
            _finishSession(authorizing);
        }
        if (prevState == PlugValues::S_CONTRACT_AUTH)
            if (auto terminal = _getCloudPaymentTerminalByPlug(plug)) {
                terminal->unSelectCloudPayment(pv->connectorId);
                _getHmiByPlug(plug)->updatePrice(nullptr, plug);
            }
    } else if (domain::isIn(state, PlugValues::ERROR_STATES)) {
        if (auto running = _runningSessionOn(plug)) {
            running->bFinishAfterTransactionStopped = true;
            _stopTransaction(running);
        } else if (auto authorizing = _authorizingSessionOn(plug)) {
            _finishSession(authorizing);
        } else {
            _endReservationOn(plug, state);
        }
    } else if (state == PlugValues::S_UNAVAILABLE) {
        _endReservationOn(plug, state);
    } else if (state == PlugValues::S_READY) {
        // The plug left its session: a transaction still running on it ends now.
        if (auto running = _runningSessionOn(plug)) {
            if (running->stopReason.empty())
                running->stopReason = Sessions::STOPREASON_EV_DISCONNECTED;
            running->bFinishAfterTransactionStopped = true;
            _stopTransaction(running);
        }
        for (const auto& session : getSessionList({.plug = plug})) {
            if (domain::isIn(session->state, Sessions::SHUTDOWN_STATES)) {
                if (session->state == Sessions::TRANSACTION_STOPPED) _finishSession(session);
                if (session->state == Sessions::FINISHED)
                    _getHmiByPlug(session->plug)
                        ->showEndedTransInfo(std::make_shared<nlohmann::ordered_json>(
                                                 session->getEndedTransactionInfo(pv.get())),
                                             session->midData);
            } else if (domain::isIn(session->state, Sessions::AUTHORIZATION_STATES) &&
                       !session->bIsAuthFirst && !session->isReservationSession()) {
                // The plug-in began it (a refused card left it waiting): it leaves with the
                // vehicle.
                _finishSession(session);
            }
            if (!domain::isIn(session->state, Sessions::ACTIVE_STATES))
                _sessions->removeSession(session);
        }
        if (pv->LastErrorCode == 0 && pv->ErrorCode == 0)
            _additionalErrorInfo.insert_or_assign(plug, "");
    }
}

// ------------------------------------------------------------------ sessions

SessionPtr Ambrel::_startSession(const PLUG& plug, const std::optional<int>& reservationId,
                                 const std::optional<std::string>& expireDate,
                                 const std::optional<std::string>& uid,
                                 const std::optional<std::string>& parentIdTag) {
    const bool hasUid = uid && !uid->empty();
    SessionPtr session;
    std::string kind;
    if (reservationId && hasUid) {
        session =
            _sessions->createReservedSession(*reservationId, expireDate, *uid, plug, parentIdTag);
        kind = "Reserved Session";
    } else if (hasUid) {
        session = _sessions->createSession(plug, plugs.at(plug)->connectorId, *uid);
        session->bIsAuthFirst = true;
        kind = "AuthFirst Session";
    } else {
        session = _sessions->createSession(plug, plugs.at(plug)->connectorId);
        kind = "Session";
    }
    const std::string text = session->plug + ":   " + kind + " " + session->sessionId + " started";
    framework::logToCharge(text);
    logger->info(text);
    _updateSessionEnergyAndTimestamp(session);
    _saveStatistics();
    domain::PlugUserInformation info;
    info.plug = session->plug;
    info.user = hasUid ? session->user : nullptr;
    info.sessionId = session->sessionId;
    _router->send(std::move(info));
    return session;
}

void Ambrel::_changeSessionState(const SessionPtr& session, const std::string& newState) {
    _updateSessionEnergyAndTimestamp(session, newState);
    _sessions->changeStateFor(session, newState);
    _ocppController->stateChanged(session->plug, plugs.at(session->plug)->genericControllerState);
}

bool Ambrel::setTransactionId(const SessionPtr& session, std::int64_t transactionId) {
    if (!session || !session->user) throw std::invalid_argument("setTransactionId: no user");
    // By the session's id: the same card's finished session may still be on the plug.
    auto stored = session->sessionId.empty()
                      ? getSessions({.idTag = session->user->idTag, .plug = session->plug})
                      : getSessions({.sessionId = session->sessionId});
    if (!stored) return false;
    stored->transactionId = transactionId;
    _sessions->writeFileNow();
    return true;
}

bool Ambrel::_outOfService(const PLUG& plug) const {
    if (config.getValue("Dispenser/Plugs/" + plug + "/Enable") == nlohmann::ordered_json(false))
        return true;
    const auto pv = plugs.find(plug);
    return pv != plugs.end() && pv->second &&
           (pv->second->genericControllerState == PlugValues::S_UNAVAILABLE ||
            pv->second->goToUnavailableAfterReadyState);
}

void Ambrel::writeSessionsNow() { _sessions->writeFileNow(); }

void Ambrel::_startTransaction(const SessionPtr& session) {
    // A plug taken out of service (or to be once it is free) starts no transaction: the session
    // waits, authorized, for the plug to come back.
    if (_outOfService(session->plug)) {
        logger->info(fmt::format("{}:   No transaction on Session {}: the plug is out of service",
                                 session->plug, session->sessionId));
        return;
    }
    if (!midTransactionHandlingNeeded(session->plug) && _awaitRegister(session)) return;
    std::string tariffText;
    if (session->isEMVTransaction() && session->priceCalculator) {
        session->priceCalculator->recalculateRates(localTime(_loop->wallSeconds()));
        tariffText = framework::floatText(session->priceCalculator->applicableEnergyRate()) + " " +
                     session->priceCalculator->priceTable().currency + "/kWh";
    }
    if (midTransactionHandlingNeeded(session->plug)) {
        _changeSessionState(session, Sessions::INITIALIZATION);
        domain::prepareBackendIdTag(*session->user,
                                    {.cfgIdTagEmv = _cfgIdTagEmv,
                                     .cfgIdTagWildcard = _cfgIdTagWildcard,
                                     .cfgIdTagAutocharge = _cfgIdTagAutocharge,
                                     .cfgIdTagConversionMode = _cfgIdTagConversionMode});
        _midMap.at(session->plug)
            ->startMidTransaction({.clientId = session->user->backendIdTag,
                                   .sessionId = session->sessionId,
                                   .TT = tariffText,
                                   .UD = std::string(),
                                   .SC = 11});
        return;
    }
    _transactionStarted(session);
}

void Ambrel::_transactionStarted(const SessionPtr& session) {
    // A signing meter's begin reading starts the check at the plug's first reading.
    if (midTransactionHandlingNeeded(session->plug))
        _registerWatches[session->sessionId].startedAt = _loop->monotonic();
    _changeSessionState(session, Sessions::TRANSACTION_RUNNING);
    _executePlugAction(session->plug, PLUG_ACTION::AUTHENTICATED_ACTION);
    _ocppController->transactionStart(session);
    if (session->isEMVTransaction() && session->priceCalculator)
        session->priceCalculator->updateTransactionStartTime(
            localTime(session->transactionStart.time.value()));
    session->loseAuthorization();
    domain::PlugUserInformation info;
    info.plug = session->plug;
    info.user = session->user;
    info.sessionId = session->sessionId;
    _router->send(std::move(info));
    _saveStatistics();
    framework::logToCharge(session->plug + ":   Transaction for " +
                           (session->user ? session->user->toString() : std::string("None")) +
                           " started on Session " + session->sessionId);
}

void Ambrel::_stopTransaction(const SessionPtr& session) {
    if (midTransactionHandlingNeeded(session->plug)) {
        const bool initializing = session->state == Sessions::INITIALIZATION;
        _changeSessionState(session, Sessions::FINALIZATION);
        _midMap.at(session->plug)->stopMidTransaction();
        if (initializing) _finishSession(session);
        return;
    }
    if (_awaitStopRegister(session)) return;
    _transactionStopped(session);
}

void Ambrel::_transactionStopped(const SessionPtr& session) {
    _changeSessionState(session, Sessions::TRANSACTION_STOPPED);
    // A plug that stops while the charger's software goes down (the control process stops its
    // plugs at once, the shutdown task here may come later) stops for a local reboot.
    if (session->stopReason.empty())
        session->stopReason =
            _taskManager->shuttingDown() ? Sessions::STOPREASON_REBOOT : Sessions::STOPREASON_OTHER;
    _ocppController->transactionStop(session);
    framework::logToCharge(
        session->plug + ":   Transaction " +
        (session->transactionId ? std::to_string(*session->transactionId)
                                : std::string(framework::kNoneText)) +
        " for " + (session->user ? session->user->toString() : std::string("None")) +
        " on Session " + session->sessionId + " stopped, reason:" + session->stopReason);
    _executePlugAction(session->plug, PLUG_ACTION::TRANSACTION_FINISHED_ACTION);
    _saveStatistics();
    if (session->bFinishAfterTransactionStopped) _finishSession(session);
}

void Ambrel::_finishSession(const SessionPtr& session) {
    const auto pv = plugs.at(session->plug);
    if (session->state == Sessions::FINISHED) {
        logger->info(
            fmt::format("{}:   Session {} is finished already", session->plug, session->sessionId));
        return;
    }
    _changeSessionState(session, Sessions::FINISHED);
    _registerWatches.erase(session->sessionId);
    _registerWaits.erase(session->sessionId);
    // The price of the energy billed (a recovered session's was saved before its stop).
    session->updatePrice();
    _checkCaptureEmvSession(session);
    auto info = _endedSessions.addInfo(session->getEndedTransactionInfo(pv.get()),
                                       session->user ? session->user->idTag : std::string(),
                                       session->user && session->user->bIsEMV);
    _getHmiByPlug(session->plug)->authStopped(session->plug);
    domain::PlugUserInformation userInfo;
    userInfo.plug = session->plug;
    _router->send(std::move(userInfo));
    _saveStatistics();
    const std::string json = framework::jsonDump(*info);
    framework::logToCharge(session->plug + ":   Session " + session->sessionId + " finished");
    const std::string text = session->plug + ":   Session info: " + json;
    framework::logToCharge(text);
    logger->info(text);
}

void Ambrel::_maintain() {
    _maintainSessions();
    if (!_registerFaults.empty()) _clearRegisterFaults();
    for (const auto& [plug, pv] : plugs) _stopEnergyWithoutTransaction(plug, *pv);
}

void Ambrel::_maintainSessions() {
    const double dt = _sessionsSW->start();
    const auto sessions = getSessionList({.sessionState = Sessions::ACTIVE_STATES});
    for (const auto& session : sessions) {
        // One session's failing step must not starve the later sessions of their time-outs,
        // limit stops and reservation upkeep; its cause is logged once, not five times a second.
        try {
            _maintainSession(session, dt);
            _maintainFailures.erase(session->sessionId);
        } catch (const std::exception& e) {
            auto [it, first] = _maintainFailures.try_emplace(session->sessionId, e.what());
            if (first || it->second != e.what()) {
                it->second = e.what();
                logger->error(fmt::format("{}:   maintenance of Session {} failed: {}",
                                          session->plug, session->sessionId, e.what()));
            }
        }
    }
    // Bounded: only sessions still maintained keep their last failure, register check and
    // register wait (one removed without its finish leaves none behind).
    const auto prune = [&sessions](auto& perSession) {
        for (auto it = perSession.begin(); it != perSession.end();) {
            const bool active = std::any_of(sessions.begin(), sessions.end(),
                                            [&](const auto& s) { return s->sessionId == it->first; });
            it = active ? std::next(it) : perSession.erase(it);
        }
    };
    prune(_maintainFailures);
    prune(_registerWatches);
    prune(_registerWaits);
    prune(_cardChecks);
    prune(_stopRegisterWaits);
}

void Ambrel::_maintainSession(const SessionPtr& session, double dt) {
    // One reading of the plug's values serves every step of the pass.
    const auto pv = plugs.at(session->plug);
    _accountSessionTimes(*session, *pv, dt);
    _updateSessionEnergyAndTimestamp(session);
    _stopAtPriceOrEnergyLimit(session, *pv);
    _expireAuthorizedAccess(session, dt);
    if (_stopRegisterWaits.contains(session->sessionId) &&
        domain::isIn(session->state, Sessions::TRANSACTION_RUNNING_STATES) &&
        !_awaitStopRegister(session))
        _transactionStopped(session);
    if (_registerWaits.contains(session->sessionId)) {
        if (domain::isIn(session->state, Sessions::AUTHORIZATION_STATES))
            _startTransaction(session);
        else
            _registerWaits.erase(session->sessionId);
    }
    _authorizeWhenNotRequired(session);
    _startPlugAndChargeCheck(session, *pv);
    _startAutoChargeCheck(session, *pv);
    _maintainReservation(session, *pv);
    // Last: a failed authorization may finish and remove the session.
    _expireCardCheck(session, dt);
}

void Ambrel::_accountSessionTimes(domain::Session& session, const PlugValues& pv, double dt) {
    const bool parking = domain::isIn(session.state, Sessions::PARKING_STATES);
    // With a signing meter the meter's own transaction time counts.
    if (session.midData) {
        if (session.state == Sessions::TRANSACTION_RUNNING) {
            session.midData = _midMap.at(session.plug)->getMidTransactionInfo();
            if (session.midData)
                session.fTransactionRunningTime = session.midData->transactionRunningTime;
        } else if (parking) {
            session.fParkingTime += dt;
        }
        return;
    }
    if (parking) {
        if (domain::isIn(pv.genericControllerState, PlugValues::ENERGY_TRANSFER_STATES))
            session.fEnergyOfferTime += dt;
        else
            session.fParkingTime += dt;
    }
    if (domain::isIn(session.state, Sessions::TRANSACTION_RUNNING_STATES))
        session.fTransactionRunningTime += dt;
}

void Ambrel::_stopAtPriceOrEnergyLimit(const SessionPtr& session, const PlugValues& pv) {
    // A card-paid session is compared only once its price calculator exists. A reached limit
    // stops the charging in every pass while the transaction runs: one stop lost on its way to
    // the plug must not let the session charge past what the customer authorised. The reason
    // is left to the plug's end cause. The lines are written once per session.
    // A cloud payment's price follows its energy too; its limit is the one the central system
    // gave (none while that is 0).
    if (!session->priceCalculator) return;
    const bool card = session->isEMVTransaction();
    if (!card && !(session->user && session->user->bIsCloudPayment)) return;
    session->updatePrice();
    const double maxEnergy = session->priceCalculator->priceTable().maxThresholdEnergy;
    const bool energyReached = card && maxEnergy > 0 && maxEnergy <= session->energy;
    // What the energy still to come at the present power adds must stay within the limit.
    const double comingWh = std::max(pv.MeasuredPower, 0.0) * PRICE_LIMIT_STOP_LEAD / 3600.0;
    const double coming = session->priceCalculator->applicableEnergyRate() * comingWh / 1000.0;
    const bool priceReached = session->maxPrice && (card || *session->maxPrice > 0) &&
                              session->currentPrice + coming >= *session->maxPrice;
    if (!(energyReached || priceReached) ||
        !domain::isIn(session->state, Sessions::TRANSACTION_RUNNING_STATES))
        return;
    if (!session->bLimitStopSent) {
        if (energyReached)
            logger->info(fmt::format("- STOP: currentEnergy {} reached maxEnergy {}",
                                     framework::floatText(session->energy),
                                     framework::floatText(maxEnergy)));
        else
            logger->info(fmt::format("- STOP: currentPrice {} reached maxPrice {}",
                                     framework::floatText(session->currentPrice),
                                     framework::floatText(*session->maxPrice)));
        logger->info(fmt::format(" - Stop Session {} ", session->toString()));
        logger->info(fmt::format("  - PriceCalculator: {} ", session->priceCalculator->toString()));
        logger->info(fmt::format(
            "    - Session clearing priceCalculator Data: Energy: {}, ParkingTime: {}, "
            "EnergyOfferTime: {}",
            framework::floatText(pv.Energy), framework::floatText(session->fParkingTime),
            framework::floatText(session->fEnergyOfferTime)));
        session->bLimitStopSent = true;
        _executePlugAction(session->plug, PLUG_ACTION::STOP_ACTION);
        return;
    }
    // Repeated without a line: a line every pass would flood the log.
    _sendPlugAction(session->plug, PLUG_ACTION::STOP_ACTION);
}

// A terminal that never reports the pre-authorization (hung, its link lost) must not hold the
// plug: the session's authorization fails, which tells the terminal to release the card.
void Ambrel::_expireCardCheck(const SessionPtr& session, double dt) {
    const auto it = _cardChecks.find(session->sessionId);
    if (it == _cardChecks.end()) return;
    if (session->state != Sessions::AUTH_ONGOING || !session->isEMVTransaction()) {
        _cardChecks.erase(it);
        return;
    }
    it->second += dt;
    if (it->second < PAYMENT_CARD_CHECK_TIMEOUT) return;
    _cardChecks.erase(it);
    const std::string text = fmt::format(
        "{}:   no pre-authorization of card {} within {} s: the authorization of Session {} fails",
        session->plug, session->user->getIdTokenForLogs(),
        framework::floatText(PAYMENT_CARD_CHECK_TIMEOUT), session->sessionId);
    framework::logToCharge(text);
    logger->warning(text);
    _authorizationFailed(session, domain::User::REJECTED);
}

void Ambrel::_expireAuthorizedAccess(const SessionPtr& session, double dt) {
    if (!session->bAuthorizedAccess) return;
    const PLUG& plug = session->plug;
    session->authorizedAccessTimeout -= dt;
    if (session->authorizedAccessTimeout <= 0) {
        logger->info("Authorization lost due to access timeout on " + plug);
        session->loseAuthorization();
        if (session->state == Sessions::AWAITING_PLUG_IN && session->bIsAuthFirst)
            _finishAndRemoveSession(session);
    } else if (_getHmiByPlug(plug)->getFocusedPlugOn(_layoutSidePerPlug.at(plug)) != plug &&
               session->state != Sessions::AWAITING_PLUG_IN) {
        // The display turning to another plug ends the authorization, but not while the session
        // waits for the plug-in.
        session->loseAuthorization();
        logger->info("Authorization lost due to focus change on " + plug);
    } else {
        return;
    }
    // Authorized, and no transaction followed (the plug out of service meanwhile): a card's
    // session ends (its funds released), a vehicle's waits for a card again; a reservation its
    // card claimed is used up. A start waiting for the register goes on.
    if (session->state != Sessions::AUTH_ONGOING || _registerWaits.contains(session->sessionId) ||
        (session->isReservationSession() && !session->bReservationReceipted))
        return;
    session->reservationId.reset();
    session->bReservationReceipted = false;
    _authorizationFailed(session, AUTHORIZATION_TIMED_OUT);
}

void Ambrel::_authorizeWhenNotRequired(const SessionPtr& session) {
    // A start that waits for the register is authorized already.
    if (!domain::isIn(session->state, Sessions::AUTHORIZATION_STATES) ||
        _registerWaits.contains(session->sessionId) || _checkAuthorizationRequired(session->plug, true))
        return;
    session->bTransactionRunningUnauthorized = true;
    _authorizationSuccessful(session);
}

void Ambrel::_startPlugAndChargeCheck(const SessionPtr& session, const PlugValues& pv) {
    if (session->state != Sessions::AWAITING_AUTH || pv.contractId.empty() ||
        pv.contractCertificateChain.empty() || session->bPlugAndChargeCheckTriggered)
        return;
    session->bPlugAndChargeCheckTriggered = true;
    session->user->setIdTokens(pv.contractId);
    session->user->contractCertificateChain = pv.contractCertificateChain;
    _startIdentifierCheck(session, "ContractID", "Plug&Charge");
}

void Ambrel::_startAutoChargeCheck(const SessionPtr& session, const PlugValues& pv) {
    if (session->state != Sessions::AWAITING_AUTH || !pv.bIsAutoChargeCapable ||
        pv.evccId.empty() ||
        !_allowedAuthenticationMethods.contains(domain::AUTHENTICATION_METHODS::AUTOCHARGE) ||
        session->bAutoChargeCheckTriggered)
        return;
    session->user->bIsAutoCharge = true;
    session->bAutoChargeCheckTriggered = true;
    session->user->setIdTokenWithoutFormatting(pv.evccId);
    _startIdentifierCheck(session, "EVCCID", "AutoCharge");
}

void Ambrel::_startIdentifierCheck(const SessionPtr& session, std::string_view identifier,
                                   std::string_view check) {
    const std::string text =
        fmt::format("{}:   {}: {} retrieved, start {} check", session->plug, identifier,
                    session->user->getIdTokenForOutsideUse(), check);
    framework::logToCharge(text);
    logger->info(text);
    _authorize(session);
}

void Ambrel::_maintainReservation(const SessionPtr& session, const PlugValues& pv) {
    if (session->state != Sessions::RESERVED) return;
    if (_sessions->checkReservationExpired(session)) {
        // A plug still reserved is released first; a later pass ends the session.
        if (pv.ChrgControllerState == PlugValues::S_RESERVED) {
            _executePlugAction(session->plug, PLUG_ACTION::SET_UNRESERVED_ACTION);
        } else {
            const PLUG plug = session->plug;
            _finishAndRemoveSession(session);
            // A vehicle that waited in the reservation gets a session of its own, as if it had
            // just been plugged in.
            if (pv.genericControllerState == PlugValues::S_CONTRACT_AUTH)
                _reactToGenericState(plug, plugs.at(plug), pv.genericControllerState);
        }
    } else if (session->bChargerReservation && !session->bReservationReceipted &&
               pv.ChrgControllerState != PlugValues::S_RESERVED &&
               pv.ChrgControllerState != PlugValues::S_READY && _moveChargerReservationFrom(session->plug)) {
        // The charger's reservation left a plug gone out of use (a fault, a vehicle, out of
        // service) for a free one.
    } else if (pv.ChrgControllerState != PlugValues::S_RESERVED &&
               !session->bReservationReceipted &&
               !domain::isIn(pv.ChrgControllerState, PlugValues::ERROR_STATES) &&
               pv.ChrgControllerState != PlugValues::S_UNAVAILABLE) {
        _executePlugAction(session->plug, PLUG_ACTION::SET_RESERVED_ACTION);
    } else if (session->bReservationReceipted && !session->bAuthorizedAccess) {
        _finishAndRemoveSession(session);
    }
}

void Ambrel::_endReservationOn(const PLUG& plug, const std::string& state) {
    auto reserved = getSessions({.plug = plug, .sessionState = StateGroup{Sessions::RESERVED}});
    // The charger's reservation holds on at another free plug.
    if (!reserved || _moveChargerReservationFrom(plug)) return;
    logger->info(fmt::format("{}:   Reservation {} ended, the plug is {}", plug,
                             reserved->reservationId ? std::to_string(*reserved->reservationId)
                                                     : std::string(framework::kNoneText),
                             state));
    _finishAndRemoveSession(reserved);
}

void Ambrel::_finishAndRemoveSession(const SessionPtr& session) {
    _finishSession(session);
    _sessions->removeSession(session);
}

void Ambrel::_updateSessionEnergyAndTimestamp(const SessionPtr& session,
                                              const std::optional<std::string>& newState) {
    const auto pv = plugs.at(session->plug);
    double currentTime = 0;
    std::optional<double> currentEnergy;
    domain::TimeEnergy candidateStart, candidateStop;
    if (!midTransactionHandlingNeeded(session->plug)) {
        currentEnergy = energyTotal(*pv);
        currentTime = _loop->wallSeconds();
        candidateStart = candidateStop = {.time = currentTime, .energy = currentEnergy};
    } else {
        auto midData = _midMap.at(session->plug)->getMidTransactionInfo();
        if (!midData) midData = std::make_shared<domain::EichrechtTransactionData>();
        const auto fallbackTime = session->transactionInterm.time ? session->transactionInterm.time
                                                                  : session->transactionStart.time;
        const auto fallbackEnergy = session->transactionInterm.energy
                                        ? session->transactionInterm.energy
                                        : session->transactionStart.energy;
        currentEnergy = midData->currentEnergy != 0 ? std::optional<double>(midData->currentEnergy)
                                                    : fallbackEnergy;
        currentTime = midData->currentTimestamp != 0.0 ? midData->currentTimestamp
                                                       : fallbackTime.value_or(0.0);
        // The record's begin and end are this session's only when the record is of its meter
        // transaction, and a reading the meter has not taken yet is 0: none, never 0 Wh.
        const bool ownTransaction = midData->midTransactionId == session->midTransactionId;
        auto reading = [ownTransaction](double time, double energy) -> domain::TimeEnergy {
            if (!ownTransaction || time == 0.0) return {};
            return {.time = time, .energy = energy};
        };
        candidateStart = reading(midData->beginTimestamp, midData->beginEnergy);
        candidateStop = reading(midData->endTimestamp, midData->endEnergy);
        // A final record whose stop time did not read still gives its stop energy.
        if (ownTransaction && midData->endTimestamp == 0.0 && midData->endEnergy != 0.0)
            candidateStop.energy = midData->endEnergy;
        session->midData = midData;
    }
    const std::string& state = newState && !newState->empty() ? *newState : session->state;
    // Without a start reading the meter's lifetime total must never become session energy: it
    // counts from the first reading after the start. Below the start it bills nothing.
    auto updateEnergy = [&session](const domain::TimeEnergy& end,
                                   const domain::TimeEnergy& begin) {
        const auto base = begin.energy ? begin.energy : session->registerBase;
        if (!base) {
            session->energy = 0.0;
        } else if (end.energy) {
            session->energy = framework::roundHalfEven(std::max(*end.energy - *base, 0.0), 2);
        }
    };

    if (domain::isIn(state, Sessions::AUTHORIZATION_STATES) || state == Sessions::RESERVED ||
        state == Sessions::INITIALIZATION) {
        if (!session->sessionStart.isSet())
            session->sessionStart = {.time = _loop->wallSeconds(), .energy = currentEnergy};
        if (session->midData)
            session->midData = std::make_shared<domain::EichrechtTransactionData>();
    } else if (state == Sessions::TRANSACTION_RUNNING || state == Sessions::FINALIZATION) {
        if (!session->transactionStart.isSet()) {
            session->transactionStart = candidateStart;
            // No energy flows before a transaction: its start reading bounds the next ones from
            // the plug's power since. (A signing meter's begin reading is its own, of its time.)
            if (candidateStart.energy && !midTransactionHandlingNeeded(session->plug))
                _registerWatches[session->sessionId].check.reset(
                    *candidateStart.energy, _loop->monotonic(), _powerRating(*pv), 0.0);
            if (_chargeSessionUrlGenerator) {
                session->chargingSessionDetailUrl =
                    _chargeSessionUrlGenerator->generateUrl(*session);
                logger->info("Setting charge session detail URL: " +
                             session->chargingSessionDetailUrl);
            }
        }
        // Only a reading of the session's own meter transaction is its intermediate one: after
        // a restart the meter's record is none or another's. Only a plausible reading is taken:
        // an implausible one leaves the last good reading.
        if (!midTransactionHandlingNeeded(session->plug) ||
            (session->midData && session->midData->midTransactionId == session->midTransactionId &&
             session->midData->currentTimestamp != 0.0)) {
            if (!currentEnergy) {
                session->transactionInterm.time = currentTime;
            } else if (_takeRegister(session, *pv, *currentEnergy)) {
                session->transactionInterm = {.time = currentTime, .energy = currentEnergy};
                if (!session->transactionStart.energy && !session->registerBase) {
                    session->registerBase = currentEnergy;
                    logger->info(fmt::format(
                        "{}:   Session {} started without a register: its energy counts from {} Wh",
                        session->plug, session->sessionId, framework::floatText(*currentEnergy)));
                }
            }
        }
        const double presentPower = pv->MeasuredPower;
        if (pv->genericControllerState == PlugValues::S_CURRENT_DEMAND) {
            auto& series = session->powerSeries;
            const domain::PowerPoint point{currentTime, presentPower};
            if (series.size() < 3 ||
                std::fabs(presentPower - series.back().power) > CAPTURE_POWER_SERIES_MIN_CHANGE ||
                newState) {
                series.push_back(point);
            } else if (currentTime - series.back().time > CAPTURE_POWER_SERIES_MAX_TIME) {
                if (isClose(series[series.size() - 2].power, presentPower))
                    series.back() = point;
                else
                    series.push_back(point);
            }
            if (series.size() > static_cast<std::size_t>(POWER_SERIES_MAX_LEN) * 2)
                series = largestTriangleThreeBuckets(series, POWER_SERIES_MAX_LEN);
        }
        updateEnergy(session->transactionInterm, session->transactionStart);
    } else if (state == Sessions::TRANSACTION_STOPPED) {
        if (session->transactionStart.isSet() && !session->transactionStop.isSet()) {
            session->transactionStop = stopReading(*session, candidateStop, *logger);
            _checkStopRegister(session, *pv);
        }
        updateEnergy(session->transactionStop, session->transactionStart);
        // The stop reading is never below the start (meterStop, the receipt's register).
        auto& stop = session->transactionStop.energy;
        const auto& start = session->transactionStart.energy;
        if (stop && start && *stop < *start) stop = start;
    } else if (state == Sessions::FINISHED) {
        if (!session->sessionStop.isSet())
            session->sessionStop = {.time = _loop->wallSeconds(), .energy = currentEnergy};
    } else {
        logger->warning("updateSessionEnergyAndTimestamp() is in an unhandled session state: " +
                        state);
    }
}

void Ambrel::_restorePriceCalculator(const SessionPtr& session) {
    // The calculator is not stored with a session, its tariff is: a recovered session is priced
    // on the tariff it began with. One stored without it (an earlier version's) gets a new
    // calculator on the plug's price table, its stored price limit kept.
    if (session->priceCalculator || !session->user) return;
    const bool paid = session->isEMVTransaction() || session->user->bIsCloudPayment;
    if (paid && session->priceTable) {
        session->priceCalculator =
            PriceManager::getNewPriceCalculatorWithPriceTable(session->priceTable);
    } else if (session->isEMVTransaction()) {
        if (_priceManager) session->priceCalculator = _priceManager->getNewPriceCalculator(session->plug);
    } else if (session->user->bIsCloudPayment && plugs.contains(session->plug)) {
        const auto limit = session->maxPrice;
        addPriceCalculatorToCloudPaymentSession(session);
        if (limit) session->maxPrice = limit;
    }
    if (!session->priceCalculator) return;
    if (session->transactionStart.time)
        session->priceCalculator->updateTransactionStartTime(
            localTime(*session->transactionStart.time));
    logger->info(fmt::format("{}:   recovered Session {} is priced by {}", session->plug,
                             session->sessionId, session->priceCalculator->toString()));
}

bool Ambrel::_canDeliver(const PlugValues& pv) {
    // The states a plug's transfer has ended in (or never began in): no energy flows. Any other
    // state may be one a controller delivers in.
    static const domain::StateGroup idle = {
        PlugValues::S_SESSION_STOP, PlugValues::S_CHARGING_END, PlugValues::S_AWAITING_UNLOCK,
        PlugValues::S_UNAVAILABLE,  PlugValues::S_ERROR,        PlugValues::S_PERMANENT_ERROR};
    return !domain::isIn(pv.genericControllerState, idle) || pv.MeasuredPower > 0.0;
}

double Ambrel::_measuredPower(const PLUG& plug, const PlugValues& pv) {
    if (!std::isfinite(pv.MeasuredPower)) return domain::EnergyRegisterCheck::NO_POWER;
    if (pv.MeasuredPower > 0.0) _plugsMeasuringPower.insert(plug);
    return _plugsMeasuringPower.contains(plug) ? pv.MeasuredPower
                                               : domain::EnergyRegisterCheck::NO_POWER;
}

double Ambrel::_powerRating(const PlugValues& pv) {
    if (std::isfinite(pv.MaxPower) && pv.MaxPower != 0.0) return std::fabs(pv.MaxPower);
    if (pv.type == PlugValues::PLUG_TYPE_AC && std::isfinite(pv.AvailableCurrent) &&
        pv.AvailableCurrent > 0.0)
        return pv.AvailableCurrent * AC_PHASE_VOLTAGE * AC_PHASES;
    return 0.0;
}

double Ambrel::_powerBound(const PLUG& plug, const PlugValues& pv) {
    double bound = _measuredPower(plug, pv);
    const auto it = _plugPowerLimits.find(plug);
    if (it == _plugPowerLimits.end() || !it->second.limit) return bound;
    const auto& held = it->second;
    // A raise holds at once; a cut once the plug has had time to follow it.
    double limit = std::max(*held.limit, 0.0);
    if (_loop->monotonic() - held.since < POWER_LIMIT_SETTLE)
        limit = held.before ? std::max(limit, *held.before) : std::numeric_limits<double>::infinity();
    if (!std::isfinite(limit)) return bound;
    return std::isfinite(bound) ? std::min(bound, limit) : limit;
}

std::optional<double> Ambrel::_lastGoodRegister(const domain::Session& session) {
    if (session.transactionInterm.energy) return session.transactionInterm.energy;
    if (session.transactionStart.energy) return session.transactionStart.energy;
    return session.registerBase;
}

bool Ambrel::_takeRegister(const SessionPtr& session, const PlugValues& pv, double reading) {
    const double now = _loop->monotonic();
    auto& watch = _registerWatches[session->sessionId];
    if (!watch.check.lastGood()) {
        // A transaction started in this process: the plug delivers from its start on, and its
        // first reading may be a reading delay late. A session recovered after a restart: the
        // plug may have delivered since its last good reading was stored (wall clock; a step
        // back counts none).
        const auto since = session->transactionInterm.energy ? session->transactionInterm.time
                                                             : session->transactionStart.time;
        const double seconds =
            watch.startedAt && !session->transactionInterm.energy
                ? std::max(now - *watch.startedAt, 0.0) +
                      domain::EnergyRegisterCheck::MIN_READING_DELAY
                : (since ? std::max(_loop->wallSeconds() - *since, 0.0) : 0.0) +
                      domain::EnergyRegisterCheck::READING_DELAY;
        if (const auto good = _lastGoodRegister(*session))
            watch.check.reset(*good, now, _powerRating(pv), seconds);
    }
    using Verdict = domain::EnergyRegisterCheck::Verdict;
    // The most the plug can deliver bounds the rise while it delivers, nothing while it does
    // not; what it measures does not bound it (a meter's power lags its energy).
    const auto verdict = watch.check.take(reading, now, _powerRating(pv), _canDeliver(pv),
                                          _powerBound(session->plug, pv));
    if (verdict == Verdict::GOOD) return true;
    const double good = watch.check.lastGood().value_or(reading);
    if (verdict == Verdict::FAULT) {
        _registerFault(session, good, reading, watch.check.wentBack());
    } else if (watch.check.ignored() == 1 && watch.logged < MAX_LOGGED_IMPLAUSIBLE_READINGS) {
        ++watch.logged;
        const std::string text = fmt::format(
            "{}: the meter reading {} Wh of Session {} cannot follow its last good reading {} Wh: "
            "it is ignored{}",
            session->plug, framework::floatText(reading), session->sessionId,
            framework::floatText(good),
            watch.logged == MAX_LOGGED_IMPLAUSIBLE_READINGS ? " (further ones are not logged)" : "");
        framework::logToCharge(text);
        logger->warning(text);
    }
    return false;
}

void Ambrel::_checkStopRegister(const SessionPtr& session, const PlugValues& pv) {
    auto& stop = session->transactionStop.energy;
    const auto good = _lastGoodRegister(*session);
    if (!stop || !good) return;
    bool plausible = false;
    auto watch = _registerWatches.find(session->sessionId);
    if (watch != _registerWatches.end() && !watch->second.check.lastGood())
        watch = _registerWatches.end();
    if (watch != _registerWatches.end()) {
        plausible = watch->second.check.take(*stop, _loop->monotonic(), _powerRating(pv),
                                             _canDeliver(pv),
                                             _powerBound(session->plug, pv)) ==
                    domain::EnergyRegisterCheck::Verdict::GOOD;
    } else {
        // Recovered after a restart: the time since the last good reading is the wall clock's.
        const auto since = session->transactionInterm.time ? session->transactionInterm.time
                                                           : session->transactionStart.time;
        const double seconds = since ? _loop->wallSeconds() - *since : 0.0;
        plausible = domain::EnergyRegisterCheck::plausible(*good, *stop, seconds, _powerRating(pv));
    }
    if (plausible) return;
    const double reading = *stop;
    const std::string text = fmt::format(
        "{}: the stop reading {} Wh of Session {} cannot follow its last good reading {} Wh: the "
        "transaction ends on the last good reading",
        session->plug, framework::floatText(reading), session->sessionId, framework::floatText(*good));
    framework::logToCharge(text);
    logger->warning(text);
    stop = good;
    // A register below the last good one after a restart: the meter was swapped or reset
    // meanwhile.
    if (watch == _registerWatches.end() && reading < *good)
        _registerFault(session, *good, reading, true);
}

void Ambrel::_registerFault(const SessionPtr& session, double lastGood, double reading,
                            bool wentBack) {
    if (session->bMeterWentBack) return;
    session->bMeterWentBack = true;
    const std::string text = fmt::format(
        "{}: the meter's register stays {} the last good reading of Session {}: {} Wh after {} Wh, "
        "nothing is billed beyond the last good reading",
        session->plug, wentBack ? "below" : "out of bounds of", session->sessionId,
        framework::floatText(reading), framework::floatText(lastGood));
    framework::logToCharge(text);
    logger->error(text);
    _registerFaults.insert(session->plug);
    _additionalErrorInfo.insert_or_assign(session->plug,
                                          wentBack ? METER_WENT_BACK : METER_OUT_OF_BOUNDS);
    _setExternalPlugError(session->plug, domain::ErrorCodes::ERROR_MEASUREMENT_UNIT);
}

void Ambrel::_clearRegisterFaults() {
    static const StateGroup meterStates = {Sessions::INITIALIZATION, Sessions::TRANSACTION_RUNNING,
                                           Sessions::FINALIZATION, Sessions::TRANSACTION_STOPPED};
    for (auto it = _registerFaults.begin(); it != _registerFaults.end();) {
        const PLUG plug = *it;
        const auto pv = getPlugValues(plug);
        // The fault's session ends and its vehicle leaves (the pilot shows none) first; the
        // plug's next session needs a register to start on.
        if (!pv || getSessions({.plug = plug, .sessionState = meterStates}) ||
            pv->CPState != PlugValues::CP_STATE_A || !energyTotal(*pv)) {
            ++it;
            continue;
        }
        it = _registerFaults.erase(it);
        // Another error of the meter set since (its text replaced this one's) is not lifted.
        const auto info = getAdditionalErrorInfo(plug);
        if (info != METER_WENT_BACK && info != METER_OUT_OF_BOUNDS) continue;
        const std::string text = fmt::format(
            "{}: the session of the meter fault has ended and the register reads {} Wh: the "
            "meter error is cleared for the next session",
            plug, framework::floatText(*energyTotal(*pv)));
        framework::logToCharge(text);
        logger->info(text);
        _additionalErrorInfo.insert_or_assign(plug, "");
        _executePlugAction(plug, PLUG_ACTION::CLEAR_ERROR_ACTION,
                           domain::ErrorCodes::ERROR_MEASUREMENT_UNIT);
    }
}

bool Ambrel::_awaitRegister(const SessionPtr& session) {
    const auto wait = _registerWaits.find(session->sessionId);
    const auto& pv = *plugs.at(session->plug);
    const auto reading = energyTotal(pv);
    // No energy flows before the transaction: a register below the session's first reading, or
    // beyond it, is a misread the start does not take.
    const auto& first = session->sessionStart.energy;
    const bool plausible =
        reading && (!first || domain::EnergyRegisterCheck::plausible(*first, *reading, 0.0,
                                                                     _powerRating(pv)));
    if (plausible) {
        if (wait != _registerWaits.end()) _registerWaits.erase(wait);
        return false;
    }
    const double now = _loop->monotonic();
    if (wait == _registerWaits.end()) {
        _registerWaits.emplace(session->sessionId, now + START_REGISTER_WAIT);
        logger->info(fmt::format("{}:   the transaction of Session {} waits for the plug's energy "
                                 "register{}",
                                 session->plug, session->sessionId,
                                 reading ? " (it reads " + framework::floatText(*reading) +
                                               " Wh, " + framework::floatText(*first) +
                                               " Wh at the session's start)"
                                         : std::string()));
        return true;
    }
    if (now < wait->second) return true;
    _registerWaits.erase(wait);
    const std::string text =
        reading ? fmt::format("{}:   the energy register stayed at {} Wh for {} s after {} Wh at "
                              "the start of Session {}: its transaction starts on it",
                              session->plug, framework::floatText(*reading),
                              framework::floatText(START_REGISTER_WAIT),
                              framework::floatText(*first), session->sessionId)
                : fmt::format("{}:   no energy register within {} s: the transaction of Session {} "
                              "starts without one, its energy counts from the first reading",
                              session->plug, framework::floatText(START_REGISTER_WAIT),
                              session->sessionId);
    framework::logToCharge(text);
    logger->warning(text);
    return false;
}

bool Ambrel::_awaitStopRegister(const SessionPtr& session) {
    const auto wait = _stopRegisterWaits.find(session->sessionId);
    const auto& pv = *plugs.at(session->plug);
    const auto reading = energyTotal(pv);
    const auto watch = _registerWatches.find(session->sessionId);
    const double now = _loop->monotonic();
    // Nothing to compare with (no register, no reading taken yet), a plug that has left the
    // session or a charger going down: the stop reads what there is.
    if (!reading || watch == _registerWatches.end() ||
        pv.genericControllerState == PlugValues::S_READY || _taskManager->shuttingDown() ||
        watch->second.check.accepts(*reading, now, _powerRating(pv), _canDeliver(pv),
                                    _powerBound(session->plug, pv))) {
        if (wait != _stopRegisterWaits.end()) _stopRegisterWaits.erase(wait);
        return false;
    }
    if (wait == _stopRegisterWaits.end()) {
        _stopRegisterWaits.emplace(session->sessionId,
                                   StopRegisterWait{.plug = session->plug,
                                                    .deadline = now + STOP_REGISTER_WAIT});
        logger->info(fmt::format("{}:   the stop of Session {} waits for a plausible register "
                                 "(the plug reads {} Wh)",
                                 session->plug, session->sessionId,
                                 framework::floatText(*reading)));
        // The plug's next values, at once.
        _router->send(domain::ReadyToReceivePlugValuesMsg{});
        return true;
    }
    if (!wait->second.valuesSeen && now < wait->second.deadline) return true;
    _stopRegisterWaits.erase(wait);
    return false;
}

void Ambrel::_concludeOldSession(const SessionPtr& session) {
    const PLUG& plug = session->plug;
    const bool configured = plugs.contains(plug);
    _restorePriceCalculator(session);
    if (domain::isIn(session->state, Sessions::AUTHORIZATION_STATES) ||
        session->state == Sessions::FINISHED) {
        if (session->isEMVTransaction() && session->bPaymentCaptured) {
            logger->info("Recovered Session " + session->sessionId +
                         ": card payment captured already");
        } else if (session->isEMVTransaction()) {
            session->updatePrice();
            const double amount = _captureAmount(*session);
            logger->info("Clearing recovered Session with card number " +
                         session->user->getIdTokenForLogs() + " and final amount " +
                         framework::floatText(amount));
            // Saved before it goes: a restart after the capture must not capture again.
            session->bPaymentCaptured = true;
            _sessions->writeFileNow();
            // A plug no longer configured has no side and so no terminals to clear on.
            if (configured && _layoutSidePerPlug.contains(plug))
                for (const auto& terminal : _getTerminalsByPlug(plug))
                    terminal->clearTransaction(session->user->idTag, amount, 0.0, session);
            else
                logger->warning(fmt::format(
                    "{}:   plug has no terminals, the card payment of recovered Session {} is "
                    "not cleared",
                    plug, session->sessionId));
        }
        _sessions->removeSession(session);
        return;
    }
    if (!configured) {
        logger->info(
            fmt::format("Session could not be concluded correctly !!!: {}", session->toString()));
        _sessions->removeSession(session);
        return;
    }
    if (domain::isIn(session->state, Sessions::TRANSACTION_RUNNING_STATES) ||
        session->state == Sessions::FINALIZATION) {
        session->bFinishAfterTransactionStopped = true;
        // A stop asked before the process went (a Reset's, a remote one) keeps its reason.
        if (session->stopReason.empty()) session->stopReason = Sessions::STOPREASON_POWER_LOSS;
        if (midTransactionHandlingNeeded(plug)) {
            if (session->state == Sessions::INITIALIZATION) {
                _changeSessionState(session, Sessions::FINISHED);
            } else if (session->state == Sessions::TRANSACTION_RUNNING ||
                       session->state == Sessions::FINALIZATION) {
                _changeSessionState(session, Sessions::FINALIZATION);
                _midMap.at(plug)->stopMidTransaction(session->transactionInterm.time,
                                                     session->midTransactionId);
            }
            return;
        }
        const auto stopTime = session->transactionInterm.time ? session->transactionInterm.time
                                                              : session->transactionStart.time;
        // Without the plug's total yet the last known register stands.
        session->transactionStop =
            stopReading(*session, {.time = stopTime, .energy = energyTotal(*plugs.at(plug))}, *logger);
        _checkStopRegister(session, *plugs.at(plug));
        session->sessionStop = session->transactionStop;
        _transactionStopped(session);
        return;
    }
    if (session->state == Sessions::TRANSACTION_STOPPED) {
        session->sessionStop = {.time = session->transactionStop.time,
                                .energy = energyTotal(*plugs.at(plug))};
        _updateSessionEnergyAndTimestamp(session);
        _finishSession(session);
    }
}

void Ambrel::removeOldSessions() {
    logger->info("remove obsolete sessions in ChargePoint and/or OCPP");
    for (const auto& session : getSessionList({.sessionState = Sessions::SHUTDOWN_STATES}))
        if (session->bTransactionRunningUnauthorized) _sessions->removeSession(session);
    if (_ocppController->offersRemoveOldRequest()) _ocppController->removeOldRequest();
}

// ------------------------------------------------------------------ signing meters

bool Ambrel::midTransactionHandlingNeeded(const PLUG& plug) const {
    return !_midMap.empty() && _midMap.contains(plug);
}

bool Ambrel::midTransactionHandlingNeeded(const std::vector<PLUG>& plugNames) const {
    if (_midMap.empty()) return false;
    for (const auto& plug : plugNames)
        if (_midMap.contains(plug)) return true;
    return false;
}

bool Ambrel::midFMUsedForPlug(const PLUG& plug) const {
    auto it = _midMap.find(plug);
    return it != _midMap.end() && it->second &&
           it->second->midKind() == domain::MidKind::FISCAL_MODULE;
}

bool Ambrel::midUIisLegalRelevantForPlug(const PLUG& plug) {
    auto it = _midMap.find(plug);
    if (it == _midMap.end()) return true;
    const bool compliant = isTrue(config.getValue("Dispenser/EichrechtCompliantOperation"));
    return !(it->second && it->second->midKind() == domain::MidKind::DC_BILLING_METER && compliant);
}

void Ambrel::initializedMidController(const domain::MeterInformation& meterInformation,
                                      const std::optional<domain::MidInitError>& error) {
    if (error) {
        const std::string text =
            "MID Controller could not be initialized, set plugs to persistent error, Error: " +
            error->second;
        framework::logToCharge(text);
        logger->info(text);
        midControllerFailureOnPlugs(error->first, error->second);
        for (const auto& plug : error->first)
            _meterInfoDict.insert_or_assign(
                plug, midFMUsedForPlug(plug) ? domain::MeterInfo{}
                                             : domain::MeterInfo::withError(error->second));
    } else {
        for (const auto& [plug, info] : meterInformation)
            _meterInfoDict.insert_or_assign(plug, info);
    }
    for (const auto& [plug, controller] : _midMap)
        if (!_meterInfoDict.contains(plug)) return;
    _midInitTimeoutHandle.cancel();
    auto meters = nlohmann::ordered_json::array();
    for (auto& [plug, info] : _meterInfoDict) {
        if (info.empty()) continue;
        auto pv = getPlugValues(plug);
        info.set(midFMUsedForPlug(plug) ? "connectorId" : "connectorID",
                 pv ? nlohmann::ordered_json(pv->connectorId) : nlohmann::ordered_json(nullptr));
        meters.push_back(info.attributes);
    }
    if (!meters.empty())
        _ocppController->sendMIDInitMessage(framework::jsonDump({{"meters", std::move(meters)}}));
    if (_bStartupOngoing) _systemBootFinished();
}

void Ambrel::midControllerFailureOnPlugs(const std::vector<PLUG>& failedPlugs,
                                         const std::string& error) {
    for (const auto& plug : failedPlugs) {
        _setExternalPlugError(plug, domain::ErrorCodes::ERROR_MEASUREMENT_UNIT, true);
        _additionalErrorInfo.insert_or_assign(plug, error);
    }
}

void Ambrel::midControllerFailureOnPlugsCleared(const std::vector<PLUG>& clearedPlugs) {
    for (const auto& plug : clearedPlugs) {
        // The clear of the error the failure set: a plug's charge controller lifts only the
        // error a clear names.
        _executePlugAction(plug, PLUG_ACTION::CLEAR_ERROR_ACTION,
                           domain::ErrorCodes::ERROR_MEASUREMENT_UNIT, true);
        if (auto session = getSessions({.plug = plug, .sessionState = Sessions::SHUTDOWN_STATES}))
            _concludeOldSession(session);
        // A meter stop that could not reach the meter left its session finalizing: the meter
        // is back, so the stop runs again and fetches the final data by the transaction's id.
        if (!midTransactionHandlingNeeded(plug)) continue;
        if (auto pending = getSessions(
                {.plug = plug, .sessionState = domain::StateGroup{Sessions::FINALIZATION}}))
            _midMap.at(plug)->stopMidTransaction(pending->transactionInterm.time,
                                                 pending->midTransactionId);
    }
}

void Ambrel::startedMidTransaction(const PLUG& plug,
                                   const domain::EichrechtTransactionDataPtr& midData,
                                   const std::optional<std::string>& error) {
    auto session =
        getSessions({.plug = plug, .sessionState = StateGroup{Sessions::INITIALIZATION}});
    if (!session) {
        logger->info(fmt::format(
            "{}:   MID reported start of transaction that has no running Session !!!", plug));
        logger->info("The transaction on MID will be stopped!");
        _midMap.at(plug)->stopMidTransaction();
        return;
    }
    if (error) {
        _sessions->changeStateFor(session, Sessions::TRANSACTION_STOPPED);
        _setExternalPlugError(plug, domain::ErrorCodes::ERROR_MEASUREMENT_UNIT);
        _additionalErrorInfo.insert_or_assign(plug, *error);
        const std::string text =
            session->plug + ":   MID Transaction could not start, Error: " + *error;
        framework::logToCharge(text);
        logger->info(text);
    } else if (midData) {
        session->midData = midData;
        session->midTransactionId = midData->midTransactionId;
        _transactionStarted(session);
    } else {
        _setExternalPlugError(plug, domain::ErrorCodes::ERROR_MEASUREMENT_UNIT);
    }
}

void Ambrel::stoppedMidTransaction(const PLUG& plug,
                                   const domain::EichrechtTransactionDataPtr& midData,
                                   const std::optional<std::string>& error) {
    // Only a session whose meter transaction may still run awaits this report: one stopped or
    // finished already (a stop while the meter was still starting) is not stopped again.
    static const domain::StateGroup meterStates = {
        Sessions::INITIALIZATION, Sessions::TRANSACTION_RUNNING, Sessions::FINALIZATION};
    auto session = getSessions({.plug = plug, .sessionState = meterStates});
    if (!session) {
        logger->info(
            fmt::format("{}: Stopped MID transaction without session. Please inform service to "
                        "analyse previous charger behavior.",
                        plug));
        return;
    }
    if (midData) {
        if (session->midTransactionId != midData->midTransactionId) {
            logger->info(plug + ": midTransaction with ID " + midData->midTransactionId +
                         " does not match session midTransactionId " + session->midTransactionId +
                         ". CPC Session is not stopped!");
            return;
        }
        const bool startKnown = session->transactionStart.time.has_value();
        if (session->stopReason == Sessions::STOPREASON_POWER_LOSS && !startKnown) {
            session->transactionStart = session->transactionStop;
            session->fTransactionRunningTime = 0;
        } else if (!startKnown) {
            session->fTransactionRunningTime = 0;
        } else if (midData->beginTimestamp != 0.0) {
            // A record without its begin (a transaction from before a restart that the meter
            // does not keep) leaves the session's own running time.
            session->fTransactionRunningTime = midData->transactionRunningTime;
        }
        session->midData = midData;
    }
    if (error) {
        // A meter without data of the transaction (replaced, its memory reset) still ends the
        // transaction that was started, with the last known reading and the reason that ended
        // it (an empty one becomes STOPREASON_OTHER); only one whose start the meter never
        // confirmed has none to end.
        if (*error == domain::MidError::NO_RUNNING_TRANSACTION_ERROR &&
            session->state == Sessions::INITIALIZATION)
            _finishSession(session);
        else
            _transactionStopped(session);
        _setExternalPlugError(plug, domain::ErrorCodes::ERROR_MEASUREMENT_UNIT);
        _additionalErrorInfo.insert_or_assign(plug, *error);
        const std::string text = plug + ": Error in stoppedMidTransaction: " + *error;
        framework::logToCharge(text);
        logger->info(text);
        return;
    }
    _transactionStopped(session);
}

// ------------------------------------------------------------------ reservations

void Ambrel::createReservation(const PLUG& plug, int reservationId, const std::string& uid,
                               const std::optional<std::string>& parentIdTag,
                               const std::optional<std::string>& expireDate,
                               const std::optional<std::string>& backendIdTag,
                               domain::ActionCallback callback, bool wholeCharger) {
    if (!plugs.contains(plug)) {
        if (callback) callback(ACTION_RESPONSE::REJECTED_RESPONSE);
        return;
    }
    const auto answerLater = [&] {
        if (callback)
            _taskManager->registerAnonymousTask(
                "CPC-checkActionAnswer(" + PLUG_ACTION::SET_RESERVED_ACTION + ")",
                [this, alive = std::weak_ptr<bool>(alive_), callback, plug, reservationId] {
                    if (!alive.lock()) return;
                    // Judged where the reservation is held now: a whole charger's reservation
                    // may have moved to another plug meanwhile.
                    const auto held = getSessions({.sessionState = StateGroup{Sessions::RESERVED},
                                                   .reservationId = reservationId});
                    _checkActionAnswer(callback, held ? held->plug : plug,
                                       PLUG_ACTION::SET_RESERVED_ACTION);
                },
                OCPP_ACTION_RESULT_TIMEOUT);
    };
    const std::string& state = plugs.at(plug)->ChrgControllerState;
    // A reservation id in force is replaced: on its plug in place, on another plug once this
    // one can be reserved.
    auto previous = getSessions(
        {.sessionState = StateGroup{Sessions::RESERVED}, .reservationId = reservationId});
    if (previous && previous->plug == plug && !previous->bReservationReceipted) {
        previous->expireDate = expireDate;
        previous->user = std::make_shared<domain::User>(uid);
        previous->user->parentIdTag = parentIdTag.value_or("");
        if (backendIdTag) previous->user->backendIdTag = *backendIdTag;
        previous->bChargerReservation = wholeCharger;
        _sessions->writeFileNow();
        logger->info(fmt::format("{}:   Reservation {} replaced", plug, reservationId));
        if (state == PlugValues::S_RESERVED) {
            if (callback) callback(ACTION_RESPONSE::ACCEPTED_RESPONSE);
        } else {
            answerLater();
        }
        return;
    }
    auto session = getSessions({.plug = plug});
    // A plug that still shows a reservation just ended takes the new one after its release.
    if ((state == PlugValues::S_READY || state == PlugValues::S_RESERVED) && !session) {
        if (previous) removeReservation(reservationId);
        auto reserved = _startSession(plug, reservationId, expireDate, uid, parentIdTag);
        if (backendIdTag) reserved->user->backendIdTag = *backendIdTag;
        if (wholeCharger) {
            reserved->bChargerReservation = true;
            _sessions->writeFileNow();
        }
        _executePlugAction(plug, PLUG_ACTION::SET_RESERVED_ACTION);
        answerLater();
        return;
    }
    if (!callback) return;
    // Reserved already, for another id or for a card that has claimed it.
    std::string answer = _reservationAnswer(plug);
    if ((answer == ACTION_RESPONSE::ACCEPTED_RESPONSE ||
         answer == ACTION_RESPONSE::REJECTED_RESPONSE) &&
        getSessions({.plug = plug, .sessionState = StateGroup{Sessions::RESERVED}}))
        answer = ACTION_RESPONSE::OCCUPIED_RESPONSE;
    callback(answer);
}

std::optional<PLUG> Ambrel::_freePlugBesides(const PLUG& besides) {
    for (const auto& [name, pv] : plugs)
        if (name != besides && pv && pv->ChrgControllerState == PlugValues::S_READY &&
            !getSessions({.plug = name}))
            return name;
    return std::nullopt;
}

bool Ambrel::_moveChargerReservationFrom(const PLUG& plug) {
    auto reserved = getSessions({.plug = plug, .sessionState = StateGroup{Sessions::RESERVED}});
    if (!reserved || !reserved->bChargerReservation || reserved->bReservationReceipted) return false;
    const auto to = _freePlugBesides(plug);
    if (!to) return false;
    _moveReservation(reserved, *to);
    return true;
}

void Ambrel::_moveReservation(const SessionPtr& reserved, const PLUG& to, bool holdIt) {
    const PLUG from = reserved->plug;
    if (from == to) return;
    logger->info(fmt::format("{}:   Reservation {} of the charger moves to {}", from,
                             reserved->reservationId ? std::to_string(*reserved->reservationId)
                                                     : std::string(framework::kNoneText),
                             to));
    reserved->plug = to;
    _sessions->writeFileNow();
    if (plugs.at(from)->genericControllerState == PlugValues::S_RESERVED)
        _executePlugAction(from, PLUG_ACTION::SET_UNRESERVED_ACTION);
    if (holdIt && plugs.at(to)->ChrgControllerState == PlugValues::S_READY)
        _executePlugAction(to, PLUG_ACTION::SET_RESERVED_ACTION);
}

SessionPtr Ambrel::_chargerReservationFor(const std::string& idTag) {
    const std::string wanted = domain::formatForInternalIdTag(idTag);
    for (const auto& reserved : getAllReservations())
        if (reserved->bChargerReservation && !reserved->bReservationReceipted && reserved->user &&
            domain::formatForInternalIdTag(reserved->user->idTag) == wanted)
            return reserved;
    return nullptr;
}

bool Ambrel::removeReservation(int reservationId) {
    // Only a reservation that is still waiting is cancelled; a session that has taken the
    // reservation over is left to its own stop.
    auto session = getSessions(
        {.sessionState = StateGroup{Sessions::RESERVED}, .reservationId = reservationId});
    if (!session) return false;
    _changeSessionState(session, Sessions::TRANSACTION_STOPPED);
    if (plugs.at(session->plug)->genericControllerState == PlugValues::S_RESERVED)
        _executePlugAction(session->plug, PLUG_ACTION::SET_UNRESERVED_ACTION);
    _sessions->removeSession(session);
    return true;
}

}  // namespace cpc
