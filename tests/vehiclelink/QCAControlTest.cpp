// The modem controller: the link-status poll, the link state from the modem's answer, the NID
// of a key, and a fresh key per SLAC association.

#include <gtest/gtest.h>

#include "vehiclelink/QCAControl.hpp"

namespace vehiclelink {
namespace {

TEST(QCAControl, NidAsHomePlugAvDerivesIt) {
    // plc-utils' pev profile pairs this key with this network id (security level 0).
    const QCAControl::Nmk nmk{0x50, 0xD3, 0xE4, 0x93, 0x3F, 0x85, 0x5B, 0x70,
                              0x40, 0x78, 0x4D, 0xF8, 0x15, 0xAA, 0x8D, 0xB7};
    EXPECT_EQ(QCAControl::deriveNid(nmk), (QCAControl::Nid{0xB0, 0xF2, 0xE6, 0x95, 0x66, 0x6B, 0x03}));
    EXPECT_EQ(QCAControl::deriveNid(nmk, 1)[6], 0x13) << "the security level in bits 4 and 5";
}

TEST(QCAControl, PollingFrameAndLinkState) {
    QCAControl qca;
    const auto frame = qca.buildPollingFrame({2, 0, 0, 0, 0, 7});
    ASSERT_EQ(frame.size(), 60u);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 20),
              (std::vector<std::uint8_t>{0x00, 0xB0, 0x52, 0x00, 0x00, 0x01, 2, 0, 0, 0, 0, 7, 0x88, 0xE1, 0x00, 0xB8,
                                         0xA0, 0x00, 0xB0, 0x52}));
    EXPECT_EQ(qca.linkUp(), std::nullopt);
    std::vector<std::uint8_t> answer(60, 0);
    answer[15] = 0xB9;
    answer[16] = 0xA0;
    answer[21] = 1;
    qca.receiveHPAVFrame(answer);
    EXPECT_EQ(qca.linkUp(), true);
    answer[21] = 0;
    qca.receiveHPAVFrame(answer);
    EXPECT_EQ(qca.linkUp(), false);
    qca.receiveHPAVFrame(std::vector<std::uint8_t>(16, 0xB9));  // too short to have a type
    EXPECT_EQ(qca.linkStatusAnswers(), 2);
}

TEST(QCAControl, AFreshKeyPerAssociation) {
    QCAControl qca;
    std::vector<QCAControl::Nmk> keys;
    qca.hookUpSetNMKFunc([&](const QCAControl::Nmk& nmk, const QCAControl::Nid& nid) {
        EXPECT_EQ(nid, QCAControl::deriveNid(nmk));
        keys.push_back(nmk);
    });
    qca.setSLACStarted();
    qca.setSLACStarted();  // another vehicle's session within the same association
    EXPECT_EQ(keys.size(), 1u);
    qca.setSLACFinished(true);
    qca.setSLACStarted();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], keys[1]);
    qca.setNewNMK();
    EXPECT_EQ(keys.size(), 3u);
    qca.hookUpSetNMKFunc({});
    qca.setNewNMK();  // withdrawn: nobody to hand it to
    EXPECT_EQ(keys.size(), 3u);
}

}  // namespace
}  // namespace vehiclelink
