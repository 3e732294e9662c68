#pragma once
// What the climate control asks of the power stack controller (Velkar implements it; tests use
// a fake that follows the same rules):
//   - velkarUnits(): the controller's units by name, the same map for its life.
//   - getDisableHeatingEvent(): set while the units serve, or are about to serve, charging or
//     the self check; callers only test and wait on it, never set or clear it.
//   - applyHeatingCycle(units, heatingDone): skips at once while heating is disabled ("Skip
//     heating with power units. Heating is temporarily disabled."), else creates the heating
//     profile ("Failed to create a profile for heating" when refused), puts the units into
//     heating mode and waits until the disable-heating event or `heatingDone` is set; then it
//     ends the profile and takes the units out of heating. It never sets or clears
//     `heatingDone`; a failing step ends it with that error.

#include "framework/async/AsyncEvent.hpp"
#include "framework/util/OrderedMap.hpp"
#include "tarn/velkar/Nadrel.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarn {

class PowerStackServices {
public:
    using Units = framework::OrderedMap<std::string, std::unique_ptr<Nadrel>>;

    virtual ~PowerStackServices() = default;

    virtual const Units& velkarUnits() const = 0;
    virtual framework::AsyncEvent& getDisableHeatingEvent() = 0;
    virtual boost::asio::awaitable<void> applyHeatingCycle(
        std::vector<std::string> heatingPowerUnits, framework::AsyncEvent& heatingDone) = 0;

protected:
    PowerStackServices() = default;
    PowerStackServices(const PowerStackServices&) = default;
    PowerStackServices& operator=(const PowerStackServices&) = default;
};

}  // namespace tarn
