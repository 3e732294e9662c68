#pragma once
// Plain types shared by the stack and its host: frames, socket kinds, EVSE ids and the
// arguments of the callbacks.

#include <cstdint>
#include <string>
#include <vector>

// A V2GTP frame buffer: every frame handed in or sent out fits here.
struct VV2GRawMessage {
  uint8_t data[5120];
  uint32_t length = 0;  // valid bytes in data
};

// Where received bytes came from. 0 marks an empty reassembly buffer.
enum ReceiveSocketType : int32_t { UDP = 1, TCP = 2 };

// EVSE ids: one for DIN 70121 sessions, one for ISO 15118-2 sessions.
struct EvseIdType {
  std::string dinEvseId;
  std::string isoEvseId;
};

// One certificate of a chain: its DER bytes.
struct QrxCertType {
  const uint8_t* data = nullptr;
  uint16_t length = 0;
};

// The EV status the indications carry; bytes not filled are 0.
struct EvStatusBytes {
  uint8_t evReady = 0;
  uint8_t evRessSoc = 0;              // percent
  uint8_t evCabinConditioning = 0;    // DIN 70121 only
  uint8_t evRessConditioning = 0;     // DIN 70121 only
};

// Byte strings of the stack (MAC addresses, keys, run ids, amplitude maps).
using ByteString = std::vector<uint8_t>;
