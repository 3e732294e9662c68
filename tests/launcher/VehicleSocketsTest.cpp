// The hardware initializer's vehicle-link sockets against real peers: a network namespace with a
// veth pair, one end as Plug0's modem interface, the other end (in a second namespace) speaking
// as the vehicle side: pev sends CM_SET_KEY.REQ, a datagram and a TCP connection follow. The
// sockets travel through the launcher's hand-over to a child started as the control process.
// Needs root (CI runs as root); skipped otherwise.

#include "support/ProcessWatch.hpp"
#include "apps/charger/HandOver.hpp"
#include "apps/charger/Supervisor.hpp"
#include "framework/async/Loop.hpp"
#include "init/BelcoveHandOver.hpp"
#include "init/Gammeral.hpp"
#include "vehiclelink/transport/HalvekUDPServer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using testsupport::slurp;
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

struct Namespaces : ::testing::Test {
    const std::string id = std::to_string(::getpid());
    const std::string nsCharger = "chg-" + id;
    const std::string nsVehicle = "ev-" + id;
    const std::string modem = "pl" + id;      // Plug0's modem interface
    const std::string vehicle = "pv" + id;    // the vehicle side
    const std::string down = "dn" + id;       // Plug1's modem interface, left down
    fs::path root = fs::temp_directory_path() / ("vehicle-sockets-" + id);
    int ownNamespace = -1;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        if (run("command -v pev") != 0) GTEST_SKIP() << "pev (plc-utils-extra) is not installed";
        fs::remove_all(root);
        fs::create_directories(root);
        ownNamespace = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(run("ip netns add " + nsCharger), 0);
        ASSERT_EQ(run("ip netns add " + nsVehicle), 0);
        ASSERT_EQ(run("ip link add " + modem + " type veth peer name " + vehicle), 0);
        ASSERT_EQ(run("ip link set " + modem + " netns " + nsCharger), 0);
        ASSERT_EQ(run("ip link set " + vehicle + " netns " + nsVehicle), 0);
        // One link-local address per side, usable at once: the TCP sockets listen on it.
        ASSERT_EQ(run("ip -n " + nsCharger + " link set " + modem + " addrgenmode none"), 0);
        ASSERT_EQ(run("ip -n " + nsCharger + " link set " + modem + " up"), 0);
        ASSERT_EQ(run("ip -n " + nsCharger + " -6 addr add fd23::1/64 dev " + modem + " nodad"), 0);
        ASSERT_EQ(run("ip -n " + nsCharger + " -6 addr add fe80::1/64 dev " + modem + " nodad"), 0);
        ASSERT_EQ(run("ip -n " + nsCharger + " link add " + down + " type veth peer name dp" + id), 0);
        ASSERT_EQ(run("ip -n " + nsVehicle + " link set " + vehicle + " addrgenmode none"), 0);
        ASSERT_EQ(run("ip -n " + nsVehicle + " link set " + vehicle + " up"), 0);
        ASSERT_EQ(run("ip -n " + nsVehicle + " -6 addr add fd23::2/64 dev " + vehicle + " nodad"), 0);
        ASSERT_EQ(run("ip -n " + nsVehicle + " -6 addr add fe80::2/64 dev " + vehicle + " nodad"), 0);
    }
    void TearDown() override {
        if (ownNamespace >= 0) {
            ::setns(ownNamespace, CLONE_NEWNET);
            ::close(ownNamespace);
        }
        run("ip netns del " + nsCharger);
        run("ip netns del " + nsVehicle);
        fs::remove_all(root);
    }

    void enter(const std::string& ns) {
        const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
    }
};

}  // namespace

