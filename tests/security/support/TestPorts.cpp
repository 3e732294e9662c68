#include "security/support/TestPorts.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace security::testing {

unsigned short unassignedPort() {
    unsigned low = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low;
    // Above the well-known ports and the dev charger's defaults (up to 9000).
    constexpr unsigned kFirst = 10000;
    if (low <= kFirst + 1000) throw std::runtime_error("ephemeral port range too low");
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<unsigned> pick(kFirst, low - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<unsigned short>(pick(random));
        bool free = true;
        for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
            const int fd = socket(AF_INET, type, 0);
            if (fd < 0) throw std::runtime_error("socket");
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(port);
            free = free && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
            close(fd);
        }
        if (free) return port;
    }
    throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace security::testing
