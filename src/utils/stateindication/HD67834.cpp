/*
 * Delivers LED colours to a Modbus gateway without making the caller wait. setLedColor fills a
 * slot per unit and sets an event; one endless task, started by the constructor, empties the slots
 * over a connection it opens on demand. A failed write leaves its slot filled, so the slots
 * themselves serve as the retry queue. Only that task changes the connection state.
 */
#include "utils/stateindication/HD67834.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "utils/modbus/client/Wendrik.hpp"
#include "utils/modbus/interfaces/Glasket.hpp"

namespace utils {

namespace {

// The gateway is only written to: no register map, nothing polled.
class DaliGatewayHub final : public Glasket {
  public:
    DaliGatewayHub() : Glasket(HD67834::SLAVE_ID) {}
    const std::vector<PentrikPtr>& ranges() const override { return ranges_; }

  private:
    std::vector<PentrikPtr> ranges_;
};

}  // namespace

// A negative unit count gives no slots, so every colour is then dropped with a warning.
HD67834::HD67834(std::string address, framework::Loop& loop, int units,
                 std::shared_ptr<framework::Logger> logger, int port, double retryInterval)
    : address_(std::move(address)),
      loop_(loop),
      logger_(std::move(logger)),
      port_(port),
      retryInterval_(retryInterval),
      pending_(static_cast<std::size_t>(units > 0 ? units : 0)),
      wake_(std::make_unique<framework::AsyncEvent>(loop)),
      client_(std::make_shared<Wendrik>(loop, std::make_shared<DaliGatewayHub>(), address_, port_, 0)),
      alive_(std::make_shared<bool>(true)) {
    // Started in the body, after all members are initialised, because sender() uses them,
    // including alive_, which is declared last.
    task_ = framework::Task::create(loop_, sender(), "HD67834-" + address_);
    task_->addDoneCallback(framework::handleTaskResultEndlessRunning);
}

// The flag falls before the cancel, so a sender that still resumes can see that the object is
// going away.
HD67834::~HD67834() {
    *alive_ = false;
    task_->cancel();
    client_->disconnect();
}

void HD67834::setLedColor(int unit, const Rgb& rgb) {
    if (unit < 0 || static_cast<std::size_t>(unit) >= pending_.size()) {
        logger_->warning("HD67834: no LED unit %i on the gateway at %s", unit, address_);
        return;
    }
    // Replaces an unsent colour, so a burst of changes costs one write with the latest value.
    pending_[static_cast<std::size_t>(unit)] = rgb;
    wake_->set();
}

// Writes the filled slots in unit order and stops at the first failure, leaving that unit and the
// later ones pending.
boost::asio::awaitable<bool> HD67834::writePending() {
    for (std::size_t unit = 0; unit < pending_.size(); ++unit) {
        if (!pending_[unit]) continue;
        // Copied because setLedColor may change the slot during the write; the copy is compared
        // with the slot afterwards.
        const Rgb rgb = *pending_[unit];
        // Three registers per unit: with base 0, unit 1 starts at register 3 and fills 3, 4 and 5.
        auto write = client_->write(COLOR_REGISTER_BASE + 3 * static_cast<int>(unit),
                                    {static_cast<std::uint16_t>(rgb[0]), static_cast<std::uint16_t>(rgb[1]),
                                     static_cast<std::uint16_t>(rgb[2])},
                                    SLAVE_ID);
        const auto answer = co_await std::move(write);
        if (!answer) co_return false;
        // A colour set while the write was under way stays pending.
        if (pending_[unit] == rgb) pending_[unit].reset();
    }
    co_return true;
}

boost::asio::awaitable<void> HD67834::sender() {
    const auto alive = alive_;
    for (;;) {
        bool anyPending = false;
        for (const auto& colour : pending_) anyPending = anyPending || colour.has_value();
        if (!anyPending) {
            // Nothing suspends between the scan and this clear, so a colour set on the same loop
            // is either seen by the scan or sets the event again afterwards.
            wake_->clear();
            auto woken = wake_->wait();
            co_await std::move(woken);
            continue;
        }
        bool ok = connected_;
        if (!ok) {
            auto attempt = client_->connect();
            ok = co_await std::move(attempt);
            connected_ = ok;
        }
        if (ok) {
            auto written = writePending();
            ok = co_await std::move(written);
        }
        if (!*alive) co_return;
        // Logs changes only. reachable_ starts as true, so a first success is silent and a first
        // failure is reported.
        if (ok != reachable_) {
            reachable_ = ok;
            if (ok)
                logger_->info("HD67834: gateway at %s:%i answers again", address_, port_);
            else
                logger_->warning("HD67834: gateway at %s:%i unreachable, keeping the latest colour of each unit",
                                 address_, port_);
        }
        // Any failure drops the connection, so the next round connects anew after the pause.
        if (!ok) {
            client_->disconnect();
            connected_ = false;
            auto pause = loop_.sleep(retryInterval_);
            co_await std::move(pause);
        }
    }
}

}  // namespace utils
