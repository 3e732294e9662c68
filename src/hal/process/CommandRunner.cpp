#include "hal/process/CommandRunner.hpp"

#include "framework/async/WorkerPool.hpp"

#include <cerrno>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>

extern char** environ;

namespace hal {

boost::asio::awaitable<int> PosixCommandRunner::run(std::vector<std::string> argv) {
    if (argv.empty()) throw std::invalid_argument("no command to run");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
    std::function<int()> wait = [pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    };
    const int status = co_await framework::WorkerPool::shared().run<int>(std::move(wait));
    co_return status;
}

boost::asio::awaitable<int> SimulatedCommandRunner::run(std::vector<std::string> argv) {
    calls_.push_back(std::move(argv));
    co_return exitStatus;
}

std::shared_ptr<CommandRunner> makeCommandRunner(bool devMode) {
    if (devMode) return std::make_shared<SimulatedCommandRunner>();
    return std::make_shared<PosixCommandRunner>();
}

}  // namespace hal
