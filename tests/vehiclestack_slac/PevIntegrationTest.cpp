// The SLAC responder against plc-utils' vehicle emulator `pev` over a veth pair: pev runs in a
// network namespace of its own; this end pumps HomePlug frames through an AF_PACKET socket
// between the wire, the modem stand-in and the entity, ticking MainFunction(100) every 100 ms
// of real time. Needs root (CI runs as root); skipped otherwise.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/homeplug/SimPlcModem.hpp"
#include "vehiclestack/EVSEMMEHandler.hpp"
#include "vehiclestack/VV2GTPEntity.hpp"
#include "vehiclestack/support/RecordingEnvironment.hpp"

// Runs the real vehicle emulator against the entity, with a simulated modem between them. Frames
// from pev arrive on the packet socket, go through the modem into a queue and from there into the
// entity. What the entity sends goes back to the modem, which answers it or puts it on the wire. A
// test sets the attenuation, writes the profile, starts pev and then lets runUntil drive both
// frames and time. All of this happens on one thread, so the entity makes no progress outside
// runUntil and pump.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Frame = std::vector<uint8_t>;
// Has to equal the address SetUp gives the interface of this end.
constexpr std::array<uint8_t, 6> kEvseMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
constexpr uint16_t kHomePlug = 0x88E1;

// The command's output is dropped, and 0 means that it succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string hex(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

struct PevSlac : ::testing::Test {
  // The process id in each name keeps test processes running side by side apart. Interface names
  // may have at most 15 characters, which is why their prefixes are short.
  const std::string id = std::to_string(::getpid());
  const std::string nsOwn = "vsc-" + id;  // this end
  const std::string nsPev = "vsp-" + id;  // the vehicle
  const std::string ownIf = "vsa" + id;
  const std::string pevIf = "vsb" + id;
  const fs::path dir = fs::temp_directory_path() / ("vstack-pev-" + id);
  int sock = -1;
  pid_t pev = -1;

  vstest::RecordingEnvironment env;
  VV2GTPEntity entity{&env, 10, "fe80::1", EvseIdType{"DE*ABC*E1", "DE*ABC*E1"},
                      ByteString(kEvseMac.begin(), kEvseMac.end())};
  // The modem's frames for the host are queued and not handed over at once. The entity would
  // otherwise be entered again while still inside the call that sent a frame.
  std::deque<Frame> toHost;
  sim::SimPlcModem modem{kEvseMac, [this](const Frame& f) { toHost.push_back(f); },
                         [this](const Frame& f) { transmit(f); }};
  const ByteString nmk{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
  ByteString nid = ByteString(7, 0);

  void SetUp() override {
    // A skip here leaves SetUp before anything exists, yet TearDown still runs. That is why the
    // process id and the socket start at -1 and are tested there.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (run("command -v pev") != 0 || run("command -v ip") != 0) GTEST_SKIP() << "pev or ip is not installed";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(run("ip netns add " + nsOwn), 0);
    ASSERT_EQ(run("ip netns add " + nsPev), 0);
    ASSERT_EQ(run("ip -n " + nsOwn + " link add " + ownIf + " type veth peer name " + pevIf + " netns " + nsPev), 0);
    // Promiscuous mode lets frames through that pev addresses to something other than the charger,
    // such as its own modem.
    ASSERT_EQ(run("ip -n " + nsOwn + " link set " + ownIf + " address 02:00:00:00:00:10 promisc on up"), 0);
    ASSERT_EQ(run("ip -n " + nsPev + " link set " + pevIf + " up"), 0);
    openSocket();
    // Has to be connected before the key is set below, or the key request would not reach the
    // modem. The pump at the end then delivers the answer.
    env.onFrame = [this](const ByteString& f) { modem.fromHost(f.data(), f.size()); };
    ASSERT_TRUE(VV2GTPEntity::QRX_SLAC_CalculateNidFromNmk(nmk.data(), 16, nid.data(), 7));
    ASSERT_TRUE(entity.QRX_SetNmkAndNid(nmk, nid, false, true));
    pump();
  }

  void TearDown() override {
    if (pev > 0) {
      ::kill(pev, SIGKILL);
      ::waitpid(pev, nullptr, 0);
    }
    if (sock >= 0) ::close(sock);
    run("ip netns del " + nsPev);
    run("ip netns del " + nsOwn);
    fs::remove_all(dir);
  }

  void openSocket() {
    // Both namespaces are opened before switching, as the handle to the current one is the way
    // back.
    const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/var/run/netns/" + nsOwn).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(::setns(target, CLONE_NEWNET), 0);
    // Non-blocking, so that the receive loop in runUntil ends when the socket is drained.
    sock = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(kHomePlug));
    // The name resolves only inside the other namespace, so the index is read before switching
    // back. The results are asserted after the return, so a failure does not leave the thread in
    // the wrong namespace.
    const unsigned index = ::if_nametoindex(ownIf.c_str());
    ::setns(own, CLONE_NEWNET);  // the socket stays in its namespace
    ::close(own);
    ::close(target);
    ASSERT_GE(sock, 0);
    ASSERT_NE(index, 0u);
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(kHomePlug);
    addr.sll_ifindex = static_cast<int>(index);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }

