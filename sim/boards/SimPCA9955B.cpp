/*
 * Models the chip as a register array behind a pointer shared by writes and reads. A write's first
 * byte sets the pointer and the increment flag, then store() and advance() alternate for each data
 * byte. The output getters compute their result from the registers on demand, so they show the
 * last values written.
 */
#include "sim/boards/SimPCA9955B.hpp"

namespace sim {

namespace {

// The auto-increment range MODE1's AI1:AI0 bits choose.
std::pair<std::uint8_t, std::uint8_t> incrementRange(std::uint8_t mode1) {
    switch ((mode1 >> 5) & 0x3) {
        case 0b01: return {SimPCA9955B::PWM0, 0x17};
        case 0b10: return {SimPCA9955B::IREF0, 0x27};
        case 0b11: return {SimPCA9955B::PWM0, 0x27};
        default: return {0x00, static_cast<std::uint8_t>(SimPCA9955B::REGISTERS - 1)};
    }
}

}  // namespace

void SimPCA9955B::powerCycle() {
    registers_.fill(0);
    registers_[MODE1] = 0x89;
    registers_[MODE2] = 0x05;
    pointer_ = 0;
    autoIncrement_ = false;
}

void SimPCA9955B::advance() {
    if (!autoIncrement_) return;
    // Looked up anew for each byte, so a write to MODE1 already changes the range for the step
    // that follows it.
    const auto [first, last] = incrementRange(registers_[MODE1]);
    // With the range 0x08..0x17, 0x17 goes back to 0x08. A pointer outside the range, such as
    // 0x02, steps on through the whole register file until it enters the range.
    if (pointer_ >= first && pointer_ <= last)
        pointer_ = pointer_ == last ? first : static_cast<std::uint8_t>(pointer_ + 1);
    else
        pointer_ = static_cast<std::uint8_t>((pointer_ + 1) % REGISTERS);
}

void SimPCA9955B::store(std::uint8_t value) {
    if (pointer_ >= REGISTERS) return;
    // The value is copied to all 16 channels and also kept in the PWMALL register itself, by the
    // last branch below.
    if (pointer_ == PWMALL) {
        for (int ch = 0; ch < 16; ++ch) registers_[PWM0 + ch] = value;
    } else if (pointer_ == IREFALL) {
        for (int ch = 0; ch < 16; ++ch) registers_[IREF0 + ch] = value;
    }
    if (pointer_ == MODE1)
        // AIF (bit 7) is read-only: set while the chip auto-increments.
        registers_[MODE1] = static_cast<std::uint8_t>((registers_[MODE1] & 0x80) | (value & 0x7F));
    else
        registers_[pointer_] = value;
}

void SimPCA9955B::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    autoIncrement_ = (bytes[0] & 0x80) != 0;
    pointer_ = static_cast<std::uint8_t>(bytes[0] & 0x7F);
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        store(bytes[i]);
        advance();
    }
}

std::vector<std::uint8_t> SimPCA9955B::read(std::size_t count) {
    std::vector<std::uint8_t> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(pointer_ < REGISTERS ? registers_[pointer_] : 0);
        advance();
    }
    return out;
}

int SimPCA9955B::channelOutput(int channel) const {
    // Four channels share a register, two bits each: channel 5 is in the second one, shifted right
    // by 2. States 2 and 3 both yield the PWM value.
    const int state = (registers_[LEDOUT0 + channel / 4] >> (2 * (channel % 4))) & 0x3;
    if (state == 0) return 0;
    if (state == 1) return 255;
    return registers_[PWM0 + channel];
}

SimPCA9955B::Color SimPCA9955B::ledColor(int led) const {
    return {channelOutput(3 * led), channelOutput(3 * led + 1), channelOutput(3 * led + 2)};
}

}  // namespace sim
