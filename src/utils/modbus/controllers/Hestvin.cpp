/*
 * Checks and wires up the peripheral controller, then turns LED messages into background register
 * writes. The constructor picks the fan calculation for the device type and hooks up router and
 * client; ambrelReady must follow, since it stores the plugs and starts the polling. LED colours
 * and fan duty cycles both leave through startWrite, which makes each write a task on the client's
 * loop and can report the outcome to a callback. The alive_ token tells router handlers whether
 * the controller still exists.
 */
#include "utils/modbus/controllers/Hestvin.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "utils/modbus/data/tw1registers/Pomfrit.hpp"

#include <stdexcept>

namespace utils {

namespace asio = boost::asio;

const Hestvin::BitMessages& Hestvin::tiltSensorBitMessages() {
    // Built once, on the first call, so the returned reference stays valid for later callers. Bits
    // 2 and 3 have no text.
    static const BitMessages messages{
        {0, "Sensor Analog Input 1 is unplugged or outside the normal range."},
        {1, "Sensor Analog Input 2 is unplugged or outside the normal range."},
        {4, "Sensor Analog Input 1 was going outside the normal range."},
        {5, "Sensor Analog Input 2 was going outside the normal range."},
    };
    return messages;
}

Hestvin::Hestvin(framework::Router& router, HestvinOptions options)
    : _maxDutyCycle(options.maxDutyCycle),
      _logger(framework::getLogger("Hestvin")),
      _deviceType(std::move(options.deviceType)),
      _router(router),
      _client(std::move(options.client)) {
    if (!_client) throw std::invalid_argument("Hestvin needs the serial polling client");
    // The cast also yields null for a null hub, so the next check covers both an absent hub and
    // one of another type.
    _hub = std::dynamic_pointer_cast<Fennoch>(_client->hub());
    if (!_hub) throw std::invalid_argument("Hestvin needs a client of the cabinet bus hub");
    _ledUnitRgb.insert_or_assign(std::string(domain::LedUnits::LED_UNIT_0), std::vector<int>{0, 0, 0});
    _ledUnitRgb.insert_or_assign(std::string(domain::LedUnits::LED_UNIT_1), std::vector<int>{0, 0, 0});

    // For other device types _calculateMethod stays empty and setPwmOutput throws
    // std::logic_error; LED writes do not depend on it.
    if (_deviceType == domain::DeviceType::TW1_CABINET) {
        _calculateMethod = [this] { return _pwmCalculationTw1Cabinet(); };
    } else if (_deviceType == domain::DeviceType::TW1_DISPENSER) {
        _calculateMethod = [this] { return _pwmCalculationTw1Dispenser(); };
    }

    // The handlers hold a weak_ptr because a shared one would keep the flag alive after the
    // destructor resets alive_, and the expiry check would never fire.
    std::weak_ptr<bool> alive = alive_;
    _router.registerHandler<domain::ModbusLedMessage>(
        [this, alive](const domain::ModbusLedMessage& msg) {
            if (!alive.expired()) updateLedRgbState(msg);
        });
    _router.registerHandler<domain::ModbusPwmMessage>(
        [this, alive](const domain::ModbusPwmMessage& msg) {
            if (!alive.expired()) setPwmOutput(msg);
        });

    // The tilt status is the utility board's: a silent DC meter must not hold its evaluation.
    _newSerialDataEvent = _client->subscribeDataEvent(Fennoch::SLAVE_ID_UTILITY);
    _tiltSensorBitMessageLookup = tiltSensorBitMessages();
    _tiltEnabled = options.tiltSensorEnabled;
}

Hestvin::~Hestvin() {
    // The flag expires before the cancel, so a monitoring coroutine that resumes afterwards sees
    // that the controller is gone. A destructor cannot co_await, so the task's end is not awaited
    // here.
    alive_.reset();
    if (_tiltSensorTask) _tiltSensorTask->cancel();
}

void Hestvin::ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) {
    _cpc = &cpc;
    // Stored before the monitoring starts, because sendToAllPlugs sends nothing without plugs.
    _plugs = plugs;
    _logger->info("CPC is ready.");
    if (_tiltEnabled) {
        _logger->info("Tilt sensor is enabled.");
        startTiltSensorTask();
    } else {
        _logger->info("Tilt sensor is disabled.");
    }
    _logger->info("Start autofetching.");
    _client->startAutoFetching();
}

void Hestvin::stateChanged(const std::string&, const std::string&) {}

void Hestvin::updateLedRgbState(const domain::ModbusLedMessage& msg) {
    _logger->debug("Update LED message from plug %s assigned unit %s values %s", msg.plugName,
                   msg.ledUnit, msg.rgbValues);
    // Three 8-bit channels per unit: anything else would shift the other unit's registers or
    // wrap into a 16-bit register.
    if (msg.rgbValues.size() != 3) {
        throw std::invalid_argument("LED colour needs three values, got " +
                                    std::to_string(msg.rgbValues.size()));
    }
    for (int channel : msg.rgbValues) {
        if (channel < 0 || channel > 255)
            throw std::invalid_argument("LED colour value out of 0..255: " +
                                        std::to_string(channel));
    }
    // Reached only when every check has passed, so a rejected message leaves the earlier colour in
    // place.
    _ledUnitRgb.insert_or_assign(msg.ledUnit, msg.rgbValues);
    std::vector<std::uint16_t> values;
    values.reserve(6);
    // The fixed order puts unit 0 in the first three registers and unit 1 in the last three. With
    // unit 0 at 255, 0, 0 and unit 1 still at its initial zeros, the write is 255, 0, 0, 0, 0, 0.
    for (auto unit : {domain::LedUnits::LED_UNIT_0, domain::LedUnits::LED_UNIT_1}) {
        for (int channel : _ledUnitRgb.at(std::string(unit)))
            values.push_back(static_cast<std::uint16_t>(channel));
    }
    _writeLedValues(std::move(values));
}

void Hestvin::_writeLedValues(std::vector<std::uint16_t> ledValues) {
    const int address = Pomfrit::LED_ADDRESSES[0];
    _logger->debug("LedAddress:%s values:%s slaveId:%s", address,
                   std::vector<int>(ledValues.begin(), ledValues.end()), Fennoch::SLAVE_ID_UTILITY);
    startWrite(WRITE_LED_TASK, address, std::move(ledValues));
}

namespace {

// A free coroutine that takes its arguments by value: its frame owns the client pointer, the
// values and the callback, so a write under way needs nothing of the controller. The callback gets
// true when the write returned a value.
asio::awaitable<void> writeRegisters(std::shared_ptr<Garvest> client, int registerAddress,
                                     std::vector<std::uint16_t> values, int slaveId,
                                     std::function<void(bool)> done) {
    auto write = client->write(registerAddress, std::move(values), slaveId);
    const auto result = co_await std::move(write);
    if (done) done(result.has_value());
}

}  // namespace

void Hestvin::startWrite(std::string_view taskName, int registerAddress,
                         std::vector<std::uint16_t> values, std::function<void(bool)> done) {
    auto task = framework::Task::create(
        _client->loop(),
        writeRegisters(_client, registerAddress, std::move(values), Fennoch::SLAVE_ID_UTILITY,
                       std::move(done)),
        std::string(taskName));
    // The local task pointer ends with this call, so the holder takes a reference; pendingWrites()
    // reports the holder's size.
    _writeTaskReferences.registerTask(task);
}

}  // namespace utils
