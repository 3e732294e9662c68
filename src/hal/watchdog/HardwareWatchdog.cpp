#include "hal/watchdog/HardwareWatchdog.hpp"

#include "framework/async/Watchdog.hpp"
#include "framework/logging/Logger.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {
framework::Logger& watchdogLog() {
    static const auto logger = framework::getLogger("Watchdog");
    return *logger;
}
}  // namespace

namespace hal {

std::unique_ptr<LinuxWatchdog> LinuxWatchdog::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open watchdog " + path);
    return std::make_unique<LinuxWatchdog>(fd);
}

LinuxWatchdog::LinuxWatchdog(int fd) : fd_(fd) {}

LinuxWatchdog::~LinuxWatchdog() {
    if (fd_ >= 0) ::close(fd_);
}

void LinuxWatchdog::feed() {
    // Any byte but 'V' is a keep-alive; 'V' would arm the magic close.
    static constexpr char keepAlive = '\0';
    ssize_t n;
    do {
        n = ::write(fd_, &keepAlive, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
        failing_ = false;
    } else if (!failing_) {
        failing_ = true;
        watchdogLog().error("Cannot feed the hardware watchdog: %s", std::strerror(errno));
    }
}

SimulatedWatchdog::SimulatedWatchdog(framework::Loop& loop, double timeout) : timeout_(timeout) {
    countdown_ = std::make_unique<framework::Watchdog>(loop, timeout, [this] {
        starved_ = true;
        watchdogLog().warning("Simulated hardware watchdog starved: not fed for %s s", timeout_);
    });
    countdown_->start();
}

SimulatedWatchdog::~SimulatedWatchdog() = default;

void SimulatedWatchdog::feed() {
    ++feeds_;
    starved_ = false;
    countdown_->start();
}

std::unique_ptr<HardwareWatchdog> processWatchdog(framework::Loop& loop, std::optional<int> fd, bool dev) {
    if (fd) {
        ::fcntl(*fd, F_SETFD, FD_CLOEXEC);
        return std::make_unique<LinuxWatchdog>(*fd);
    }
    if (dev) return std::make_unique<SimulatedWatchdog>(loop);
    return nullptr;
}

}  // namespace hal
