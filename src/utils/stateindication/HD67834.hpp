#pragma once
// The HD67834 Ethernet-to-DALI gateway, as the status lights use it: one colour per LED unit.
//
// Wire form (Modbus TCP, unit id SLAVE_ID): the colour of unit u is held in the holding
// registers COLOR_REGISTER_BASE + 3u (red), + 3u + 1 (green) and + 3u + 2 (blue), 0..255 each,
// written with one write-multiple-registers request per unit. The gateway maps each unit's
// registers onto its DALI group.
//
// setLedColor never waits: the colour is kept as the unit's pending colour and a sender task
// writes it. While the gateway is unreachable only the latest colour per unit is kept; the
// sender retries every `retryInterval` seconds and writes every pending colour once it answers.

#include "utils/stateindication/StateIndication.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framework {
class AsyncEvent;
class Logger;
class Loop;
class Task;
}  // namespace framework

namespace utils {

class Wendrik;

class HD67834 {
  public:
    static constexpr int DEFAULT_PORT = 502;
    static constexpr int SLAVE_ID = 1;
    static constexpr int COLOR_REGISTER_BASE = 0;
    static constexpr double DEFAULT_RETRY_INTERVAL = 5.0;

    HD67834(std::string address, framework::Loop& loop, int units,
            std::shared_ptr<framework::Logger> logger, int port = DEFAULT_PORT,
            double retryInterval = DEFAULT_RETRY_INTERVAL);
    ~HD67834();
    HD67834(const HD67834&) = delete;
    HD67834& operator=(const HD67834&) = delete;

    // Shows `rgb` on unit `unit` (0-based); a unit outside the gateway's range is logged and
    // dropped.
    void setLedColor(int unit, const Rgb& rgb);

    const std::string& address() const { return address_; }
    int port() const { return port_; }
    // True while the last connection attempt or write succeeded.
    bool reachable() const { return reachable_; }
    // The colours not yet written, per unit.
    const std::vector<std::optional<Rgb>>& pendingColors() const { return pending_; }

  private:
    boost::asio::awaitable<void> sender();
    boost::asio::awaitable<bool> writePending();

    std::string address_;
    framework::Loop& loop_;
    std::shared_ptr<framework::Logger> logger_;
    int port_;
    double retryInterval_;
    std::vector<std::optional<Rgb>> pending_;
    std::unique_ptr<framework::AsyncEvent> wake_;
    std::shared_ptr<Wendrik> client_;
    std::shared_ptr<framework::Task> task_;
    bool connected_ = false;
    bool reachable_ = true;
    std::shared_ptr<bool> alive_;
};

}  // namespace utils
