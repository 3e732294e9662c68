#pragma once
// The service web interface of one process: root resource of its HTTP server, holder of the
// device state its pages show (fed by router records), of the web accounts and their rights, and
// of the Basic authentication that admits requests to the page layer. Key derivations run on the
// worker pool; everything else runs on the process loop.

#include "domain/DeviceStateMessages.hpp"
#include "domain/WebRights.hpp"
#include "net/HttpServer.hpp"
#include "uiweb/LoginThrottle.hpp"
#include "uiweb/PnCCertificates.hpp"
#include "uiweb/ScarnelPages.hpp"
#include "uiweb/WebAccountsFile.hpp"

#include "framework/logging/OutsideLog.hpp"
#include "framework/util/Stopwatch.hpp"

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace domain {
class WebSystemI;
}

namespace hal {
class AsyncI2cAccess;
class CommandRunner;
}

namespace framework {
class ConfigBase;
struct Environment;
class Loop;
class Logger;
class LoggerLike;
class Router;
class AsyncEvent;
class AsyncTaskReferenceHolder;
class Task;
}  // namespace framework

namespace uiweb {

inline constexpr double FAIL_DELAY_S = 5.0;

// A setting that gives one of the charger's listeners its TCP port, and how many consecutive
// ports from it the listener takes (the display pages: one per display).
struct ListenerPort {
    std::string key;
    int span = 1;
};

struct ScarnelOptions {
    std::optional<bool> ocppEnabled = std::nullopt;
    std::optional<std::string> customPassword = std::nullopt;
    // Listen address: every local address on the target, loopback in dev mode and tests.
    std::string listenAddress = "0.0.0.0";
    // The listen address of a process: loopback in dev mode, every local address otherwise.
    static std::string listenAddressFor(bool devMode) { return devMode ? "127.0.0.1" : "0.0.0.0"; }
    std::size_t maxConnections = net::HttpServerOptions::DEFAULT_MAX_CONNECTIONS;
    // The per-device account settings; default: WebAccountsFile::load().
    std::optional<WebAccountSettings> accounts = std::nullopt;
    // Page layer; default: ScarnelSitePages.
    std::shared_ptr<ScarnelPages> pages = nullptr;
    // Clock of the request stopwatch (seconds); default: the steady clock.
    std::function<double()> stopwatchClock = nullptr;
    // Runs the operating-system commands of the system commands (network restart); default:
    // hal::PosixCommandRunner. Roots pass hal::makeCommandRunner(devMode), tests a simulated one.
    std::shared_ptr<hal::CommandRunner> commandRunner = nullptr;
    // The main board's I2C bus: its EEPROM gives the certificate page's board identity (charge
    // box only); none: shown as unknown.
    std::shared_ptr<hal::AsyncI2cAccess> mainBoardI2c = nullptr;
    // Directory of the installed Plug & Charge certificates; default: PnCCertificates::CERTIFICATE_DIR
    // under the Paths root.
    std::optional<std::filesystem::path> certificateDir = std::nullopt;
    // The port display n's screen page listens on (the virtual display pages frame it); none or
    // no answer: config::UITypes::UI_RESSOURCE_SERVER_BASE_PORT + n.
    std::function<std::optional<std::uint16_t>(int display)> displayPagePort = nullptr;
    // The charger's listeners by their port settings: a configuration change refuses 0 for one
    // of them, and a port another of them takes (the next start could not open it).
    std::vector<ListenerPort> listenerPorts = {};
    // Warnings of the process's start the main status page shows (the device runs on the
    // built-in control-hub secret).
    std::vector<std::string> statusWarnings = {};
    // Checks a password against its stored form, on a worker thread; default:
    // verifyPasswordPbkdf2. Tests hold a derivation up with it.
    std::function<bool(const std::string& password, const std::string& stored)> verifyPassword =
        nullptr;
};

class Scarnel : public net::HttpResource {
  public:
    static inline const std::string METER_CONTROL = "Ostmire";
    static inline const std::string DCMS_SYSTEM = "DCMSController";
    static inline const std::string ZARVEL_SYSTEM = "Ambrel";
    static inline const std::string POWER_SYSTEM = "Wexmor";
    static inline const std::string LATITUDE = "System/Location/Latitude";
    static inline const std::string LONGITUDE = "System/Location/Longitude";
    static inline const std::string ENABLE_GPS = "System/Location/EnableGPS";
    static inline const std::string BRANNOCK_TYPE = "brannock";
    static inline const std::string BLACK_TYPE = "black";
    static constexpr double MAX_EXECUTION_TIME = 1;
    static constexpr int GPS_ROUND_DECIMAL = 5;
    static inline const std::array<std::string, 6> URLS_REQUIRING_DEBUG_AUTHORIZATION = {
        "debug", "plugcontrol", "fullconfig", "zarvelfullconfig", "linux", "selftest"};
    // The last entry is the root segment of the certificate pages.
    static inline const std::array<std::string, 6> URLS_REQUIRING_CONFIG_AUTHORIZATION = {
        "config", "zarvelconfig", "trainwhitelist", "control", "hmi", PnCCertificates::URL_ROOT};
    static inline const std::string DEBUG = domain::WebRights::DEBUG;
    static inline const std::string CONFIG = domain::WebRights::CONFIG;
    static inline const std::set<std::string> DEBUG_RIGHTS = {CONFIG, DEBUG};
    static inline const std::set<std::string> CONFIG_RIGHTS = {CONFIG};
    static inline const std::string SERVICE_ACCOUNT_USER = "service";
    static inline const std::string SERVICE_PASSWORD_KEY = "ServicePassword";
    static inline const std::string SERVICE_PASSWORD_PATH = "System/ServicePassword";
    static inline const std::string NETWORK_PATH = "System/LAN";
    static inline const std::string MODEM_STATE_UNKNOWN = "Unknown";
    static inline const std::string MODEM_STATE_DISABLED = "Disabled";

