/*
 * Spawns the child processes and turns their exits into callbacks and a common stop. start fills
 * children_, reap marks exits there, and stopAll sets stopping_, after which an exit no longer
 * counts as unexpected. The owner has to call reap on SIGCHLD, since nothing here waits for
 * children by itself.
 */
#include "Supervisor.hpp"

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {
framework::Logger& frameworkLog() {
    static const auto logger = framework::getLogger("Launcher");
    return *logger;
}
}  // namespace

namespace charger {

Supervisor::Supervisor(framework::Loop& loop, double gracePeriod) : loop_(loop), grace_(gracePeriod) {}

Supervisor::~Supervisor() { killTimer_.cancel(); }

bool Supervisor::start(const std::string& name, std::vector<std::string> argv, const std::vector<int>& inherit) {
    std::vector<char*> args;
    // The pointers lead into argv, so argv is moved into children_ only after the spawn.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // dup2 onto itself clears close-on-exec in the child (glibc 2.29 and later).
    for (int fd : inherit) ::posix_spawn_file_actions_adddup2(&actions, fd, fd);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        logError(frameworkLog(), "Cannot start process {} ({}): {}", name, argv[0], std::strerror(rc));
        return false;
    }
    logInfo(frameworkLog(), "Started process {} (pid {})", name, pid);
    children_.push_back(Child{name, std::move(argv), pid, 0, false});
    return true;
}

void Supervisor::stopAll() {
    if (stopping_) return;
    stopping_ = true;
    for (auto& c : children_) {
        // The pid of a reaped child may already belong to another process.
        if (!c.exited) ::kill(c.pid, SIGTERM);
    }
    killTimer_ = loop_.callLater(grace_, [this] {
        for (auto& c : children_) {
            if (!c.exited) {
                logWarning(frameworkLog(), "Process {} did not stop within {} s; killing it", c.name, grace_);
                ::kill(c.pid, SIGKILL);
            }
        }
    });
    // With no child left running no further SIGCHLD would come, so the end is reported from here.
    reap();
}

void Supervisor::clear() {
    killTimer_.cancel();
    children_.clear();
    stopping_ = false;
    restart_ = false;
}

void Supervisor::reap() {
    // One SIGCHLD can stand for several exits, so each child is asked.
    for (auto& c : children_) {
        if (c.exited) continue;
        int status = 0;
        pid_t r = ::waitpid(c.pid, &status, WNOHANG);
        if (r != c.pid) continue;
        c.exited = true;
        c.status = status;
        if (WIFEXITED(status)) {
            logInfo(frameworkLog(), "Process {} exited with code {}", c.name, WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            logWarning(frameworkLog(), "Process {} ended by signal {}", c.name, WTERMSIG(status));
        }
        if (!stopping_ && WIFEXITED(status) &&
            WEXITSTATUS(status) == framework::RESTART_EXIT_CODE) {
            restart_ = true;
            stopAll();
            // stopAll has called reap itself, and its callback may have emptied the list this loop
            // walks.
            return;
        }
        if (!stopping_ && unexpected_) unexpected_(c);
    }
    bool all = true;
    for (auto& c : children_) all = all && c.exited;
    if (all) {
        killTimer_.cancel();
        if (allExited_) {
            // Cleared before the call: it fires once, and the callback can register a new one, as
            // main does.
            auto fn = std::move(allExited_);
            allExited_ = nullptr;
            fn();
        }
    }
}

}  // namespace charger
