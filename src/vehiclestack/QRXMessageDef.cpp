#include "vehiclestack/QRXMessageDef.hpp"

namespace {

// Indexed by element id - 4 (ids 4 to 203): DIN, ISO and handshake requests and responses.
constexpr unsigned char kMessageDefs[200] = {
    23, 24, 39, 40, 37, 38, 17, 18, 0, 0, 15, 16, 27, 28, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 21, 22, 13, 14, 0, 19, 20, 25, 26, 0, 0, 0, 0, 0,
    9, 10, 7, 8, 11, 12, 5, 6, 31, 32, 0, 29, 30, 0, 0, 0, 33, 34, 0, 23,
    24, 39, 40, 37, 38, 17, 18, 0, 0, 27, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 21, 22, 0, 13, 14, 11, 12, 19, 20, 25, 26, 0, 0, 0, 0, 9, 10,
    7, 8, 5, 6, 31, 32, 0, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 4,
};

}  // namespace

QRXMessageDef GetMessageDef(uint32_t elementId) {
  if (elementId < 4 || elementId > 203) return QRX_NoMessage;
  return static_cast<QRXMessageDef>(kMessageDefs[elementId - 4]);
}
