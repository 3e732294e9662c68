#pragma once
// Asynchronous access to one I2C bus for coroutines on the process loop. Transfers run one at a
// time in the order they were asked for; on a real bus each runs on the worker pool, so the loop
// never waits for the wire; a simulated bus answers on the loop.

#include "hal/i2c/I2cBus.hpp"

#include "framework/async/AsyncMutex.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace framework {
class Loop;
}

namespace hal {

class AsyncI2cAccess {
  public:
    enum class Offload { WorkerPool, Inline };

    // Sees every transfer's result on the loop, once the transfer has ended.
    using Observer = std::function<void(int address, const I2cResult& result)>;

    AsyncI2cAccess(framework::Loop& loop, std::shared_ptr<I2cBus> bus, Offload offload);
    void setObserver(Observer observer) { observer_ = std::move(observer); }

    // The transfer's result, whatever its status.
    boost::asio::awaitable<I2cResult> transfer(int address, std::vector<std::uint8_t> write,
                                               std::size_t readCount);
    // Register helpers; a failed transfer throws I2cError.
    boost::asio::awaitable<void> writeRegister(int address, std::uint8_t reg,
                                               std::vector<std::uint8_t> data);
    boost::asio::awaitable<std::vector<std::uint8_t>> readRegister(int address, std::uint8_t reg,
                                                                   std::size_t count);

    I2cBus& bus() { return *bus_; }

  private:
    std::shared_ptr<I2cBus> bus_;
    Offload offload_;
    framework::AsyncMutex mutex_;
    Observer observer_;
};

}  // namespace hal
