#include "framework/process/ProcessRuntime.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/logging/CentralLogUnit.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/LogDirectory.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/Logging.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/ProcessFailure.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/NumberParsing.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/PelkIP.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cerrno>
#include <csignal>
#include <deque>
#include <iostream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
framework::Logger& frameworkLog() {
    static const auto logger = framework::getLogger("Process");
    return *logger;
}

// Shared-log entries written while the root is being built, before its router is known.
struct PendingEntry {
    std::string log;
    std::string text;
    framework::LogLevel level;
};
constexpr std::size_t kMaxPendingEntries = 1000;
// How often the end of a shutdown looks whether its last frames have reached the broker.
constexpr double MAIL_FLUSH_STEP = 0.01;  // s
void ignoreShutdownSignals() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_IGN);
}
// Failures out of the loop logged one by one; the rest only end the process.
constexpr std::size_t MAX_LOGGED_LOOP_FAILURES = 5;
}  // namespace

namespace framework {

struct ProcessRuntime::Impl {
    explicit Impl(const ProcessOptions& o)
        : loop(Loop::Mode::Real),
          office(MailOfficeOptions{.brokerSocket = o.mailSocket}),
          signals(loop.io(), SIGINT, SIGTERM, SIGHUP) {
        // A fatal signal that can be caught takes the shutdown road as well.
        signals.add(SIGQUIT);
    }

    Loop loop;
    MailOffice office;
    boost::asio::signal_set signals;
    nlohmann::ordered_json handOver;
    std::unique_ptr<ProcessRoot> root;
    TaskPtr buildTask;
    TaskPtr shutdownTask;
    bool built = false;
    bool shutdownWanted = false;
    bool hardReset = false;
    bool restartRequested = false;
    std::deque<PendingEntry> pending;
    int exitCode = 0;
};

void restrictFileCreation() {
    ::umask(PROCESS_UMASK);
}

ProcessRuntime::ProcessRuntime(ProcessOptions options) : options_(std::move(options)) {
    restrictFileCreation();
    // Dev mode: the device addresses of the plan are loopback ones, as in the launcher (the hub
    // hands them to remote consumers, the power stack listens there).
    if (options_.dev) PelkIP::setFirstOctet(127);
    registerFrameworkMessages(RecordRegistry::global());
    impl_ = std::make_unique<Impl>(options_);
    setUpLogging();
    readHandOver();
}

ProcessRuntime::~ProcessRuntime() {
    // The logging clock points at the loop: close the logs before the loop goes.
    SharedLogs::setForwarder(nullptr);
    shutdownLogging();
    impl_.reset();
}

void ProcessRuntime::setUpLogging() {
    Loop& loop = impl_->loop;
    initLogging({.dir = Paths::resolve(LOG_DIRECTORY),
                 .processName = options_.logName,
                 .console = options_.dev,
                 .clock = {.wall = [&loop] { return loop.wallNow(); },
                           .monotonic = [&loop] { return loop.monotonic(); },
                           .callLater =
                               [&loop](double s, std::function<void()> f) {
                                   loop.callLater(s, std::move(f));
                               }}});
    // Until the root has its router, device-log entries wait here.
    Impl& impl = *impl_;
    SharedLogs::setForwarder([&impl](const std::string& log, const std::string& text, LogLevel level) {
        if (impl.pending.size() >= kMaxPendingEntries) impl.pending.pop_front();
        impl.pending.push_back({log, text, level});
    });
}

void ProcessRuntime::readHandOver() {
    if (!options_.handOverFd) return;
    const int fd = *options_.handOverFd;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0) logError(frameworkLog(), "Cannot read the hand-over document: {}", std::strerror(errno));
            break;
        }
    }
    ::close(fd);
    try {
        impl_->handOver = parseJson<nlohmann::ordered_json>(text);
    } catch (const std::exception& e) {
        logError(frameworkLog(), "The hand-over document is not valid JSON: {}", e.what());
    }
}

Loop& ProcessRuntime::loop() { return impl_->loop; }
MailOffice& ProcessRuntime::mailOffice() { return impl_->office; }
const nlohmann::ordered_json& ProcessRuntime::handOver() const { return impl_->handOver; }
ProcessRoot* ProcessRuntime::root() { return impl_->root.get(); }

