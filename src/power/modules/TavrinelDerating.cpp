// Temperature derating of the power module driver.

#include "power/modules/Tavrinel.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/util/LinearDerating.hpp"
#include "framework/util/ValueText.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

namespace power {

// The first pass waits on the event that _rcvModelSpecification sets once it has stored the
// maximum current. A failing step is logged and dropped, and the sleep stands outside the try, so
// the loop goes on at the same pace after an error.
boost::asio::awaitable<void> Tavrinel::_deratingRoutine() {
    for (;;) {
        co_await _deratingTaskEvent.wait();
        try {
            _swDerating();
        } catch (const std::exception& e) {
            _logger->error("Derating step failed: %s", e.what());
        }
        co_await _loop.sleep(DERATING_TASK_INTERVAL);
    }
}

// Each side keeps its own current limit: it drops at once while that side is hot and still
// heating, and otherwise climbs back slowly. The lower of the two limits gives the factor that
// _updateAvailable applies to the power.
void Tavrinel::_swDerating() {
    const double hwMax = modelHwMaxDcCurrent;
    // Written as a negated comparison so that NaN is caught too; infinity needs the second test.
    if (!(hwMax > 0) || !std::isfinite(hwMax)) {
        // No limit to scale: keep the last figures until the model reports a maximum again.
        if (!_noModelMaximumLogged) {
            _logger->warning("Derating paused: the module reports no positive maximum current (%s A)",
                             framework::floatText(hwMax));
            _noModelMaximumLogged = true;
        }
        return;
    }
    _noModelMaximumLogged = false;
    // Both limits start at the full maximum, so the lambda below can dereference them.
    if (!maxPrimaryCurrent) maxPrimaryCurrent = hwMax;
    if (!maxSecondaryCurrent) maxSecondaryCurrent = hwMax;
    const double secondaryTemp = _data.secondaryTemp;
    // Without a reading yet the module is taken as cold: nothing to derate.
    const double primaryTemp = _data.primaryTemp.value_or(0.0);
    const double primaryTempDelta = primaryTemp - _lastPrimaryTemp;
    const double secondaryTempDelta = secondaryTemp - _lastSecondaryTemp;
    const double primaryDeratingFactor =
        framework::linearDerating(primaryTemp, MAX_PRIMARY_TEMP, SW_DERATING_MARGING);
    const double secondaryDeratingFactor =
        framework::linearDerating(secondaryTemp, MAX_SECONDARY_TEMP, SW_DERATING_MARGING);
    const bool needsPrimaryDerating = primaryDeratingFactor < 1.0 && primaryTempDelta > 0;
    const bool needsSecondaryDerating = secondaryDeratingFactor < 1.0 && secondaryTempDelta > 0;
    // With hwMax 100 and a factor of 0.6 on a rising temperature the limit becomes 60. Once the
    // temperature holds or falls it goes 61, 62 and so on, one ampere per step, and from 99 it
    // lands on 100.
    const auto limit = [hwMax](std::optional<double>& current, bool needs, double factor) {
        if (needs)
            current = factor * hwMax;
        else if (factor <= 0)
            current = 0.0;  // at or past the maximum temperature: no climb back
        else if (*current < hwMax - 1)
            current = *current + 1;
        else
            current = hwMax;
        // A negative factor would otherwise leave a negative limit.
        if (*current < 0) current = 0.0;
    };
    limit(maxPrimaryCurrent, needsPrimaryDerating, primaryDeratingFactor);
    limit(maxSecondaryCurrent, needsSecondaryDerating, secondaryDeratingFactor);
    const double maxDcCurrent = std::min(*maxPrimaryCurrent, *maxSecondaryCurrent);
    _deratingActive = maxDcCurrent < hwMax;
    _deratingFactor = maxDcCurrent / hwMax;
    _lastPrimaryTemp = primaryTemp;
    _lastSecondaryTemp = secondaryTemp;
    if (_availableCurrentSeen) _updateAvailable();  // the available power follows the factor
}

}  // namespace power
