// Velkar: the power-flow update loop, the AC power and current split, hardware-limit updates.

#include "tarn/velkar/Velkar.hpp"

#include "framework/async/Task.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Rounding.hpp"
#include "tarn/dravon/UpdateServiceCapability.hpp"

#include <boost/core/demangle.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <typeinfo>

namespace tarn {

using framework::LogLevel;

namespace {

std::string listText(const std::vector<double>& values, char open, char close) {
    std::string out(1, open);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += framework::floatText(values[i]);
    }
    if (open == '(' && values.size() == 1) out += ',';
    out += close;
    return out;
}

// Upper bound of a voltage command: the profile's assigned upper voltage once one is set, and
// the unit's maximum where it gives one.
double voltageCommand(double requested, double profileUpper, double unitMax) {
    double upper = profileUpper > 0.0 ? profileUpper : unitMax;
    if (unitMax > 0.0) upper = std::min(upper, unitMax);
    double cmd = std::max(requested, 0.0);
    if (upper > 0.0) cmd = std::min(cmd, upper);
    return cmd;
}

}  // namespace

// ---------------------------------------------------------------- distribution

void Velkar::distributeInto(double remainingAmount, const std::vector<double>& buckets,
                            double minimumAmountPerBucket, std::vector<double>& shares) {
    const bool negative = remainingAmount < 0.0;
    double remaining = std::fabs(remainingAmount);
    shares.assign(buckets.size(), 0.0);
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const double capacity = std::fabs(buckets[i]);
        shares[i] = std::min(capacity, std::max(minimumAmountPerBucket, remaining));
        remaining -= shares[i];
        if (remaining <= 0.0) {
            // The overshoot of a minimum: back off the first bucket down to 0, the rest off the
            // bucket that took the minimum.
            const double overshoot = -remaining;
            const double fromFirst = std::min(overshoot, shares[0]);
            shares[0] -= fromFirst;
            shares[i] -= overshoot - fromFirst;
            break;
        }
    }
    for (double& share : shares) {
        if (negative) share = -share;
        share = framework::roundHalfEven(share, 1);
    }
}

std::vector<double> Velkar::_distributeLoadOrCurrentAsymmetrically(
    double remainingAmount, const std::vector<double>& buckets, double minimumAmountPerBucket) {
    std::vector<double> shares;
    distributeInto(remainingAmount, buckets, minimumAmountPerBucket, shares);
    return shares;
}

void Velkar::_adjustAcPower(const Sulvane& profile, const std::vector<Nadrel*>& powerUnits) {
    const double lowerGridPower = profile.assignedGridPowerRange.first * profile.assignedSetPoint;
    const double upperGridPower = profile.assignedGridPowerRange.second * profile.assignedSetPoint;
    _passBuckets.clear();
    for (const Nadrel* unit : powerUnits) _passBuckets.push_back(unit->maxAvailableAcPower());
    const double gridPower = upperGridPower != 0.0 ? upperGridPower : lowerGridPower;
    distributeInto(gridPower, _passBuckets, 0.0, _passShares);
    auto previous = _previousAcPowers.find(profile.profileId);
    if (previous == _previousAcPowers.end() || previous->second != _passShares) {
        if (_eventLoggerEnabledFor(LogLevel::Debug))
            _logEvent(LogLevel::Debug, profile.profileId,
                      "Calculated new AC Power Distribution to %s, from %s gridPower and with %s "
                      "availableACPowers",
                      listText(_passShares, '[', ']'), framework::floatText(gridPower),
                      listText(_passBuckets, '(', ')'));
        if (previous == _previousAcPowers.end())
            _previousAcPowers.insert_or_assign(profile.profileId, _passShares);
        else
            previous->second = _passShares;
    }
    for (std::size_t i = 0; i < powerUnits.size(); ++i) powerUnits[i]->setMaxAcPower(_passShares[i]);
}

void Velkar::_adjustUnitsSetpoint(const Sulvane& profile, const net::PowerFlowRequestData& flowRequest,
                                  const std::vector<Nadrel*>& powerUnits) {
    const std::size_t side = flowRequest.currentRequest < 0.0 ? 0 : 1;
    if (flowRequest.openLoad) {
        _passShares.assign(powerUnits.size(), 0.0);
    } else {
        _passBuckets.clear();
        for (const Nadrel* unit : powerUnits) {
            const domain::Range range = unit->currentRange();
            _passBuckets.push_back(side == 0 ? range.first : range.second);
        }
        distributeInto(flowRequest.currentRequest * profile.assignedSetPoint, _passBuckets,
                       powerUnits.back()->minimumCurrent(), _passShares);
    }
    for (std::size_t i = 0; i < powerUnits.size(); ++i) {
        Nadrel& unit = *powerUnits[i];
        const double voltage =
            voltageCommand(flowRequest.voltageRequest, profile.assignedVoltageRange.second,
                           unit.hardwareLimitedVoltageRange().second);
        unit.adjustSetpoint(voltage, _passShares[i], flowRequest.openLoad);
    }
}

