// The CAN database (DBC) and CANopen object dictionary (EDS) readers, on text of any shape: a
// malformed file is the reader's own error, never a crash or another exception. A database
// that reads decodes and encodes frames of each of its messages.

#include <cstdint>
#include <string_view>

#include "FuzzSupport.hpp"
#include "hal/can/CanDatabase.hpp"
#include "hal/can/EDSObjectDictionary.hpp"

#if FUZZ_CAN_FILE == 0

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto db = hal::CanDatabase::parse(text, "fuzz.dbc");
    for (const auto& message : db.messages()) {
      const auto decoded = message.decode(std::span<const uint8_t>(data, size < 64 ? size : 64));
      hal::SignalMap values;
      for (std::size_t i = 0; i < decoded.size(); ++i) values.emplace_back(message.signals[i].name, decoded[i]);
      try {
        (void)message.encode(values);
      } catch (const hal::CanEncodeError&) {
      }
    }
  } catch (const hal::CanDatabaseError&) {
  }
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)hal::EDSObjectDictionary::fromText(text, "fuzz.eds");
  } catch (const hal::EdsError&) {
  }
  return 0;
}

#endif
