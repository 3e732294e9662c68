/*
 * Turns received bytes into the matching message class and defines the layouts those classes read.
 * CreateFromBuffer picks the class from the type in the header; its constructor runs the layout
 * table through Parse, and only a message marked valid is handed to the caller. Messages of fixed
 * size share one macro, while those with a variable tail have their own constructors, which work
 * out the needed length from a count in the frame or from the bytes that arrived. The same
 * constructors serve messages about to be sent, which are laid over a buffer and then filled
 * through the setters.
 */
#include "vehiclestack/MMEMessages.hpp"

#include <iterator>
#include <memory>

namespace {

// Low byte first: 0x64, 0x60 reads as 0x6064.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// The message class of the frame's type reads it (the classes are defined below).
bool MMEFrame::CreateFromBuffer(MMEFrame** out, const uint8_t* mme, uint32_t length) {
  // Cleared before any check, so the caller finds null after each failure and never a stale
  // pointer.
  if (out) *out = nullptr;
  // The type sits in bytes 1 and 2, hence at least three bytes before it can be read.
  if (!out || !mme || length < 3) return false;
  std::unique_ptr<MMEFrame> frame;
  switch (le16(mme + 1)) {
    case CM_SET_KEY_REQ: frame = std::make_unique<MME_CM_Set_Key_Req>(mme, length); break;
    case CM_SET_KEY_CNF: frame = std::make_unique<MME_CM_Set_Key_Cnf>(mme, length); break;
    case CM_AMP_MAP_REQ:
      // Five header bytes plus the two-byte entry count. The 0 passed below tells the constructor
      // to read that count from the frame.
      if (length < 7) return false;
      frame = std::make_unique<MME_CM_Amp_Map_Req>(mme, length, 0);
      break;
    case CM_AMP_MAP_CNF: frame = std::make_unique<MME_CM_Amp_Map_Cnf>(mme, length); break;
    case CM_SLAC_PARM_REQ: frame = std::make_unique<MME_CM_Slac_Parm_Req>(mme, length); break;
    case CM_SLAC_PARM_CNF: frame = std::make_unique<MME_CM_Slac_Parm_Cnf>(mme, length); break;
    case CM_START_ATTEN_CHAR_IND: frame = std::make_unique<MME_CM_Start_Atten_Char_Ind>(mme, length); break;
    case CM_ATTEN_CHAR_IND:
      // NumGroups is at payload offset 51, so with the five-byte header it is byte 56 and 57 bytes
      // are needed before it can be read.
      if (length < 57) return false;
      frame = std::make_unique<MME_CM_Atten_Char_Ind>(mme, length, mme[56]);
      break;
    case CM_ATTEN_CHAR_RSP: frame = std::make_unique<MME_CM_Atten_Char_Rsp>(mme, length); break;
    case CM_MNBC_SOUND_IND: frame = std::make_unique<MME_CM_MNBC_Sound_Ind>(mme, length); break;
    case CM_VALIDATE_REQ: frame = std::make_unique<MME_CM_Validate_Req>(mme, length); break;
    case CM_VALIDATE_CNF: frame = std::make_unique<MME_CM_Validate_Cnf>(mme, length); break;
    case CM_SLAC_MATCH_REQ: frame = std::make_unique<MME_CM_SLAC_Match_Req>(mme, length); break;
    case CM_SLAC_MATCH_CNF: frame = std::make_unique<MME_CM_SLAC_Match_Cnf>(mme, length); break;
    case CM_ATTEN_PROFILE_IND:
      // Here the group count is at payload offset 6: 5 + 6 = 11.
      if (length < 12) return false;
      frame = std::make_unique<MME_CM_Atten_Profile_Ind>(mme, length, mme[11]);
      break;
    case VS_SET_KEY_REQ: frame = std::make_unique<MME_VS_Set_Key_Req>(mme, length); break;
    case VS_SET_KEY_CNF: frame = std::make_unique<MME_VS_Set_Key_Cnf>(mme, length); break;
    case VS_PL_LNK_STATUS_REQ: frame = std::make_unique<MME_VS_PL_Lnk_Status_Req>(mme, length); break;
    case VS_PL_LNK_STATUS_CNF: frame = std::make_unique<MME_VS_PL_Lnk_Status_Cnf>(mme, length); break;
    case VS_ATTEN_CHAR_IND:
      // The vendor header has three bytes and the count is two bytes wide at offset 9, so it fills
      // bytes 12 and 13.
      if (length < 14) return false;
      frame = std::make_unique<MME_VS_Atten_Char>(mme, length, le16(mme + 12));
      break;
    default: return false;
  }
  // Constructors report a short buffer by leaving valid false. The unique_ptr then deletes the
  // object, and ownership passes to the caller only after this check.
  if (!frame->valid) return false;
  *out = frame.release();
  return true;
}

namespace {

using P = MMEFrame;

// Offsets count from the end of the header. Rows stand in wire order without gaps, because
// serializing writes the values one after another and ignores the offsets. The last row ends at 38
// + 3 = 41, the payload length given to the macro below.
constexpr MMEFrame::Field kSetKeyReq[] = {
    {P::KeyType, 0, 1}, {P::MyNonce, 1, 4}, {P::YourNonce, 5, 4}, {P::Pid, 9, 1}, {P::Prn, 10, 2},
    {P::Pmn, 12, 1}, {P::CcoCapability, 13, 1}, {P::Nid, 14, 7}, {P::NewEks, 21, 1}, {P::NewKey, 22, 16},
    {P::Reserved, 38, 3}};
constexpr MMEFrame::Field kSetKeyCnf[] = {
    {P::SetKeyResult, 0, 1}, {P::MyNonce, 1, 4}, {P::YourNonce, 5, 4}, {P::Pid, 9, 1},
    {P::Prn, 10, 2}, {P::Pmn, 12, 1}, {P::CcoCapability, 13, 1}};
constexpr MMEFrame::Field kAmpMapCnf[] = {{P::ResType, 0, 1}};
constexpr MMEFrame::Field kSlacParmReq[] = {{P::ApplicationType, 0, 1}, {P::SecurityType, 1, 1}, {P::RunId, 2, 8}};
constexpr MMEFrame::Field kSlacParmCnf[] = {
    {P::MSoundTarget, 0, 6}, {P::NumSounds, 6, 1}, {P::TimeOut, 7, 1}, {P::RespType, 8, 1},
    {P::ForwardingSta, 9, 6}, {P::ApplicationType, 15, 1}, {P::SecurityType, 16, 1}, {P::RunId, 17, 8}};
constexpr MMEFrame::Field kStartAttenCharInd[] = {
    {P::ApplicationType, 0, 1}, {P::SecurityType, 1, 1}, {P::NumSounds, 2, 1}, {P::TimeOut, 3, 1},
    {P::RespType, 4, 1}, {P::ForwardingSta, 5, 6}, {P::RunId, 11, 8}};
constexpr MMEFrame::Field kAttenCharInd[] = {
    {P::ApplicationType, 0, 1}, {P::SecurityType, 1, 1}, {P::SourceAddress, 2, 6}, {P::RunId, 8, 8},
    {P::SourceId, 16, 17}, {P::RespId, 33, 17}, {P::NumSounds, 50, 1}, {P::NumGroups, 51, 1}};
constexpr MMEFrame::Field kAttenCharRsp[] = {
    {P::ApplicationType, 0, 1}, {P::SecurityType, 1, 1}, {P::SourceAddress, 2, 6}, {P::RunId, 8, 8},
    {P::SourceId, 16, 17}, {P::RespId, 33, 17}, {P::AttenCharResult, 50, 1}};
// Rnd is left out because its length varies; the constructor adds it after the fixed part.
constexpr MMEFrame::Field kMnbcSoundInd[] = {
    {P::ApplicationType, 0, 1}, {P::SecurityType, 1, 1}, {P::SenderId, 2, 17}, {P::Cnt, 19, 1},
    {P::RunId, 20, 8}, {P::Reserved, 28, 8}};
constexpr MMEFrame::Field kValidateReq[] = {{P::SignalType, 0, 1}, {P::Timer, 1, 1}, {P::ValidateResult, 2, 1}};
constexpr MMEFrame::Field kValidateCnf[] = {{P::SignalType, 0, 1}, {P::ToggleNum, 1, 1}, {P::ValidateResult, 2, 1}};
constexpr MMEFrame::Field kSlacMatchReq[] = {
    {P::ApplicationType, 0, 1}, {P::SecurityType, 1, 1}, {P::MvfLength, 2, 2}, {P::PevId, 4, 17},
    {P::PevMac, 21, 6}, {P::EvseId, 27, 17}, {P::EvseMac, 44, 6}, {P::RunId, 50, 8}, {P::Reserved, 58, 8}};
// Nid takes eight bytes here but seven in kSetKeyReq. A seven-byte value set on this message would
// move Nmk forward by one byte.
constexpr MMEFrame::Field kSlacMatchCnf[] = {
    {P::ApplicationType, 0, 1}, {P::SecurityType, 1, 1}, {P::MvfLength, 2, 2}, {P::PevId, 4, 17},
    {P::PevMac, 21, 6}, {P::EvseId, 27, 17}, {P::EvseMac, 44, 6}, {P::RunId, 50, 8}, {P::Reserved, 58, 8},
    {P::Nid, 66, 8}, {P::Nmk, 74, 16}};
constexpr MMEFrame::Field kAttenProfileInd[] = {{P::PevMac, 0, 6}, {P::NumGroups, 6, 1}, {P::Reserved, 7, 1}};
// NumGroups has two bytes here, unlike the single byte in the other attenuation messages.
constexpr MMEFrame::Field kVsAttenChar[] = {
    {P::Oui, 0, 3}, {P::PevMac, 3, 6}, {P::NumGroups, 9, 2}, {P::VsAttenCharByte, 11, 1}, {P::Reserved, 12, 7}};
constexpr MMEFrame::Field kVsSetKeyReq[] = {
    {P::Oui, 0, 3}, {P::Eks, 3, 1}, {P::Nmk, 4, 16}, {P::Peks, 20, 1}, {P::Rda, 21, 6}, {P::Dak, 27, 16}};
constexpr MMEFrame::Field kVsSetKeyCnf[] = {{P::Oui, 0, 3}, {P::MStatus, 3, 1}, {P::Reserved, 4, 39}};
constexpr MMEFrame::Field kLnkStatusReq[] = {{P::Oui, 0, 3}};
constexpr MMEFrame::Field kLnkStatusCnf[] = {{P::Oui, 0, 3}, {P::MStatus, 3, 1}, {P::LinkStatus, 4, 1}};

// Takes the count from the array type, so adding a row to a table needs no second edit.
template <size_t N>
constexpr uint32_t countOf(const MMEFrame::Field (&)[N]) {
  return static_cast<uint32_t>(N);
}

}  // namespace

// Generates constructor and GetLength from the same payload figure, so the length demanded when
// reading and the length reported agree. A buffer that is too short yields a message without
// fields, on which the setters have no effect.
#define VSTACK_MME_FIXED(Name, Type, Frame, Table, Payload)                                  \
  Name::Name(const uint8_t* data, uint32_t length) : MMEFrame(MMEFrame::Type, MMEFrame::Frame) { \
    Parse(data, length, Table, countOf(Table), Payload);                                     \
  }                                                                                          \
  uint32_t Name::GetLength() const { return GetHeaderLength() + (Payload); }

// The payload is a minimum: this message needs 5 + 41 = 46 bytes, and bytes beyond that are not
// read.
VSTACK_MME_FIXED(MME_CM_Set_Key_Req, CM_SET_KEY_REQ, Standard, kSetKeyReq, 41)
VSTACK_MME_FIXED(MME_CM_Set_Key_Cnf, CM_SET_KEY_CNF, Standard, kSetKeyCnf, 14)
VSTACK_MME_FIXED(MME_CM_Amp_Map_Cnf, CM_AMP_MAP_CNF, Standard, kAmpMapCnf, 1)
VSTACK_MME_FIXED(MME_CM_Slac_Parm_Req, CM_SLAC_PARM_REQ, Standard, kSlacParmReq, 11)
VSTACK_MME_FIXED(MME_CM_Slac_Parm_Cnf, CM_SLAC_PARM_CNF, Standard, kSlacParmCnf, 26)
VSTACK_MME_FIXED(MME_CM_Start_Atten_Char_Ind, CM_START_ATTEN_CHAR_IND, Standard, kStartAttenCharInd, 19)
VSTACK_MME_FIXED(MME_CM_Atten_Char_Rsp, CM_ATTEN_CHAR_RSP, Standard, kAttenCharRsp, 51)
VSTACK_MME_FIXED(MME_CM_Validate_Req, CM_VALIDATE_REQ, Standard, kValidateReq, 3)
VSTACK_MME_FIXED(MME_CM_Validate_Cnf, CM_VALIDATE_CNF, Standard, kValidateCnf, 3)
VSTACK_MME_FIXED(MME_CM_SLAC_Match_Req, CM_SLAC_MATCH_REQ, Standard, kSlacMatchReq, 66)
VSTACK_MME_FIXED(MME_CM_SLAC_Match_Cnf, CM_SLAC_MATCH_CNF, Standard, kSlacMatchCnf, 90)
VSTACK_MME_FIXED(MME_VS_Set_Key_Req, VS_SET_KEY_REQ, VendorSpecific, kVsSetKeyReq, 43)
VSTACK_MME_FIXED(MME_VS_Set_Key_Cnf, VS_SET_KEY_CNF, VendorSpecific, kVsSetKeyCnf, 43)
VSTACK_MME_FIXED(MME_VS_PL_Lnk_Status_Req, VS_PL_LNK_STATUS_REQ, VendorSpecific, kLnkStatusReq, 3)
VSTACK_MME_FIXED(MME_VS_PL_Lnk_Status_Cnf, VS_PL_LNK_STATUS_CNF, VendorSpecific, kLnkStatusCnf, 5)

#undef VSTACK_MME_FIXED

// The random value closes the message and is not interpreted: vehicles in the field (plc-utils'
// emulator among them) send it shortened, so a sound is taken with whatever part of it arrived.
MME_CM_MNBC_Sound_Ind::MME_CM_MNBC_Sound_Ind(const uint8_t* data, uint32_t length)
    : MMEFrame(CM_MNBC_SOUND_IND, Standard) {
  Parse(data, length, kMnbcSoundInd, countOf(kMnbcSoundInd), 36);
  // Needed before the subtraction below, which is unsigned and would wrap to a huge number for a
  // short frame.
  if (!valid) return;
  // A frame of 45 bytes leaves 45 - 5 - 36 = 4 bytes for Rnd, and one of 57 or more gives the full
  // 16. With nothing left the field exists but is empty.
  const uint32_t available = length - GetHeaderLength() - 36;
  ReadParameter(data, 36, static_cast<uint16_t>(available < 16 ? available : 16), Rnd);
}
// Counts the full 16 bytes of Rnd, even if a shortened one was received.
uint32_t MME_CM_MNBC_Sound_Ind::GetLength() const { return GetHeaderLength() + 52; }

MME_CM_Atten_Char_Ind::MME_CM_Atten_Char_Ind(const uint8_t* data, uint32_t length, uint8_t groups)
    : MMEFrame(CM_ATTEN_CHAR_IND, Standard) {
  // The group count raises the required length as well as the number of Aag fields, so a frame
  // that announces more groups than it carries is rejected as a whole. With 58 groups it must hold
  // 5 + 52 + 58 = 115 bytes.
  Parse(data, length, kAttenCharInd, countOf(kAttenCharInd), 52u + groups, groups, 52);
}
// Every field beyond the fixed table is a one-byte Aag, so the surplus in the field count is the
// number of groups: 66 - 8 = 58. This holds for a valid message only, since an invalid one has no
// fields.
uint32_t MME_CM_Atten_Char_Ind::GetLength() const {
  return GetHeaderLength() + 52 + (GetFieldCount() - countOf(kAttenCharInd));
}

MME_CM_Atten_Profile_Ind::MME_CM_Atten_Profile_Ind(const uint8_t* data, uint32_t length, uint8_t groups)
    : MMEFrame(CM_ATTEN_PROFILE_IND, Standard) {
  Parse(data, length, kAttenProfileInd, countOf(kAttenProfileInd), 8u + groups, groups, 8);
}
uint32_t MME_CM_Atten_Profile_Ind::GetLength() const {
  return GetHeaderLength() + 8 + (GetFieldCount() - countOf(kAttenProfileInd));
}

MME_VS_Atten_Char::MME_VS_Atten_Char(const uint8_t* data, uint32_t length, uint16_t groups)
    : MMEFrame(VS_ATTEN_CHAR_IND, VendorSpecific) {
  // The fixed part ends at 19, where the groups begin; with the three-byte header, 10 groups need
  // 32 bytes.
  Parse(data, length, kVsAttenChar, countOf(kVsAttenChar), 19u + groups, groups, 19);
}
uint32_t MME_VS_Atten_Char::GetLength() const {
  return GetHeaderLength() + 19 + (GetFieldCount() - countOf(kVsAttenChar));
}

// Serves two uses: with entries at 0 the count is read from a received frame, otherwise the
// caller's count sets the size of a message to be built over the buffer.
MME_CM_Amp_Map_Req::MME_CM_Amp_Map_Req(const uint8_t* data, uint32_t length, uint16_t entries)
    : MMEFrame(CM_AMP_MAP_REQ, Standard) {
  const uint32_t header = GetHeaderLength();
  if (!data) return;
  if (entries == 0) {
    if (length < header + 2) return;
    entries = static_cast<uint16_t>(data[header] | (data[header + 1] << 8));
  }
  // Two entries share a byte and an odd count is rounded up, so 5 entries take 3 bytes. The sum is
  // formed in 32 bits, so even 65535 does not wrap to 0.
  const uint16_t dataBytes = static_cast<uint16_t>((entries + 1u) / 2u);
  if (length < header + 2u + dataBytes) return;
  params.reserve(2);
  values.reserve(2);
  ReadParameter(data, 0, 2, AmLen);
  ReadParameter(data, 2, dataBytes, AmData);
  // A message built to be sent carries its own count.
  values[0] = {static_cast<uint8_t>(entries & 0xFF), static_cast<uint8_t>(entries >> 8)};
  // GetLength works from this copy, so changing the AmLen field later through SetParameter does
  // not alter the reported length.
  amLen = entries;
  valid = true;
}
// For 5 entries this gives 5 + 2 + 3 = 10.
uint32_t MME_CM_Amp_Map_Req::GetLength() const { return GetHeaderLength() + 2 + (amLen + 1u) / 2u; }
