/*
 * Packs the three duty cycles into one CAN frame, one byte each in the triple's order, and sends
 * it through the configured driver.
 */
#include "tarn/climate/PelkFanAdapter.hpp"

#include "framework/logging/LoggerLike.hpp"
#include "hal/can/SocketCan.hpp"

#include <algorithm>
#include <stdexcept>

namespace tarn {

PelkFanAdapter::PelkFanAdapter(PelkFanAdapterOptions options) : _options(std::move(options)) {
    // setPwmOutput uses the logger without testing it.
    if (!_options.logger) throw std::invalid_argument("PelkFanAdapter needs a logger");
}

void PelkFanAdapter::setPwmOutput(const DutyCycles& dutyCycles) {
    if (!_options.canDriver) {
        // Warns once per adapter, since this runs for each triple.
        if (!_warnedNoCan)
            _options.logger->warning("No CAN interface: fan duty cycles are not written");
        _warnedNoCan = true;
        return;
    }
    hal::CANFrameData frame;
    frame.canId = FAN_FRAME_ID;
    std::array<std::uint8_t, 3> bytes{};
    // Clamped before the narrowing cast: 300 becomes 100, where the cast alone would give 44.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(std::clamp(dutyCycles[i], 0, 100));
    frame.data.assign(bytes);
    _options.canDriver->send(frame);
}

}  // namespace tarn
