// The NID of an NMK against openssl: SHA-256 applied five times.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "vehiclestack/VV2GTPEntity.hpp"

namespace {

// Computes the expected network id with the openssl command line, independently of the code under
// test. The key is written to a file and hashed five times, each round reading the previous
// round's output, and the first seven digest bytes form the id. The tests compare this with the
// entity's calculation and check one fixed value and the refusal of wrong lengths.
std::array<uint8_t, 7> viaOpenssl(const std::array<uint8_t, 16>& nmk) {
  const std::string dir = "/tmp/vstack-nid-" + std::to_string(::getpid());
  std::system(("mkdir -p " + dir).c_str());
  {
    std::ofstream out(dir + "/d0", std::ios::binary);
    out.write(reinterpret_cast<const char*>(nmk.data()), 16);
  }
  // Without the exit, a failing round would go unnoticed, because the loop's status is that of its
  // last command.
  const std::string cmd = "cd " + dir +
                          " && for i in 1 2 3 4 5; do openssl dgst -sha256 -binary d$((i-1)) > d$i || exit 1; done";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir + "/d5", std::ios::binary);
  std::string digest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::system(("rm -rf " + dir).c_str());
  std::array<uint8_t, 7> nid{};
  EXPECT_EQ(digest.size(), 32u);
  // Bounded by the digest's real size, so a missing or short openssl result leaves zeros in place
  // of reading past the string.
  for (size_t i = 0; i < 7 && i < digest.size(); ++i) nid[i] = static_cast<uint8_t>(digest[i]);
  // The id is 54 bits long, so only the upper half of the last byte is kept: a digest byte of 0x3n
  // becomes 0x03.
  nid[6] = static_cast<uint8_t>(nid[6] >> 4);
  return nid;
}

TEST(SlacNid, MatchesFivefoldSha256FromOpenssl) {
  const std::array<uint8_t, 16> keys[] = {
      {},
      {0x50, 0xD3, 0xE4, 0x93, 0x3F, 0x85, 0x5B, 0x70, 0x40, 0x78, 0x4D, 0xF8, 0x15, 0xAA, 0x8D, 0xB7},
      {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0xF6, 0xF5, 0xF4, 0xF3, 0xF2, 0xF1, 0xF0},
  };
  for (const auto& nmk : keys) {
    std::array<uint8_t, 7> nid{};
    ASSERT_TRUE(VV2GTPEntity::QRX_SLAC_CalculateNidFromNmk(nmk.data(), 16, nid.data(), 7));
    EXPECT_EQ(nid, viaOpenssl(nmk));
  }
  // The HomePlug AV default key's network id, as the vehicle emulator's profile names it.
  std::array<uint8_t, 7> nid{};
  VV2GTPEntity::QRX_SLAC_CalculateNidFromNmk(keys[1].data(), 16, nid.data(), 7);
  EXPECT_EQ(nid, (std::array<uint8_t, 7>{0xB0, 0xF2, 0xE6, 0x95, 0x66, 0x6B, 0x03}));
}

TEST(SlacNid, WrongLengthsZeroTheNid) {
  const std::array<uint8_t, 16> nmk{1, 2, 3};
  for (auto [nmkLength, nidLength] : {std::pair<uint8_t, uint8_t>{15, 7}, {16, 8}, {17, 7}}) {
    // Eight bytes, one more than an id, give the row with length 8 room and leave a byte to show
    // where writing stopped.
    std::array<uint8_t, 8> nid;
    nid.fill(0xAA);
    EXPECT_FALSE(VV2GTPEntity::QRX_SLAC_CalculateNidFromNmk(nmk.data(), nmkLength, nid.data(), nidLength));
    EXPECT_EQ(std::vector<uint8_t>(nid.begin(), nid.begin() + 7), std::vector<uint8_t>(7, 0));
    EXPECT_EQ(nid[7], 0xAA) << "only the 7 bytes are written";
  }
}

}  // namespace
