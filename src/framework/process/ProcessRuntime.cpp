#include "framework/process/ProcessRuntime.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/logging/CentralLogUnit.hpp"
#include "framework/logging/Logging.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/util/Paths.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

#include <csignal>
#include <iostream>

namespace {
framework::Logger& frameworkLog() {
    static const auto logger = framework::getLogger("Process");
    return *logger;
}
}  // namespace

namespace framework {

struct ProcessRuntime::Impl {
    explicit Impl(const ProcessOptions& o)
        : loop(Loop::Mode::Real),
          office(MailOfficeOptions{.brokerSocket = o.mailSocket}),
          router(loop),
          taskManager(loop, o.taskManagerName),
          signals(loop.io(), SIGINT, SIGTERM) {}

    Loop loop;
    MailOffice office;
    Router router;
    TaskManager taskManager;
    Environment environment;
    ZarvelFileWriter fileWriter{router};
    std::unique_ptr<CentralLogUnit> centralLogUnit;
    boost::asio::signal_set signals;
    TaskPtr shutdownTask;
    int exitCode = 0;
};

ProcessRuntime::ProcessRuntime(ProcessOptions options) : options_(std::move(options)) {
    registerFrameworkMessages(RecordRegistry::global());
    impl_ = std::make_unique<Impl>(options_);
    setUpLogging();
    impl_->environment.reactor = &impl_->loop;
    impl_->environment.taskManager = &impl_->taskManager;
    impl_->router.registerMailOffice(impl_->office, options_.processName);
    impl_->taskManager.registerTask(
        "Mail-Processing-" + options_.processName,
        TaskManager::AsyncFunction([this] { return impl_->router.getMailProcessorLoop(); }));
    impl_->router.registerHandler<ShutdownRequestMsg>([this](const ShutdownRequestMsg& m) {
        logInfo(frameworkLog(), "Shutdown requested by {} (hard reset: {})", m.issuer, m.bHardReset);
        requestShutdown(m.bHardReset);
    });
}

ProcessRuntime::~ProcessRuntime() {
    // The logging clock points at the loop: close the logs before the loop goes.
    SharedLogs::setForwarder(nullptr);
    shutdownLogging();
    impl_.reset();
    // A late Ctrl-C or SIGTERM (the terminal signals the whole process group, the launcher sends
    // its own) must not kill the process while it exits.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
}

void ProcessRuntime::setUpLogging() {
    Loop& loop = impl_->loop;
    initLogging({.dir = Paths::resolve("/var/log/charger"),
                 .processName = options_.logName,
                 .console = options_.dev,
                 .clock = {.wall = [&loop] { return loop.wallNow(); },
                           .monotonic = [&loop] { return loop.monotonic(); },
                           .callLater = [&loop](double s, std::function<void()> f) {
                               loop.callLater(s, std::move(f));
                           }}});
    impl_->taskManager.setLogger(getLogger("TaskManager"));
    Router& router = impl_->router;
    const std::string process = options_.processName;
    SharedLogs::setForwarder([&router, process](const std::string& log, const std::string& text,
                                                LogLevel level) {
        router.send(LogEntryMsg{.logName = log, .text = text, .level = static_cast<int>(level),
                                .process = process});
    });
    if (!options_.managedLogs.empty()) {
        impl_->centralLogUnit = std::make_unique<CentralLogUnit>(
            CentralLogUnitOptions{.managedLoggers = options_.managedLogs});
        CentralLogUnit& unit = *impl_->centralLogUnit;
        router.registerHandler<LogEntryMsg>([&unit](const LogEntryMsg& m) {
            unit.write(m.logName, m.text, logLevelFromInt(m.level).value_or(LogLevel::Info));
        });
    }
    router.registerHandler<LoggerLogAllMsg>([this](const LoggerLogAllMsg& m) {
        if (impl_->centralLogUnit) {
            impl_->centralLogUnit->logToAll(m.message);
        } else {
            frameworkLog().warning(std::string_view(m.message));
        }
    });
}

Loop& ProcessRuntime::loop() { return impl_->loop; }
Router& ProcessRuntime::router() { return impl_->router; }
MailOffice& ProcessRuntime::mailOffice() { return impl_->office; }
TaskManager& ProcessRuntime::taskManager() { return impl_->taskManager; }
Environment& ProcessRuntime::environment() { return impl_->environment; }

void ProcessRuntime::shareConfig(Config& config) {
    Router& router = impl_->router;
    config.onSaved([&router](const std::vector<std::string>& keys) {
        router.send(ConfigChangedMsg{.keys = keys});
    });
}

void ProcessRuntime::followConfig(ConfigReadOnly& view) {
    impl_->router.registerHandler<ConfigChangedMsg>([&view](const ConfigChangedMsg&) {
        if (!view.reload()) frameworkLog().warning("Configuration changed but could not be reloaded");
    });
}

void ProcessRuntime::requestShutdown(bool hardReset) {
    if (impl_->shutdownTask) return;
    impl_->shutdownTask = Task::create(impl_->loop, shutdownSequence(hardReset), "Process-Shutdown");
    impl_->shutdownTask->addDoneCallback([this](Task& t) {
        if (t.exception()) {
            logError(frameworkLog(), "Shutdown of {} failed: {}", options_.processName, t.exceptionText());
            impl_->exitCode = 1;
        }
        impl_->loop.stop();
    });
}

boost::asio::awaitable<void> ProcessRuntime::shutdownSequence(bool hardReset) {
    logInfo(frameworkLog(), "{} process shutting down", options_.processName);
    ShutdownExecutionNotificationMsg message{.bHardReset = hardReset, .reason = std::nullopt};
    // Bounded: a shutdown task that hangs must not keep the process alive for ever.
    auto limit = impl_->loop.callLater(options_.shutdownLimit, [this] {
        logError(frameworkLog(), "Shutdown tasks of {} did not end within {} s; stopping anyway",
                      options_.processName, options_.shutdownLimit);
        impl_->exitCode = 1;
        impl_->loop.stop();
    });
    co_await impl_->taskManager.shutdown(&message);
    limit.cancel();
    logInfo(frameworkLog(), "{} process stopped", options_.processName);
}

int ProcessRuntime::run() {
    std::function<void()> waitSignal = [this, &waitSignal] {
        impl_->signals.async_wait([this, &waitSignal](const boost::system::error_code& ec, int sig) {
            if (ec) return;
            logInfo(frameworkLog(), "{} process received signal {}", options_.processName, sig);
            requestShutdown(false);
            waitSignal();
        });
    };
    waitSignal();
    impl_->loop.run();
    return impl_->exitCode;
}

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
        } else {
            std::cerr << "unknown argument: " << a << "\n"
                      << "usage: " << argv[0] << " [--root DIR] [--mail SOCKET] [--dev]\n";
            std::exit(2);
        }
    }
    return o;
}

}  // namespace framework
