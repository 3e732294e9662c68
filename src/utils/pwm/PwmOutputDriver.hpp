#pragma once
// The PWM outputs of the board's PCA9685 controller. The PWM section CONFIG_KEY_PWM names each
// output's function: "Output<n>" (channel n) with "Source" and, optionally, "DutyCycle" (whole
// percent, 100 when absent). createDrivers builds one driver for every output whose source is
// the given output type and starts it: the chip is set up at PWM_FREQUENCY_HZ and the output set
// to its duty cycle; then every CHECK_INTERVAL seconds the chip is read back and set again when
// it no longer holds the duty cycle (it lost power or was reset). The drivers reach the chip
// through the process's I2C controller. A failing chip is one error line on the logger until
// it works again.

#include "init/I2cDevice.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class ConfigBase;
class LoggerLike;
class Task;
}  // namespace framework

namespace utils {

enum class PwmOutputType { RETRACTOR_LOCK };

// The "Source" text that assigns an output to the type: "RetractorLock".
std::string_view sourceOf(PwmOutputType type);

class PwmOutputDriver {
  public:
    static constexpr std::string_view CONFIG_KEY_PWM = "System/PWM";
    static constexpr double PWM_FREQUENCY_HZ = 200.0;
    static constexpr double CHECK_INTERVAL = 10.0;  // s

    // The started drivers of `type`'s outputs; none (one error line) without a working PCA9685
    // among the found devices. An output entry that does not read (channel, duty cycle) is one
    // error line and left out.
    static std::vector<std::unique_ptr<PwmOutputDriver>> createDrivers(
        const std::vector<init::I2cDevice>& foundI2cDevices, const framework::ConfigBase& config,
        std::shared_ptr<framework::LoggerLike> logger, PwmOutputType type);

    PwmOutputDriver(std::string output, int address, int channel, int dutyCycle,
                    std::shared_ptr<framework::LoggerLike> logger);
    ~PwmOutputDriver();
    PwmOutputDriver(const PwmOutputDriver&) = delete;
    PwmOutputDriver& operator=(const PwmOutputDriver&) = delete;

    void start();
    const std::string& output() const;
    int channel() const;
    int dutyCycle() const;

  private:
    // What the running check shares with the driver: it outlives a driver that goes mid-check.
    struct State;
    static boost::asio::awaitable<void> run(std::shared_ptr<State> state);
    static boost::asio::awaitable<void> keepOutput(State& state);

    std::shared_ptr<State> state_;
    std::shared_ptr<framework::Task> task_;
};

}  // namespace utils
