/*
 * Models the chip as a register array with a pointer that both writes and reads move. The first
 * byte of a write sets the pointer and the increment mode; each further byte is stored and then
 * followed by advance(). Both settings outlast the transfer, so a read continues where the last
 * write or read stopped.
 */
#include "sim/boards/SimPCA9634.hpp"

namespace sim {

void SimPCA9634::powerCycle() {
    registers_.fill(0);
    registers_[MODE1] = 0x91;
    registers_[MODE2] = 0x05;
    registers_[GRPPWM] = 0xff;
    registers_[0x0E] = 0xe2;
    registers_[0x0F] = 0xe4;
    registers_[0x10] = 0xe8;
    registers_[ALLCALLADR] = 0xe0;
    pointer_ = 0;
    autoIncrement_ = 0;
}

void SimPCA9634::advance() {
    switch (autoIncrement_) {
    case 0b100:  // every register
        pointer_ = pointer_ >= ALLCALLADR ? 0 : pointer_ + 1;
        break;
    case 0b101:  // individual brightness
        // The last brightness register, 0x09, leads back to 0x02, as does a pointer outside the
        // range.
        pointer_ = (pointer_ < PWM0 || pointer_ >= PWM0 + 7) ? PWM0 : pointer_ + 1;
        break;
    case 0b110:  // global control
        pointer_ = pointer_ == GRPPWM ? GRPFREQ : GRPPWM;
        break;
    case 0b111:  // individual brightness and global control
        pointer_ = (pointer_ < PWM0 || pointer_ >= GRPFREQ) ? PWM0 : pointer_ + 1;
        break;
    default:
        break;
    }
}

void SimPCA9634::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    autoIncrement_ = static_cast<std::uint8_t>(bytes[0] >> 5);
    pointer_ = static_cast<std::uint8_t>(bytes[0] & 0x1f);
    // The control byte's flags show up in MODE1's top three bits, while the low five keep their
    // value.
    registers_[MODE1] = static_cast<std::uint8_t>((registers_[MODE1] & 0x1f) | (autoIncrement_ << 5));
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        // The pointer has five bits and can reach 0x1f; bytes for addresses past the last register
        // are dropped.
        if (pointer_ < REGISTERS) {
            if (pointer_ == MODE1)
                registers_[MODE1] = static_cast<std::uint8_t>((bytes[i] & 0x1f) | (autoIncrement_ << 5));
            else
                registers_[pointer_] = bytes[i];
        }
        advance();
    }
}

std::vector<std::uint8_t> SimPCA9634::read(std::size_t count) {
    std::vector<std::uint8_t> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(pointer_ < REGISTERS ? registers_[pointer_] : 0);
        advance();
    }
    return out;
}

int SimPCA9634::ledState(int n) const {
    const std::uint8_t reg = registers_[n < 4 ? LEDOUT0 : LEDOUT1];
    // Two bits per LED: LED 5 is in LEDOUT1, shifted right by 2.
    return (reg >> (2 * (n % 4))) & 0x3;
}

}  // namespace sim
