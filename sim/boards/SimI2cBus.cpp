/*
 * Routes each transfer to the device model registered at its address. One mutex guards the device
 * map, the absent flag and the transfer log. It stays locked while a device's write and read run,
 * so a device model must not call back into the bus.
 */
#include "sim/boards/SimI2cBus.hpp"

#include <algorithm>

namespace sim {

void SimI2cBus::add(int address, std::shared_ptr<SimI2cDevice> device) {
    std::lock_guard lock(mutex_);
    // An address already in use gets the new device and answers again, even if it was told not to.
    devices_[address] = Slot{std::move(device), true};
}

void SimI2cBus::setAnswering(int address, bool answering) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(address);
    if (it != devices_.end()) it->second.answering = answering;
}

void SimI2cBus::setAbsent(bool absent) {
    std::lock_guard lock(mutex_);
    absent_ = absent;
}

hal::I2cResult SimI2cBus::transfer(int address, std::span<const std::uint8_t> write, std::size_t readCount) {
    std::lock_guard lock(mutex_);
    if (absent_) return {hal::I2cStatus::Absent, {}, "simulated bus absent"};
    // Logged before the lookup, so a transfer that nobody acknowledges still counts, while one on
    // an absent bus leaves no entry.
    transfers_.push_back({address, {write.begin(), write.end()}, readCount});
    auto it = devices_.find(address);
    if (it == devices_.end() || !it->second.answering) return {hal::I2cStatus::NoAnswer, {}, "no acknowledge"};
    // With nothing to write or read, the result is Ok without touching the device: a bare address
    // probe.
    if (!write.empty()) it->second.device->write(write);
    std::vector<std::uint8_t> data;
    if (readCount > 0) data = it->second.device->read(readCount);
    return {hal::I2cStatus::Ok, std::move(data), {}};
}

std::vector<SimI2cTransfer> SimI2cBus::transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

std::size_t SimI2cBus::transferCount(int address) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(transfers_.begin(), transfers_.end(),
                                                  [&](const SimI2cTransfer& t) { return t.address == address; }));
}

void SimI2cBus::clearTransfers() {
    std::lock_guard lock(mutex_);
    transfers_.clear();
}

}  // namespace sim
