#include "hal/i2c/AsyncI2cAccess.hpp"

#include "framework/async/WorkerPool.hpp"

namespace hal {

AsyncI2cAccess::AsyncI2cAccess(framework::Loop& loop, std::shared_ptr<I2cBus> bus, Offload offload)
    : bus_(std::move(bus)), offload_(offload), mutex_(loop) {}

boost::asio::awaitable<I2cResult> AsyncI2cAccess::transfer(int address,
                                                           std::vector<std::uint8_t> write,
                                                           std::size_t readCount) {
    auto guard = co_await mutex_.lock();
    I2cResult result;
    if (offload_ == Offload::Inline) {
        result = bus_->transfer(address, write, readCount);
    } else {
        std::shared_ptr<I2cBus> bus = bus_;
        std::function<I2cResult()> work = [bus, address, write = std::move(write), readCount] {
            return bus->transfer(address, write, readCount);
        };
        result = co_await framework::WorkerPool::shared().run(work);
    }
    if (observer_) observer_(address, result);
    co_return result;
}

boost::asio::awaitable<void> AsyncI2cAccess::writeRegister(int address, std::uint8_t reg,
                                                           std::vector<std::uint8_t> data) {
    data.insert(data.begin(), reg);
    I2cResult result = co_await transfer(address, std::move(data), 0);
    if (!result.ok()) throw I2cError(result.status, describe(result, address));
}

boost::asio::awaitable<std::vector<std::uint8_t>> AsyncI2cAccess::readRegister(int address,
                                                                               std::uint8_t reg,
                                                                               std::size_t count) {
    std::vector<std::uint8_t> pointer{reg};
    I2cResult result = co_await transfer(address, std::move(pointer), count);
    if (!result.ok()) throw I2cError(result.status, describe(result, address));
    if (result.data.size() != count) throw I2cError(I2cStatus::Error, describe(result, address));
    co_return std::move(result.data);
}

}  // namespace hal
