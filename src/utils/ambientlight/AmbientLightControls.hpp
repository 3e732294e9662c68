#pragma once
// The ambient light controls. Each decides the light's level (0 off .. 100 full) on the loop's
// clock and logs every change on "AmbientLight"; this build drives no light output with it.
// - ProfileAmbientLightControl: a time profile of (schedule, level) entries; checked at every
//   minute, a matching entry sets its level (a later entry wins). At start the level is that of
//   the latest entry that matched within the past week.
// - SensorAmbientLightControl: full while the sensor's channel 0 reading (AmbientLightSensorMessage)
//   is below the threshold, else off.
// - SunCycleAmbientLightControl: full from sunset + onOffset to sunrise + offOffset (minutes) at
//   the location, checked every minute; in a polar night full all day, in a polar day off.

#include "utils/ambientlight/CronTab.hpp"

#include "framework/async/Loop.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace framework {
class Router;
}

namespace utils {

class AmbientLightControl {
  public:
    virtual ~AmbientLightControl();
    // The present level; none before the first decision.
    std::optional<int> level() const { return level_; }

  protected:
    AmbientLightControl() = default;
    void decide(int level, const char* reason);

  private:
    std::optional<int> level_;
};

class ProfileAmbientLightControl final : public AmbientLightControl {
  public:
    using Entries = std::vector<std::pair<CronTab, int>>;
    // `localTime` turns the loop's wall clock into calendar time (the charger's local time).
    ProfileAmbientLightControl(framework::Loop& loop, Entries cronTabs,
                               std::function<CronTime(double)> localTime = localCronTime);
    ~ProfileAmbientLightControl() override;
    const Entries& entries() const { return entries_; }

  private:
    std::optional<int> levelAt(const CronTime& time) const;
    void scheduleNextMinute();

    framework::Loop& loop_;
    Entries entries_;
    std::function<CronTime(double)> localTime_;
    framework::DelayedCall timer_;
};

class SensorAmbientLightControl final : public AmbientLightControl {
  public:
    SensorAmbientLightControl(framework::Router& router, double threshold);
    ~SensorAmbientLightControl() override;
    double threshold() const { return threshold_; }

  private:
    double threshold_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SunCycleAmbientLightControl final : public AmbientLightControl {
  public:
    SunCycleAmbientLightControl(framework::Loop& loop, double latitude, double longitude, double onOffset,
                                double offOffset);
    ~SunCycleAmbientLightControl() override;

    // Sunrise and sunset of the UTC day holding `wallSeconds`, in seconds since the epoch; none
    // in a polar day or night (`polarNight` tells which).
    struct SunTimes {
        std::optional<std::pair<double, double>> riseSet;
        bool polarNight = false;
    };
    static SunTimes sunTimes(double wallSeconds, double latitude, double longitude);
    // Whether the light is on at `wallSeconds`.
    bool onAt(double wallSeconds) const;

  private:
    void check();

    framework::Loop& loop_;
    double latitude_, longitude_, onOffset_, offOffset_;
    framework::DelayedCall timer_;
};

}  // namespace utils
