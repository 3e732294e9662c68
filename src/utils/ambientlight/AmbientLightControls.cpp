/*
 * Chooses the ambient light level in three ways: from a timetable, from light sensor messages or
 * from the position of the sun. Each control passes its choice to decide, which keeps the current
 * level and logs changes. The timetable and sun controls set a level from their constructor where
 * they can, then run on one-shot timers that each callback renews and the destructor cancels. The
 * sensor control has no timer and acts when a message arrives.
 */
#include "utils/ambientlight/AmbientLightControls.hpp"

#include "domain/WebCommandMessages.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"

#include <cmath>
#include <numbers>

namespace utils {

AmbientLightControl::~AmbientLightControl() = default;

void AmbientLightControl::decide(int level, const char* reason) {
    // The timers come round about once a minute, mostly with the same level; this return keeps the
    // log to real changes.
    if (level_ == level) return;
    level_ = level;
    framework::getLogger("AmbientLight")->info("Ambient light level %i (%s)", level, reason);
}

// ------------------------------------------------------------------ time profile

ProfileAmbientLightControl::ProfileAmbientLightControl(framework::Loop& loop, Entries cronTabs,
                                                       std::function<CronTime(double)> localTime)
    : loop_(loop), entries_(std::move(cronTabs)), localTime_(std::move(localTime)) {
    // The latest entry that matched within the past week sets the level now.
    const double now = std::floor(loop_.wallSeconds() / 60.0) * 60.0;
    // Walks back minute by minute, the current one included, up to 10080 steps. At 14:00, with
    // entries for 06:00 and 22:00 daily, the 06:00 entry is met after 480 steps and sets the
    // level. If nothing matches, the level stays as it was.
    for (int minutes = 0; minutes <= 7 * 24 * 60 && !entries_.empty(); ++minutes)
        if (const auto level = levelAt(localTime_(now - 60.0 * minutes))) {
            decide(*level, "time profile");
            break;
        }
    scheduleNextMinute();
}

ProfileAmbientLightControl::~ProfileAmbientLightControl() { timer_.cancel(); }

std::optional<int> ProfileAmbientLightControl::levelAt(const CronTime& time) const {
    std::optional<int> level;
    // There is no early exit, so when several entries match the same minute the last one in the
    // list wins.
    for (const auto& [schedule, value] : entries_)
        if (schedule.matches(time)) level = value;
    return level;
}

void ProfileAmbientLightControl::scheduleNextMinute() {
    const double now = loop_.wallSeconds();
    // Computed anew from the wall clock each time, so delays do not add up. At second 125 the
    // target is 180; exactly at 120 it is also 180, not 120.
    const double next = (std::floor(now / 60.0) + 1.0) * 60.0;
    timer_ = loop_.callLater(next - now, [this, next] {
        // Looks up the planned minute, not the clock at the time of the call, so a late timer
        // still applies the entry it was set for.
        if (const auto level = levelAt(localTime_(next))) decide(*level, "time profile");
        scheduleNextMinute();
    });
}

// ------------------------------------------------------------------ light sensor

SensorAmbientLightControl::SensorAmbientLightControl(framework::Router& router, double threshold)
    : threshold_(threshold) {
    router.registerHandler<domain::AmbientLightSensorMessage>(
        [this, alive = std::weak_ptr<bool>(alive_)](const domain::AmbientLightSensorMessage& reading) {
            // The handler holds only a weak pointer, so a message that arrives after the control
            // has gone does not touch it. A reading equal to the threshold switches the light off.
            if (alive.lock()) decide(reading.channel0 < threshold_ ? 100 : 0, "light sensor");
        });
}

SensorAmbientLightControl::~SensorAmbientLightControl() { *alive_ = false; }

// ------------------------------------------------------------------ sun cycle

SunCycleAmbientLightControl::SunCycleAmbientLightControl(framework::Loop& loop, double latitude, double longitude,
                                                         double onOffset, double offOffset)
    : loop_(loop), latitude_(latitude), longitude_(longitude), onOffset_(onOffset), offOffset_(offOffset) {
    check();
}

SunCycleAmbientLightControl::~SunCycleAmbientLightControl() { timer_.cancel(); }

SunCycleAmbientLightControl::SunTimes SunCycleAmbientLightControl::sunTimes(double wallSeconds, double latitude,
                                                                            double longitude) {
    // The sunrise equation with the solar declination and the equation of time (NOAA's
    // approximation, within a minute or two away from the poles).
    using std::numbers::pi;
    const double rad = pi / 180.0;
    const double dayStart = std::floor(wallSeconds / 86400.0) * 86400.0;
    // Counts from midnight UTC, so 1 January 2000 gives 10957 + 2440587.5 - 2451545 = -0.5.
    const double n = dayStart / 86400.0 + 2440587.5 - 2451545.0;  // days since J2000.0 (at 0:00 UTC)
    const double meanAnomaly = std::fmod(357.5291 + 0.98560028 * n, 360.0);
    const double center = 1.9148 * std::sin(meanAnomaly * rad) + 0.02 * std::sin(2 * meanAnomaly * rad) +
                          0.0003 * std::sin(3 * meanAnomaly * rad);
    const double eclipticLongitude = std::fmod(meanAnomaly + center + 180.0 + 102.9372, 360.0);
    const double declination = std::asin(std::sin(eclipticLongitude * rad) * std::sin(23.44 * rad));
    // Solar noon in UTC hours, corrected by the equation of time.
    const double equationOfTime = 4.0 * (-1.9148 * std::sin(meanAnomaly * rad) +
                                         2.466 * std::sin(2 * eclipticLongitude * rad));  // minutes (approx.)
    // Each 15 degrees of eastern longitude bring noon forward by an hour: 30 degrees east gives
    // 10.0 before the equation of time.
    const double noon = 12.0 - longitude / 15.0 - equationOfTime / 60.0;
    const double cosHourAngle = (std::sin(-0.833 * rad) - std::sin(latitude * rad) * std::sin(declination)) /
                                (std::cos(latitude * rad) * std::cos(declination));
    SunTimes out;
    // Outside -1 to 1 there is no sunrise or sunset and acos would give NaN, so both cases return
    // first. Above 1 the sun stays down and polarNight is set; below -1 it stays up and both
    // fields keep their defaults.
    if (cosHourAngle > 1.0) {
        out.polarNight = true;
        return out;
    }
    if (cosHourAngle < -1.0) return out;
    // The angle becomes hours at 15 degrees each: a cosine of 0 is 90 degrees, so 6 hours on
    // either side of noon.
    const double halfDay = std::acos(cosHourAngle) / rad / 15.0;  // hours
    out.riseSet = std::pair{dayStart + (noon - halfDay) * 3600.0, dayStart + (noon + halfDay) * 3600.0};
    return out;
}

bool SunCycleAmbientLightControl::onAt(double wallSeconds) const {
    const auto sun = sunTimes(wallSeconds, latitude_, longitude_);
    // Without sunrise and sunset the offsets play no part: on during polar night, off while the
    // sun stays up.
    if (!sun.riseSet) return sun.polarNight;
    const double on = sun.riseSet->second + onOffset_ * 60.0;
    const double off = sun.riseSet->first + offOffset_ * 60.0;
    // With sunrise at 06:00, sunset at 18:00, an on offset of -15 and an off offset of 15 minutes,
    // the light is on from 17:45 and before 06:15.
    return wallSeconds >= on || wallSeconds < off;
}

void SunCycleAmbientLightControl::check() {
    const double now = loop_.wallSeconds();
    decide(onAt(now) ? 100 : 0, "sun cycle");
    // Runs 60 seconds after this check and is not aligned to whole minutes.
    timer_ = loop_.callLater(60.0, [this] { check(); });
}

}  // namespace utils