// ---------------------------------------------------------------- update loop

void Velkar::_updatePrimaryPowerUnitData(const net::PowerFlowRequestData& flowRequest,
                                         const Sulvane& profile) {
    if (profile.profileAction == PowerProfileAction::TEST ||
        profile.profileAction == PowerProfileAction::TERMINATE)
        return;
    if (profile.profileId == HEATING_PROFILE_ID) return;
    auto it = _primaryUnits.find(profile.profileId);
    if (it == _primaryUnits.end() || !it->second) return;
    PrimaryUnitData& primary = *it->second;
    primary.maxEvVoltage = profile.assignedVoltageRange.second;
    primary.inOpenLoad = flowRequest.openLoad;
    const Nadrel* first =
        profile.synchronizedUnits.empty() ? nullptr : _unit(profile.synchronizedUnits.front());
    primary.measuredVoltage = first ? first->measuredVoltage() : flowRequest.voltageRequest;
}

Velkar::MeasuredValues Velkar::_getMeasuredValuesFromAllPresentUnits(
    const std::vector<Nadrel*>& presentUnits) {
    MeasuredValues values;
    bool firstUnit = true;
    for (const Nadrel* unit : presentUnits) {
        values.current += unit->measuredCurrent();
        const double voltage = unit->measuredVoltage();
        const net::PowerStackState state = unit->powerStackState();
        values.voltage = firstUnit ? voltage : std::max(values.voltage, voltage);
        values.status = firstUnit ? state : std::max(values.status, state);
        firstUnit = false;
    }
    if (_powerFlowClient && _powerFlowClient->communicationActive()) {
        const auto [voltage, current] = _powerFlowClient->getPowerOutput();
        const net::PowerStackState status = _powerFlowClient->getStatus();
        if (status == net::PowerStackState::READY) {
            values.voltage = std::max(values.voltage, voltage);
            values.current += current;
            values.status = std::max(values.status, status);
        }
    }
    return values;
}

void Velkar::_updateRequestToSecondVelkar(const net::PowerFlowRequestData& flowRequest,
                                          double measuredVoltage) {
    if (!_powerFlowClient || !_powerFlowClient->communicationActive()) return;
    const net::PowerStackState status = _powerFlowClient->getStatus();
    const double voltage =
        status < net::PowerStackState::READY ? measuredVoltage : flowRequest.voltageRequest;
    _powerFlowClient->setRequestData(voltage, flowRequest.currentRequest, flowRequest.openLoad);
}

void Velkar::_releaseProfileUnitsAfterError(const std::string& profileId) {
    auto it = _sulvanes.find(profileId);
    if (it == _sulvanes.end()) return;
    for (const auto& id : it->second->presentUnits) {
        Nadrel* unit = _unit(id);
        if (!unit) continue;
        try {
            unit->adjustSetpoint(0.0, 0.0, false);
        } catch (const std::exception& e) {
            _logEvent(LogLevel::Error, profileId, "Could not stop %s: %s", id, e.what());
        }
    }
}

