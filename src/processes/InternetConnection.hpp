#pragma once
// The device's internet connection as the OCPP link follows it: the interface of the default
// route and that interface's addresses, checked every CHECK_INTERVAL seconds on the loop. An
// InternetConnectionStatusMsg goes out at every check during the start-up window (the listeners
// of the process, such as the OCPP link, register while it starts; in its first
// STARTUP_FAST_WINDOW seconds the checks come every STARTUP_CHECK_INTERVAL, so a listener that
// registers then waits no longer than that for its first report), then on every change, at
// least every REPORT_INTERVAL seconds, and when the link asks for a reset of the connection
// (ResetInternetConnectionMsg): a reset restarts the modem, where there is one, and is one fresh
// report.

#include "domain/DeviceStateMessages.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framework {
class Loop;
class Router;
class TaskManager;
}  // namespace framework

namespace processes {

class ModemController;

// The interface of the up default route with the lowest metric in a /proc/net/route table; ""
// when there is none or the table cannot be read.
std::string routeInterface(const std::string& routeTable);
// The interface's IPv4 and IPv6 addresses as text (none for "" or an interface without).
std::vector<std::string> interfaceAddresses(const std::string& interface);

// Where the internet connection's facts come from; tests replace them.
struct InternetConnectionSources {
    std::function<std::string()> defaultRouteInterface = [] {
        return routeInterface("/proc/net/route");
    };
    std::function<std::vector<std::string>(const std::string&)> addresses = interfaceAddresses;
};

class InternetConnection {
  public:
    static constexpr double CHECK_INTERVAL = 1.0;          // s
    static constexpr double STARTUP_WINDOW = 60.0;         // s
    static constexpr double REPORT_INTERVAL = 60.0;        // s
    static constexpr double STARTUP_FAST_WINDOW = 10.0;    // s
    static constexpr double STARTUP_CHECK_INTERVAL = 0.1;  // s
    static constexpr const char* CHECK_TASK_NAME = "InternetConnection-CheckTask";
    static constexpr const char* STARTUP_CHECK_TASK_NAME = "InternetConnection-StartupCheckTask";

    // `modem`: the device's modem controller, else none; it must outlive the connection.
    InternetConnection(framework::Router& router, framework::TaskManager& taskManager,
                       ModemController* modem, InternetConnectionSources sources = {});
    ~InternetConnection();
    InternetConnection(const InternetConnection&) = delete;
    InternetConnection& operator=(const InternetConnection&) = delete;

    const domain::InternetConnectionStatusMsg& lastReport() const { return last_; }
    ModemController* modem() const { return modem_; }

  private:
    void check(bool force);

    framework::Router& router_;
    ModemController* modem_;
    InternetConnectionSources sources_;
    domain::InternetConnectionStatusMsg last_;
    std::vector<std::string> lastAddresses_;
    bool reported_ = false;
    double started_ = 0.0;
    double lastReport_ = 0.0;
    framework::Loop& loop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace processes
