// The vehicle's side of the charging link, as a sequence the fuzzer chooses: bytes on the V2G
// stream (frames split or joined anywhere), discovery datagrams and 100 ms ticks, into one
// entity whose host answers as a charger does. Covers the V2GTP header, SECC discovery and the
// whole message sequence behind them.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.hpp"
#include "tests/vehiclestack_v2g/ChargerHost.hpp"

// Steps (fuzz::Steps): kind 0 or 1 bytes on the stream, 2 a datagram, 3 a tick (no bytes).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Steps steps(data, size);
  vstest::V2GBench bench;
  VV2GRawMessage message;
  for (uint8_t kind; steps.next(kind);) {
    if (kind % 4 == 3) {
      bench.host.tick();
      continue;
    }
    auto bytes = steps.bytes();
    bytes.resize(std::min(bytes.size(), sizeof(message.data)));
    if (!bytes.empty()) std::memcpy(message.data, bytes.data(), bytes.size());
    message.length = static_cast<uint32_t>(bytes.size());
    bench.entity.Receive(&message, kind % 4 == 2 ? UDP : TCP);
  }
  return 0;
}
