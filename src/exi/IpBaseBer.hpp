#pragma once
// Minimal BER/DER reader: finds an element by its path of 1-based child indexes and checks
// every tag and length against the input.

#include <cstdint>

enum : uint8_t {
  IPBASE_BER_OK = 0,
  IPBASE_BER_NOT_FOUND = 0x81,  // the path names a child that is not there
  IPBASE_BER_MALFORMED = 0x82,  // bad tag or length, or a length beyond the input
  IPBASE_BER_ARGUMENT = 0x83,   // null pointer or a path deeper than the workspace's stack
};

struct IpBase_BerStackElementType {
  uint32_t start;
  uint32_t end;
};

struct IpBase_BerWorkspaceType {
  IpBase_BerStackElementType* stack;
  uint8_t depth;
};

// Where an element lies in the input: its tag, its content and its end (exclusive).
struct IpBase_BerElementType {
  uint32_t idx;
  uint32_t contentIdx;
  uint32_t endIdx;
  uint8_t tag;
};

uint8_t IpBase_BerInitWorkspace(IpBase_BerWorkspaceType* ws, IpBase_BerStackElementType* stack, uint8_t depth,
                                uint8_t flags);
uint8_t IpBase_BerGetElement(IpBase_BerWorkspaceType* ws, IpBase_BerElementType* element, const uint8_t* path,
                             uint8_t pathDepth, const uint8_t* data, uint32_t dataLength);
