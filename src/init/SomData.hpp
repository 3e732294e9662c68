#pragma once
// Facts on the system-on-module, read from the operating system's processor and memory
// information.

#include <cstdint>
#include <string>

namespace init {

struct SystemOnModuleInfo {
    int cpuCores = 0;
    // Clock of one core in MHz; 0 when unknown.
    double cpuClockMHz = 0.0;
    std::string architecture;
    std::string cpuModelName;
    // RAM size in kB, as /proc/meminfo reports it.
    std::uint64_t ramSizeKb = 0;
};

}  // namespace init
