/*
 * Watches the default route's interface and its addresses and reports them to the router. Two
 * periodic tasks and the reset message all lead to check(), which reads the sources, compares them
 * with the last report and decides whether to send a new one. The fast task serves only the first
 * seconds and then cancels itself. The free functions below are the default sources, reading the
 * kernel's route table and interface list.
 */
#include "processes/InternetConnection.hpp"

#include "processes/ModemController.hpp"

#include "framework/async/Loop.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "ocpp/ocpp16/client/ConnectionMessages.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/route.h>
#include <netinet/in.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

namespace processes {

InternetConnection::InternetConnection(framework::Router& router,
                                       framework::TaskManager& taskManager, ModemController* modem,
                                       InternetConnectionSources sources)
    : router_(router), modem_(modem), sources_(std::move(sources)), loop_(taskManager.loop()) {
    started_ = loop_.monotonic();
    // The handler and the tasks are not withdrawn by the destructor. They hold this weak reference
    // instead, which expires with the object and turns them into no-ops.
    const std::weak_ptr<bool> alive = alive_;
    router_.registerHandler<ocpp::ResetInternetConnectionMsg>(
        [this, alive](const ocpp::ResetInternetConnectionMsg&) {
            if (!alive.lock()) return;
            // restart() only starts the work, so the report that follows can still show the old
            // addresses. What changes later is picked up by the periodic checks.
            if (modem_) modem_->restart();
            check(true);
        });
    taskManager.registerTask(CHECK_TASK_NAME,
                             [this, alive] {
                                 if (alive.lock()) check(false);
                             },
                             {.interval = CHECK_INTERVAL});
    taskManager.registerTask(STARTUP_CHECK_TASK_NAME,
                             [this, alive, &taskManager] {
                                 if (!alive.lock()) return;
                                 // The task ends itself from its own callback. It uses the task
                                 // manager by reference, so the manager must outlive the task.
                                 if (loop_.monotonic() - started_ >= STARTUP_FAST_WINDOW) {
                                     taskManager.requestCancel(STARTUP_CHECK_TASK_NAME);
                                     return;
                                 }
                                 check(false);
                             },
                             {.interval = STARTUP_CHECK_INTERVAL});
}

InternetConnection::~InternetConnection() = default;

void InternetConnection::check(bool force) {
    std::string interface = sources_.defaultRouteInterface();
    std::vector<std::string> addresses = sources_.addresses(interface);
    const double now = loop_.monotonic();
    // Addresses are compared as a list, so a different order also counts as a change.
    const bool changed =
        !reported_ || interface != last_.primaryInterface || addresses != lastAddresses_;
    // The small tolerance absorbs rounding: 59.9999999999 s since the last report counts as 60,
    // where an exact comparison would put the report off to the next check.
    const bool due = now - started_ < STARTUP_WINDOW || now - lastReport_ >= REPORT_INTERVAL - 1e-9;
    if (!changed && !force && !due) return;
    lastReport_ = now;
    domain::InternetConnectionStatusMsg report;
    report.primaryInterface = interface;
    // Without a default route the report goes out with an empty interface name and no address
    // entry.
    if (!interface.empty()) report.addresses[interface] = addresses;
    // The state is stored before sending, so a handler that runs within send() and reads
    // lastReport() sees this report.
    last_ = report;
    lastAddresses_ = std::move(addresses);
    reported_ = true;
    router_.send(std::move(report));
}

std::string routeInterface(const std::string& routeTable) {
    std::ifstream in(routeTable);
    std::string line;
    std::getline(in, line);  // header
    std::string best;
    long bestMetric = std::numeric_limits<long>::max();
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        // Needs the first eight columns and ignores the rest; a shorter line is skipped.
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >>
              mask))
            continue;
        try {
            // Flags are hexadecimal, the metric decimal. A row with destination and mask 00000000,
            // flags 0003 and metric 100 is an up default route and beats one with metric 600.
            const auto flagBits = std::stoul(flags, nullptr, 16);
            if (destination != "00000000" || mask != "00000000" || (flagBits & RTF_UP) == 0)
                continue;
            const long m = std::stol(metric);
            // Strictly less, so of two routes with the same metric the earlier line wins.
            if (m < bestMetric) {
                bestMetric = m;
                best = iface;
            }
        } catch (const std::exception&) {
            continue;  // a line that is not a route
        }
    }
    return best;
}

std::vector<std::string> interfaceAddresses(const std::string& interface) {
    std::vector<std::string> out;
    if (interface.empty()) return out;
    ifaddrs* list = nullptr;
    // A failed query looks the same as an interface without addresses.
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // The list has an entry per address, so one interface name can come up several times, and
        // an entry may have no address.
        if (a->ifa_addr == nullptr || interface != a->ifa_name) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                        sizeof(text));
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr,
                        text, sizeof(text));
        } else {
            // Other families, such as link-layer entries, have no IP text to give.
            continue;
        }
        out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace processes