  void transmit(const Frame& f) { ASSERT_EQ(::send(sock, f.data(), f.size(), 0), static_cast<ssize_t>(f.size())); }

  void pump() {
    while (!toHost.empty()) {
      // The frame is taken off the queue before the call, because handling it can make the modem
      // append more. Those are processed by the same loop.
      const Frame f = std::move(toHost.front());
      toHost.pop_front();
      entity.ReceiveEthernet(static_cast<uint32_t>(f.size()), f.data());
    }
  }

  // The attenuation threshold is what decides a test's outcome. The key and identifier are the
  // vehicle's own, distinct from the charger's, so the tests can tell which of them was
  // programmed.
  void writeProfile(int threshold) {
    std::ofstream out(dir / "pev.ini");
    out << "[default]\n"
        << "vehicle identifier = 0000000000000000000000000000000000\n"
        << "network membership key = 50D3E4933F855B7040784DF815AA8DB7\n"
        << "network identifier = B0F2E695666B03\n"
        << "attenuation threshold = " << threshold << "\n"
        << "msound pause = 20\n"
        << "charge time = 1\n"
        << "settle time = 0\n";
  }

  void startPev() {
    const std::string out = (dir / "pev.out").string();
    std::vector<std::string> args{"ip", "netns", "exec", nsPev, "pev", "-i", pevIf, "-p", (dir / "pev.ini").string(),
                                  "-s", "default", "-t", "1000"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened on the file first and standard error is then duplicated from it;
    // in the other order, errors would not reach the file.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the process has
    // been spawned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pev, "ip", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  std::string pevOutput() const { return slurp(dir / "pev.out"); }

  // Pumps frames and ticks every 100 ms until `done` or pev exits (true) or the deadline (false).
  template <typename Done>
  bool runUntil(Done done, std::chrono::seconds limit) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    auto nextTick = clock::now() + std::chrono::milliseconds(100);
    while (clock::now() < deadline) {
      if (done()) return true;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - clock::now()).count();
      pollfd p{sock, POLLIN, 0};
      // A tick that is already due gives a negative wait, which poll would take as no time limit,
      // so it is raised to 0.
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, wait))) > 0) {
        uint8_t buffer[2048];
        sockaddr_ll from{};
        socklen_t fromLength = sizeof(from);
        ssize_t n;
        while ((n = ::recvfrom(sock, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength)) > 0) {
          // Packets marked as outgoing were sent by this end and must not come back to the modem
          // as if the vehicle had sent them.
          if (from.sll_pkttype != PACKET_OUTGOING) {
            modem.fromWire(buffer, static_cast<size_t>(n));
            pump();
          }
          // recvfrom overwrites the length with the size it stored, so it is restored for the next
          // call.
          fromLength = sizeof(from);
        }
      }
      if (clock::now() >= nextTick) {
        entity.MainFunction(100);
        pump();
        // The next tick is counted from the planned time, not from now. After a delay of 300 ms
        // the missed ticks follow one per pass, so the entity's time keeps up with real time.
        nextTick += std::chrono::milliseconds(100);
      }
    }
    // Asks once more, so that a condition met during the last pass still counts.
    return done();
  }

  bool pevExited() {
    if (pev <= 0) return true;
    int status = 0;
    if (::waitpid(pev, &status, WNOHANG) == pev) {
      // Once the process is reaped its id may be reused. Clearing it keeps TearDown from killing
      // another process and makes later calls return true.
      pev = -1;
      return true;
    }
    return false;
  }
};

