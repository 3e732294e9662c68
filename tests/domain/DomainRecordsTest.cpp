/*
 * Turns domain records into a type name and a field map, has a registry rebuild them and compares
 * the result with the original. The tests share the acrossProcesses helper, which returns a new
 * record by value, so what they check has gone through the field map and not merely been copied.
 * Order, absent values, number or text kind and nested records are covered. The last test works on
 * a registry directly, because it has to spoil the field map between the two halves of that path.
 */
#include "domain/DomainRecords.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/ModbusPeripheralMessages.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugUserInformation.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/ReadyToReceivePlugValuesMsg.hpp"

#include "framework/messaging/RecordRegistry.hpp"

#include <gtest/gtest.h>

namespace {

using domain::PlugValues;

// What another process receives: the record rebuilt from its type name and field map.
template <class T>
T acrossProcesses(const T& record) {
    // A fresh registry for each call keeps tests independent. It must be filled before rebuild,
    // which finds the type by its name.
    framework::RecordRegistry registry;
    domain::registerDomainRecords(registry);
    auto rebuilt = registry.rebuild(framework::recordTypeName<T>(), framework::toFieldMap(record));
    // The cast holds because the name passed to rebuild is that of T itself. The record is copied
    // out here, since the rebuilt handle ends with this function.
    return *static_cast<T*>(rebuilt.record.get());
}

TEST(DomainRecordsTest, PlugValuesKeepTheirOrderAndFieldsAcrossProcesses) {
    domain::PlugValuesMessage message;
    auto second = std::make_shared<PlugValues>();
    second->genericControllerState = PlugValues::S_CURRENT_DEMAND;
    second->statistics["EnergyTotal"] = 1234.5;
    second->connectorId = 2;
    // Plug9 goes in before Plug1 on purpose: a map sorted by key would put Plug1 first, so finding
    // Plug9 at begin() below shows that insertion order survived.
    message.plugValues.insert_or_assign("Plug9", second);
    message.plugValues.insert_or_assign("Plug1", std::make_shared<PlugValues>());
    auto copy = acrossProcesses(message);
    ASSERT_EQ(copy.plugValues.size(), 2u);
    EXPECT_EQ(copy.plugValues.begin()->first, "Plug9");
    EXPECT_EQ(*copy.plugValues.at("Plug9"), *second);
    // This compares pointers, not contents: the rebuilt values are equal to the original but live
    // in an object of their own.
    EXPECT_NE(copy.plugValues.at("Plug9"), second);
}

TEST(DomainRecordsTest, UserInformationWithAndWithoutUser) {
    domain::PlugUserInformation info;
    info.plug = "Plug0";
    info.user = std::make_shared<domain::User>(std::string("04A21F"));
    info.sessionId = "3";
    auto copy = acrossProcesses(info);
    ASSERT_NE(copy.user, nullptr);
    EXPECT_EQ(copy.user->idTag, "04A21F");
    EXPECT_EQ(copy.sessionId, "3");
    // A record without a user or session id must come back with both still absent, not with an
    // empty user or an empty string.
    domain::PlugUserInformation none;
    none.plug = "Plug0";
    auto noneCopy = acrossProcesses(none);
    EXPECT_EQ(noneCopy.user, nullptr);
    EXPECT_EQ(noneCopy.sessionId, std::nullopt);
}

TEST(DomainRecordsTest, CabinetPeripheralMessagesAcrossProcesses) {
    const auto pwm = acrossProcesses(domain::ModbusPwmMessage{{30, 80, 20}});
    EXPECT_EQ((std::vector<int>{30, 80, 20}), pwm.recommendedPwm);
    const auto led = acrossProcesses(domain::ModbusLedMessage{
        .plugName = "Plug1", .ledUnit = "LEDUnit1", .rgbValues = {0, 255, 0}, .stateOfCharge = 42});
    EXPECT_EQ("LEDUnit1", led.ledUnit);
    EXPECT_EQ((std::vector<int>{0, 255, 0}), led.rgbValues);
    EXPECT_EQ(42, led.stateOfCharge);
    EXPECT_EQ("Plug1", led.plugName);
    EXPECT_EQ("FanSpeedMsg(s1=30, s2=50, s3=30)", framework::recordText(domain::FanSpeedMsg{30, 50, 30}));
}

TEST(DomainRecordsTest, DisplayInputsAcrossProcesses) {
    // A numeric read stays an integer, a hexadecimal one stays text.
    const auto number = acrossProcesses(domain::Rfid{.idTag = 12345, .display = 1});
    EXPECT_TRUE(number.idTag.is_number_integer());
    EXPECT_EQ(number.idTag, 12345);
    EXPECT_EQ(number.display, 1);
    const auto text = acrossProcesses(domain::Rfid{.idTag = "04A1B2", .display = domain::ButtonEvent::ALL_DISPLAYS});
    EXPECT_EQ(text.idTag, "04A1B2");
    EXPECT_EQ(text.display, domain::ButtonEvent::ALL_DISPLAYS);
    const auto button = acrossProcesses(
        domain::ButtonEvent{.display = domain::ButtonEvent::ALL_DISPLAYS, .event = domain::ButtonEvent::E_VIRT_DEBUG_KEY});
    EXPECT_EQ(button.event, "E_VIRT_DEBUG_KEY");
    EXPECT_EQ(button.display, domain::ButtonEvent::ALL_DISPLAYS);
}

TEST(DomainRecordsTest, PlugActionDefaultsAndStrictRebuild) {
    domain::PlugAction action;
    EXPECT_EQ(action.errorCode, 0);
    EXPECT_FALSE(action.persistentError);
    action.plug = "Plug0";
    action.action = "SET_ERROR_ACTION";
    action.errorCode = 12;
    EXPECT_EQ(acrossProcesses(action).errorCode, 12);
    framework::RecordRegistry registry;
    domain::registerDomainRecords(registry);
    auto fields = framework::toFieldMap(action);
    // One extra key in an otherwise valid map, so the refusal can come from nothing else.
    fields["bogus"] = 1;
    EXPECT_THROW(registry.rebuild("PlugAction", fields), framework::RecordError);
    // The wrong type sits two levels down, text where Plug0's connectorId needs a number, and
    // still surfaces as a RecordError of the whole message.
    EXPECT_THROW(registry.rebuild("PlugValuesMessage",
                                  {{"plugValues", {{"Plug0", {{"connectorId", "x"}}}}}}),
                 framework::RecordError);
    EXPECT_TRUE(registry.contains("ReadyToReceivePlugValuesMsg"));
    EXPECT_TRUE(registry.contains("PlugStateChangedMessage"));
}

}  // namespace
