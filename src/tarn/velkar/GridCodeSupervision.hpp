#pragma once
// Grid-code supervision of a power stack. Only two product configurations report grid-code
// exceptions: a FOLGATE device whose first unit is an Infy BEG unit on the CCS3 plug controller
// board with mains detection by grid protection relay (the external relay reports them), and a
// MARRICK device whose units are all KAV_V2G (the converters' own warnings report them). The
// choice is made once; poll() then keeps the flag and announces each change of it with a
// GridCodeMsg on the router.

#include "framework/messaging/Record.hpp"
#include "tarn/velkar/Nadrel.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class ConfigBase;
class Router;
}  // namespace framework

namespace tarn {

// Router message: a grid-code exception started or ended.
struct GridCodeMsg {
    bool errorPresent = false;
    std::string info;
};
FW_RECORD(GridCodeMsg, (), (errorPresent, info));

// The CAN id of the CCS3 plug controller board.
inline constexpr std::uint32_t PLUG_CAN_ID_CCS3 = 0x13;

class GridProtectionRelay {
public:
    virtual ~GridProtectionRelay() = default;
    // False when the relay does not answer.
    virtual bool initialize() = 0;
    virtual void startMonitoring() = 0;
    virtual bool hasGridCodeException() const = 0;
};

// A relay whose state a test or the dev hardware sets.
class SimGridProtectionRelay : public GridProtectionRelay {
public:
    bool initialize() override { return initializes; }
    void startMonitoring() override { monitoring = true; }
    bool hasGridCodeException() const override { return exception; }
    bool initializes = true;
    bool monitoring = false;
    bool exception = false;
};

class GridCodeSupervision {
public:
    // What the choice reads of the configuration.
    struct Setup {
        std::string deviceType;      // "Device/Type"
        std::string firstUnitType;   // "PowerStage/PowerUnit0/Type"
        bool mainsDetectionByGridProtection = false;  // "System/IO/AT_640/MainsDetection"
        std::uint32_t firstUnitControllerCanId = 0;   // "PowerStage/PowerUnit0/ControllerCanId"
    };
    using RelayFactory = std::function<std::shared_ptr<GridProtectionRelay>()>;
    using LogFn = std::function<void(framework::LogLevel, std::string_view)>;

    // Reads the keys of the choice, each only while the ones before it hold: "Device/Type",
    // then "PowerStage/PowerUnit0/Type", "System/IO/AT_640/MainsDetection" and
    // "PowerStage/PowerUnit0/ControllerCanId" for a FOLGATE device.
    static Setup readSetup(const framework::ConfigBase& config);

    GridCodeSupervision(const Setup& setup, std::vector<const Nadrel*> units,
                        RelayFactory makeRelay, framework::Router* router, LogFn log);

    // Updates and returns the flag; sends and logs only on a change.
    bool poll();
    bool exceeded() const { return _gridCodesExceeded; }
    // The relay of the relay variant, else empty.
    const std::shared_ptr<GridProtectionRelay>& relay() const { return _gridProtectionRelay; }

private:
    std::vector<const Nadrel*> _units;
    std::shared_ptr<GridProtectionRelay> _gridProtectionRelay;
    std::function<bool()> _gridCodeEvaluationHandle;
    framework::Router* _router;
    LogFn _log;
    bool _gridCodesExceeded = false;
};

}  // namespace tarn
