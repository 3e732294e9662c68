#pragma once
// The board's hardware watchdog as the roots feed it: feed() every
// SYSTEM_HARDWARE_WATCHDOG_RESET_FREQ_S seconds keeps the board from resetting.
//
// LinuxWatchdog writes keep-alive bytes to the watchdog device; it never writes the magic close
// character, so closing it (or the process ending) leaves the watchdog armed and a hung charger
// still resets the board. SimulatedWatchdog stands in on a developer machine: it warns once
// when it has not been fed for its timeout, and again only after a feed ended that starvation.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace framework {
class Loop;
class Watchdog;
}  // namespace framework

namespace hal {

inline constexpr double SYSTEM_HARDWARE_WATCHDOG_RESET_FREQ_S = 5.0;

class HardwareWatchdog {
public:
    virtual ~HardwareWatchdog() = default;
    virtual void feed() = 0;
};

class LinuxWatchdog final : public HardwareWatchdog {
public:
    // Opens the device (close-on-exec, write only); throws std::system_error when it cannot.
    static std::unique_ptr<LinuxWatchdog> open(const std::string& path);
    // Takes over an open descriptor (one the launcher handed down).
    explicit LinuxWatchdog(int fd);
    // Closes the descriptor; the watchdog stays armed.
    ~LinuxWatchdog() override;
    LinuxWatchdog(const LinuxWatchdog&) = delete;
    LinuxWatchdog& operator=(const LinuxWatchdog&) = delete;

    // One keep-alive write; a failing write is logged (once per run of failures).
    void feed() override;
    int fd() const { return fd_; }

private:
    int fd_;
    bool failing_ = false;
};

class SimulatedWatchdog final : public HardwareWatchdog {
public:
    // Starved when not fed for `timeout` seconds (counted from construction and from each feed).
    explicit SimulatedWatchdog(framework::Loop& loop, double timeout = 3 * SYSTEM_HARDWARE_WATCHDOG_RESET_FREQ_S);
    ~SimulatedWatchdog() override;

    void feed() override;
    std::size_t feeds() const { return feeds_; }
    bool starved() const { return starved_; }

private:
    std::unique_ptr<framework::Watchdog> countdown_;
    double timeout_;
    std::size_t feeds_ = 0;
    bool starved_ = false;
};

// The watchdog a process feeds: the device the launcher handed down (`fd`), else in dev mode a
// simulated one on the process's loop, else none.
std::unique_ptr<HardwareWatchdog> processWatchdog(framework::Loop& loop, std::optional<int> fd, bool dev);

}  // namespace hal
