#pragma once
// SECC discovery (SDP): answers a vehicle's discovery datagram with the address, TCP port and
// security mode of the V2G server. The host sees each valid request first (IndSECCDiscovery)
// and may change the port and security there; the response announces what is set then.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vehiclestack/VEnvironment.hpp"

class VChargePointDiscoveryHandler {
 public:
  // What a response announces, asked for when it is built.
  struct Server {
    const std::string& ipAddress;
    uint16_t port;
    uint8_t security;
  };
  using ServerSource = std::function<Server()>;

  static std::unique_ptr<VChargePointDiscoveryHandler> Create(VEnvironment* environment, int addressFamily,
                                                              ServerSource server);

  VChargePointDiscoveryHandler(VEnvironment* environment, int addressFamily, ServerSource server)
      : environment(environment), addressFamily(addressFamily), server(std::move(server)) {}
  virtual ~VChargePointDiscoveryHandler() = default;
  // One request payload; true when a response was sent.
  virtual bool OnSDPRequest(const uint8_t* payload, uint32_t length) = 0;

 protected:
  void Write(uint8_t level, const char* text) {
    if (environment) environment->Write(level, text, 0);
  }

  VEnvironment* environment;
  int addressFamily;  // AF_INET6 or AF_INET
  ServerSource server;
};

class VChargePointDiscoveryHandlerEVSE : public VChargePointDiscoveryHandler {
 public:
  using VChargePointDiscoveryHandler::VChargePointDiscoveryHandler;
  bool OnSDPRequest(const uint8_t* payload, uint32_t length) override;
  void DoRespond();
};
