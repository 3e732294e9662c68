/*
 * Checks how identifiers are normalised, converted for the backend and masked for logs, and how
 * User applies this to its own fields. A leading '#' marks the internal form: formatting keeps it,
 * while the forms meant for outside use drop it. Masking depends on the kind of user, so the tests
 * set the EMV flag before they ask for text.
 */
#include "domain/IdHelpers.hpp"
#include "domain/Session.hpp"

#include <gtest/gtest.h>

namespace {

using domain::BackendIdTagSettings;
using domain::User;

TEST(IdHelpersTest, InternalFormIgnoresCaseBlanksAndSeparators) {
    struct Case {
        std::string input, expected;
    };
    // Letters become upper case and colons, blanks and dashes go, but '#' is no separator and
    // stays: "#emv12ab" gives "#EMV12AB".
    for (const auto& c : std::vector<Case>{{"04:a2:1f", "04A21F"},
                                           {" 04 A2 1F ", "04A21F"},
                                           {"04-a2-1f", "04A21F"},
                                           {"#emv12ab", "#EMV12AB"},
                                           {"", ""}})
        EXPECT_EQ(domain::formatForInternalIdTag(c.input), c.expected) << c.input;
}

TEST(IdHelpersTest, InternalPrefixIsRemovedOnlyAtTheStart) {
    EXPECT_EQ(domain::removeInternalIdPrefix("#EMV12AB"), "EMV12AB");
    EXPECT_EQ(domain::removeInternalIdPrefix("AB#12"), "AB#12");
    EXPECT_EQ(domain::removeInternalIdPrefix(""), "");
}

TEST(IdHelpersTest, BackendIdTagByUserKindAndConversion) {
    struct Case {
        const char* name;
        User user;
        BackendIdTagSettings settings;
        std::string expected;
    };
    // The kind of a user comes from its flags, which are set by hand here; the '#' in the tag does
    // not set them.
    auto emv = User(std::string("#EMV1234"));
    emv.bIsEMV = true;
    auto autocharge = User(std::string("#VID0011223344"));
    autocharge.bIsAutoCharge = true;
    // A configured tag replaces the user's own for its kind; without one the '#' is removed, so
    // "#EMV1234" gives "EMV1234". REVERSE_BYTES swaps pairs of digits, 04 A2 1F to 1F A2 04. The
    // last case cuts 26 characters to the first 20.
    std::vector<Case> cases = {
        {"plain token", User(std::string("04A21F")), {}, "04A21F"},
        {"emv with configured tag", emv, {.cfgIdTagEmv = "EMVUSER"}, "EMVUSER"},
        {"emv without configured tag", emv, {}, "EMV1234"},
        {"autocharge with configured tag", autocharge, {.cfgIdTagAutocharge = "AUTO"}, "AUTO"},
        {"empty user gets the wildcard", User(), {.cfgIdTagWildcard = "WILD"}, "WILD"},
        {"reverse bytes",
         User(std::string("04A21F")),
         {.cfgIdTagConversionMode = "REVERSE_BYTES"},
         "1FA204"},
        {"hex to dec", User(std::string("FF")), {.cfgIdTagConversionMode = "HEX_TO_DEC"}, "255"},
        {"hex to dec keeps non-hex",
         User(std::string("XYZ")),
         {.cfgIdTagConversionMode = "HEX_TO_DEC"},
         "XYZ"},
        {"lowercase",
         User(std::string("04A21F")),
         {.cfgIdTagConversionMode = "LOWERCASE"},
         "04a21f"},
        {"cut to 20", User(std::string("0123456789ABCDEF0123456789")), {}, "0123456789ABCDEF0123"},
    };
    // The reference is not const because prepareBackendIdTag also stores its result in the user,
    // which the second check reads.
    for (auto& c : cases) {
        EXPECT_EQ(domain::prepareBackendIdTag(c.user, c.settings), c.expected) << c.name;
        EXPECT_EQ(c.user.backendIdTag, c.expected) << c.name;
    }
}

TEST(UserTest, TokensAreFormattedOrTakenAsGiven) {
    User user;
    user.setIdTokens("ab:cd");
    EXPECT_EQ(user.idTag, "ABCD");
    user.setIdTokenWithoutFormatting("ab:cd");
    EXPECT_EQ(user.idTag, "ab:cd");
    user.setIdTokenWithoutFormatting("#VID1");
    EXPECT_EQ(user.getIdTokenForOutsideUse(), "VID1");
}

TEST(UserTest, JsonRoundTripIsStrict) {
    User user(std::string("04A21F"));
    user.bIsRemoteStart = true;
    user.status = User::ACCEPTED;
    nlohmann::ordered_json j = user;
    EXPECT_EQ(j.get<User>(), user);
    auto unknown = j;
    unknown["surprise"] = 1;
    EXPECT_THROW(unknown.get<User>(), std::invalid_argument);
    // Strict in both directions: a field that is absent is refused just like one that is unknown.
    auto missing = j;
    missing.erase("status");
    EXPECT_THROW(missing.get<User>(), std::invalid_argument);
}

TEST(IdHelpersTest, CardIdentifiersKeepOnlyTheirLastFourCharacters) {
    EXPECT_EQ(domain::maskCardIdentifier("4111111111111111"), "************1111");
    EXPECT_EQ(domain::maskCardIdentifier("12345"), "*2345");
    // Four characters or fewer are masked entirely, since showing the last four would show
    // everything. The length is kept in each case.
    EXPECT_EQ(domain::maskCardIdentifier("1234"), "****");
    EXPECT_EQ(domain::maskCardIdentifier(""), "");
}

// Every text form of a payment-card user masks its number; other users keep their tags.
TEST(UserTest, TextFormsOfAPaymentCardUserAreMasked) {
    domain::User card(std::string("#4111111111111111"));
    card.bIsEMV = true;
    card.status = domain::User::ACCEPTED;
    EXPECT_EQ(card.toString(), "User(************1111, EMV, Accepted)");
    EXPECT_EQ(card.getIdTokenForLogs(), "************1111");
    // The tag includes the '#', 17 characters in all, so it has 13 stars where the token above,
    // without the '#', has 12.
    EXPECT_EQ(card.getIdTagForLogs(), "*************1111");
    // Outside use needs the real number, so this form is not masked and does not belong in a log.
    EXPECT_EQ(card.getIdTokenForOutsideUse(), "4111111111111111");
    domain::Session session;
    session.sessionId = "5";
    session.plug = "Plug0";
    session.user = std::make_shared<domain::User>(card);
    EXPECT_EQ(session.toString().find("4111111111111111"), std::string::npos);
    EXPECT_EQ(session.getEndedTransactionInfo(nullptr)["idTag"], "*************1111");

    domain::User token(std::string("04A21F"));
    EXPECT_EQ(token.toString(), "User(04A21F, Token)");
    EXPECT_EQ(token.getIdTagForLogs(), "04A21F");
}

}  // namespace
