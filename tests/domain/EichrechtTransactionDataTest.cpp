/*
 * Reads transaction data from JSON, writes it back and turns it into log text. Reading accepts an
 * older key for the OCMF text but refuses unknown ones, and the log text hides the user's
 * identifier while the stored data keeps it.
 */
#include "domain/EichrechtTransactionData.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace domain {
namespace {

TEST(EichrechtTransactionData, SessionFilesOfTheEarlierFormStillRead) {
    // Written before the unit and the OCMF field existed: the OCMF text was "signedData".
    const auto earlier = nlohmann::ordered_json::parse(R"({"midTransactionId": "7",
        "transactionEnergy": 500.0, "power": 0.0, "currentEnergy": 750.0,
        "currentTimestamp": 1.5, "beginEnergy": 250.0, "beginTimestamp": 1.0,
        "endEnergy": 750.0, "endTimestamp": 1.5, "transactionRunningTime": 30,
        "signedData": "OCMF|{\"ID\":\"04A21F\"}|{}", "publicKey": "3059"})");
    // The input has neither "unit" nor "ocmfData": the unit falls back to "Wh" and the OCMF text
    // is taken from "signedData".
    const auto data = earlier.get<EichrechtTransactionData>();
    EXPECT_EQ(data.midTransactionId, "7");
    EXPECT_EQ(data.unit, "Wh");
    EXPECT_EQ(data.ocmfData, "OCMF|{\"ID\":\"04A21F\"}|{}");
    EXPECT_EQ(data.transactionRunningTime, 30.0);

    // The current form round-trips, the OCMF text byte for byte.
    nlohmann::ordered_json now = data;
    // The old key is accepted on reading but not written again.
    EXPECT_FALSE(now.contains("signedData"));
    EXPECT_EQ(now.get<EichrechtTransactionData>(), data);

    // Unknown fields are still refused.
    now["surprise"] = 1;
    EXPECT_THROW(now.get<EichrechtTransactionData>(), std::invalid_argument);
}

TEST(EichrechtTransactionData, LogTextMasksTheUsersIdentifier) {
    struct Case {
        const char* name;
        std::string ocmf;
        std::string masked;
    };
    // Just the ID value is replaced, the rest of the text staying as it was. Text whose payload
    // cannot be parsed is replaced as a whole, as it might still hold an identifier; empty text
    // stays empty.
    const Case cases[] = {
        {"identifier masked",
         R"(OCMF|{"FV":"1.0","ID":"04A21F","RD":[{"TX":"B"}]}|{"SD":"3045"})",
         R"(OCMF|{"FV":"1.0","ID":"***","RD":[{"TX":"B"}]}|{"SD":"3045"})"},
        {"no identifier", R"(OCMF|{"FV":"1.0"}|{"SD":"30"})", R"(OCMF|{"FV":"1.0"}|{"SD":"30"})"},
        {"unreadable payload", "OCMF|{\"ID\":\"04A2|{}", "<OCMF text not readable>"},
        {"no sections", "04A21F", "<OCMF text not readable>"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(maskOcmfIdentifier(c.ocmf), c.masked);
    }
    EichrechtTransactionData data;
    data.midTransactionId = "12";
    data.transactionEnergy = 500;
    data.ocmfData = cases[0].ocmf;
    const auto text = toLogText(data);
    // Searching the whole text catches the identifier in whichever field it might appear.
    EXPECT_EQ(text.find("04A21F"), std::string::npos) << text;
    EXPECT_NE(text.find("midTransactionId='12', unit='Wh', transactionEnergy=500.0"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace domain
