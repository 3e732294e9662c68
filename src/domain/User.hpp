#pragma once
// The identified user of a session. Shared: the session, the OCPP side and the authorization
// answer all hold the same record.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace domain {

struct User {
    static inline const std::string DEFAULT_ID_TAG = "DEFAULT_ID_TAG";
    // Authorization status (OCPP id-tag status texts).
    static inline const std::string ACCEPTED = "Accepted";
    static inline const std::string BLOCKED = "Blocked";
    static inline const std::string EXPIRED = "Expired";
    static inline const std::string INVALID = "Invalid";
    static inline const std::string CONCURRENT_TX = "ConcurrentTx";
    // The charger's own verdict when the central system could not be asked and no rule allows.
    static inline const std::string REJECTED = "Rejected";
    // Not yet answered by the central system.
    static inline const std::string WAITING = "Waiting";
    // Failure reasons shown on a failed authorization.
    static inline const std::string NO_PAYMENT_METHOD_SELECTED = "NoPaymentMethodSelected";
    static inline const std::string WRONG_PAYMENT_METHOD_SELECTED = "WrongPaymentMethodSelected";
    static inline const std::string WRONG_PAYMENT_METHOD_NO_EMV_CARD =
        "WrongPaymentMethodNoEmvCard";
    static inline const std::string WRONG_PAYMENT_METHOD_NO_MEMBERSHIP_CARD =
        "WrongPaymentMethodNoMembershipCard";
    static inline const std::string WRONG_PAYMENT_METHOD_WRONG_APP = "WrongPaymentMethodWrongApp";
    static inline const std::string AUTOCHARGE_FAILED = "AutoChargeFailed";
    static inline const std::string PLUGANDCHARGE_FAILED = "PlugAndChargeFailed";

    User() = default;
    explicit User(std::optional<std::string> idTag) : idTag(idTag.value_or("")) {}

    // Internal id tag; "" for an empty user.
    std::string idTag;
    // The id tag in the central system's form.
    std::string backendIdTag;
    std::string parentIdTag;
    // Authorization status; "" until answered.
    std::string status;
    std::string expiryDate;
    bool bIsEMV = false;
    bool bIsRemoteStart = false;
    bool bIsAutoCharge = false;
    bool bIsPlugAndCharge = false;
    bool bPlugAndChargeFailed = false;
    bool bIsCloudPayment = false;
    std::string contractCertificateChain;
    // The central system gave no valid answer to the authorization: decide locally (not
    // persisted).
    bool bIsLocalAuthorized = false;

    // The id token as it may be shown or logged (without the internal prefix).
    std::string getIdTokenForOutsideUse() const;
    // Formats `idToken` as any id tag and makes it the user's id tag.
    void setIdTokens(const std::string& idToken);
    void setIdTokenWithoutFormatting(const std::string& idToken) { idTag = idToken; }
    // The id tag and the id token as logs, displays and the ended-session information show
    // them: a payment card's number masked but for its last four characters, cut and escaped
    // (loggableIdTag). Every text form of the user goes through these two.
    std::string getIdTagForLogs() const;
    std::string getIdTokenForLogs() const;
    // Text form for log lines (with the id token for logs).
    std::string toString() const;

    bool operator==(const User&) const = default;
};

using UserPtr = std::shared_ptr<User>;

void to_json(nlohmann::ordered_json& j, const User& user);
void from_json(const nlohmann::ordered_json& j, User& user);

}  // namespace domain
