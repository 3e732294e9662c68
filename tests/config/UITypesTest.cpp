#include "config/UITypes.hpp"

#include <gtest/gtest.h>

using config::UITypes;
using domain::DeviceType;

TEST(UITypes, AModeTheTableLacksCountsAsOneUserInterface) {
    EXPECT_EQ(UITypes::nofUserInterfaces("DoubleUserInterface"), 2);
    EXPECT_EQ(UITypes::nofUserInterfaces("SingleUserInterface"), 1);
    EXPECT_EQ(UITypes::nofUserInterfaces("TripleUserInterface"), 1);
    EXPECT_EQ(UITypes::nofUserInterfaces(""), 1);
}

TEST(UITypes, OnlyTheListedDeviceTypesAreGraphical) {
    EXPECT_TRUE(UITypes::hasGraphicalInterface(DeviceType::KAV410));
    EXPECT_EQ(UITypes::DEVICES_GRAPHICAL_INTERFACES.at(DeviceType::KAV410), UITypes::UI_CTL_UITVK);
    EXPECT_FALSE(UITypes::hasGraphicalInterface(DeviceType::DREVIS));
    EXPECT_FALSE(UITypes::hasGraphicalInterface("unknown&charge"));
}
