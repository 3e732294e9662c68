#pragma once
// The twelve typed parameter accessors shared by the protocol object and the SLAC responder.
// Setters: id, value, present flag. Getters: output, id, index (-1 when there is none).

#include <cstdint>

#include "vehiclestack/QRXMsgParameter.hpp"

class IProtocolParameterClient {
 public:
  virtual ~IProtocolParameterClient() = default;
  virtual bool SetParameter(QRXMsgParameter id, int32_t value, bool present) = 0;
  virtual bool GetParameter(int32_t* out, QRXMsgParameter id, int32_t index) = 0;
  virtual bool SetParameter(QRXMsgParameter id, uint32_t value, bool present) = 0;
  virtual bool GetParameter(uint32_t* out, QRXMsgParameter id, int32_t index) = 0;
  virtual bool SetParameter(QRXMsgParameter id, int64_t value, bool present) = 0;
  virtual bool GetParameter(int64_t* out, QRXMsgParameter id, int32_t index) = 0;
  virtual bool SetParameter(QRXMsgParameter id, uint64_t value, bool present) = 0;
  virtual bool GetParameter(uint64_t* out, QRXMsgParameter id, int32_t index) = 0;
  virtual bool SetParameter(QRXMsgParameter id, double value, bool present) = 0;
  virtual bool GetParameter(double* out, QRXMsgParameter id, int32_t index) = 0;
  // Text: enumeration names, matched case-insensitively; the buffer takes the longest value.
  virtual bool SetParameter(QRXMsgParameter id, const char* text, bool present) = 0;
  virtual bool GetParameter(char* buffer, QRXMsgParameter id, int32_t index) = 0;
};
