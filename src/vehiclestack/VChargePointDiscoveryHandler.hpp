#pragma once
// SECC discovery (SDP): answers a vehicle's discovery datagram with the address, TCP port and
// security mode of the V2G server. The host sees each valid request first (IndSECCDiscovery)
// and may change the port and security there; the response announces what is set then.

#include <cstdint>
#include <memory>

struct VV2GTPConfig;
class VV2GTPEntity;

#include "vehiclestack/VV2GTPEntity.hpp"

class VChargePointDiscoveryHandler {
 public:
  static std::unique_ptr<VChargePointDiscoveryHandler> Create(VV2GTPEntity* entity, const VV2GTPConfig& config);

  VChargePointDiscoveryHandler(VV2GTPEntity* entity, const VV2GTPConfig& config) : entity(entity), config(config) {}
  virtual ~VChargePointDiscoveryHandler() = default;
  // One request payload; true when a response was sent.
  virtual bool OnSDPRequest(const uint8_t* payload, uint32_t length) = 0;

 protected:
  VV2GTPEntity* entity;
  VV2GTPConfig config;  // only the address family is used
};

class VChargePointDiscoveryHandlerEVSE : public VChargePointDiscoveryHandler {
 public:
  using VChargePointDiscoveryHandler::VChargePointDiscoveryHandler;
  bool OnSDPRequest(const uint8_t* payload, uint32_t length) override;
  void DoRespond();
};