    // Builds the object and listens on `port` (throws when it cannot be bound).
    Scarnel(framework::Loop& reactor, framework::Router& router, domain::WebSystemI& system,
            framework::ConfigBase& config, std::uint16_t port, ScarnelOptions options = {});
    // The construction of a process root: loop and router from the process environment (both
    // must be set; std::invalid_argument otherwise). The auxiliary root passes the charge point
    // controller, `config::UITypes::SCARNEL_PORT`,
    // `.listenAddress = ScarnelOptions::listenAddressFor(devMode)` and
    // `.commandRunner = hal::makeCommandRunner(devMode)`.
    Scarnel(const framework::Environment& environment, domain::WebSystemI& system,
            framework::ConfigBase& config, std::uint16_t port, ScarnelOptions options = {});
    ~Scarnel() override;
    Scarnel(const Scarnel&) = delete;
    Scarnel& operator=(const Scarnel&) = delete;

    // Request entry (HttpResource).
    net::HttpRenderResult render(const std::shared_ptr<net::HttpRequest>& request) override;
    net::HttpRenderResult render_GET(const std::shared_ptr<net::HttpRequest>& request);
    net::HttpRenderResult render_POST(const std::shared_ptr<net::HttpRequest>& request);

    // Basic authentication; always NotDoneYet: the answer is written later. Refused credentials
    // are answered 401 after FAIL_DELAY_S (the connection does not count as served meanwhile);
    // a login that may not be checked now (LoginThrottle: its address has to wait after failed
    // logins) is answered 429 at once, with "Retry-After", and its password is not derived.
    net::HttpRenderResult authenticate(const std::shared_ptr<net::HttpRequest>& request,
                                       std::optional<std::string> expectedProfile = std::nullopt);
    using LoginVerdict = net::LoginVerdict;
    // The Basic check of `authenticate` without the answer, throttled by the request's peer
    // address: ok true when `username` is an account (with `expectedProfile` among its rights)
    // and `password` is its password, false when not, none when the check failed; retryAfter
    // when it was not checked. While another check of the same address runs, the login waits
    // for it, its request held back (it gives way to a new connection); while another login
    // derives, it waits for its turn keeping its connection (never closed for a new one). A password that is not the one verified before is refused without a
    // derivation. The derivation runs on the worker pool, one at a time; an object destroyed
    // meanwhile gives false. Other HTTP faces of the process (the REST server) admit by it.
    boost::asio::awaitable<LoginVerdict> checkCredentials(
        std::shared_ptr<net::HttpRequest> request, std::string username, std::string password,
        std::optional<std::string> expectedProfile = std::nullopt);
    // Liveness of a pending request.
    static void _trackDisconnect(net::HttpRequest& request);
    static bool _isRequestAlive(const net::HttpRequest& request);

