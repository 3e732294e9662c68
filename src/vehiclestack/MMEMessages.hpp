#pragma once
// One class per HomePlug management message. Each constructor reads the MME (from MMV on) out
// of `data`/`length`; the variable ones take their count (0 for CM_AMP_MAP.REQ: from the buffer).

#include "vehiclestack/MMEFrame.hpp"

#define VSTACK_MME_CLASS(Name)                        \
  class Name final : public MMEFrame {                \
   public:                                            \
    Name(const uint8_t* data, uint32_t length);       \
    uint32_t GetLength() const override;              \
  };

VSTACK_MME_CLASS(MME_CM_Set_Key_Req)
VSTACK_MME_CLASS(MME_CM_Set_Key_Cnf)
VSTACK_MME_CLASS(MME_CM_Amp_Map_Cnf)
VSTACK_MME_CLASS(MME_CM_Slac_Parm_Req)
VSTACK_MME_CLASS(MME_CM_Slac_Parm_Cnf)
VSTACK_MME_CLASS(MME_CM_Start_Atten_Char_Ind)
VSTACK_MME_CLASS(MME_CM_Atten_Char_Rsp)
VSTACK_MME_CLASS(MME_CM_MNBC_Sound_Ind)
VSTACK_MME_CLASS(MME_CM_Validate_Req)
VSTACK_MME_CLASS(MME_CM_Validate_Cnf)
VSTACK_MME_CLASS(MME_CM_SLAC_Match_Req)
VSTACK_MME_CLASS(MME_CM_SLAC_Match_Cnf)
VSTACK_MME_CLASS(MME_VS_Set_Key_Req)
VSTACK_MME_CLASS(MME_VS_Set_Key_Cnf)
VSTACK_MME_CLASS(MME_VS_PL_Lnk_Status_Req)
VSTACK_MME_CLASS(MME_VS_PL_Lnk_Status_Cnf)

#undef VSTACK_MME_CLASS

class MME_CM_Atten_Char_Ind final : public MMEFrame {
 public:
  MME_CM_Atten_Char_Ind(const uint8_t* data, uint32_t length, uint8_t groups);
  uint32_t GetLength() const override;
};

class MME_CM_Atten_Profile_Ind final : public MMEFrame {
 public:
  MME_CM_Atten_Profile_Ind(const uint8_t* data, uint32_t length, uint8_t groups);
  uint32_t GetLength() const override;
};

class MME_VS_Atten_Char final : public MMEFrame {
 public:
  MME_VS_Atten_Char(const uint8_t* data, uint32_t length, uint16_t groups);
  uint32_t GetLength() const override;
};

class MME_CM_Amp_Map_Req final : public MMEFrame {
 public:
  // `entries` 0: AMLEN from the buffer.
  MME_CM_Amp_Map_Req(const uint8_t* data, uint32_t length, uint16_t entries);
  uint32_t GetLength() const override;
  uint16_t GetAmLen() const { return amLen; }

 private:
  uint16_t amLen = 0;
};