TEST_F(Namespaces, PreCreatedSocketsReachOnlyTheControlProcessAndCarryTheVehiclesTraffic) {
    enter(nsCharger);
    nlohmann::ordered_json hardware = {
        {"board", {{"type", "CONTROLLER"}, {"revision", 3}}},
        {"plugs", nlohmann::ordered_json::array({
                      {{"name", "Plug0"}, {"type", "CCS"}, {"canId", "0x10"}, {"modemInterface", modem}},
                      {{"name", "Plug1"}, {"type", "CCS"}, {"canId", "0x11"}, {"modemInterface", down}}})}};
    auto info = std::make_unique<init::Belcove>(init::Gammeral({.hardware = hardware}).run());
    ASSERT_EQ(info->initializedPlugs.size(), 2u);
    const auto& plug0 = *info->initializedPlugs[0];
    ASSERT_TRUE(plug0.hpgpSocket && plug0.udpSocket && plug0.tcpSocket && plug0.tlsSocket)
        << ::testing::PrintToString(info->warningLoggerEntries);
    EXPECT_EQ(plug0.qcaInterface, modem);
    EXPECT_EQ(info->initializedPlugs[1]->tcpSocket, nullptr);
    bool warned = false;
    for (const auto& w : info->warningLoggerEntries) warned = warned || w.find("Interface " + down + " of Plug1 is not up") != std::string::npos;
    EXPECT_TRUE(warned);

    framework::Loop loop;
    charger::Supervisor supervisor(loop);
    const std::string probe = CHARGER_BINARY_DIR "/tests/launcher/charger-test-handover-probe";
    for (const std::string role : {"control", "auxiliary"}) {
        const bool sockets = role == "control";
        const int pipe = charger::handOverPipe(init::handOverDocument(*info, sockets).dump());
        std::vector<int> inherit{pipe};
        if (sockets) {
            for (int fd : init::socketDescriptors(*info)) inherit.push_back(fd);
        }
        ASSERT_TRUE(supervisor.start(role, {probe, "--root", root.string(), "--role", role, "--report",
                                            (root / (role + ".report")).string(), "--hand-over", std::to_string(pipe)},
                                     inherit));
        ::close(pipe);
    }
    // As the launcher: its own copies go once the control process holds them.
    info.reset();

    auto report = [&](const std::string& role) { return slurp(root / (role + ".report")); };
    auto waitFor = [&](const std::string& role, const std::string& text) {
        return loop.runUntil([&] { return report(role).find(text) != std::string::npos; }, 20);
    };
    ASSERT_TRUE(waitFor("auxiliary", "sockets=")) << report("auxiliary");
    EXPECT_NE(report("auxiliary").find("plugs=2"), std::string::npos);
    EXPECT_NE(report("auxiliary").find("sockets=0 none named"), std::string::npos) << report("auxiliary");

    ASSERT_TRUE(waitFor("control", "tcpPort=")) << report("control");
    const auto portText = report("control").substr(report("control").find("tcpPort=") + 8);
    const int port = std::stoi(portText);

    // The vehicle side: pev first, then a datagram and a connection.
    const std::string pevCommand = "ip netns exec " + nsVehicle + " pev -q -i " + vehicle;
    pid_t pev = -1;
    {
        std::vector<char*> args{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(pevCommand.c_str()), nullptr};
        ASSERT_EQ(::posix_spawn(&pev, "/bin/sh", nullptr, nullptr, args.data(), environ), 0);
    }
    const bool setKey = waitFor("control", "setKey");
    ::kill(pev, SIGKILL);
    ::waitpid(pev, nullptr, 0);
    ASSERT_TRUE(setKey) << report("control");

    std::string vehicleError;
    std::thread vehicleSide([&] {
        const int fd = ::open(("/var/run/netns/" + nsVehicle).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            vehicleError = "cannot enter the vehicle namespace";
            return;
        }
        ::close(fd);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, "fd23::1", &to.sin6_addr);
        to.sin6_port = htons(vehiclelink::HalvekUDPServer::SDP_PORT);
        const int udp = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (::sendto(udp, "hello-udp", 9, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != 9) vehicleError = "sendto failed";
        ::close(udp);
        // The TCP socket listens on the charger's link-local address.
        ::inet_pton(AF_INET6, "fe80::1", &to.sin6_addr);
        to.sin6_scope_id = ::if_nametoindex(vehicle.c_str());
        to.sin6_port = htons(static_cast<std::uint16_t>(port));
        const int tcp = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || ::send(tcp, "hello-tcp", 9, 0) != 9) {
            vehicleError += " connect failed";
        }
        ::close(tcp);
    });
    vehicleSide.join();
    EXPECT_EQ(vehicleError, "");
    EXPECT_TRUE(waitFor("control", "udp=hello-udp")) << report("control");
    EXPECT_TRUE(waitFor("control", "tcp=hello-tcp")) << report("control");
    EXPECT_TRUE(loop.runUntil([&] {
        supervisor.reap();
        return supervisor.children()[0].exited && supervisor.children()[1].exited;
    }, 20));
}
