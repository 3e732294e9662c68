#pragma once
// The process's one access to the controller board's I2C bus. The start-up creates it with the
// bus and the warning log; every component that needs the bus later constructs it without
// arguments and reaches the same access, so all transfers of the process queue in one line.
// A device whose transfer fails is one warning, and one line more once it answers again.
//
//   utils::I2CController controller(loop, bus, Offload::WorkerPool, warnings);  // start-up
//   utils::I2CController i2c;  // any later component of the process: the same access

#include "hal/i2c/AsyncI2cAccess.hpp"

#include <memory>

namespace framework {
class Loop;
class LoggerLike;
}  // namespace framework

namespace utils {

class I2CController {
  public:
    // Becomes the process's controller (in place of an earlier one).
    I2CController(framework::Loop& loop, std::shared_ptr<hal::I2cBus> bus,
                  hal::AsyncI2cAccess::Offload offload,
                  std::shared_ptr<framework::LoggerLike> warningLogger);
    // The process's controller, the one created last while any handle of it lives;
    // std::logic_error when there is none.
    I2CController();

    hal::AsyncI2cAccess& access() const;
    // For components that keep the access beyond this handle.
    std::shared_ptr<hal::AsyncI2cAccess> sharedAccess() const;
    framework::Loop& loop() const;
    // Whether a controller exists in this process.
    static bool exists();

  private:
    struct State;
    // The controller of the process, held weakly: its handles keep it alive.
    static std::weak_ptr<State>& processController();

    std::shared_ptr<State> state_;
};

}  // namespace utils
