#pragma once
// HomePlug AV / Green PHY management message (MME), as it follows the 14-byte Ethernet header
// (EtherType 0x88E1). Fields are copied out of the received bytes in wire order and read only
// inside the received length; the field list is fixed by the constructor, setters change
// existing fields only. The message classes are in MMEMessages.hpp.

#include <cstdint>
#include <vector>

#include "vehiclestack/VV2GTypes.hpp"

class MMEFrame {
 public:
  enum MMType : uint16_t {
    CM_SET_KEY_REQ = 0x6008,
    CM_SET_KEY_CNF = 0x6009,
    CM_AMP_MAP_REQ = 0x601C,
    CM_AMP_MAP_CNF = 0x601D,
    CM_SLAC_PARM_REQ = 0x6064,
    CM_SLAC_PARM_CNF = 0x6065,
    CM_START_ATTEN_CHAR_IND = 0x606A,
    CM_ATTEN_CHAR_IND = 0x606E,
    CM_ATTEN_CHAR_RSP = 0x606F,
    CM_MNBC_SOUND_IND = 0x6076,
    CM_VALIDATE_REQ = 0x6078,
    CM_VALIDATE_CNF = 0x6079,
    CM_SLAC_MATCH_REQ = 0x607C,
    CM_SLAC_MATCH_CNF = 0x607D,
    CM_ATTEN_PROFILE_IND = 0x6086,
    VS_SET_KEY_REQ = 0xA050,
    VS_SET_KEY_CNF = 0xA051,
    VS_PL_LNK_STATUS_REQ = 0xA0B8,
    VS_PL_LNK_STATUS_CNF = 0xA0B9,
    VS_ATTEN_CHAR_IND = 0xA14E,
  };

  // 0: standard header (MMV 0x01, MMTYPE, FMI), 5 bytes; 1: vendor header (MMV 0x00, MMTYPE), 3 bytes.
  enum FrameType : uint8_t { Standard = 0, VendorSpecific = 1 };

  enum Params : uint8_t {
    ApplicationType = 0, SecurityType = 1, RunId = 2, MSoundTarget = 4, NumSounds = 5, TimeOut = 6,
    RespType = 7, ForwardingSta = 8, SourceAddress = 9, SourceId = 10, RespId = 11, AttenCharResult = 12,
    ValidateResult = 13, SenderId = 14, Cnt = 15, Rnd = 16, SignalType = 17, Timer = 18, ToggleNum = 19,
    MvfLength = 20, PevId = 21, PevMac = 22, EvseId = 23, EvseMac = 24, Nid = 25, Nmk = 26, Oui = 27,
    NumGroups = 28, VsAttenCharByte = 29, Reserved = 30, Aag = 31, Eks = 32, Peks = 33, Rda = 34, Dak = 35,
    MStatus = 36, LinkStatus = 37, KeyType = 38, MyNonce = 39, YourNonce = 40, Pid = 41, Prn = 42, Pmn = 43,
    CcoCapability = 44, NewEks = 45, NewKey = 46, SetKeyResult = 47, AmLen = 48, AmData = 49, ResType = 50,
  };

  enum SymbolicValue : uint8_t {
    Invalid = 0, AppTypePevEvseMatching, SecurityNone, SecurityPublicKey, RespTypeHle, RespTypeOtherStation,
    ResultNotReady, ResultReady, ResultSuccess, ResultFailure, ResultNotRequired, SignalTypePevS2Toggles,
    PeksDak, PeksNoKey, MStatus10, MStatus11, MStatus12, MStatus13, MStatus14, MStatus15, KeyTypeDak,
    KeyTypeNmk, KeyTypeNek, KeyTypeTek, KeyTypeHash, KeyTypeNonceOnly, LinkUnknown, LinkDown, LinkUp,
    AmpMapSuccess, AmpMapFailure,
  };

  // One fixed field of a message layout: id, payload offset, size.
  struct Field {
    Params id;
    uint16_t offset;
    uint16_t size;
  };

  MMEFrame(MMType type, FrameType frameType) : mmType(type), frameType(frameType) {}
  virtual ~MMEFrame() = default;
  MMEFrame(const MMEFrame&) = delete;
  MMEFrame& operator=(const MMEFrame&) = delete;

  // A new message of the right class in *out (the caller owns it) when the type is known and the
  // buffer holds the whole message; false otherwise (*out null).
  static bool CreateFromBuffer(MMEFrame** out, const uint8_t* mme, uint32_t length);

  MMType GetMMType() const { return mmType; }
  FrameType GetFrameType() const { return frameType; }
  bool IsValid() const { return valid; }
  uint32_t GetHeaderLength() const;
  // Header plus payload length of the message type, from the object's own counts.
  virtual uint32_t GetLength() const { return 0; }
  // Writes header and fields; never past `capacity`: a message that does not fit writes nothing.
  // Returns the bytes written (0 when it does not fit).
  uint32_t SerializeToBuffer(uint8_t* destination, uint32_t capacity) const;

  ByteString GetParameter(Params id) const;              // empty when the message has no such field
  const ByteString* FindParameter(Params id) const;      // no copy; null when absent
  uint8_t GetByte(Params id) const;                      // first byte of the field, 0 when absent
  bool GetParameterByIndex(uint32_t index, Params& id, ByteString& value) const;
  void SetParameter(Params id, const ByteString& value);
  void SetParameter(Params id, const uint8_t* bytes, uint32_t length);
  void SetParameter(Params id, uint8_t value);
  void SetParameter(Params id, SymbolicValue symbol);
  uint32_t GetFieldCount() const { return static_cast<uint32_t>(params.size()); }

  uint8_t GetAAG(uint32_t i) const;                 // 0xFF when there is no (i+1)-th Aag field
  void SetAAG(uint32_t i, uint8_t value);
  uint8_t GetAmpMapEntry(uint32_t i) const;         // 50..80; 0xFF without such an entry
  void SetAmpMapEntry(uint32_t i, uint8_t value);   // values below 50 are ignored

  static SymbolicValue GetSymbolicValue(Params id, uint8_t byte);
  static uint8_t GetByteValue(Params id, SymbolicValue symbol);
  static uint8_t GetUnit(Params id);                // 1: 100 ms (TimeOut), 2: dB (Aag), else 0

 protected:
  // Reads `fields` and then `groups` one-byte Aag fields from `aagOffset` when the buffer holds
  // header + payloadLength bytes; otherwise leaves the message invalid.
  void Parse(const uint8_t* data, uint32_t length, const Field* fields, uint32_t count, uint32_t payloadLength,
             uint32_t groups = 0, uint16_t aagOffset = 0);
  void ReadParameter(const uint8_t* data, uint16_t offset, uint16_t size, Params id);

  MMType mmType;
  bool valid = false;
  FrameType frameType;
  std::vector<ByteString> values;
  std::vector<Params> params;
};
