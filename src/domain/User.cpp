/*
 * Converts a user between its internal id tag, the masked texts for logs and the JSON record,
 * whose field list drives both writing and strict reading.
 */
#include "domain/User.hpp"

#include "domain/IdHelpers.hpp"
#include "domain/detail/DescribedJson.hpp"

namespace domain {

// The order here is the JSON order, and a record lacking any listed field is refused on reading.
BOOST_DESCRIBE_STRUCT(User, (),
                      (idTag, backendIdTag, parentIdTag, status, expiryDate, bIsEMV, bIsRemoteStart,
                       bIsAutoCharge, bIsPlugAndCharge, bPlugAndChargeFailed, bIsCloudPayment,
                       contractCertificateChain))

std::string User::getIdTokenForOutsideUse() const {
    return removeInternalIdPrefix(idTag);
}

void User::setIdTokens(const std::string& idToken) {
    idTag = formatForInternalIdTag(idToken);
}

std::string User::getIdTagForLogs() const {
    // Masking runs before the cut, so the last four characters kept are the card's own.
    return loggableIdTag(bIsEMV ? maskCardIdentifier(idTag) : idTag);
}

std::string User::getIdTokenForLogs() const {
    const std::string token = getIdTokenForOutsideUse();
    return loggableIdTag(bIsEMV ? maskCardIdentifier(token) : token);
}

std::string User::toString() const {
    // The first set flag wins: auto charge plus remote start gives "AutoCharge".
    std::string kind = bIsEMV             ? "EMV"
                       : bIsAutoCharge    ? "AutoCharge"
                       : bIsPlugAndCharge ? "PlugAndCharge"
                       : bIsRemoteStart   ? "RemoteStart"
                                          : "Token";
    return "User(" + getIdTokenForLogs() + ", " + kind +
           (status.empty() ? std::string() : ", " + status) + ")";
}

void to_json(nlohmann::ordered_json& j, const User& user) {
    j = detail::describedToJson(user);
}

void from_json(const nlohmann::ordered_json& j, User& user) {
    // Fields are filled in turn, so a throw leaves the earlier ones already overwritten.
    detail::describedFromJson(j, user, "User");
}

}  // namespace domain
