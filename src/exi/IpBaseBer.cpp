/*
 * Walks nested tag-length-value data in place, without copying it. IpBase_BerInitWorkspace must
 * first attach the caller's stack; IpBase_BerGetElement then goes down one path entry per level,
 * stepping over siblings with readHeader and narrowing the range to the chosen element's content.
 * Offsets stay relative to the start of data at every level.
 */
#include "exi/IpBaseBer.hpp"

namespace {

// Reads the tag and length at `pos` (inside [pos, end)); fills the element's offsets.
uint8_t readHeader(const uint8_t* d, uint32_t pos, uint32_t end, IpBase_BerElementType& e) {
  if (pos >= end) return IPBASE_BER_MALFORMED;
  e.idx = pos;
  e.tag = d[pos++];
  if ((e.tag & 0x1F) == 0x1F) {  // high tag number: base-128 continuation bytes
    unsigned n = 0;
    do {
      if (pos >= end || ++n > 4) return IPBASE_BER_MALFORMED;
    } while (d[pos++] & 0x80);
  }
  if (pos >= end) return IPBASE_BER_MALFORMED;
  uint32_t len = d[pos++];
  if (len & 0x80) {
    const unsigned n = len & 0x7F;
    if (n == 0 || n > 4) return IPBASE_BER_MALFORMED;  // indefinite or beyond 32 bits
    // Big-endian: 82 01 2C gives n = 2 and len = 0x012C = 300.
    len = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (pos >= end) return IPBASE_BER_MALFORMED;
      len = (len << 8) | d[pos++];
    }
  }
  // Compared by subtraction because pos + len could wrap at 32 bits; pos never exceeds end here.
  if (len > end - pos) return IPBASE_BER_MALFORMED;
  e.contentIdx = pos;
  e.endIdx = pos + len;
  return IPBASE_BER_OK;
}

}  // namespace

uint8_t IpBase_BerInitWorkspace(IpBase_BerWorkspaceType* ws, IpBase_BerStackElementType* stack, uint8_t depth,
                                uint8_t /*flags*/) {
  if (!ws || !stack || depth == 0) return IPBASE_BER_ARGUMENT;
  ws->stack = stack;
  ws->depth = depth;
  return IPBASE_BER_OK;
}

uint8_t IpBase_BerGetElement(IpBase_BerWorkspaceType* ws, IpBase_BerElementType* element, const uint8_t* path,
                             uint8_t pathDepth, const uint8_t* data, uint32_t dataLength) {
  if (!ws || !ws->stack || !element || !path || !data || pathDepth == 0) return IPBASE_BER_ARGUMENT;
  if (pathDepth > ws->depth) return IPBASE_BER_ARGUMENT;
  uint32_t start = 0;
  uint32_t end = dataLength;
  for (uint8_t level = 0; level < pathDepth; ++level) {
    ws->stack[level] = {start, end};
    if (path[level] == 0) return IPBASE_BER_NOT_FOUND;
    // Kept local so the caller's element stays unwritten unless the whole path resolves.
    IpBase_BerElementType e{};
    uint32_t pos = start;
    // With path[level] = 3, two siblings are skipped through endIdx and the third is kept.
    for (uint8_t i = 1;; ++i) {
      if (pos >= end) return IPBASE_BER_NOT_FOUND;
      if (const uint8_t r = readHeader(data, pos, end, e)) return r;
      if (i == path[level]) break;
      pos = e.endIdx;
    }
    if (level + 1 < pathDepth) {
      if ((e.tag & 0x20) == 0) return IPBASE_BER_NOT_FOUND;  // primitive: no children
      // Children are checked against their parent's bounds from here on, not the whole input.
      start = e.contentIdx;
      end = e.endIdx;
    } else {
      *element = e;
    }
  }
  return IPBASE_BER_OK;
}
