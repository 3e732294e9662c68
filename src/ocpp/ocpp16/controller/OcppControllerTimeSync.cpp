// OcppController: the link to the time synchronisation service, one JSON object per Unix-socket
// connection, nothing read back. One exchange at a time (_timeSyncLock, first come first
// served); each of its three waits (connect, write, close) is limited to _TIME_SYNC_TIMEOUT on
// the loop's clock.

#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/controller/ProfileHandler.hpp"

#include "framework/async/Task.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/JsonDump.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/TimeText.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cmath>
#include <cstdint>

namespace ocpp {

namespace {

using boost::asio::local::stream_protocol;

// Closes the socket when the loop's deadline passes; the pending operation then fails.
class Deadline {
  public:
    Deadline(framework::Loop& loop, double seconds, stream_protocol::socket& socket)
        : call_(loop.callLater(seconds, [this, &socket] {
              expired_ = true;
              boost::system::error_code ignored;
              socket.close(ignored);
          })) {}
    ~Deadline() { call_.cancel(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    bool expired() const { return expired_; }

  private:
    bool expired_ = false;
    framework::DelayedCall call_;
};

// No time the charger runs at: before its software was written or a century on.
constexpr double kEarliest = 1577836800.0;  // 2020-01-01T00:00:00Z
constexpr double kLatest = 4102444800.0;    // 2100-01-01T00:00:00Z
// A central system time this far off the charger's clock is corrected with a warning; within it
// the charger's clock is confirmed.
constexpr double kFarFromClock = 3600.0;

}  // namespace

void OcppController::sendTimestampToSystem(const std::string& dateTimeFormatted,
                                           double systemTime) {
    // Whether the time is set here or by NTP: a clock the central system's time confirms lets
    // what waited for a trusted clock decide (stored profiles restored past their validTo).
    if (const std::optional<double> confirming = framework::stringToSeconds(dateTimeFormatted);
        confirming && *confirming >= kEarliest && *confirming < kLatest &&
        std::fabs(*confirming - systemTime) <= kFarFromClock && smartCharging)
        smartCharging->clockConfirmed();
    if (!synchronizeTime_) {
        log_->info("Received time from OCPP but time is synchronized via NTP. Do not set system time.");
        return;
    }
    log_->info("Sending heartbeat response time from CSMS to TimeSync.service");
    const std::optional<double> epoch = framework::stringToSeconds(dateTimeFormatted);
    if (!epoch || *epoch == 0) {
        log_->info("Discard invalid timestamp: " +
                   (epoch ? framework::valueText(Json(*epoch)) : std::string("None")));
        return;
    }
    if (*epoch < kEarliest || *epoch >= kLatest) {
        log_->warning("Discard implausible timestamp: " + dateTimeFormatted);
        return;
    }
    // A clock that far off is corrected, and said so: what it dated may move with it.
    if (std::fabs(*epoch - systemTime) > kFarFromClock)
        framework::logWarning(*log_, "Central system time {} is {:.0f} s off the charger's clock",
                              dateTimeFormatted, *epoch - systemTime);
    _sendTimeTask = framework::Task::create(loop(), sendTimestampToServer(*epoch, systemTime),
                                            std::string(SEND_TIME_TASK_NAME));
    _sendTimeTask->addDoneCallback(framework::handleTaskResultShouldStop);
}

boost::asio::awaitable<void> OcppController::sendTimestampToServer(double epochTime,
                                                                   double systemTime) {
    Json message = Json::object();
    message["src"] = "OCPP";
    // A whole second count is written as an integer.
    if (epochTime == std::trunc(epochTime) && std::fabs(epochTime) < 9.0e15)
        message["epoch"] = static_cast<std::int64_t>(epochTime);
    else
        message["epoch"] = epochTime;
    message["sys"] = systemTime;
    std::string data = framework::jsonDump(message);
    co_await _sendToTimeSyncServer(std::move(data));
}

boost::asio::awaitable<void> OcppController::sendHeartbeatIntervalToServer(int heartbeatInterval) {
    if (!synchronizeTime_) {
        log_->info(
            "Time synchronization via OCPP heartbeat is disabled. Do not send interval to "
            "TimeSync.service");
        co_return;
    }
    framework::logInfo(*log_, "Sending heartbeat interval {} to 'TimeSync.service'",
                       heartbeatInterval);
    Json message = Json::object();
    message["src"] = "OCPP";
    message["interval"] = heartbeatInterval;
    std::string data = framework::jsonDump(message);
    co_await _sendToTimeSyncServer(std::move(data));
}

boost::asio::awaitable<void> OcppController::_sendToTimeSyncServer(std::string data) {
    framework::AsyncMutex::Guard guard = co_await _timeSyncLock->lock();
    framework::Loop& reactor = loop();
    const std::string path = framework::Paths::resolve(TIME_SYNC_SERVER_PATH).string();
    stream_protocol::socket socket(reactor.io());
    std::string failure;
    try {
        {
            Deadline deadline(reactor, _TIME_SYNC_TIMEOUT, socket);
            const stream_protocol::endpoint endpoint(path);
            try {
                co_await socket.async_connect(endpoint, boost::asio::use_awaitable);
            } catch (const boost::system::system_error&) {
                if (deadline.expired()) throw std::runtime_error("connecting timed out");
                throw;
            }
        }
        {
            Deadline deadline(reactor, _TIME_SYNC_TIMEOUT, socket);
            try {
                auto buffer = boost::asio::buffer(data);
                co_await boost::asio::async_write(socket, buffer, boost::asio::use_awaitable);
            } catch (const boost::system::system_error&) {
                if (deadline.expired()) throw std::runtime_error("sending timed out");
                throw;
            }
        }
        framework::logDebug(*log_, "Data sent to TimeSync.service: '{}'", data);
        // The end of the message is the close; a local socket closes at once.
        boost::system::error_code ec;
        socket.shutdown(stream_protocol::socket::shutdown_send, ec);
        socket.close(ec);
        if (ec) throw boost::system::system_error(ec);
    } catch (const boost::system::system_error& e) {
        failure = e.code().message();
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        boost::system::error_code ignored;
        socket.close(ignored);
        log_->warning(failure + ": Failed to send message " + data + " to 'TimeSync.service'");
    }
}

}  // namespace ocpp