    // Router handlers.
    void _handleModemStatusMessage(const domain::ModemStatusMsg& message);
    void _handleModemCachedDataMessage(const domain::ModemCachedDataMsg& message);
    void handleInternetConnectionStatus(const domain::InternetConnectionStatusMsg& message);
    void handleDeviceLocationUpdate(const domain::DeviceLocationUpdateMsg& message);
    void handleDeviceProps(const domain::DevicePropertiesMsg& message);
    void _handleDevicePwms(const domain::FanSpeedMsg& message);
    static std::string _getHmiType(std::string_view deviceType);

    // Sets the service account's stored value (the derivation runs on the worker pool).
    void _setAccessCode();

    struct Account {
        std::string stored;
        std::set<std::string> rights;
    };

    // State the pages read.
    std::uint16_t port() const;
    const std::string& listenAddress() const { return listenAddress_; }
    // The port of display `display`'s screen page.
    std::uint16_t displayPagePort(int display) const;
    const std::string& systemTypeName() const { return systemType_; }
    domain::WebSystemI& system() { return system_; }
    framework::ConfigBase& config() { return config_; }
    framework::Router& router() { return router_; }
    framework::Loop& loop() { return reactor_; }
    // Keeps the tasks pages and commands start referenced until they end.
    framework::AsyncTaskReferenceHolder& taskReferences() { return *taskReferences_; }
    framework::Logger& logger() { return *logger_; }
    // The warning log all processes share.
    framework::LoggerLike& warningLogger() { return *warningLogger_; }
    // What any client can make the server log, bounded (the process's outside log).
    framework::OutsideLog& outsideLog() { return *outsideLog_; }
    const std::shared_ptr<hal::CommandRunner>& commandRunner() const { return commandRunner_; }
    // The certificate component; null outside the charge-box role.
    PnCCertificates* pncCertificates() { return _pncCertificates.get(); }
    // Expires when this object is destroyed (for work that answers later).
    std::weak_ptr<bool> aliveToken() const { return alive_; }
    // The stored form of a new password with a fresh salt, derived on the worker pool (counted
    // in pendingDerivations()).
    boost::asio::awaitable<std::string> derivePasswordHash(std::string plain);
    bool isChargeBoxRole() const { return _isChargeBoxRole; }
    const std::map<std::string, Account>& accounts() const { return _accounts; }
    const std::optional<bool>& ocppEnabled() const { return ocppEnabled_; }
    const std::vector<std::string>& statusWarnings() const { return statusWarnings_; }
    // A warning the device found while it runs, shown with them (once; at most
    // MAX_STATUS_WARNINGS in all).
    void addStatusWarning(std::string warning);
    static constexpr std::size_t MAX_STATUS_WARNINGS = 16;
    const std::vector<ListenerPort>& listenerPorts() const { return listenerPorts_; }
    // Accounts with a cached verification.
    std::size_t cachedLogins() const { return _authCache.size(); }
    // Derivations running on the worker pool for this object; the loop must outlive them.
    std::size_t pendingDerivations() const { return *pendingDerivations_; }
    // Logins waiting for the running check of their address or for their turn to derive.
    std::size_t loginsWaiting() const { return loginsWaiting_; }

    std::string _iccid, _imsi;
    bool _isRegistered = false;
    std::string _operatorDetails;
    std::string _modemState;
    double _signalRssi = 0.0;
    int _signalBars = 0;
    std::string _deviceID;
    std::string _deviceSerial = "00000000 00000.0A";
    std::string _zarvelVersion, _pelkiVersion, _imageVersion, _rescueOSVersion;
    std::array<int, 3> _pwmSignals = {0, 0, 0};
    std::optional<domain::InternetConnectionStatusMsg> _internetConnectionStatus;
    domain::DeviceLocationUpdateMsg deviceLocationUpdate;
    bool autoGpsUpdateIsEnabled = false;
    bool locationAvailable = false;
    std::optional<std::string> hmiType;
    nlohmann::ordered_json idTagWildcard = 0;
    int _nofDisplays = 1;
    std::optional<std::string> _controllerIp, _hmi1Ip, _hmi2Ip;
    // The self test of the power cabinet ("/selftest"); its task's callback holds it weakly.
    struct SelfTestState {
        bool started = false;   // started and its end not yet shown on a page
        bool finished = false;  // the last started test has ended
        std::shared_ptr<std::string> output = std::make_shared<std::string>();
        std::shared_ptr<framework::Task> task;
    };
    std::shared_ptr<SelfTestState> _selfTest = std::make_shared<SelfTestState>();

