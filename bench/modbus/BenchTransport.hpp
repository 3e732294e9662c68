#pragma once
// The in-process transport of the Modbus benchmarks: a library client that answers every read
// at once from a fixed register image, so a benchmark measures the polling client, not a link.

#include "utils/modbus/master/AsyncModbusClient.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

class ImageClient : public utils::AsyncModbusClient {
  public:
    using Image = std::vector<std::uint16_t>;

    // `image` holds the words from register `base` on; clients may share one image.
    ImageClient(std::shared_ptr<const Image> image, int base)
        : image_(std::move(image)), base_(base) {}

    boost::asio::awaitable<bool> connect() override { co_return true; }
    bool connected() const override { return true; }
    void close() override {}
    boost::asio::awaitable<utils::ReadResult> readHoldingRegisters(int address, int count,
                                                                   int) override {
        utils::ReadRegistersResponse r{3, {}};
        const auto first = image_->begin() + (address - base_);
        r.registers.assign(first, first + count);
        co_return r;
    }
    boost::asio::awaitable<utils::ReadResult> readInputRegisters(int address, int count,
                                                                 int slave) override {
        return readHoldingRegisters(address, count, slave);
    }
    boost::asio::awaitable<utils::WriteResult> writeRegisters(int, std::vector<std::uint16_t>,
                                                              int) override {
        co_return utils::WriteMultipleRegistersResponse{};
    }

  private:
    std::shared_ptr<const Image> image_;
    int base_;
};

}  // namespace bench