void Velkar::updatePowerUnitDataPass() {
    for (const auto& [serviceId, unit] : _velkarUnits) {
        if (auto fault = unit->superviseAcRelay()) {
            _acRelayFault(*unit, *fault);
        } else if (!_acRelayFaults.empty()) {
            auto held = _acRelayFaults.find(serviceId);
            if (held != _acRelayFaults.end() && !held->second && unit->acRelayAgreesSettled())
                _acRelayRecovered(*unit);
        }
    }
    bool gridCodeError = false;
    try {
        gridCodeError = _gridCodeErrorPresent();
        if (gridCodeError)
            for (const auto& [id, unit] : _velkarUnits)
                if (unit->targetState() == VelkarUnitState::LINKED)
                    unit->setNewState(VelkarUnitState::RELEASE);
    } catch (const std::exception& e) {
        _logEvent(LogLevel::Error, {}, "Grid-code check failed: %s: %s",
                  boost::core::demangle(typeid(e).name()), e.what());
    }

    for (const auto& [profileId, profilePtr] : _sulvanes) {
        Sulvane& profile = *profilePtr;
        try {
            net::PowerFlowRequestData flowRequest =
                _powerFlowServer ? _powerFlowServer->getRequest(profileId) : net::PowerFlowRequestData{};
            if (!std::isfinite(flowRequest.voltageRequest) ||
                !std::isfinite(flowRequest.currentRequest)) {
                if (_nonFiniteRequests.insert(profileId).second)
                    _logEvent(LogLevel::Warning, profileId,
                              "Request not finite (%s V, %s A): 0 V and 0 A until it is",
                              framework::floatText(flowRequest.voltageRequest),
                              framework::floatText(flowRequest.currentRequest));
                flowRequest.voltageRequest = 0.0;
                flowRequest.currentRequest = 0.0;
            } else {
                _nonFiniteRequests.erase(profileId);
            }
            _updatePrimaryPowerUnitData(flowRequest, profile);

            _passUnits.clear();
            for (const auto& id : profile.presentUnits) {
                Nadrel* unit = _unit(id);
                if (!unit) throw std::out_of_range("present unit " + id + " is not on this stack");
                _passUnits.push_back(unit);
            }
            if (_passUnits.empty()) {
                net::PowerStackState status = net::PowerStackState::SHUTDOWN;
                bool first = true;
                for (const auto& id : profile.assignedUnits) {
                    const Nadrel* unit = _unit(id);
                    if (!unit) continue;
                    const net::PowerStackState state = unit->powerStackState();
                    status = first ? state : std::max(status, state);
                    first = false;
                }
                if (gridCodeError) status = net::PowerStackState::GRID_CODE_EXCEPTION;
                if (_powerFlowServer) _powerFlowServer->updateState(profileId, 0.0, 0.0, status);
            } else {
                _adjustAcPower(profile, _passUnits);
                _adjustUnitsSetpoint(profile, flowRequest, _passUnits);
                MeasuredValues measured = _getMeasuredValuesFromAllPresentUnits(_passUnits);
                _updateRequestToSecondVelkar(flowRequest, measured.voltage);
                if (gridCodeError) {
                    measured.status = net::PowerStackState::GRID_CODE_EXCEPTION;
                    _primaryUnits.insert_or_assign(profileId, nullptr);
                }
                if (_powerFlowServer)
                    _powerFlowServer->updateState(profileId, measured.voltage, measured.current,
                                                  measured.status);
                if (_presentRangesChanged(profile) && !_isLocal(profileId)) {
                    _sendPowerProfileSourceResponse(profile);
                    _logDataLine(profile);
                }
            }
            _loopErrors.erase(profileId);
        } catch (const std::exception& e) {
            std::string cause = boost::core::demangle(typeid(e).name()) + ": " + e.what();
            auto logged = _loopErrors.find(profileId);
            if (logged == _loopErrors.end() || logged->second != cause) {
                _logEvent(LogLevel::Error, profileId, "Control cycle of %s failed: %s", profileId,
                          cause);
                _loopErrors.insert_or_assign(profileId, std::move(cause));
            }
            _releaseProfileUnitsAfterError(profileId);
        }
    }
}

boost::asio::awaitable<void> Velkar::_updatePowerUnitData() {
    const std::shared_ptr<bool> alive = _alive;  // as in the telemetry loop
    for (;;) {
        updatePowerUnitDataPass();
        co_await _loop.sleep(POWER_UNIT_UPDATE_INTERVAL);
        if (!*alive) co_return;
    }
}

// ---------------------------------------------------------------- hardware limits

boost::asio::awaitable<void> Velkar::_updateHWLimitsFor(std::string unitName) {
    const std::string serviceId = _serviceId(unitName);
    const Nadrel* unit = _unit(serviceId);
    auto record = _presentCapabilityData.find(serviceId);
    if (!unit || record == _presentCapabilityData.end()) {
        _logEvent(LogLevel::Error, {}, "Hardware limits of unknown unit %s skipped", unitName);
        co_return;
    }
    record->second.powerRange = unit->hardwareLimitedPowerRange();
    record->second.currentRange = unit->hardwareLimitedCurrentRange();
    if (std::find(_hwLimitUpdates.begin(), _hwLimitUpdates.end(), serviceId) ==
        _hwLimitUpdates.end())
        _hwLimitUpdates.push_back(serviceId);
    UpdateServiceCapability message{.role = ClientRole::POWER_STACK};
    for (const auto& id : _hwLimitUpdates) {
        auto it = _presentCapabilityData.find(id);
        if (it != _presentCapabilityData.end())
            message.capabilityData.insert_or_assign(id, framework::toFieldMap(it->second));
    }
    _logEvent(LogLevel::Info, {}, "Capabilities changed, send updated values: %s",
              framework::valueText(framework::toFieldMap(record->second)));
    nlohmann::ordered_json payload = framework::toFieldMap(message);
    std::string type = "UpdateServiceCapability";
    co_await _wsClient->sendMessage(std::move(type), std::move(payload));
}

boost::asio::awaitable<void> Velkar::_updateHWLimits() {
    for (;;) {
        std::string unitName = co_await _hwLimitsQueue.get();
        std::exception_ptr failure;
        try {
            co_await _updateHWLimitsFor(std::move(unitName));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (framework::isCancellation(failure)) std::rethrow_exception(failure);
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                _logEvent(LogLevel::Error, {}, "Hardware-limit update failed: %s: %s",
                          boost::core::demangle(typeid(e).name()), e.what());
            }
        }
    }
}

}  // namespace tarn
