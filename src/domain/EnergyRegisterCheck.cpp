#include "domain/EnergyRegisterCheck.hpp"

#include <algorithm>
#include <cmath>

namespace domain {

double EnergyRegisterCheck::maxRise(double seconds, double maxPowerW) {
    const double power = maxPowerW > 0.0 ? maxPowerW : DEFAULT_MAX_POWER;
    return RESOLUTION +
           power * POWER_HEADROOM * (std::max(seconds, 0.0) + READING_DELAY) / 3600.0;
}

bool EnergyRegisterCheck::plausible(double lastGood, double reading, double seconds,
                                    double maxPowerW) {
    if (!std::isfinite(reading)) return false;
    return reading >= lastGood - TOLERANCE && reading - lastGood <= maxRise(seconds, maxPowerW);
}

void EnergyRegisterCheck::reset(double reading, double now) {
    lastGood_ = reading;
    goodSince_ = now;
    badSince_.reset();
    peakPower_ = 0.0;
    ignored_ = 0;
    wentBack_ = false;
}

EnergyRegisterCheck::Verdict EnergyRegisterCheck::take(double reading, double now,
                                                       double maxPowerW) {
    const bool good = accepts(reading, now, maxPowerW);
    if (std::isfinite(maxPowerW)) peakPower_ = std::max(peakPower_, std::fabs(maxPowerW));
    if (!lastGood_) {
        if (!good) return Verdict::IGNORED;
        const double peak = peakPower_;
        reset(reading, now);
        peakPower_ = peak;
        return Verdict::GOOD;
    }
    if (good) {
        // The same reading again keeps the time it was first seen.
        if (reading > *lastGood_) {
            lastGood_ = reading;
            goodSince_ = now;
        }
        badSince_.reset();
        ignored_ = 0;
        wentBack_ = false;
        return Verdict::GOOD;
    }
    if (!badSince_) badSince_ = now;
    ++ignored_;
    wentBack_ = reading < *lastGood_;
    return now - *badSince_ >= CONFIRM_TIME ? Verdict::FAULT : Verdict::IGNORED;
}

bool EnergyRegisterCheck::accepts(double reading, double now, double maxPowerW) const {
    if (!lastGood_) return std::isfinite(reading);
    const double peak =
        std::isfinite(maxPowerW) ? std::max(peakPower_, std::fabs(maxPowerW)) : peakPower_;
    return plausible(*lastGood_, reading, now - goodSince_, peak);
}

}  // namespace domain