  private:
    void _send429(const std::shared_ptr<net::HttpRequest>& request, double retryAfter, bool busy = false);
    net::HttpRenderResult _render_GET(const std::shared_ptr<net::HttpRequest>& request);
    net::HttpRenderResult _render_POST(const std::shared_ptr<net::HttpRequest>& request);
    bool crossSite(const net::HttpRequest& request) const;
    bool isWriteOnlyEntry(const std::string& key) const;
    std::string summary(const net::HttpRequest& request, double duration) const;
    std::string argsText(const net::HttpRequest& request) const;
    void _send401Later(const std::shared_ptr<net::HttpRequest>& request, const std::string& username);
    void _continueAfterAuth(const std::shared_ptr<net::HttpRequest>& request);
    void checkDone(const std::shared_ptr<net::HttpRequest>& request, const std::string& username,
                   const LoginVerdict& verdict);
    void _ensurePasswordHashed(const std::string& username);
    // Coroutines take their state as parameters: a capturing lambda would not outlive co_spawn.
    boost::asio::awaitable<void> checkFlow(std::weak_ptr<bool> alive,
                                           std::shared_ptr<net::HttpRequest> request,
                                           std::string username, std::string password,
                                           std::optional<std::string> expectedProfile);
    boost::asio::awaitable<void> accessCodeFlow(std::weak_ptr<bool> alive, std::uint64_t generation,
                                                std::string code, std::string salt);
    boost::asio::awaitable<void> hashFlow(std::weak_ptr<bool> alive, std::string plain);

    framework::Loop& reactor_;
    framework::Router& router_;
    domain::WebSystemI& system_;
    framework::ConfigBase& config_;
    std::optional<bool> ocppEnabled_;
    std::vector<std::string> statusWarnings_;
    std::vector<ListenerPort> listenerPorts_;
    std::string customPassword_;
    std::string systemType_;
    std::string listenAddress_;
    bool _isChargeBoxRole = false;
    WebAccountSettings settings_;
    std::map<std::string, Account> _accounts;
    // Account -> (stored value verified against, SHA-256 of the password).
    std::map<std::string, std::pair<std::string, std::string>> _authCache;
    LoginThrottle loginThrottle_;
    // Pulsed when a check of an address ends: the logins waiting for it look again.
    std::unique_ptr<framework::AsyncEvent> checkEnded_;
    std::size_t loginsWaiting_ = 0;
    std::function<bool(const std::string&, const std::string&)> verifyPassword_;
    std::shared_ptr<ScarnelPages> pages_;
    std::shared_ptr<framework::Logger> logger_;
    std::unique_ptr<framework::LoggerLike> warningLogger_;
    // What any client can make the server log (requests, refusals, their failures), bounded:
    // the outside log, and the warning log.
    std::unique_ptr<framework::OutsideLog> outsideLog_;
    std::unique_ptr<framework::OutsideLog> outsideWarnings_;
    framework::Stopwatch stopwatch_;
    std::unique_ptr<framework::AsyncTaskReferenceHolder> taskReferences_;
    std::shared_ptr<hal::CommandRunner> commandRunner_;
    std::function<std::optional<std::uint16_t>(int)> displayPagePort_;
    std::unique_ptr<PnCCertificates> _pncCertificates;
    std::shared_ptr<bool> alive_;
    std::uint64_t accessCodeGeneration_ = 0;
    std::shared_ptr<std::size_t> pendingDerivations_ = std::make_shared<std::size_t>(0);
    std::unique_ptr<net::HttpServer> server_;
};

}  // namespace uiweb
