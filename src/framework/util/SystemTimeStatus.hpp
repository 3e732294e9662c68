#pragma once
// What the process knows about its clocks: how long the system has been running and whether
// the system clock was synchronised (NTP, the central system) recently enough to be trusted.
// Components take the interface, so tests hand in a fake; KernelTimeStatus is the real one.

#include <memory>

namespace framework {

class SystemTimeStatus {
  public:
    virtual ~SystemTimeStatus() = default;
    // Seconds the process has been running.
    virtual double runningTime() = 0;
    // True when the system clock counts as synchronised, its last correction at most
    // `maxAgeSeconds` ago.
    virtual bool isSystemTimeSynchronized(double maxAgeSeconds) = 0;
};

// The real one: the running time is RunningTime::getTime(); the clock counts as synchronised
// while the kernel's NTP state is not "unsynchronised" and its maximum error, which grows by
// 500 us every second after a correction, shows a correction within the age (plus the error a
// time daemon reports with its correction, `CORRECTION_ERROR_US`).
class KernelTimeStatus final : public SystemTimeStatus {
  public:
    static constexpr long CORRECTION_ERROR_US = 100000;
    static constexpr long MAX_ERROR_GROWTH_US_PER_S = 500;

    double runningTime() override;
    bool isSystemTimeSynchronized(double maxAgeSeconds) override;

    // The decision on the kernel's figures (tests).
    static bool synchronizedFrom(bool unsynchronized, long maxErrorUs, double maxAgeSeconds);
    // One shared instance for the process.
    static std::shared_ptr<SystemTimeStatus> shared();
};

}  // namespace framework
