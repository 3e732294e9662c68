/*
 * Derives a private IPv6 prefix from the device serial and writes the two system files that make
 * the charger a router for its vehicles. The prefix is fixed at construction;
 * startConfigurationCreation() then queues createConfiguration() on the loop, which builds both
 * texts with the static helpers and writes them. The helpers touch no object state, so they can be
 * used by themselves.
 */
#include "processes/IPv6RouterConfigurator.hpp"

#include "framework/async/Loop.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/process/Environment.hpp"
#include "framework/util/Paths.hpp"

#include <fmt/format.h>

#include <exception>

namespace processes {

IPv6RouterConfigurator::IPv6RouterConfigurator(framework::Loop& loop,
                                               const framework::ConfigBase& config,
                                               std::vector<std::string> vehicleInterfaces)
    : loop_(loop),
      prefix_(localPrefix(globalId(framework::extractSerialFrom(config)))),
      interfaces_(std::move(vehicleInterfaces)) {}

IPv6RouterConfigurator::~IPv6RouterConfigurator() {
    *alive_ = false;
}

void IPv6RouterConfigurator::startConfigurationCreation() {
    // The queued task holds only a weak reference. If the object is destroyed before the loop gets
    // to it, lock() yields nothing and the task ends without touching `this`.
    loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) createConfiguration();
    });
}

// The same serial gives the same id, so the prefix survives restarts. The product wraps at 64
// bits, as the hash intends, and the low 40 bits are kept.
std::uint64_t IPv6RouterConfigurator::globalId(const std::string& serial) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Read as unsigned, since a negative char would be sign-extended and flip the upper bits of
    // the hash.
    for (const unsigned char c : serial) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash & 0xFFFFFFFFFFULL;
}

std::string IPv6RouterConfigurator::localPrefix(std::uint64_t id) {
    // The id 0xe484222325 gives "fde4:8422:2325": 8 bits after "fd", then two groups of 16, padded
    // with zeros to a fixed width.
    return fmt::format("fd{:02x}:{:04x}:{:04x}", static_cast<unsigned>((id >> 32) & 0xFF),
                       static_cast<unsigned>((id >> 16) & 0xFFFF),
                       static_cast<unsigned>(id & 0xFFFF));
}

std::string IPv6RouterConfigurator::radvdConfiguration(const std::string& localPrefix,
                                                       const std::vector<std::string>& interfaces) {
    std::string text =
        "# Written by the charger: one prefix per vehicle link (VDV 261 internet access).\n";
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        // The subnet is written in hexadecimal, as IPv6 groups are: the first interface gets 1,
        // the eleventh gets b. It follows the position in the list, so reordering the interfaces
        // renumbers their links.
        text += fmt::format(
            "interface {}\n{{\n    AdvSendAdvert on;\n    prefix {}:{:x}::/64\n    {{\n        "
            "AdvOnLink on;\n"
            "        AdvAutonomous on;\n    }};\n}};\n",
            interfaces[i], localPrefix, i + 1);
    }
    return text;
}

std::string IPv6RouterConfigurator::sysctlConfiguration() {
    return "# Written by the charger: IPv6 forwarding between the vehicles and the uplink.\n"
           "net.ipv6.conf.all.forwarding = 1\n";
}

void IPv6RouterConfigurator::createConfiguration() {
    const auto logger = framework::getLogger("IPv6RouterConfigurator");
    const std::pair<const char*, std::string> files[] = {
        {RADVD_CONFIG, radvdConfiguration(prefix_, interfaces_)},
        {SYSCTL_CONFIG, sysctlConfiguration()}};
    for (const auto& [path, text] : files) {
        // Caught per file, so a failure with the first does not keep the second from being
        // written.
        try {
            framework::writeFileAtomic(framework::Paths::resolve(path), text);
        } catch (const std::exception& e) {
            logger->error("%s not written: %s", path, e.what());
        }
    }
    std::string names;
    for (const auto& interface : interfaces_) names += (names.empty() ? "" : ", ") + interface;
    logger->info("IPv6 router configuration written for the vehicle links %s (prefix %s::/48)",
                 names, prefix_);
}

}  // namespace processes
