#pragma once
// Fixtures shared by the unit tests and the schema test: one filled record per message the
// charger sends, one payload per message the central system sends.

#include "ocpp/ocpp16/model/Node.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ocpp::test {

struct ChargerSentFixture {
    std::string name;
    std::string schemaId;  // "urn:Authorize.req"
    std::function<std::unique_ptr<Node>()> make;
    // Empty: the payload must be schema-valid. Otherwise the reason why a value that the charger
    // is made to send lies outside the OCPP 1.6 enumerations.
    std::string outsideOcpp16 = {};
};

struct CentralSystemFixture {
    std::string action;    // key of MATCHES_INCOMING: "ResetRequest"
    std::string schemaId;  // "urn:Reset.req"
    Json payload;
    std::string expectedText;  // text form of the rebuilt record
};

std::vector<ChargerSentFixture> chargerSentFixtures();
std::vector<CentralSystemFixture> centralSystemFixtures();

}  // namespace ocpp::test
