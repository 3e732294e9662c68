#pragma once
// The fan outputs of the other devices: one CAN frame per triple on the process's CAN channel.
//
// Frame: standard identifier FAN_FRAME_ID (0x7F0), 3 data bytes: the duty cycles of outputs 1,
// 2 and 3 in whole percent (0..100, each clamped), in that order.
//
// Without a CAN interface nothing is written; the first triple logs one warning that says so.

#include "tarn/climate/ClimateAdapter.hpp"

#include <cstdint>
#include <memory>

namespace framework {
class LoggerLike;
}
namespace hal {
class SocketCan;
}

namespace tarn {

struct PelkFanAdapterOptions {
    hal::SocketCan* canDriver = nullptr;
    std::shared_ptr<framework::LoggerLike> logger = nullptr;
};

class PelkFanAdapter final : public ClimateAdapter {
public:
    static constexpr std::uint32_t FAN_FRAME_ID = 0x7F0;

    explicit PelkFanAdapter(PelkFanAdapterOptions options);
    void setPwmOutput(const DutyCycles& dutyCycles) override;

private:
    PelkFanAdapterOptions _options;
    bool _warnedNoCan = false;
};

}  // namespace tarn
