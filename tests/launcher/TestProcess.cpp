// A charger process for the launcher tests, on the real host. --mode picks its root:
//   slow-shutdown  a shutdown task that takes 8 s
//   throwing       registers a task, a shutdown task and the device logs, then fails to build
//   late-signal    leaves a wait that ends only with its loop; its end raises SIGTERM on a thread
//                  that takes it (as asio's resolver thread can, after a Ctrl-C)
//   restart        asks the device for a restart (a ShutdownRequestMsg, as a reset does)
//   power          a shutdown task that stands for switching the outputs off
//   loop-exception the same, and a handler of its loop that throws

#include "framework/async/Loop.hpp"
#include "framework/logging/CentralLogUnit.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Task.hpp"

#include <boost/asio/post.hpp>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

class TestRoot final : public framework::ProcessRoot {
public:
    TestRoot(framework::Loop& reactor, framework::MailOffice& office, std::string mode)
        : reactor_(reactor), office_(office), mode_(std::move(mode)) {}

    boost::asio::awaitable<void> create() override {
        assemble();
        return framework::completed();
    }
    framework::Router* router() override { return router_.get(); }
    framework::TaskManager* taskManager() override { return taskManager_.get(); }
    framework::CentralLogUnit* centralLogUnit() override { return unit_.get(); }

private:
    void assemble() {
        router_ = std::make_unique<framework::Router>(reactor_);
        router_->registerMailOffice(office_, "TEST");
        auto logger = framework::getLogger("TestRoot");
        taskManager_ = std::make_unique<framework::TaskManager>(reactor_, logger);
        taskManager_->registerTask("Mail-Processing-TEST", framework::TaskManager::AsyncFunction(
                                                               [this] { return router_->getMailProcessorLoop(); }));
        unit_ = std::make_unique<framework::CentralLogUnit>(framework::CentralLogUnitOptions{
            .managedLoggers = {{framework::WARNING_LOGGER_NAME, framework::WARNING_LOGGER_NAME}}});
        if (mode_ == "late-signal") {
            never_ = std::make_unique<framework::AsyncEvent>(reactor_);
            pending_ = framework::Task::create(reactor_, raiseWhenDestroyed(*never_), "Late-Signal");
            logger->info("Test process started");
            return;
        }
        if (mode_ == "restart") {
            logger->info("Test process started");
            // Once the host has wired the root (its shutdown handler among them).
            restartCall_ = reactor_.callLater(0.1, [this] {
                router_->send(
                    framework::ShutdownRequestMsg{.bHardReset = false, .issuer = "TestRoot"});
            });
            return;
        }
        if (mode_ == "power" || mode_ == "loop-exception") {
            taskManager_->registerShutdownTask(
                "Power-Off", [logger](const framework::ShutdownExecutionNotificationMsg*) {
                    logger->info("Outputs switched off");
                    return framework::completed();
                });
            // A handler of the loop's own (not one the loop guards, as a timer's) that throws.
            if (mode_ == "loop-exception")
                failCall_ = reactor_.callLater(0.2, [this] {
                    boost::asio::post(reactor_.io(), [] { throw std::runtime_error("board lost"); });
                });
            logger->info("Test process started");
            return;
        }
        if (mode_ == "slow-shutdown") {
            taskManager_->registerShutdownTask(
                "Slow-ShutdownTask",
                [this](const framework::ShutdownExecutionNotificationMsg*) { return slowShutdown(); });
            logger->info("Test process started");
            return;
        }
        taskManager_->registerTask("Tick", [logger] { logger->info("tick"); }, {.interval = 0.05});
        taskManager_->registerShutdownTask(
            "Test-ShutdownTask",
            [logger](const framework::ShutdownExecutionNotificationMsg*) {
                logger->info("Test shutdown task done");
                return framework::completed();
            });
        throw std::runtime_error("no such board");
    }

    static boost::asio::awaitable<void> raiseWhenDestroyed(framework::AsyncEvent& never) {
        struct RaiseOnEnd {
            ~RaiseOnEnd() {
                std::thread([] {
                    sigset_t term;
                    ::sigemptyset(&term);
                    ::sigaddset(&term, SIGTERM);
                    ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
                    ::kill(::getpid(), SIGTERM);
                }).join();
            }
        } raise;
        co_await never.wait();
    }

    boost::asio::awaitable<void> slowShutdown() {
        auto logger = framework::getLogger("TestRoot");
        logger->info("Slow shutdown task started");
        co_await reactor_.sleep(8.0);
        logger->info("Slow shutdown task done");
    }

    framework::Loop& reactor_;
    framework::MailOffice& office_;
    std::string mode_;
    std::unique_ptr<framework::Router> router_;
    std::unique_ptr<framework::TaskManager> taskManager_;
    std::unique_ptr<framework::CentralLogUnit> unit_;
    std::unique_ptr<framework::AsyncEvent> never_;
    framework::TaskPtr pending_;
    framework::DelayedCall restartCall_;
    framework::DelayedCall failCall_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string mode;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--mode" && i + 1 < argc) {
            mode = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    auto options = framework::parseProcessArguments(static_cast<int>(rest.size()), rest.data(),
                                                    {.processName = "TEST", .logName = "test"});
    framework::ProcessRuntime host(options);
    return host.run(std::make_unique<TestRoot>(host.loop(), host.mailOffice(), mode));
}
