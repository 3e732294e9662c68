/*
 * Holds one delayed call on the loop, which captures this, so each restart and the destructor
 * cancel the pending one first.
 */
#include "framework/async/Watchdog.hpp"

namespace framework {

Watchdog::Watchdog(Loop& loop, double timeout, std::function<void()> callback)
    : loop_(loop), timeout_(timeout), callback_(std::move(callback)) {}

Watchdog::~Watchdog() { call_.cancel(); }

void Watchdog::start() { start(timeout_); }

void Watchdog::start(double timeout) {
    // Remembered, so reset() repeats this timeout, not the constructor's.
    timeout_ = timeout;
    call_.cancel();
    call_ = loop_.callLater(timeout_, [this] {
        if (callback_) callback_();
    });
}

void Watchdog::stop() { call_.cancel(); }

bool Watchdog::running() const { return call_.active(); }

void Watchdog::reset() { start(timeout_); }

}  // namespace framework
