// A process started like a charger process, on the real host, that reports what it took over.
//   --role control     reports "tcpPort=<n>", then one line per thing that reached its inherited
//                      sockets: "setKey" (a CM_SET_KEY.REQ on hpgpSocket), "udp=<payload>",
//                      "tcp=<payload>"; each awaited at most 20 s
//   --role auxiliary   reports "sockets=<number of socket descriptors it holds>" and whether
//                      its record names any socket
// --report FILE names the report file.

#include "framework/process/ProcessRuntime.hpp"
#include "init/BelcoveHandOver.hpp"
#include "vehiclelink/transport/HalvekTCPServer.hpp"

#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool readable(int fd) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 20000) == 1;
}

std::size_t socketDescriptorsHeld() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string().rfind("socket:", 0) == 0) ++n;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::string role, reportPath;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--role" && i + 1 < argc) {
            role = argv[++i];
        } else if (a == "--report" && i + 1 < argc) {
            reportPath = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    auto options = framework::parseProcessArguments(static_cast<int>(rest.size()), rest.data(),
                                                    {.processName = role, .logName = "probe-" + role});
    framework::ProcessRuntime host(options);
    init::Belcove info = init::receiveBelcove(host.handOver());
    std::ofstream report(reportPath);
    auto say = [&](const std::string& line) { report << line << std::endl; };

    if (role == "auxiliary") {
        bool named = false;
        for (const auto& p : info.initializedPlugs) named = named || p->hpgpSocket || p->udpSocket || p->tcpSocket || p->tlsSocket;
        say("plugs=" + std::to_string(info.initializedPlugs.size()));
        say("sockets=" + std::to_string(socketDescriptorsHeld()) + (named ? " named" : " none named"));
        return 0;
    }
    if (info.initializedPlugs.empty() || !info.initializedPlugs[0]->tcpSocket) {
        say("no sockets handed over");
        return 1;
    }
    const auto& plug = *info.initializedPlugs[0];
    say("tcpPort=" + std::to_string(vehiclelink::HalvekTCPServer::port(plug.tcpSocket->fd())));

    std::uint8_t frame[1518];
    while (readable(plug.hpgpSocket->fd())) {
        const ssize_t n = ::recv(plug.hpgpSocket->fd(), frame, sizeof frame, 0);
        // Ethernet header, then the management message: version, MMTYPE (little-endian).
        if (n >= 17 && frame[12] == 0x88 && frame[13] == 0xE1 && (frame[15] | (frame[16] << 8)) == 0x6008) {
            say("setKey");
            break;
        }
    }
    char buffer[256];
    if (readable(plug.udpSocket->fd())) {
        const ssize_t n = ::recv(plug.udpSocket->fd(), buffer, sizeof buffer, 0);
        say("udp=" + std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    if (readable(plug.tcpSocket->fd())) {
        const int connection = ::accept4(plug.tcpSocket->fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0 && readable(connection)) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            say("tcp=" + std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
        }
        if (connection >= 0) ::close(connection);
    }
    return 0;
}