void ProcessRuntime::attachRoot() {
    ProcessRoot& root = *impl_->root;
    Router* router = root.router();
    if (router) {
        const std::string process = options_.processName;
        SharedLogs::setForwarder([router, process](const std::string& log, const std::string& text,
                                                   LogLevel level) {
            router->send(LogEntryMsg{.logName = log, .text = text, .level = static_cast<int>(level),
                                     .process = process});
        });
        if (CentralLogUnit* unit = root.centralLogUnit()) {
            router->registerHandler<LogEntryMsg>([unit](const LogEntryMsg& m) {
                unit->write(m.logName, m.text, logLevelFromInt(m.level).value_or(LogLevel::Info));
            });
        }
        router->registerHandler<LoggerLogAllMsg>([&root](const LoggerLogAllMsg& m) {
            if (CentralLogUnit* unit = root.centralLogUnit()) {
                unit->logToAll(m.message);
            } else {
                frameworkLog().warning(std::string_view(m.message));
            }
        });
        // The device logs are cleared by the process that writes them.
        router->registerHandler<LoggerClearAllMsg>([&root](const LoggerClearAllMsg& m) {
            if (CentralLogUnit* unit = root.centralLogUnit(); unit && m.bClear) unit->clearManagedLogs();
        });
        router->registerHandler<ShutdownRequestMsg>([this](const ShutdownRequestMsg& m) {
            logInfo(frameworkLog(), "Shutdown requested by {} (hard reset: {})", m.issuer, m.bHardReset);
            if (!impl_->shutdownTask) impl_->restartRequested = true;
            requestShutdown(m.bHardReset);
        });
    } else {
        SharedLogs::setForwarder(nullptr);
    }
    auto pending = std::move(impl_->pending);
    impl_->pending.clear();
    for (const auto& e : pending) SharedLogs::write(e.log, e.text, e.level);
}

void ProcessRuntime::requestShutdown(bool hardReset) {
    if (!impl_->built) {
        // The root is still being built; the road starts once it is.
        impl_->shutdownWanted = true;
        impl_->hardReset = impl_->hardReset || hardReset;
        return;
    }
    if (impl_->shutdownTask) return;
    auto sequence = [](ProcessRuntime& self, bool hard) -> boost::asio::awaitable<void> {
        Impl& impl = *self.impl_;
        logInfo(frameworkLog(), "{} process shutting down", self.options_.processName);
        ShutdownExecutionNotificationMsg message{.bHardReset = hard, .reason = std::nullopt};
        // Bounded: a shutdown task that hangs must not keep the process alive for ever.
        auto limit = impl.loop.callLater(self.options_.shutdownLimit, [&self, &impl] {
            logError(frameworkLog(), "Shutdown tasks of {} did not end within {} s; stopping anyway",
                     self.options_.processName, self.options_.shutdownLimit);
            impl.exitCode = 1;
            impl.loop.stop();
        });
        if (TaskManager* tm = impl.root ? impl.root->taskManager() : nullptr) co_await tm->shutdown(&message);
        // What the shutdown sent (a plug's last state, which ends its transaction elsewhere)
        // reaches the broker before the process ends; within the same limit.
        co_await impl.loop.sleep(0.0);
        while (impl.office.brokerConnected() && !impl.office.allMailWritten())
            co_await impl.loop.sleep(MAIL_FLUSH_STEP);
        limit.cancel();
        logInfo(frameworkLog(), "{} process stopped", self.options_.processName);
    };
    impl_->shutdownTask = Task::create(impl_->loop, sequence(*this, hardReset), "Process-Shutdown");
    impl_->shutdownTask->addDoneCallback([this](Task& t) {
        if (t.exception()) {
            logError(frameworkLog(), "Shutdown of {} failed: {}", options_.processName, t.exceptionText());
            impl_->exitCode = 1;
        }
        impl_->loop.stop();
    });
}

