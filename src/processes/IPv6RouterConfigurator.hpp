#pragma once
// The charger as IPv6 router towards its vehicles, for VDV 261's internet access: the
// power-line interface of each CCS plug gets a /64 of its own out of the charger's unique local
// prefix (fd00::/8 with a 40-bit global id taken from the device serial; subnet 1 for the first
// interface, 2 for the next, ...), announced by the router advertisement daemon, and the kernel
// forwards IPv6 between the vehicles and the uplink. startConfigurationCreation() returns at
// once; on the loop's next turn it writes RADVD_CONFIG and SYSCTL_CONFIG (under the Paths root),
// each replaced atomically; a file that cannot be written is an error line.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace framework {
class ConfigBase;
class Loop;
}  // namespace framework

namespace processes {

class IPv6RouterConfigurator {
  public:
    static constexpr const char* RADVD_CONFIG = "/etc/radvd.conf";
    static constexpr const char* SYSCTL_CONFIG = "/etc/sysctl.d/90-vdv261-forwarding.conf";

    // `vehicleInterfaces`: the power-line interfaces of the CCS plugs, in plug order.
    IPv6RouterConfigurator(framework::Loop& loop, const framework::ConfigBase& config,
                           std::vector<std::string> vehicleInterfaces);
    ~IPv6RouterConfigurator();
    IPv6RouterConfigurator(const IPv6RouterConfigurator&) = delete;
    IPv6RouterConfigurator& operator=(const IPv6RouterConfigurator&) = delete;

    void startConfigurationCreation();

    // The 40-bit global id of a serial (FNV-1a), and the prefix text "fdxx:xxxx:xxxx".
    static std::uint64_t globalId(const std::string& serial);
    static std::string localPrefix(std::uint64_t globalId);
    // The router advertisement daemon's configuration for the interfaces.
    static std::string radvdConfiguration(const std::string& localPrefix,
                                          const std::vector<std::string>& interfaces);
    static std::string sysctlConfiguration();

  private:
    void createConfiguration();

    framework::Loop& loop_;
    std::string prefix_;
    std::vector<std::string> interfaces_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace processes
