/*
 * Holds the fields of a management message as two parallel lists, ids and byte strings, and
 * converts between these, wire bytes and symbolic values. Parse fills the lists from a buffer in
 * the order of a layout table, the accessors look fields up by id, and SerializeToBuffer writes
 * them back to back in the same order. Both lists must keep the same length and order, since a
 * position in one is used to index the other. Setters replace the value of an existing field and
 * do nothing when the id is absent.
 */
#include "vehiclestack/MMEFrame.hpp"

#include <cstring>
#include <memory>


namespace {

// One pair of wire byte and symbol, valid for a single field id, because the same symbol can have
// different bytes in different fields.
struct Symbol {
  MMEFrame::Params id;
  uint8_t byte;
  MMEFrame::SymbolicValue symbol;
};

// Searched from the top in both directions, by GetSymbolicValue and GetByteValue, so the first
// match wins. ResultSuccess shows why the id is part of the key: it is 0x02 for ValidateResult but
// 0x00 for MStatus.
constexpr Symbol kSymbols[] = {
    {MMEFrame::ApplicationType, 0x00, MMEFrame::AppTypePevEvseMatching},
    {MMEFrame::SecurityType, 0x00, MMEFrame::SecurityNone},
    {MMEFrame::SecurityType, 0x01, MMEFrame::SecurityPublicKey},
    {MMEFrame::RespType, 0x00, MMEFrame::RespTypeHle},
    {MMEFrame::RespType, 0x01, MMEFrame::RespTypeOtherStation},
    {MMEFrame::ValidateResult, 0x00, MMEFrame::ResultNotReady},
    {MMEFrame::ValidateResult, 0x01, MMEFrame::ResultReady},
    {MMEFrame::ValidateResult, 0x02, MMEFrame::ResultSuccess},
    {MMEFrame::ValidateResult, 0x03, MMEFrame::ResultFailure},
    {MMEFrame::ValidateResult, 0x04, MMEFrame::ResultNotRequired},
    {MMEFrame::AttenCharResult, 0x00, MMEFrame::ResultSuccess},
    {MMEFrame::MStatus, 0x00, MMEFrame::ResultSuccess},
    {MMEFrame::MStatus, 0x10, MMEFrame::MStatus10},
    {MMEFrame::MStatus, 0x11, MMEFrame::MStatus11},
    {MMEFrame::MStatus, 0x12, MMEFrame::MStatus12},
    {MMEFrame::MStatus, 0x13, MMEFrame::MStatus13},
    {MMEFrame::MStatus, 0x14, MMEFrame::MStatus14},
    {MMEFrame::MStatus, 0x15, MMEFrame::MStatus15},
    // CM_SET_KEY.CNF reads 0x01 as success and 0x00 as failure.
    {MMEFrame::SetKeyResult, 0x01, MMEFrame::ResultSuccess},
    {MMEFrame::SetKeyResult, 0x00, MMEFrame::ResultFailure},
    {MMEFrame::SignalType, 0x00, MMEFrame::SignalTypePevS2Toggles},
    {MMEFrame::Peks, 0x00, MMEFrame::PeksDak},
    {MMEFrame::Peks, 0x0F, MMEFrame::PeksNoKey},
    {MMEFrame::KeyType, 0x00, MMEFrame::KeyTypeDak},
    {MMEFrame::KeyType, 0x01, MMEFrame::KeyTypeNmk},
    {MMEFrame::KeyType, 0x02, MMEFrame::KeyTypeNek},
    {MMEFrame::KeyType, 0x03, MMEFrame::KeyTypeTek},
    {MMEFrame::KeyType, 0x04, MMEFrame::KeyTypeHash},
    {MMEFrame::KeyType, 0x05, MMEFrame::KeyTypeNonceOnly},
    {MMEFrame::LinkStatus, 0xFF, MMEFrame::LinkUnknown},
    {MMEFrame::LinkStatus, 0x00, MMEFrame::LinkDown},
    {MMEFrame::LinkStatus, 0x01, MMEFrame::LinkUp},
    {MMEFrame::ResType, 0x00, MMEFrame::AmpMapSuccess},
    {MMEFrame::ResType, 0x01, MMEFrame::AmpMapFailure},
};

}  // namespace

uint32_t MMEFrame::GetHeaderLength() const {
  switch (frameType) {
    case Standard: return 5;
    case VendorSpecific: return 3;
  }
  // Marks an unknown frame type; SerializeToBuffer turns it into a result of 0.
  return 0xFFFFFFFFu;
}

uint32_t MMEFrame::SerializeToBuffer(uint8_t* destination, uint32_t capacity) const {
  const uint32_t header = GetHeaderLength();
  if (header > 5 || !destination) return 0;
  uint32_t total = header;
  // The full size is known before the first byte is written, so a message that does not fit leaves
  // the destination untouched.
  for (const auto& v : values) total += static_cast<uint32_t>(v.size());
  if (total > capacity) return 0;
  if (frameType == Standard) destination[0] = 0x01;  // vendor MMV 0x00 comes from the zeroed buffer
  // The type goes out low byte first: 0x6064 becomes 0x64, 0x60.
  destination[1] = static_cast<uint8_t>(mmType & 0xFF);
  destination[2] = static_cast<uint8_t>(mmType >> 8);
  // Bytes 3 and 4 of a standard header are skipped and keep what the destination held, so the
  // caller has to supply a zeroed buffer.
  uint32_t at = header;
  for (const auto& v : values) {
    if (!v.empty()) std::memcpy(destination + at, v.data(), v.size());
    at += static_cast<uint32_t>(v.size());
  }
  return total;
}

