// Fan PWM output of the serial peripheral controller.

#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/ValueText.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "utils/modbus/controllers/Hestvin.hpp"
#include "utils/modbus/data/tw1registers/Pomfrit.hpp"

#include <algorithm>
#include <stdexcept>

namespace utils {

namespace {

std::string tupleText(const Hestvin::DutyCycles& set) {
    std::vector<std::string> rendered;
    for (int d : set) rendered.push_back(std::to_string(d));
    return framework::parenList(rendered);
}

}  // namespace

int Hestvin::_applyUpperDutyCycleBoundary(int dutyCycle) const {
    // A register holds an unsigned count: a negative duty cycle would wrap to a huge one.
    return std::max(0, std::min({dutyCycle, _maxDutyCycle, MAX_TW1_DUTY_CYCLE}));
}

std::array<int, 3> Hestvin::recommendation() const {
    if (_pwmRecommendation.size() != 3) {
        throw std::invalid_argument("fan recommendation needs three duty cycles, got " +
                                    std::to_string(_pwmRecommendation.size()));
    }
    return {_pwmRecommendation[0], _pwmRecommendation[1], _pwmRecommendation[2]};
}

Hestvin::DutyCycles Hestvin::_pwmCalculationTw1Cabinet() const {
    const auto hub = _hub->calculatePwms();
    if (!hub) throw std::logic_error("the cabinet bus hub gives no fan duty cycles");
    const auto [dcDrawer, ccsDrawer, pcbDrawer, unused] = *hub;
    (void)unused;
    const auto [idleDutyCycle, second, pcbCpuDutyCycle] = recommendation();
    (void)second;
    return {_applyUpperDutyCycleBoundary(std::max(dcDrawer, idleDutyCycle)),
            _applyUpperDutyCycleBoundary(std::max(ccsDrawer, idleDutyCycle)),
            _applyUpperDutyCycleBoundary(std::max({pcbDrawer, idleDutyCycle, pcbCpuDutyCycle})),
            0};
}

Hestvin::DutyCycles Hestvin::_pwmCalculationTw1Dispenser() const {
    const auto [idleDutyCycle, second, pcbCpuDutyCycle] = recommendation();
    (void)second;
    const int dispenserDutyCycle =
        _applyUpperDutyCycleBoundary(std::max(idleDutyCycle, pcbCpuDutyCycle));
    return {dispenserDutyCycle, dispenserDutyCycle, 0, 0};
}

void Hestvin::setPwmOutput(const domain::ModbusPwmMessage& msg) {
    _logger->debug("SetPwmOutput  Recommendation: %s", msg.recommendedPwm);
    _pwmRecommendation = msg.recommendedPwm;
    if (!_calculateMethod)
        throw std::logic_error("no fan calculation for device type '" + _deviceType + "'");
    const DutyCycles set = _calculateMethod();
    // Unchanged and on the board (or on its way there): nothing to do. A set whose write failed
    // or was dropped is written again.
    if (set == _pwmValues && _pwmWrite->outcome != WriteOutcome::Failed) return;
    _pwmValues = set;
    std::vector<std::uint16_t> registerValues;
    registerValues.reserve(set.size());
    for (int d : set)
        registerValues.push_back(static_cast<std::uint16_t>(d * DUTY_CYCLE_TRANSFORMATION_FACTOR));
    _logger->debug("Calculated: %s Transformed: %s", tupleText(set),
                   std::vector<int>(registerValues.begin(), registerValues.end()));
    _writePwmValues(std::move(registerValues));
    _router.send(domain::FanSpeedMsg{.s1 = set[0], .s2 = set[1], .s3 = set[2]});
}

void Hestvin::_writePwmValues(std::vector<std::uint16_t> pwmValues) {
    const int address = Pomfrit::PWM_ADDRESSES[0];
    _logger->debug("ModbusAddress:%s values:%s slaveId:%s", address,
                   std::vector<int>(pwmValues.begin(), pwmValues.end()), Fennoch::SLAVE_ID_UTILITY);
    // Only the outcome of the latest set counts; writes reach the bus in the order they were
    // made, so an earlier one never ends after a later one.
    const std::uint64_t generation = ++_pwmWrite->generation;
    _pwmWrite->outcome = WriteOutcome::Pending;
    startWrite(WRITE_PWM_TASK, address, std::move(pwmValues),
               [state = _pwmWrite, generation](bool written) {
                   if (state->generation == generation)
                       state->outcome = written ? WriteOutcome::Written : WriteOutcome::Failed;
               });
}

}  // namespace utils
