/*
 * Checks a wrapper that holds an enumeration value as text: text that exactly names a member
 * equals that member, and other text is kept as it came. The same text then goes through
 * comparison, JSON and both formatters, so a value from a message can be passed on unchanged even
 * when it names no member.
 */
#include "tarn/data/EnumText.hpp"
#include "tarn/data/PowerProfileAction.hpp"
#include "tarn/data/PowerProfileResponseCode.hpp"

#include "framework/logging/PrintfFormat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using tarn::EnumText;
using tarn::PowerProfileAction;
using tarn::PowerProfileResponseCode;
using Json = nlohmann::ordered_json;

TEST(TarnEnumText, MemberEqualsItsOwnNameOnlyExactly) {
    const EnumText<PowerProfileAction> action = PowerProfileAction::TERMINATE;
    EXPECT_TRUE(action == PowerProfileAction::TERMINATE);
    EXPECT_FALSE(action == PowerProfileAction::TEST);
    EXPECT_TRUE(action == "TERMINATE");
    EXPECT_FALSE(action == "terminate");
    // Nothing is trimmed or folded: a trailing blank is as much a difference as lower case.
    EXPECT_FALSE(action == "TERMINATE ");
    EXPECT_EQ(action.text(), "TERMINATE");
}

TEST(TarnEnumText, TextThatNamesAMemberIsThatMember) {
    const EnumText<PowerProfileAction> action(std::string("CREATE"));
    EXPECT_TRUE(action.isMember());
    EXPECT_TRUE(action == PowerProfileAction::CREATE);
    EXPECT_EQ(action, EnumText<PowerProfileAction>(PowerProfileAction::CREATE));
}

TEST(TarnEnumText, OtherTextIsHeldUnchangedAndEqualsNoMember) {
    // Near misses: other case, empty, a stray control character at the end, and a name from the
    // other enumeration.
    for (const char* text : {"Create", "", "CREATE\x01", "OK"}) {
        const EnumText<PowerProfileAction> action{std::string(text)};
        EXPECT_FALSE(action.isMember()) << text;
        EXPECT_EQ(action.text(), text);
        for (auto member : {PowerProfileAction::CREATE, PowerProfileAction::UPDATE,
                            PowerProfileAction::TERMINATE, PowerProfileAction::TEST})
            EXPECT_FALSE(action == member) << text;
    }
    // A text with a NUL inside is not the member its first part names.
    const EnumText<PowerProfileAction> withNul{std::string("TEST\0X", 6)};
    EXPECT_FALSE(withNul.isMember());
    EXPECT_EQ(withNul.text().size(), 6u);
}

TEST(TarnEnumText, TravelsAsItsTextAndOnlyTextIsAccepted) {
    EnumText<PowerProfileResponseCode> code = PowerProfileResponseCode::ALREADY_CLEARED;
    EXPECT_EQ(Json(code), Json("ALREADY_CLEARED"));
    EXPECT_EQ(Json(EnumText<PowerProfileResponseCode>(std::string("NOPE"))), Json("NOPE"));
    EXPECT_TRUE(Json("ERROR").get<EnumText<PowerProfileResponseCode>>() ==
                PowerProfileResponseCode::ERROR);
    // Unknown text is accepted but a number is not, so the kind of the value is checked and not
    // its content.
    EXPECT_THROW((void)Json(3).get<EnumText<PowerProfileResponseCode>>(), std::invalid_argument);
}

TEST(TarnEnumText, PrintsAsBareText) {
    const EnumText<PowerProfileResponseCode> code = PowerProfileResponseCode::REQUEST_INVALID;
    EXPECT_EQ(fmt::format("{}", code), "REQUEST_INVALID");
    EXPECT_EQ(framework::formatPrintf("state %s", code), "state REQUEST_INVALID");
    // A default-constructed value is the member CREATE and not an empty text.
    EXPECT_EQ(EnumText<PowerProfileAction>().text(), "CREATE");
}