// Returns the first match, so for the repeated Aag fields use GetAAG. The pointer refers to
// storage inside the message and must not outlive it.
const ByteString* MMEFrame::FindParameter(Params id) const {
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i] == id) return &values[i];
  }
  return nullptr;
}

ByteString MMEFrame::GetParameter(Params id) const {
  const ByteString* v = FindParameter(id);
  return v ? *v : ByteString{};
}

// A result of 0 can also be a real value, such as success in ResType; FindParameter tells the two
// cases apart.
uint8_t MMEFrame::GetByte(Params id) const {
  const ByteString* v = FindParameter(id);
  return v && !v->empty() ? (*v)[0] : 0;
}

bool MMEFrame::GetParameterByIndex(uint32_t index, Params& id, ByteString& value) const {
  if (index >= params.size()) return false;
  id = params[index];
  value = values[index];
  return true;
}

// The new length replaces the old one. A value of another size than the layout gives would shift
// the fields behind it when the message is serialized.
void MMEFrame::SetParameter(Params id, const uint8_t* bytes, uint32_t length) {
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i] == id) {
      values[i].assign(bytes, bytes + length);
      return;
    }
  }
}

void MMEFrame::SetParameter(Params id, const ByteString& value) { SetParameter(id, value.data(), static_cast<uint32_t>(value.size())); }

void MMEFrame::SetParameter(Params id, uint8_t value) { SetParameter(id, &value, 1); }

void MMEFrame::SetParameter(Params id, SymbolicValue symbol) { SetParameter(id, GetByteValue(id, symbol)); }

uint8_t MMEFrame::GetAAG(uint32_t i) const {
  for (size_t k = 0; k < params.size(); ++k) {
    if (params[k] != Aag) continue;
    // Aag fields are contiguous: the (i+1)-th is i places after the first.
    const size_t at = k + i;
    // With eight fixed fields and 58 groups, index 3 reads place 11, while index 58 gives place
    // 66, past the end, and returns 0xFF.
    return at < params.size() && params[at] == Aag && !values[at].empty() ? values[at][0] : 0xFF;
  }
  return 0xFF;
}

void MMEFrame::SetAAG(uint32_t i, uint8_t value) {
  for (size_t k = 0; k < params.size(); ++k) {
    if (params[k] != Aag) continue;
    const size_t at = k + i;
    if (at < params.size() && params[at] == Aag) values[at].assign(1, value);
    return;
  }
}

// Two entries share a byte, the even one in the high half. A byte of 0x5F gives (5 + 25) * 2 = 60
// and then (15 + 25) * 2 = 80. The limit is the number of data bytes, so with an odd count the
// unused last half also decodes; callers stop at the announced count.
uint8_t MMEFrame::GetAmpMapEntry(uint32_t i) const {
  const ByteString* data = FindParameter(AmData);
  if (!data || i / 2 >= data->size()) return 0xFF;
  const uint8_t byte = (*data)[i / 2];
  const uint8_t code = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
  return static_cast<uint8_t>((code + 25) * 2);
}

void MMEFrame::SetAmpMapEntry(uint32_t i, uint8_t value) {
  if (value < 50) return;
  for (size_t k = 0; k < params.size(); ++k) {
    if (params[k] != AmData) continue;
    ByteString& data = values[k];
    if (i / 2 >= data.size()) return;
    // Reverses GetAmpMapEntry: 71 gives code 10, so storing it as entry 1 turns a byte of 0x50
    // into 0x5A. The other half of the byte is kept.
    const uint8_t code = static_cast<uint8_t>(((value - 50) / 2) & 0x0F);
    uint8_t& byte = data[i / 2];
    byte = (i % 2 == 0) ? static_cast<uint8_t>((byte & 0x0F) | (code << 4)) : static_cast<uint8_t>((byte & 0xF0) | code);
    return;
  }
}

MMEFrame::SymbolicValue MMEFrame::GetSymbolicValue(Params id, uint8_t byte) {
  for (const auto& s : kSymbols) {
    if (s.id == id && s.byte == byte) return s.symbol;
  }
  return Invalid;
}

uint8_t MMEFrame::GetByteValue(Params id, SymbolicValue symbol) {
  for (const auto& s : kSymbols) {
    if (s.id == id && s.symbol == symbol) return s.byte;
  }
  // For an unlisted pair LinkStatus falls back to its unknown value, because 0x00 would claim that
  // the link is down.
  return id == LinkStatus ? 0xFF : 0x00;
}

uint8_t MMEFrame::GetUnit(Params id) {
  if (id == TimeOut) return 1;
  if (id == Aag) return 2;
  return 0;
}

void MMEFrame::Parse(const uint8_t* data, uint32_t length, const Field* fields, uint32_t count,
                     uint32_t payloadLength, uint32_t groups, uint16_t aagOffset) {
  const uint32_t header = GetHeaderLength();
  // The one bounds check for the reads below, so payloadLength has to cover every field in the
  // table and all groups. It also comes before the reserve calls, so a large group count in a
  // short frame allocates nothing.
  if (!data || length < header + payloadLength) return;
  params.reserve(count + groups);
  values.reserve(count + groups);
  for (uint32_t i = 0; i < count; ++i) ReadParameter(data, fields[i].offset, fields[i].size, fields[i].id);
  for (uint32_t i = 0; i < groups; ++i) ReadParameter(data, static_cast<uint16_t>(aagOffset + i), 1, Aag);
  valid = true;
}

// Checks no bounds itself; the caller must have compared the length first. The bytes are copied,
// so the message does not depend on the buffer afterwards.
void MMEFrame::ReadParameter(const uint8_t* data, uint16_t offset, uint16_t size, Params id) {
  const uint8_t* from = data + GetHeaderLength() + offset;
  params.push_back(id);
  values.emplace_back(from, from + size);
}
