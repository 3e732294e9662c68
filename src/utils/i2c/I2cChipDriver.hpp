#pragma once
// What every chip driver on the board's I2C bus offers its users: whether it needs a reset
// before it is used again, and the reset.

#include <boost/asio/awaitable.hpp>

namespace utils {

class I2cChipDriver {
  public:
    virtual ~I2cChipDriver() = default;
    // False after construction where the chip needs setting up, and after a failed transfer.
    virtual bool isFunctional() const = 0;
    // Brings the chip into its working state; throws hal::I2cError when it does not answer.
    virtual boost::asio::awaitable<void> reset() = 0;
    virtual int address() const = 0;
};

}  // namespace utils
