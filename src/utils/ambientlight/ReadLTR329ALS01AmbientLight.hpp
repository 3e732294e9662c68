#pragma once
// The reader of the board's ambient light sensor LTR-329ALS-01: every READ_INTERVAL seconds it
// reads both channels over the process's I2C controller and sends the raw counts as an
// AmbientLightSensorMessage (channel 0 visible and infrared, channel 1 infrared; gain 1x,
// 100 ms integration). The sensor starts in standby: the first reading sets it active, and so
// does the next reading after a failed transfer (the sensor may have lost power). A failed
// transfer sends nothing (the I2C controller reports the device); a reading the sensor marks
// invalid sends nothing and is one warning until a valid one comes.

#include "domain/WebCommandMessages.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace framework {
class LoggerLike;
class Router;
class TaskManager;
}  // namespace framework

namespace utils {

class ReadLTR329ALS01AmbientLight {
  public:
    static constexpr int ADDRESS = 0x29;
    static constexpr std::uint8_t ALS_CONTR = 0x80, ALS_DATA_CH1_0 = 0x88;
    // ALS_CONTR: active mode, gain 1x. ALS_STATUS (after the four data bytes): data invalid.
    static constexpr std::uint8_t ALS_ACTIVE = 0x01, STATUS_DATA_INVALID = 0x80;
    static constexpr double READ_INTERVAL = 1.0;  // s
    static constexpr const char* READ_TASK_NAME = "ReadLTR329ALS01AmbientLight-ReadTask";

    ReadLTR329ALS01AmbientLight(framework::TaskManager& taskManager, framework::Router& router,
                                std::shared_ptr<framework::LoggerLike> warningLogger);
    ~ReadLTR329ALS01AmbientLight();
    ReadLTR329ALS01AmbientLight(const ReadLTR329ALS01AmbientLight&) = delete;
    ReadLTR329ALS01AmbientLight& operator=(const ReadLTR329ALS01AmbientLight&) = delete;

    // Registers the periodic reading (the first at once); a second call does nothing.
    void startReadTask();
    // The last reading sent; none before the first.
    const std::optional<domain::AmbientLightSensorMessage>& lastReading() const;

  private:
    // What a reading shares with the reader: it outlives a reader that goes mid-reading.
    struct State;
    static boost::asio::awaitable<void> read(State& state);

    framework::TaskManager& taskManager_;
    std::shared_ptr<State> state_;
    bool started_ = false;
};

}  // namespace utils
