#pragma once
// A simulated I2C bus for tests and dev mode: register-level device models at their addresses.
// A device can be told to stop answering (its address is then not acknowledged) and the whole
// bus to be absent. Every transfer is recorded. Thread-safe, like a real adapter.

#include "hal/i2c/I2cBus.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace sim {

// One device model. A transfer's write part comes first (register pointer or command, then
// data), then its read part.
class SimI2cDevice {
  public:
    virtual ~SimI2cDevice() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    virtual std::vector<std::uint8_t> read(std::size_t count) = 0;
    // Back to the power-on state.
    virtual void powerCycle() = 0;
};

struct SimI2cTransfer {
    int address;
    std::vector<std::uint8_t> write;
    std::size_t readCount;
};

class SimI2cBus final : public hal::I2cBus {
  public:
    void add(int address, std::shared_ptr<SimI2cDevice> device);
    // A device that does not answer NACKs its address; it keeps its registers.
    void setAnswering(int address, bool answering);
    void setAbsent(bool absent);

    hal::I2cResult transfer(int address, std::span<const std::uint8_t> write,
                            std::size_t readCount) override;

    std::vector<SimI2cTransfer> transfers() const;
    std::size_t transferCount(int address) const;
    void clearTransfers();

  private:
    struct Slot {
        std::shared_ptr<SimI2cDevice> device;
        bool answering = true;
    };
    mutable std::mutex mutex_;
    std::map<int, Slot> devices_;
    bool absent_ = false;
    std::vector<SimI2cTransfer> transfers_;
};

}  // namespace sim
