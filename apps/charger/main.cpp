// The launcher: resolves paths, brings the configuration up to date, starts the mail office and
// one OS process per charger process, and stops them all together on SIGINT or SIGTERM.

#include "Supervisor.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logging.hpp"
#include "framework/process/ProcessFailure.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/PelkIP.hpp"
#include "HandOver.hpp"
#include "LauncherServices.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"
#include "init/BelcoveHandOver.hpp"
#include "net/WebSocketUrl.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
framework::Logger& frameworkLog() {
    static const auto logger = framework::getLogger("Launcher");
    return *logger;
}
}  // namespace

namespace fs = std::filesystem;

namespace {

struct Options {
    bool dev = false;
    fs::path root = "/";
    std::string device = "chargebox";
    charger::DevConfiguration devConfiguration;
};

void usage() {
    std::cerr << "usage: charger [--dev [--seed FILE] [--central-system URL]] [--root DIR]\n"
                 "               [--device chargebox|powercabinet|metercontrol]\n"
                 "  --seed FILE            dev mode: the configuration keys a new store starts with\n"
                 "  --central-system URL   dev mode: store this central system's address\n";
}

fs::path ownDirectory() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    framework::restrictFileCreation();
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dev") {
            opt.dev = true;
        } else if (a == "--root" && i + 1 < argc) {
            opt.root = argv[++i];
        } else if (a == "--device" && i + 1 < argc) {
            opt.device = argv[++i];
        } else if (a == "--seed" && i + 1 < argc) {
            opt.devConfiguration.seed = fs::absolute(argv[++i]);
        } else if (a == "--central-system" && i + 1 < argc) {
            opt.devConfiguration.centralSystem = argv[++i];
            try {
                net::parseWebSocketUrl(*opt.devConfiguration.centralSystem);
            } catch (const std::invalid_argument& e) {
                std::cerr << "--central-system: " << e.what() << " (ws://HOST[:PORT]/PATH or wss://...)\n";
                return 2;
            }
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (!opt.dev && (opt.devConfiguration.seed || opt.devConfiguration.centralSystem)) {
        std::cerr << "--seed and --central-system are dev-mode options\n";
        usage();
        return 2;
    }
    auto setup = charger::deviceSetup(opt.device);
    if (!setup) {
        std::cerr << "unknown device: " << opt.device << "\n";
        usage();
        return 2;
    }
    if (opt.dev && opt.root == "/") opt.root = fs::current_path() / "devroot";
    framework::Paths::setRoot(opt.root);
    // Generated device addresses are loopback addresses in dev mode, where simulated units listen.
    if (opt.dev) framework::PelkIP::setFirstOctet(127);

    // launcher.log beside the processes' logs: what the migration and the hardware initializer
    // found is kept after the console is gone.
    framework::initLogging({.dir = framework::Paths::resolve("/var/log/charger"),
                            .processName = "launcher",
                            .console = true});
    logInfo(frameworkLog(), "Charger starting (root {}, {} mode)", framework::Paths::root().string(),
                 opt.dev ? "dev" : "target");

    charger::LauncherServices services(opt.dev, *setup, opt.devConfiguration);
    if (!services.prepare()) return 1;

    framework::Loop loop;
    if (!services.startMailOffice(loop, setup->processes.size())) return 1;

    charger::Supervisor supervisor(loop);
    const fs::path binDir = ownDirectory();
    // Initializes the hardware and starts every process; false when one could not be started.
    const auto startProcesses = [&]() -> bool {
        auto watchdog = services.openWatchdog();
        auto initInfo = services.initializeHardware([&watchdog] {
            if (watchdog) watchdog->feed();
        });
        bool started = true;
        // What an earlier run's processes recorded is no cause of this run's end.
        for (const auto& name : setup->processes) framework::takeProcessFailure(name);
        for (const auto& name : setup->processes) {
            fs::path exe = binDir.parent_path() / name / ("charger-" + name);
            std::vector<std::string> args{exe.string(),
                                          "--root",
                                          framework::Paths::root().string(),
                                          "--mail",
                                          services.mailSocket().string(),
                                          "--launcher",
                                          std::to_string(::getpid())};
            if (opt.dev) args.push_back("--dev");
            std::vector<int> inherit;
            int handOver = -1;
            if (initInfo) {
                // The live sockets go to the process that takes over the vehicle link only.
                const bool sockets = name == setup->socketProcess;
                try {
                    handOver =
                        charger::handOverPipe(init::handOverDocument(*initInfo, sockets).dump());
                } catch (const std::exception& e) {
                    logError(frameworkLog(), "Cannot hand the system description to {}: {}", name,
                             e.what());
                }
                if (handOver >= 0) {
                    inherit.push_back(handOver);
                    args.insert(args.end(), {"--hand-over", std::to_string(handOver)});
                }
                if (sockets) {
                    for (int fd : init::socketDescriptors(*initInfo)) inherit.push_back(fd);
                }
            }
            if (watchdog && name == setup->watchdogProcess) {
                inherit.push_back(watchdog->fd());
                args.insert(args.end(), {"--watchdog", std::to_string(watchdog->fd())});
            }
            started = supervisor.start(name, std::move(args), inherit) && started;
            if (handOver >= 0) ::close(handOver);
        }
        // The processes hold what they took over; the launcher keeps no socket and no watchdog (it
        // stays armed: the descriptor is closed without the magic close).
        initInfo.reset();
        watchdog.reset();
        return started;
    };
    const bool started = startProcesses();

    int exitCode = started ? 0 : 1;
    bool stopSignalled = false;
    boost::asio::signal_set stopSignals(loop.io(), SIGINT, SIGTERM);
    boost::asio::signal_set childSignals(loop.io(), SIGCHLD);
    std::function<void()> waitStop = [&] {
        stopSignals.async_wait([&](const boost::system::error_code& ec, int sig) {
            if (ec) return;
            logInfo(frameworkLog(), "Signal {} received: stopping the charger", sig);
            stopSignalled = true;
            supervisor.stopAll();
            waitStop();
        });
    };
    std::function<void()> waitChild = [&] {
        childSignals.async_wait([&](const boost::system::error_code& ec, int) {
            if (ec) return;
            supervisor.reap();
            waitChild();
        });
    };
    waitStop();
    waitChild();
    // Why the charger stops on its own: the first process that ended unexpectedly, with the
    // failure it recorded.
    std::optional<std::string> cause;
    supervisor.onUnexpectedExit([&](const charger::Supervisor::Child& c) {
        logError(frameworkLog(), "Process {} ended unexpectedly: stopping the charger", c.name);
        if (!cause) cause = framework::takeProcessFailure(c.name).value_or("process " + c.name + " ended unexpectedly");
        exitCode = 1;
        // Its mail will not come any more: what it served counts as gone for the others' stop.
        services.announceProcessEnded(c.name);
        supervisor.stopAll();
    });
    bool allExited = supervisor.children().empty();
    // A reset asked for a restart: in dev mode the launcher starts its processes again (on the
    // target the service manager restarts the launcher, which exits with the restart code).
    std::function<void()> whenAllExited = [&] {
        if (supervisor.restartRequested() && !stopSignalled && exitCode == 0 && opt.dev) {
            logInfo(frameworkLog(), "Restart requested: starting the charger's processes again");
            supervisor.clear();
            // A new mail office: it keeps the early mail again until every process is back.
            services.stopMailOffice();
            if (!services.startMailOffice(loop, setup->processes.size()) || !startProcesses()) {
                exitCode = 1;
                supervisor.stopAll();
            }
            supervisor.onAllExited(whenAllExited);
            supervisor.reap();
            return;
        }
        if (supervisor.restartRequested() && !stopSignalled && exitCode == 0)
            exitCode = framework::RESTART_EXIT_CODE;
        allExited = true;
        loop.stop();
    };
    supervisor.onAllExited(whenAllExited);
    if (!started) supervisor.stopAll();
    supervisor.reap();
    if (!allExited) loop.run();
    services.stopMailOffice();
    // The cause closes the output: the line a user reads first.
    if (cause)
        logError(frameworkLog(), "Charger stopped: {}", *cause);
    else if (exitCode != 0 && exitCode != framework::RESTART_EXIT_CODE)
        logError(frameworkLog(), "Charger stopped (exit status {})", exitCode);
    else
        logInfo(frameworkLog(), "Charger stopped");
    return exitCode;
}
