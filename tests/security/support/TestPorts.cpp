#include "security/support/TestPorts.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace security::testing {

namespace {

// A port handed out is held by a lock of this process until it ends, so that tests running side
// by side (each a process of its own) never hand out the same port, whatever they bound so far.
bool reserve(unsigned short port) {
    const char* folder = "/tmp/charger-test-ports";
    ::mkdir(folder, 01777);
    ::chmod(folder, 01777);  // whoever made it first: every user's tests share it
    std::string file = folder;
    file += '/';
    file += std::to_string(port);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return true;  // no folder to share: the bind check alone
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open (and locked) for the process's life
}

}  // namespace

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
        if (free && reserve(port)) return port;
    }
    throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace security::testing
