#include "vehiclestack/VChargePointDiscoveryHandler.hpp"

#include <arpa/inet.h>

#include <cstring>

std::unique_ptr<VChargePointDiscoveryHandler> VChargePointDiscoveryHandler::Create(VEnvironment* environment,
                                                                                 int addressFamily,
                                                                                 ServerSource server) {
  return std::make_unique<VChargePointDiscoveryHandlerEVSE>(environment, addressFamily, std::move(server));
}

bool VChargePointDiscoveryHandlerEVSE::OnSDPRequest(const uint8_t* payload, uint32_t length) {
  if (length != 2 || payload[1] != 0x00) {
    Write(1, "Invalid SECC Discovery Request received. No response message will be sent");
    return false;
  }
  if (environment) environment->IndSECCDiscovery(payload[0]);
  DoRespond();
  return true;
}

void VChargePointDiscoveryHandlerEVSE::DoRespond() {
  VV2GRawMessage frame;
  std::memset(frame.data, 0, 28);
  const uint8_t header[8] = {0x01, 0xFE, 0x90, 0x01, 0x00, 0x00, 0x00, 0x14};
  std::memcpy(frame.data, header, sizeof(header));
  frame.length = 28;
  const Server announced = server();
  int converted = 0;
  if (addressFamily == AF_INET6) {
    converted = inet_pton(AF_INET6, announced.ipAddress.c_str(), frame.data + 8);
  } else {
    converted = inet_pton(AF_INET, announced.ipAddress.c_str(), frame.data + 20);
  }
  if (converted == 0) {
    std::memset(frame.data + 8, 0, 16);
    Write(1, "Given IP address not in presentation format");
  } else if (converted < 0) {
    std::memset(frame.data + 8, 0, 16);
    Write(1, "Error calling inet_pton");
  }
  frame.data[24] = static_cast<uint8_t>(announced.port >> 8);
  frame.data[25] = static_cast<uint8_t>(announced.port);
  frame.data[26] = announced.security;
  frame.data[27] = 0x00;
  if (environment) environment->Send(frame, false);
}
