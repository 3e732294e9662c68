#pragma once
// Virtual time for tests that run the real central-system link against a real peer: the clock
// moves one due timer at a time and only while nothing is in flight on the socket (no connection
// attempt, no call on the wire, no probe of the link); while something is, the test waits in real time with a bound,
// so no connect, handshake or answer deadline runs out on virtual time while the peer works.

#include "framework/async/Loop.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "net/WebSocketReconnectingClientFactory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace ocpp::testing {

class LinkClock {
  public:
    // `link` gives the link to watch, or none while there is none yet (then all is quiet).
    LinkClock(framework::Loop& loop, std::function<Rindael*()> link)
        : loop_(loop), link_(std::move(link)) {}

    // Nothing in flight on the socket, or only a call that `heldByPeer` says the peer has got
    // and keeps unanswered.
    bool quiet() const {
        const Rindael* l = link_();
        if (l == nullptr) return true;
        return !(l->factory && l->factory->isOpening()) && !l->probing() && !(busy && busy()) &&
               (!l->msgRequestRunning || (heldByPeer && heldByPeer()));
    }
    std::function<bool()> heldByPeer;
    // Something else on the socket the test knows of (a closing handshake, say): not quiet.
    std::function<bool()> busy;

    // Real time, the virtual clock standing still: the network and the peer do their part.
    // `done` holds once this returns true; work the loop ran last may have changed it again
    // before the loop hands back, so this asks again until the real-time bound.
    bool waitReal(const std::function<bool()>& done, double seconds = 10.0) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
        for (;;) {
            const double left =
                std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
            if (loop_.waitForIo(done, std::max(0.0, left))) return true;
            if (left <= 0) return false;
        }
    }

    // Moves the clock until `done` or `limit` virtual seconds passed, never while something is in
    // flight; each step ends at the next due timer.
    bool advanceUntil(const std::function<bool()>& done, double limit) {
        const double end = loop_.monotonic() + limit;
        for (;;) {
            if (!waitReal([&] { return done() || quiet(); })) {
                ADD_FAILURE() << "the link never went quiet";
                return false;
            }
            if (done()) return true;
            const double now = loop_.monotonic();
            if (now >= end - 1e-9) return false;
            loop_.advance(std::max(0.0, std::min(end, loop_.nextTimerDue().value_or(end)) - now));
        }
    }
    void advance(double seconds) {
        advanceUntil([] { return false; }, seconds);
    }

  private:
    framework::Loop& loop_;
    std::function<Rindael*()> link_;
};

}  // namespace ocpp::testing
