/*
 * Sends a periodic status message on the router, driven by a delayed call on the loop that re-arms
 * itself. startHeartbeat() runs the first beat synchronously, and beat() then keeps the chain
 * going until the destructor cancels it. Running time counts from construction, not from the first
 * beat.
 */
#include "utils/syslog/SyslogHeartbeat.hpp"

#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "utils/syslog/SyslogHeartbeatMsg.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace utils {

struct SyslogHeartbeat::Impl {
    explicit Impl(SyslogHeartbeatOptions o) : options(std::move(o)) {}
    SyslogHeartbeatOptions options;
    framework::DelayedCall next;
    double start = 0.0;
    bool started = false;
};

SyslogHeartbeat::SyslogHeartbeat(SyslogHeartbeatOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->start = impl_->options.loop.monotonic();
}

// The pending call holds a bare this, so it must be cancelled before the object goes.
SyslogHeartbeat::~SyslogHeartbeat() { impl_->next.cancel(); }

void SyslogHeartbeat::startHeartbeat() {
    if (impl_->started) return;
    impl_->started = true;
    beat();
}

void SyslogHeartbeat::beat() {
    auto& o = impl_->options;
    // Re-armed before the text is built, so a handle that throws costs one beat and not the whole
    // chain.
    impl_->next = o.loop.callLater(HEARTBEAT_INTERVAL_S, [this] { beat(); });
    std::string text;
    try {
        text = o.handle();
    } catch (const std::exception& e) {
        framework::getLogger("SyslogHeartbeat")->error("Heartbeat text could not be built, beat skipped: %s", e.what());
        return;
    }
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(o.loop.wallNow());
    o.router.send(SyslogHeartbeatMsg{.role = std::string(o.deviceRole),
                                     .deviceName = o.deviceName,
                                     .message = std::move(text),
                                     .timestamp = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now),
                                     .runningTime = o.loop.monotonic() - impl_->start,
                                     .version = o.zarvelVersion,
                                     .location = {},
                                     .sessionID = nullptr});
    // Skipped beats return earlier and are not counted.
    ++sent_;
}

}  // namespace utils