int ProcessRuntime::run(std::unique_ptr<ProcessRoot> root) {
    impl_->root = std::move(root);
    std::function<void()> waitSignal = [this, &waitSignal] {
        impl_->signals.async_wait([this, &waitSignal](const boost::system::error_code& ec, int sig) {
            if (ec) return;
            logInfo(frameworkLog(), "{} process received signal {}", options_.processName, sig);
            requestShutdown(false);
            waitSignal();
        });
    };
    waitSignal();
    // The signal set is in place: a launcher that ends from now on sends us SIGTERM. One that
    // ended before has made someone else our parent.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (options_.launcherPid && ::getppid() != *options_.launcherPid) {
        logWarning(frameworkLog(), "The launcher (pid {}) is gone", *options_.launcherPid);
        ::kill(::getpid(), SIGTERM);
    }

    auto build = [](ProcessRuntime& self) -> boost::asio::awaitable<void> {
        Impl& impl = *self.impl_;
        std::optional<std::string> failure;
        bool fatal = false;
        try {
            co_await impl.root->create();
        } catch (const ListenError& e) {
            failure = e.what();
            fatal = true;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
        self.attachRoot();
        if (failure) {
            const std::string text = "Building the " + self.options_.processName + " process failed: " + *failure;
            // In dev mode the console shows every log, the warning log too: one line there.
            if (!self.options_.dev) {
                frameworkLog().error(std::string_view(text));
                std::cerr << text << std::endl;
            }
            SharedLogs::write(WARNING_LOGGER_NAME, text, LogLevel::Error);
            // The process ends with it: the launcher closes the charger's output with it.
            if (fatal && self.options_.launcherPid) recordProcessFailure(self.options_.logName, text);
        }
        if (fatal) {
            impl.exitCode = 1;
            impl.shutdownWanted = true;
        }
    };
    impl_->buildTask = Task::create(impl_->loop, build(*this), "Process-Build");
    impl_->buildTask->addDoneCallback([this](Task&) {
        impl_->built = true;
        if (impl_->shutdownWanted) requestShutdown(impl_->hardReset);
    });
    runLoop();
    // From here the process only exits. A late Ctrl-C or SIGTERM (the terminal signals the whole
    // process group, the launcher sends its own) is ignored: emptying the signal set restores the
    // default actions, and another thread (asio's resolver) would take the signal and kill the
    // process half-way through its teardown. Ignored before and right after the emptying, so
    // only the two calls lie between.
    ignoreShutdownSignals();
    impl_->signals.clear();
    ignoreShutdownSignals();
    if (impl_->exitCode == 0 && impl_->restartRequested) return RESTART_EXIT_CODE;
    return impl_->exitCode;
}

void ProcessRuntime::runLoop() {
    // An exception out of a handler does not end the process on the spot: the shutdown road
    // still runs (it switches off what the root commands), bounded by its limit as ever.
    std::size_t failures = 0;
    for (;;) {
        try {
            impl_->loop.run();
            return;
        } catch (const std::exception& e) {
            onLoopFailure(e.what(), ++failures);
        } catch (...) {
            onLoopFailure("unknown error", ++failures);
        }
    }
}

void ProcessRuntime::onLoopFailure(const std::string& what, std::size_t failures) {
    impl_->exitCode = 1;
    if (failures <= MAX_LOGGED_LOOP_FAILURES) {
        const std::string text = "The " + options_.processName + " process failed: " + what + ": shutting down";
        logError(frameworkLog(), "{}", text);
        if (!options_.dev) std::cerr << text << std::endl;
        if (failures == 1) SharedLogs::write(WARNING_LOGGER_NAME, text, LogLevel::Error);
    }
    // Before the root was built, the build's end starts the road.
    requestShutdown(impl_->hardReset);
}

void shareConfig(Router& router, Config& config) {
    config.onSaved([&router](const std::vector<std::string>& keys) {
        router.send(ConfigChangedMsg{.keys = keys});
    });
}

void followConfig(Router& router, ConfigReadOnly& view) {
    router.registerHandler<ConfigChangedMsg>([&view](const ConfigChangedMsg&) {
        if (!view.reload()) frameworkLog().warning("Configuration changed but could not be reloaded");
    });
}

namespace {
int descriptorArgument(const char* text) {
    auto value = parseInt(text);
    if (!value || *value < 0) {
        std::cerr << "not a descriptor: " << text << "\n";
        std::exit(2);
    }
    return static_cast<int>(*value);
}
}  // namespace

ProcessOptions parseProcessArguments(int argc, char** argv, ProcessOptions defaults) {
    ProcessOptions o = std::move(defaults);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            Paths::setRoot(argv[++i]);
        } else if (a == "--mail" && i + 1 < argc) {
            o.mailSocket = argv[++i];
        } else if (a == "--dev") {
            o.dev = true;
        } else if (a == "--hand-over" && i + 1 < argc) {
            o.handOverFd = descriptorArgument(argv[++i]);
        } else if (a == "--watchdog" && i + 1 < argc) {
            o.watchdogFd = descriptorArgument(argv[++i]);
        } else if (a == "--launcher" && i + 1 < argc) {
            o.launcherPid = static_cast<pid_t>(descriptorArgument(argv[++i]));
        } else {
            std::cerr << "unknown argument: " << a << "\n"
                      << "usage: " << argv[0]
                      << " [--root DIR] [--mail SOCKET] [--dev] [--hand-over FD] [--watchdog FD]"
                         " [--launcher PID]\n";
            std::exit(2);
        }
    }
    return o;
}

}  // namespace framework
