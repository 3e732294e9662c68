#pragma once
// The control hub as a process root runs it: the hub's WebSocket server, the capability manager
// `Horbel`, the grid power limiter stand-in and the profile manager `Lindrow`. Grid-limit records
// that reach the hub from its clients (forwarded by the control process) go to the limiter:
// PowerLimitMsg sets its total grid power (none before the first: no grid limit), RippleControlMsg
// the share of it still allowed, RemoteGridCurrent the current measured at the site's connection
// (which limits the total once "ControlHub/LoadManagement/GridCurrent" gives the connection's,
// with the power this device's plugs report drawing in their PlugValuesMessage, placed at the
// reading's measuredAt, which the limiter takes over to this loop's monotonic clock; a meter
// silent beyond the limiter's age bound is told once, checked every
// GRID_READING_CHECK_INTERVAL; a reading dropped or taken only to lower the limit is logged,
// bounded; a measured other load without the connection's current is told once on the warning
// log and the web interface);
// each is taken only from the client "ControlHub/GridLimitSource" names (the device's own
// control process when unset).
//
// The server admits the clients that prove the secret "ControlHub/Secret" (hubSecret()), at most
// "ControlHub/MaxConnections" connections at once.
//
//   auto hub = processes::ControlHub::start({.loop = loop, .router = router, .initInfo = info,
//                                            .config = config, .host = "127.0.0.1", .port = 8760,
//                                            .logger = logger});
//
// The hub names every service after "Device/Serial": without a serial it is not started (one
// error line, null result). The server is listening when start() returns.

#include "domain/hub/PowerLimiter.hpp"
#include "framework/async/Loop.hpp"
#include "init/MainBoardData.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framework {
class ConfigBase;
class Logger;
class OutsideLog;
class Loop;
class Router;
}  // namespace framework
namespace init {
struct Belcove;
}
namespace net {
class DravonWebsocketServer;
}
namespace tarn {
class Horbel;
class Lindrow;
}  // namespace tarn

namespace processes {

// This device's serial as its control-hub client ids carry it: "Device/Serial" with at least four
// digits, "0000" while none is set (one warning). A serial that is not all digits is taken as
// its text, as the rest of the device shows it, with one warning naming the key: the device
// still starts, though the hub finds no service of it by that id.
std::string hubSerialOf(const framework::ConfigBase& config);

struct ControlHubSetup {
    framework::Loop& loop;
    framework::Router& router;
    init::Belcove& initInfo;
    const framework::ConfigBase& config;
    std::string host = "127.0.0.1";
    // 0: any free one (tests).
    std::uint16_t port = 8760;
    std::shared_ptr<framework::Logger> logger;
    // Shows a warning of the hub on the device's web interface; none: the logs only.
    std::function<void(const std::string&)> showWarning = nullptr;
};

// The hub clients of the device's own plan, for which the hub keeps places: its control process
// (the serial), its switch matrices and its power stacks ("<serial>-SC0", "<serial>-PS0") as the
// table of its outputs for "ControlHub/SystemLayout", "Device/Type" and the main board has them.
std::vector<std::string> ownHubClients(const framework::ConfigBase& config,
                                       init::MainBoardType board);

// What the warning log says once when a grid reading shows other load at the site while the
// connection's current is not configured.
std::string gridConnectionUnsetWarning(double otherLoad);

// The secret every hub client and the hub share.
std::string hubSecret(const framework::ConfigBase& config);
// What a device outside dev mode that runs on the built-in hub secret says at every start (warning
// log, web status page); none in dev mode or with a secret of the device's own.
std::optional<std::string> builtInHubSecretWarning(const framework::ConfigBase& config,
                                                   bool devMode);

class ControlHub {
public:
    static constexpr double GRID_READING_CHECK_INTERVAL = 5.0;  // s

    // Null (logged) when the device has no serial.
    static std::unique_ptr<ControlHub> start(ControlHubSetup setup);
    ~ControlHub();
    ControlHub(const ControlHub&) = delete;
    ControlHub& operator=(const ControlHub&) = delete;

    net::DravonWebsocketServer& server() const { return *server_; }
    tarn::Horbel& horbel() const { return *horbel_; }
    domain::PowerLimiter& powerLimiter() const { return *powerLimiter_; }
    tarn::Lindrow& lindrow() const { return *lindrow_; }

private:
    explicit ControlHub(ControlHubSetup& setup);
    void scheduleGridReadingCheck(framework::Loop& loop);
    void noteGridReading(const domain::PowerLimiter::GridReading& reading, const std::string& clientId);

    std::shared_ptr<framework::Logger> logger_;
    // What the hub's clients can make it write at every message, bounded.
    std::unique_ptr<framework::OutsideLog> outsideLog_;
    std::string gridLimitSource_;
    std::unique_ptr<net::DravonWebsocketServer> server_;
    std::unique_ptr<tarn::Horbel> horbel_;
    std::unique_ptr<domain::PowerLimiter> powerLimiter_;
    std::unique_ptr<tarn::Lindrow> lindrow_;
    framework::DelayedCall gridReadingCheck_;
    bool unlimitedSiteTold_ = false;
    std::function<void(const std::string&)> showWarning_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace processes
