// HomePlug management frames (SLAC and the modem's own), as a sequence the fuzzer chooses:
// frames from the power line through the modem stand-in, frames straight to the stack, and
// 100 ms ticks. Every frame that parses as a message serializes to bytes that parse to the same
// fields.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "FuzzSupport.hpp"
#include "sim/homeplug/SimPlcModem.hpp"
#include "tests/vehiclestack/support/RecordingEnvironment.hpp"
#include "vehiclestack/EVSEMMEHandler.hpp"
#include "vehiclestack/MMEFrame.hpp"
#include "vehiclestack/VV2GTPEntity.hpp"

namespace {

using Frame = std::vector<uint8_t>;
constexpr std::array<uint8_t, 6> kEvseMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
constexpr size_t kEthernetHeader = 14;

void checkMessage(const Frame& frame) {
  if (frame.size() < kEthernetHeader) return;
  MMEFrame* parsed = nullptr;
  if (!MMEFrame::CreateFromBuffer(&parsed, frame.data() + kEthernetHeader, static_cast<uint32_t>(frame.size() - kEthernetHeader)))
    return;
  const std::unique_ptr<MMEFrame> first(parsed);
  uint8_t bytes[1600] = {};  // the header bytes a message does not set stay zero
  const uint32_t n = first->SerializeToBuffer(bytes, sizeof(bytes));
  FUZZ_CHECK(n > 0);
  // Sent frames are padded to the Ethernet minimum; a message's minimum length may exceed its
  // fields (a reserved byte), so the bytes are read back as long as the received ones were.
  const uint32_t length = std::max<uint32_t>(n, static_cast<uint32_t>(std::min<size_t>(frame.size() - kEthernetHeader, sizeof(bytes))));
  MMEFrame* reparsed = nullptr;
  FUZZ_CHECK(MMEFrame::CreateFromBuffer(&reparsed, bytes, length));
  const std::unique_ptr<MMEFrame> second(reparsed);
  FUZZ_CHECK(second->GetMMType() == first->GetMMType());
  FUZZ_CHECK(second->GetFieldCount() == first->GetFieldCount());
  for (uint32_t i = 0; i < first->GetFieldCount(); ++i) {
    MMEFrame::Params a{}, b{};
    ByteString x, y;
    FUZZ_CHECK(first->GetParameterByIndex(i, a, x) && second->GetParameterByIndex(i, b, y));
    FUZZ_CHECK(a == b && x == y);
  }
}

struct Bench {
  vstest::RecordingEnvironment env;
  VV2GTPEntity entity{&env, 10, "fe80::1", EvseIdType{"DE*ABC*E1", "DE*ABC*E1"}, ByteString(kEvseMac.begin(), kEvseMac.end())};
  std::deque<Frame> toHost;
  sim::SimPlcModem modem{kEvseMac, [this](const Frame& f) { toHost.push_back(f); }, [](const Frame&) {}};

  Bench() {
    env.onFrame = [this](const ByteString& f) { modem.fromHost(f.data(), f.size()); };
    entity.QRX_SetNmkAndNid(ByteString(16, 0x5A), ByteString(7, 0x07), false, true);
  }
  void pump() {
    // Bounded: a stack and a modem that answer each other forever are a fault too.
    for (int guard = 0; !toHost.empty(); ++guard) {
      FUZZ_CHECK(guard < 1000);
      const Frame f = std::move(toHost.front());
      toHost.pop_front();
      entity.ReceiveEthernet(static_cast<uint32_t>(f.size()), f.data());
    }
  }
};

}  // namespace

// Steps (fuzz::Steps): kind 0 a frame from the power line, 1 or 2 a frame straight to the
// stack, 3 a tick (no bytes).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Steps steps(data, size);
  Bench bench;
  for (uint8_t kind; steps.next(kind);) {
    if (kind % 4 == 3) {
      bench.entity.MainFunction(100);
    } else {
      const Frame frame = steps.bytes();
      checkMessage(frame);
      if (kind % 4 == 0)
        bench.modem.fromWire(frame.data(), frame.size());
      else
        bench.entity.ReceiveEthernet(static_cast<uint32_t>(frame.size()), frame.data());
    }
    bench.pump();
  }
  return 0;
}
