// charger-devev: the vehicle of one CCS plug of a dev charger, on the far end of the plug's
// modem interface (a veth pair). It plays the charger's power-line modem and the vehicle (SLAC,
// SECC discovery, an ISO 15118-2 or DIN 70121 DC session) and takes charger-ctl's "ev" commands for
// its plug over the device's mail broker, waiting for the charger while none runs. SIGINT or
// SIGTERM ends it.
//
//   charger-devev [--root DIR] --interface IF --plug PLUG [--max-current A] [--ignore-maxima]
//                 [--protocol iso|din]

#include "DevVehicle.hpp"

#include "domain/DomainRecords.hpp"
#include "framework/async/Loop.hpp"
#include "framework/messaging/MailBroker.hpp"
#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/Paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>

#include <climits>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* USAGE =
    "usage: charger-devev [--root DIR] --interface IF --plug PLUG [--max-current A] "
    "[--ignore-maxima] [--protocol iso|din]\n"
    "  The vehicle of PLUG on IF, the far end of the veth pair whose other end the hardware\n"
    "  description names as the plug's modemInterface. charger-ctl ev plug-in|stop|plug-out|pause|\n"
    "  resume|silent PLUG drives it. The vehicle speaks ISO 15118-2 (iso, the default) or DIN\n"
    "  70121 (din). DIR defaults to ./devroot. With --ignore-maxima it asks for its current (up\n"
    "  to A) whatever maxima the charger gives.\n";

}  // namespace

int main(int argc, char** argv) {
    fs::path root = fs::current_path() / "devroot";
    devev::DevVehicleOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--root" && hasValue) {
            root = fs::absolute(argv[++i]);
        } else if (a == "--interface" && hasValue) {
            options.interface = argv[++i];
        } else if (a == "--plug" && hasValue) {
            options.plug = argv[++i];
        } else if (a == "--max-current" && hasValue) {
            try {
                options.currentDemandLimit = std::stod(argv[++i]);
            } catch (const std::exception&) {
                options.currentDemandLimit = -1;
            }
            if (!(options.currentDemandLimit > 0)) {
                std::cerr << "charger-devev: --max-current takes a positive number of A\n";
                return 2;
            }
        } else if (a == "--ignore-maxima") {
            options.ignoreMaxima = true;
        } else if (a == "--protocol" && hasValue) {
            const std::string protocol = argv[++i];
            if (protocol != "iso" && protocol != "din") {
                std::cerr << "charger-devev: --protocol takes iso or din\n";
                return 2;
            }
            options.protocol = protocol == "din" ? sim::SimEvConfig::Protocol::Din
                                                 : sim::SimEvConfig::Protocol::Iso;
        } else if (a == "-h" || a == "--help") {
            std::cout << USAGE;
            return 0;
        } else {
            std::cerr << "charger-devev: unknown argument '" << a << "'\n" << USAGE;
            return 2;
        }
    }
    if (options.interface.empty() || options.plug.empty()) {
        std::cerr << "charger-devev: --interface and --plug are needed\n" << USAGE;
        return 2;
    }
    framework::Paths::setRoot(root);
    const fs::path mailSocket = framework::MailBroker::socketPathIn(framework::Paths::resolve("/run/charger"));
    domain::registerDomainRecords(framework::RecordRegistry::global());
    framework::Loop loop;
    // The charger may start later and restart: the link to its broker is retried without end.
    framework::MailOffice office({.brokerSocket = mailSocket.string(), .connectAttempts = INT_MAX, .retryInterval = 0.5,
                                  .reportUnknownTypes = false});
    framework::Router router(loop);
    const auto report = [](const std::string& line) { std::cout << "charger-devev: " << line << std::endl; };
    std::unique_ptr<devev::DevVehicle> vehicle;
    try {
        vehicle = std::make_unique<devev::DevVehicle>(loop, router, options, report);
    } catch (const std::exception& e) {
        std::cerr << "charger-devev: " << e.what() << "\n";
        return 1;
    }
    router.registerMailOffice(office, "DEVEV-" + options.plug);
    boost::asio::co_spawn(loop.io(), router.getMailProcessorLoop(), boost::asio::detached);
    boost::asio::signal_set signals(loop.io(), SIGINT, SIGTERM);
    signals.async_wait([&loop](const boost::system::error_code& error, int) {
        if (!error) loop.stop();
    });
    report("waiting for charger-ctl ev commands at " + mailSocket.string());
    loop.run();
    vehicle.reset();
    return 0;
}
