/*
 * Builds HomePlug management frames for the charger's modem in a single transmit buffer and passes
 * them to the host. Each send first clears the buffer and writes the Ethernet header, then fills
 * in a message and finally serialises it behind that header, so only one frame can be in
 * preparation at a time. It also replaces and tears down the timers that derived handlers keep in
 * pointer slots.
 */
#include "vehiclestack/VMMEMessageHandler.hpp"

#include <algorithm>
#include <cstring>

#include "vehiclestack/MMEMessages.hpp"

VMMEMessageHandler::VMMEMessageHandler(VV2GEnvironment* entity, VEnvironment* environment, ByteString mac)
    : entity(entity), environment(environment), macAddress(std::move(mac)) {
  // CreateEthernetFrame copies exactly 6 bytes from this address, so a shorter one is zero-padded
  // and a longer one cut.
  macAddress.resize(6, 0);
}

// Releases just the link-status timer; a derived class must destroy the ones it adds. The entity
// is still used here and so must outlive the handler.
VMMEMessageHandler::~VMMEMessageHandler() { DestroySupervisor(linkStatusSupervisor); }

void VMMEMessageHandler::Write(uint8_t level, const char* text, int32_t value) {
  if (environment) environment->Write(level, text, value);
}

void VMMEMessageHandler::CreateEthernetFrame(const uint8_t* source, const uint8_t* destination) {
  // Clears what the previous frame left behind. The address arguments must not point into this
  // buffer, as they are read after the clearing.
  frameBuffer.fill(0);
  std::memcpy(frameBuffer.data(), destination, 6);
  std::memcpy(frameBuffer.data() + 6, source, 6);
  // EtherType 0x88E1, HomePlug AV management, high byte first.
  frameBuffer[12] = 0x88;
  frameBuffer[13] = 0xE1;
}

bool VMMEMessageHandler::SendMessage(const MMEFrame& message) {
  const uint32_t length = message.GetLength();
  // Bytes of the length that no field covers stay zero from CreateEthernetFrame.
  const uint32_t written =
      message.IsValid() && length <= kMaxMmeSize ? message.SerializeToBuffer(MmeBuffer(), length) : 0;
  // Invalid and oversized messages (over 1,010 bytes) end here too, since they count as 0 bytes
  // written.
  if (written == 0 || !environment) {
    Write(1, "Error sending MME message!");
    return false;
  }
  const uint32_t frameLength = length + kEthernetHeaderSize;
  // A partial send is a failure: a 60-byte message must come back as 74. The length is at most
  // 1,024, so the signed cast is exact and a negative result never matches.
  if (environment->SendEthernetPacket(frameLength, frameBuffer.data()) != static_cast<int32_t>(frameLength)) {
    Write(1, "Error sending MME message!");
    return false;
  }
  return true;
}

namespace {

// Copies `value` into a field of exactly `size` bytes: zero-padded or cut.
ByteString sized(const ByteString& value, size_t size) {
  // A 20-byte key for a 16-byte field loses its last 4 bytes; a 5-byte network id for 7 gains two
  // zeros.
  ByteString out(size, 0);
  std::copy_n(value.begin(), std::min(size, value.size()), out.begin());
  return out;
}

}  // namespace

// True means that the host sent the whole frame, not that the modem accepted the key.
bool VMMEMessageHandler::Send_VS_Set_Key_Req(const ByteString& key) {
  CreateEthernetFrame(macAddress.data(), kModemAddress.data());
  MME_VS_Set_Key_Req message(MmeBuffer(), kMaxMmeSize);
  message.SetParameter(MMEFrame::Oui, kOui.data(), 3);
  message.SetParameter(MMEFrame::Eks, uint8_t{0x01});
  message.SetParameter(MMEFrame::Nmk, sized(key, 16));
  message.SetParameter(MMEFrame::Peks, MMEFrame::PeksNoKey);
  message.SetParameter(MMEFrame::Rda, ByteString(6, 0));
  message.SetParameter(MMEFrame::Dak, ByteString(16, 0));
  return SendMessage(message);
}

bool VMMEMessageHandler::Send_CM_Set_Key_Req(const ByteString& key, const ByteString& networkId) {
  CreateEthernetFrame(macAddress.data(), kModemAddress.data());
  MME_CM_Set_Key_Req message(MmeBuffer(), kMaxMmeSize);
  message.SetParameter(MMEFrame::KeyType, MMEFrame::KeyTypeNmk);
  message.SetParameter(MMEFrame::MyNonce, ByteString(4, 0));
  message.SetParameter(MMEFrame::YourNonce, ByteString(4, 0));
  message.SetParameter(MMEFrame::Pid, uint8_t{0x04});
  message.SetParameter(MMEFrame::Prn, ByteString(2, 0));
  message.SetParameter(MMEFrame::Pmn, uint8_t{0x00});
  message.SetParameter(MMEFrame::CcoCapability, uint8_t{0x00});
  message.SetParameter(MMEFrame::Nid, sized(networkId, 7));
  message.SetParameter(MMEFrame::NewEks, uint8_t{0x01});
  message.SetParameter(MMEFrame::NewKey, sized(key, 16));
  message.SetParameter(MMEFrame::Reserved, ByteString(3, 0));
  return SendMessage(message);
}

// Unregistering comes before the delete so that the entity is not left with a dead pointer. The
// slot is passed by reference and cleared, which makes a second call harmless.
void VMMEMessageHandler::DestroySupervisor(TimeSupervisor*& slot) {
  if (!slot) return;
  slot->Stop();
  if (entity) entity->RemoveSupervisor(slot);
  delete slot;
  slot = nullptr;
}

// Without an entity the slot stays null, so callers must not assume that a timer exists
// afterwards.
void VMMEMessageHandler::ReplaceSupervisor(TimeSupervisor*& slot, long id, uint32_t timeoutMs, ISupervisorSink& sink) {
  DestroySupervisor(slot);
  if (entity) slot = entity->CreateSupervisor(id, timeoutMs, sink);
}