TEST_F(PevSlac, MatchesAndHandsTheVehicleTheChargersKey) {
  // 20 lies below the profile's threshold of 40, so the vehicle accepts this charger.
  modem.setAttenuation(20);
  writeProfile(40);
  startPev();
  ASSERT_TRUE(runUntil([&] { return pevExited(); }, std::chrono::seconds(40))) << pevOutput();
  const std::string output = pevOutput();
  EXPECT_NE(output.find("MatchedState: Charging"), std::string::npos) << output;

  // First the vehicle programs its own modem with its profile's key, then with the charger's.
  ASSERT_GE(modem.wireKeys().size(), 2u) << output;
  EXPECT_EQ(hex(modem.wireKeys()[0].nmk.data(), 16), "50D3E4933F855B7040784DF815AA8DB7");
  EXPECT_EQ(ByteString(modem.wireKeys()[1].nmk.begin(), modem.wireKeys()[1].nmk.end()), nmk);
  EXPECT_EQ(ByteString(modem.wireKeys()[1].nid.begin(), modem.wireKeys()[1].nid.end()), nid);

  // The matched run (pev may retry with a new RunID if it was kept waiting past its time-out).
  ByteString run;
  for (const auto& f : env.named("IndSlacFinished")) {
    // A value of 1 marks a session that ended in a match and 0 one that failed, so failed earlier
    // attempts are passed over.
    if (f.values == std::vector<int64_t>{1}) {
      EXPECT_TRUE(run.empty()) << "one match";
      run = f.runId;
    }
  }
  ASSERT_EQ(run.size(), 8u) << output;
  // Reports of failed attempts would spoil the counts below, so just those with the matched run id
  // are kept.
  auto ofRun = [&](const std::string& name) {
    std::vector<vstest::Report> out;
    for (const auto& r : env.named(name))
      if (r.runId == run) out.push_back(r);
    return out;
  };
  EXPECT_EQ(ofRun("IndSlacStarted").size(), 1u);
  EXPECT_GE(ofRun("IndStartAttenCharInd").size(), 1u);
  EXPECT_EQ(ofRun("IndMSound").size(), 10u);
  const auto reports = ofRun("IndAttenCharInd");
  ASSERT_GE(reports.size(), 1u);
  EXPECT_EQ(reports[0].values.at(1), 58);
  // Each of the 58 groups shows the attenuation of 20 set on the modem.
  EXPECT_EQ(reports[0].data, ByteString(58, 20));
  const auto responses = ofRun("IndAttenCharRsp");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].values, std::vector<int64_t>{0});
}

TEST_F(PevSlac, AttenuationAboveTheVehiclesThresholdNeverMatches) {
  modem.setAttenuation(50);
  writeProfile(40);
  startPev();
  // Each retry: the same vehicle with a new RunID ends the previous session as failed.
  runUntil([&] { return env.count("IndSlacStarted") >= 3 || pevExited(); }, std::chrono::seconds(30));
  const auto started = env.named("IndSlacStarted");
  ASSERT_GE(started.size(), 2u) << pevOutput();
  const auto finished = env.named("IndSlacFinished");
  // The latest session may still be open when the loop stops. Three starts therefore guarantee two
  // finished sessions, and the loop below leaves out the last start.
  ASSERT_GE(finished.size(), started.size() - 1) << pevOutput();
  for (size_t i = 0; i + 1 < started.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(started[i].mac, started[i + 1].mac) << "same vehicle";
    EXPECT_NE(started[i].runId, started[i + 1].runId) << "new run";
    EXPECT_EQ(finished[i].runId, started[i].runId);
    EXPECT_EQ(finished[i].values, std::vector<int64_t>{0});
  }
  for (const auto& f : finished) EXPECT_EQ(f.values, std::vector<int64_t>{0});
  // The single key is the one pev programs from its own profile before it looks for a charger.
  EXPECT_EQ(modem.wireKeys().size(), 1u) << "the vehicle never took the charger's key";
  EXPECT_EQ(pevOutput().find("MatchedState: Charging"), std::string::npos);
  EXPECT_NE(pevOutput().find("more than limit (40)"), std::string::npos) << pevOutput();
}

}  // namespace
