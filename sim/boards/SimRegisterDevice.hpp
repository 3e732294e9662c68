#pragma once
// A device that only holds a plain register file behind an auto-incrementing pointer: stands
// for the board's chips that no driver here talks to (sensor, light sensor, second PWM chip), so
// they answer their presence probes.

#include "sim/boards/SimI2cBus.hpp"

#include <array>

namespace sim {

class SimRegisterDevice final : public SimI2cDevice {
  public:
    explicit SimRegisterDevice(std::array<std::uint8_t, 256> powerOn = {}) : powerOn_(powerOn) { powerCycle(); }
    void write(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty()) return;
        pointer_ = bytes[0];
        for (std::size_t i = 1; i < bytes.size(); ++i) registers_[pointer_++] = bytes[i];
    }
    std::vector<std::uint8_t> read(std::size_t count) override {
        std::vector<std::uint8_t> out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) out.push_back(registers_[pointer_++]);
        return out;
    }
    void powerCycle() override {
        registers_ = powerOn_;
        pointer_ = 0;
    }

  private:
    std::array<std::uint8_t, 256> powerOn_;
    std::array<std::uint8_t, 256> registers_{};
    std::uint8_t pointer_ = 0;
};

}  // namespace sim
