#pragma once
// Controller of the peripherals on the RS485 bus of a Tw1 cabinet or dispenser, a basic module of
// the charge point controller. It works through the bus's serial polling client, whose hub is the
// cabinet bus hub (Fennoch):
// - ModbusPwmMessage: computes four fan duty cycles (cabinet: merged with the hub's fan curve;
//   dispenser: the recommendation alone), bounded by the configured maximum and 95 %, and writes
//   them to the utility board's PWM registers 21..24 (tenths of a percent) in a background task,
//   announcing the first three in a FanSpeedMsg. A set is written once its write succeeded: an
//   unchanged set on the board causes no traffic; after a failed or dropped write (bus not open,
//   time-out) the next message writes it again.
// - ModbusLedMessage: keeps the colour of each LED unit and writes both units (registers 25..30)
//   on every message.
// - Tilt sensor: after every polling cycle in which the utility board answered (whatever the DC
//   meters do) evaluates the board's inclinometerStatus;
//   a non-zero status sets the persistent error ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE on every
//   plug once, a return to zero clears it once. An absent status is not evaluated; an error in one
//   evaluation is logged and the monitoring goes on.
// ambrelReady starts the tilt monitoring (when enabled) and the client's polling. Everything runs
// on the client's loop.

#include "domain/BasicModuleInterface.hpp"
#include "domain/ModbusPeripheralMessages.hpp"
#include "domain/PlugValues.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/OrderedMap.hpp"
#include "utils/modbus/client/Garvest.hpp"
#include "utils/modbus/devices/Fennoch.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class AsyncEvent;
class Logger;
class Router;
class Task;
}  // namespace framework

namespace utils {

struct HestvinOptions {
    // The serial polling client of the bus; its hub must be a Fennoch.
    std::shared_ptr<Garvest> client = nullptr;
    std::string deviceType = {};
    // Configured upper bound of every fan duty cycle, in percent.
    int maxDutyCycle = 100;
    bool tiltSensorEnabled = false;
};

class Hestvin : public domain::BasicModuleInterface {
  public:
    static constexpr std::string_view MODBUS_SERIAL_DEVICE = "/dev/ttymxc1";
    static constexpr std::string_view WRITE_PWM_TASK = "WriteSerialModbusPwmTask";
    static constexpr std::string_view WRITE_LED_TASK = "WriteSerialModbusLedTask";
    static constexpr std::string_view TILT_SENSOR_TASK = "TiltSensorTask";
    static constexpr std::string_view TILT_SENSOR_REGISTER_NAME = "inclinometerStatus";
    static constexpr std::string_view DELIMITER = "_";
    static constexpr int MAX_TW1_DUTY_CYCLE = 95;
    static constexpr int DUTY_CYCLE_TRANSFORMATION_FACTOR = 10;

    using DutyCycles = std::array<int, 4>;
    using BitMessages = framework::OrderedMap<int, std::string>;
    // The texts of the tilt sensor's status bits, in evaluation order.
    static const BitMessages& tiltSensorBitMessages();

    // Registers the message handlers on `router` (which must outlive nothing of this object:
    // handlers of a destroyed controller do nothing) and subscribes the client's data event.
    // Throws std::invalid_argument without a client or when its hub is not a Fennoch.
    Hestvin(framework::Router& router, HestvinOptions options);
    ~Hestvin() override;
    Hestvin(const Hestvin&) = delete;
    Hestvin& operator=(const Hestvin&) = delete;

    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    // Does nothing.
    void stateChanged(const std::string& plug, const std::string& newState) override;

    // Router handlers; they return without waiting for the bus.
    void setPwmOutput(const domain::ModbusPwmMessage& msg);
    void updateLedRgbState(const domain::ModbusLedMessage& msg);

    // Starts the monitoring unless it runs.
    void startTiltSensorTask();
    // Cancels the monitoring and waits for its end; nothing without a monitoring. It can be
    // started again afterwards.
    boost::asio::awaitable<void> stopTiltSensorTask();

    // Min(x, configured maximum, 95), never below 0.
    int _applyUpperDutyCycleBoundary(int dutyCycle) const;

    const DutyCycles& pwmValues() const { return _pwmValues; }
    const std::vector<int>& pwmRecommendation() const { return _pwmRecommendation; }
    const framework::OrderedMap<std::string, std::vector<int>>& ledUnitRgb() const {
        return _ledUnitRgb;
    }
    bool tiltActive() const { return _tiltActive; }
    const std::shared_ptr<framework::Task>& tiltSensorTask() const { return _tiltSensorTask; }
    std::size_t pendingWrites() const { return _writeTaskReferences.size(); }

  private:
    // Outcome of the write of the set last computed.
    enum class WriteOutcome { Pending, Written, Failed };
    struct PwmWrite {
        std::uint64_t generation = 0;
        WriteOutcome outcome = WriteOutcome::Written;
    };

    DutyCycles _pwmCalculationTw1Cabinet() const;
    DutyCycles _pwmCalculationTw1Dispenser() const;
    // The three values of the recommendation; throws std::invalid_argument for another count.
    std::array<int, 3> recommendation() const;
    void _writePwmValues(std::vector<std::uint16_t> pwmValues);
    void _writeLedValues(std::vector<std::uint16_t> ledValues);
    void startWrite(std::string_view taskName, int registerAddress,
                    std::vector<std::uint16_t> values,
                    std::function<void(bool written)> done = nullptr);

    boost::asio::awaitable<void> _checkTiltSensor();
    void _evaluateTiltSensor();
    void sendToAllPlugs(const std::string& action, std::string_view logFormat);

    int _maxDutyCycle;
    std::shared_ptr<framework::Logger> _logger;
    std::vector<int> _pwmRecommendation{0, 0, 0};
    DutyCycles _pwmValues{0, 0, 0, 0};
    framework::OrderedMap<std::string, std::vector<int>> _ledUnitRgb;
    std::string _deviceType;
    std::function<DutyCycles()> _calculateMethod;
    framework::Router& _router;
    std::shared_ptr<Garvest> _client;
    std::shared_ptr<Fennoch> _hub;
    framework::AsyncTaskReferenceHolder _writeTaskReferences;
    std::shared_ptr<PwmWrite> _pwmWrite = std::make_shared<PwmWrite>();
    std::shared_ptr<framework::AsyncEvent> _newSerialDataEvent;
    BitMessages _tiltSensorBitMessageLookup;
    std::shared_ptr<framework::Task> _tiltSensorTask;
    bool _tiltActive = false;
    bool _tiltEnabled;
    domain::CPCInterface* _cpc = nullptr;
    std::optional<domain::PlugMap> _plugs;
    // Cleared by the destructor: router handlers registered by this object then do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace utils
