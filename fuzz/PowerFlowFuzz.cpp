// Power-flow datagrams as they arrive over UDP, at the stack's server and at the client of the
// other stack. The input is a run of datagrams separated by NUL bytes, each from one of two
// senders; whatever arrives, a request the server hands on is finite and within the profile's
// admission, an unknown or unserved profile reads as no request, and the client's reading of the
// other stack is finite.

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.hpp"
#include "framework/async/Loop.hpp"
#include "net/PowerFlowLink.hpp"

namespace {

// Ports that only record their receive callback: the target calls it with each datagram.
struct Taps {
  std::map<std::uint16_t, net::DatagramPort::Receive> receivers;
  std::uint16_t next = 40000;

  struct Port : net::DatagramPort {
    std::uint16_t port;
    explicit Port(std::uint16_t p) : port(p) {}
    void sendTo(std::string, const net::DatagramPeer&) override {}
    std::uint16_t localPort() const override { return port; }
  };

  net::DatagramPortFactory factory() {
    return [this](const std::string&, std::uint16_t port, net::DatagramPort::Receive receive) {
      const std::uint16_t bound = port != 0 ? port : next++;
      receivers[bound] = std::move(receive);
      return std::make_unique<Port>(bound);
    };
  }
};

constexpr double MAX_VOLTAGE = 500.0;
constexpr double MAX_CURRENT = 200.0;

bool withinAdmission(const net::PowerFlowRequestData& r) {
  return std::isfinite(r.voltageRequest) && std::isfinite(r.currentRequest) &&
         std::isfinite(r.maxEvVoltage) && r.voltageRequest >= 0.0 && r.voltageRequest <= MAX_VOLTAGE &&
         std::abs(r.currentRequest) <= MAX_CURRENT;
}

bool noRequest(const net::PowerFlowRequestData& r) {
  return r.voltageRequest == 0.0 && r.currentRequest == 0.0 && r.openLoad;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  framework::Loop loop{framework::Loop::Mode::Virtual};
  Taps taps;
  net::PowerFlowServer server{loop, [](const std::string&) {}, taps.factory()};
  server.start({.host = "127.0.0.1", .port = 5021, .sendInterval = 0.05, .timeoutAfter = 0.5});
  server.addActivePowerProfile("P1", {.consumerHost = "127.0.0.1", .maxVoltage = MAX_VOLTAGE,
                                      .maxCurrent = MAX_CURRENT});
  server.addActivePowerProfile("P2", {});
  server.updateState("P1", 400.0, 10.0, net::PowerStackState::READY);

  net::PowerFlowClient client{loop, "PS1", [](const std::string&) {}, taps.factory()};
  const net::DatagramPeer other{"127.0.0.1", 5022};
  client.startConnection("P1", other, 0.05, 0.5);
  client.setRequestData(400.0, 10.0, false);
  const std::uint16_t clientPort = taps.next - 1;

  const auto& toServer = taps.receivers.at(5021);
  const auto& toClient = taps.receivers.at(clientPort);
  const net::DatagramPeer senders[2] = {{"127.0.0.1", 41000}, {"10.0.0.9", 41001}};

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  unsigned count = 0;
  while (start <= input.size() && count < 64) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    const std::string_view datagram = input.substr(start, end - start);
    const net::DatagramPeer& from = senders[count % 2];
    toServer(datagram, from);
    toClient(datagram, other);
    loop.runReady();

    const net::PowerFlowRequestData p1 = server.getRequest("P1");
    FUZZ_CHECK(noRequest(p1) || withinAdmission(p1));
    const net::PowerFlowRequestData p2 = server.getRequest("P2");
    FUZZ_CHECK(std::isfinite(p2.voltageRequest) && std::isfinite(p2.currentRequest) &&
               std::isfinite(p2.maxEvVoltage));
    FUZZ_CHECK(noRequest(server.getRequest("P3")));
    const auto [volts, amps] = client.getPowerOutput();
    FUZZ_CHECK(std::isfinite(volts) && std::isfinite(amps));
    start = end + 1;
    ++count;
  }
  server.removePowerProfile("P1");
  FUZZ_CHECK(noRequest(server.getRequest("P1")));
  return 0;
}
