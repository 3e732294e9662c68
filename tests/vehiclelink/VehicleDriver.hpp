#pragma once
// Steps a simulated vehicle against the host on a virtual loop over real sockets, without ever
// racing the sockets: each step moves virtual time by the vehicle's think time (it sends its
// next request), then waits in bounded real time for one more answer. An answer the host holds
// back (it handled the request, the controller heard of it, no answer yet) is released by moving
// virtual time by the hold. `onTurn` runs at every check: the test's controller and central side.

#include "framework/async/Loop.hpp"
#include "sim/ev/SimEv.hpp"
#include "vehiclelink/Tesmaro.hpp"

#include <cstddef>
#include <functional>

namespace vltest {

class VehicleDriver {
  public:
    VehicleDriver(framework::Loop& loop, double think) : loop_(loop), think_(think) {}

    void settle() {
        loop_.advance(0.0);
        loop_.runReady();
    }
    template <class Pred>
    bool waitFor(Pred pred, double seconds = 10.0) {
        settle();
        return loop_.waitForIo([&] {
            loop_.runReady();
            if (onTurn) onTurn();
            return pred();
        }, seconds);
    }
    // Until `until` holds or the vehicle is done; `handled` counts what the host has handled
    // (the controller's events).
    bool drive(const sim::SimEv& ev, const std::function<bool()>& until, const std::function<std::size_t()>& handled,
               int steps = 400) {
        for (int i = 0; i < steps; ++i) {
            if (until() || ev.done()) return until();
            const std::size_t seen = ev.result().responses.size();
            const std::size_t known = handled();
            auto answered = [&] { return ev.result().responses.size() > seen || ev.done() || until(); };
            loop_.advance(think_);
            if (!waitFor([&] { return answered() || handled() > known; })) return false;
            if (!answered()) {
                loop_.advance(vehiclelink::Tesmaro::CURRENT_DEMAND_RESONSE_DELAY);
                if (!waitFor(answered)) return false;
            }
        }
        return until();
    }

    std::function<void()> onTurn;

  private:
    framework::Loop& loop_;
    double think_;
};

}  // namespace vltest
