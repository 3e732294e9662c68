/*
 * Checks how the BER reader finds an element by a path of child positions counted from 1, and how
 * it answers paths that lead nowhere and lengths that do not fit. Every lookup goes through one
 * helper with a fresh workspace, so no case depends on another.
 */
#include <gtest/gtest.h>

#include <vector>

#include "exi/IpBaseBer.hpp"

namespace {

uint8_t find(const std::vector<uint8_t>& der, std::vector<uint8_t> path, IpBase_BerElementType& e) {
  IpBase_BerWorkspaceType ws;
  // Four entries allow paths of up to four levels; the five-level path below is refused as an
  // argument error.
  IpBase_BerStackElementType stack[4];
  IpBase_BerInitWorkspace(&ws, stack, 4, 0);
  return IpBase_BerGetElement(&ws, &e, path.data(), static_cast<uint8_t>(path.size()), der.data(),
                              static_cast<uint32_t>(der.size()));
}

TEST(IpBaseBer, FindsElementsByPath) {
  // SEQUENCE { INTEGER 1, OCTET STRING 01 02, SEQUENCE { NULL, BOOLEAN } }
  const std::vector<uint8_t> der = {0x30, 0x0d, 0x02, 0x01, 0x01, 0x04, 0x02, 0x01, 0x02,
                                    0x30, 0x04, 0x05, 0x00, 0x01, 0x00};
  // The outer header takes bytes 0 and 1 and the INTEGER 2 to 4. The OCTET STRING has its tag at 5
  // and length at 6, so its content starts at 7 and ends before 9.
  IpBase_BerElementType e{};
  ASSERT_EQ(find(der, {1, 2}, e), IPBASE_BER_OK);
  EXPECT_EQ(e.tag, 0x04);
  EXPECT_EQ(e.contentIdx, 7u);
  EXPECT_EQ(e.endIdx, 9u);
  ASSERT_EQ(find(der, {1, 3, 2}, e), IPBASE_BER_OK);
  EXPECT_EQ(e.tag, 0x01);
  EXPECT_EQ(find(der, {1, 4}, e), IPBASE_BER_NOT_FOUND);
  EXPECT_EQ(find(der, {2}, e), IPBASE_BER_NOT_FOUND);
  EXPECT_EQ(find(der, {1, 1, 1}, e), IPBASE_BER_NOT_FOUND);  // INTEGER has no children
  EXPECT_EQ(find(der, {1, 1, 1, 1, 1}, e), IPBASE_BER_ARGUMENT);  // deeper than the stack
}

TEST(IpBaseBer, MalformedInput) {
  struct Case {
    const char* name;
    std::vector<uint8_t> der;
  };
  const Case cases[] = {
      {"length beyond input", {0x30, 0x05, 0x02, 0x01}},
      {"long length beyond input", {0x30, 0x82, 0x01, 0x00, 0x02}},
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}},
      {"length of five bytes", {0x30, 0x85, 0, 0, 0, 0, 1}},
      {"tag without length", {0x30}},
      {"child beyond its parent", {0x30, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IpBase_BerElementType e{};
    EXPECT_EQ(find(c.der, {1, 1}, e), IPBASE_BER_MALFORMED);
  }
}

}  // namespace
