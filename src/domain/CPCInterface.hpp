#pragma once
// The charge point controller as the components around it see it (terminals, displays, the
// OCPP side, signing-meter controllers, the web interface), and the constant sets shared with
// them: plug actions, action answers, display buttons, authentication methods and
// authorization masters.

#include "domain/EichrechtTransactionData.hpp"
#include "domain/EndedSessions.hpp"
#include "domain/MeterInfo.hpp"
#include "domain/PlugValues.hpp"
#include "domain/Session.hpp"
#include "domain/Sessions.hpp"
#include "domain/User.hpp"

#include "framework/process/FrameworkMessages.hpp"
#include "framework/util/OrderedMap.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace domain {

// Plug identifier: the plug's name ("Plug0").
using PLUG = std::string;

struct PLUG_ACTION {
    static inline const std::string UNLOCK_ACTION = "UNLOCK_ACTION";
    static inline const std::string STOP_ACTION = "STOP_ACTION";
    static inline const std::string SET_AVAILABLE_ACTION = "SET_AVAILABLE_ACTION";
    static inline const std::string SET_UNAVAILABLE_ACTION = "SET_UNAVAILABLE_ACTION";
    static inline const std::string SET_RESERVED_ACTION = "SET_RESERVED_ACTION";
    static inline const std::string SET_UNRESERVED_ACTION = "SET_UNRESERVED_ACTION";
    static inline const std::string SET_ERROR_ACTION = "SET_ERROR_ACTION";
    static inline const std::string CLEAR_ERROR_ACTION = "CLEAR_ERROR_ACTION";
    static inline const std::string AUTHENTICATED_ACTION = "AUTHENTICATED_ACTION";
    static inline const std::string TRANSACTION_FINISHED_ACTION = "TRANSACTION_FINISHED_ACTION";
    static inline const std::string RETRIEVE_EVCCID_OR_CONTRACT_ACTION =
        "RETRIEVE_EVCCID_OR_CONTRACT_ACTION";
    static inline const std::string REMOTE_START_ACTION = "REMOTE_START_ACTION";
    static inline const std::string USER_BUTTON_ACTION = "USER_BUTTON_ACTION";
    static inline const std::string START_BUTTON_ACTION = "START_BUTTON_ACTION";
    // Simulation actions for dummy plugs (service web interface).
    static inline const std::string DUMMY_PLUG_IN_ACTION = "DUMMY_PLUG_IN_ACTION";
    static inline const std::string DUMMY_PLUG_OUT_ACTION = "DUMMY_PLUG_OUT_ACTION";
    static inline const std::string DUMMY_START_CHARGING_ACTION = "DUMMY_START_CHARGING_ACTION";
    static inline const std::string DUMMY_STOP_CHARGING_ACTION = "DUMMY_STOP_CHARGING_ACTION";

    // Actions the central system may request.
    static inline const std::vector<std::string> ALLOWED_PLUG_ACTIONS = {
        UNLOCK_ACTION, STOP_ACTION, SET_AVAILABLE_ACTION, SET_UNAVAILABLE_ACTION,
        REMOTE_START_ACTION};
    // Test actions of the service web interface sent to any plug.
    static inline const std::vector<std::string> WEB_UI_REAL_PLUG_ACTIONS = {
        USER_BUTTON_ACTION, START_BUTTON_ACTION, TRANSACTION_FINISHED_ACTION,
        SET_UNRESERVED_ACTION};
    // Test actions of the service web interface sent to dummy plugs only.
    static inline const std::vector<std::string> WEB_UI_DUMMY_PLUG_ACTIONS = {
        DUMMY_PLUG_IN_ACTION, DUMMY_PLUG_OUT_ACTION, DUMMY_START_CHARGING_ACTION,
        DUMMY_STOP_CHARGING_ACTION};
    static inline const std::vector<std::string> WEB_UI_PLUG_ACTIONS = {UNLOCK_ACTION,
                                                                        STOP_ACTION,
                                                                        SET_AVAILABLE_ACTION,
                                                                        SET_UNAVAILABLE_ACTION,
                                                                        USER_BUTTON_ACTION,
                                                                        START_BUTTON_ACTION,
                                                                        TRANSACTION_FINISHED_ACTION,
                                                                        SET_UNRESERVED_ACTION,
                                                                        DUMMY_PLUG_IN_ACTION,
                                                                        DUMMY_PLUG_OUT_ACTION,
                                                                        DUMMY_START_CHARGING_ACTION,
                                                                        DUMMY_STOP_CHARGING_ACTION};
    // Error injection of the service web interface (error code and persistence from the page).
    static inline const std::vector<std::string> WEB_UI_ERROR_ACTIONS = {SET_ERROR_ACTION,
                                                                         CLEAR_ERROR_ACTION};
};

struct ACTION_RESPONSE {
    static inline const std::string ACCEPTED_RESPONSE = "Accepted";
    static inline const std::string REJECTED_RESPONSE = "Rejected";
    static inline const std::string FAULTED_RESPONSE = "Faulted";
    static inline const std::string NOT_SUPPORTED_RESPONSE = "NotSupported";
    static inline const std::string OCCUPIED_RESPONSE = "Occupied";
    static inline const std::string UNAVAILABLE_RESPONSE = "Unavailable";
    static inline const std::string SCHEDULED_RESPONSE = "Scheduled";
};

struct HMI_BUTTON {
    static inline const std::string STOP_BUTTON = "STOP_BUTTON";
    static inline const std::string UNLOCK_BUTTON = "UNLOCK_BUTTON";
    static inline const std::string OVERRULE_BUTTON = "OVERRULE_BUTTON";
    static inline const std::string START_BUTTON = "START_BUTTON";
    static inline const std::string RFID_BUTTON = "RFID_BUTTON";
    static inline const std::string QR_BUTTON = "QR_BUTTON";
    static inline const std::string EMV_BUTTON = "EMV_BUTTON";
};

struct AUTHENTICATION_METHODS {
    static inline const std::string TOKEN = "Token";
    static inline const std::string EMV = "EMV";
    static inline const std::string AD_HOC = "AdHoc";
    static inline const std::string AUTOCHARGE = "AutoCharge";
    // In the order the configuration keys "Dispenser/Auth/AllowedAuthMethods/<method>" are read.
    static inline const std::vector<std::string> SUPPORTED_AUTHENTICATION_METHODS = {
        TOKEN, EMV, AD_HOC, AUTOCHARGE};
};

struct AUTHORIZATION_MASTERS {
    static inline const std::string OCPP = "OCPP";
    static inline const std::string NO_AUTH = "NO_AUTH";
    static inline const std::string ALLOW_ALL = "ALLOW_ALL";
};

// Allowed identification methods and whether each is available now.
using AuthMethodsMap = framework::OrderedMap<std::string, bool>;

// Error code and persistence of an error action, as the service web interface enters them.
struct ErrorActionParameters {
    int errorCode = 0;
    bool persistent = false;
};

// The answer path of a plug action: `answer` receives one ACTION_RESPONSE member (or "" from
// the answer check for an action it does not know); an error action of the web interface also
// gives `errorParameters`, asked once before the action is sent.
struct ActionCallback {
    ActionCallback() = default;
    ActionCallback(std::nullptr_t) {}
    template <class F, class = std::enable_if_t<std::is_invocable_v<F&, const std::string&> &&
                                                !std::is_same_v<std::decay_t<F>, ActionCallback>>>
    ActionCallback(F f) : answer(std::move(f)) {}
    ActionCallback(std::function<void(const std::string&)> onAnswer,
                   std::function<ErrorActionParameters()> onErrorParameters)
        : answer(std::move(onAnswer)), errorParameters(std::move(onErrorParameters)) {}

    explicit operator bool() const { return answer || errorParameters; }
    void operator()(const std::string& response) const {
        if (answer) answer(response);
    }

    std::function<void(const std::string&)> answer;
    std::function<ErrorActionParameters()> errorParameters;
};

// A failed signing-meter initialisation: the failed plugs and the error text.
using MidInitError = std::pair<std::vector<std::string>, std::string>;
using MeterInformation = framework::OrderedMap<std::string, MeterInfo>;

class CPCInterface {
  public:
    virtual ~CPCInterface() = default;

    virtual bool useQRReceiptForEMV() const = 0;
    virtual PlugValuesPtr getPlugValues(const PLUG& plug) const = 0;
    virtual std::string getPlugSessionUserInfo(const PLUG& plugName) = 0;
    virtual std::vector<SessionPtr> getAllSessions() = 0;
    virtual std::vector<UserPtr> getAllCurrentUsers() = 0;
    virtual std::vector<SessionPtr> getAllReservations() = 0;
    virtual bool backendAvailable() = 0;
    virtual bool isCentralSystemAvailable() = 0;
    virtual std::optional<bool> isTokenAvailable() const = 0;
    virtual std::optional<bool> isEmvAvailable() const = 0;
    // The first session matching every criterion given, or none.
    virtual SessionPtr getSessions(const SessionQuery& query) = 0;
    // Every session matching the criteria (the session id is not a criterion here).
    virtual std::vector<SessionPtr> getSessionList(const SessionQuery& query) = 0;
    virtual void scheduleShutdown(
        const std::optional<framework::ShutdownReasons>& reason = std::nullopt) = 0;
    // True: parked behind an identification; none: sent; false: nothing to send.
    virtual std::optional<bool> hmiButtonPushed(const std::string& button,
                                                const std::optional<PLUG>& plug = std::nullopt) = 0;
    virtual bool onEMVCardScanned(const std::string& identifier,
                                  std::optional<int> terminalIndex = std::nullopt) = 0;
    virtual void onCardScanned(const std::string& identifier,
                               std::optional<int> terminalIndex = std::nullopt) = 0;
    virtual void refreshUiInformation() = 0;
    virtual void receivedReceiptFromTerminal(
        const std::string& identifier, const std::string& receipt,
        std::function<void(const std::string&)> logFunction = nullptr) = 0;
    virtual void authorizationResponse(const UserPtr& user, bool bIsUnchecked = false) = 0;
    virtual void receivedTariffFormCloudTerminal(int connectorId, const std::string& currency,
                                                 int preAuthAmount,
                                                 const nlohmann::ordered_json& tariff,
                                                 const std::string& timestamp) = 0;
    virtual void receivedReceiptFromOCPP(std::int64_t ocppTransactionId, const std::string& receiptLink,
                                         const std::string& timeStamp,
                                         const std::optional<std::string>& text) = 0;
    virtual bool setTransactionId(const SessionPtr& session, std::int64_t transactionId) = 0;
    // Writes the session file at once (a change that cannot wait for the periodic write).
    virtual void writeSessionsNow() = 0;
    // Reserves `plug` for `uid`. `wholeCharger`: a reservation of the charger as a whole, which
    // starts on `plug` and holds it only while it is the last free plug.
    virtual void createReservation(const PLUG& plug, int reservationId, const std::string& uid,
                                   const std::optional<std::string>& parentIdTag,
                                   const std::optional<std::string>& expireDate,
                                   const std::optional<std::string>& backendIdTag = std::nullopt,
                                   ActionCallback callback = {}, bool wholeCharger = false) = 0;
    virtual bool removeReservation(int reservationId) = 0;
    virtual void addPriceCalculatorToCloudPaymentSession(const SessionPtr& session) = 0;
    virtual void actionOnPlug(const std::string& plugAction,
                              const std::optional<PLUG>& plug = std::nullopt,
                              const UserPtr& user = nullptr, ActionCallback callback = {}) = 0;
    virtual void startedMidTransaction(const PLUG& plug,
                                       const EichrechtTransactionDataPtr& midData = nullptr,
                                       const std::optional<std::string>& error = std::nullopt) = 0;
    virtual void stoppedMidTransaction(const PLUG& plug,
                                       const EichrechtTransactionDataPtr& midData = nullptr,
                                       const std::optional<std::string>& error = std::nullopt) = 0;
    virtual void initializedMidController(
        const MeterInformation& meterInformation,
        const std::optional<MidInitError>& error = std::nullopt) = 0;
    virtual void midControllerFailureOnPlugs(const std::vector<PLUG>& plugs,
                                             const std::string& error) = 0;
    virtual void midControllerFailureOnPlugsCleared(const std::vector<PLUG>& plugs) = 0;
    virtual std::vector<EndedSessionInfo> getEndedTransactionInfo() = 0;
    virtual bool getMidControllerActive() const = 0;
    virtual void removeOldSessions() = 0;
    virtual void stopAllTransactions() = 0;
    virtual std::string getAdditionalErrorInfo(const PLUG& plug) const = 0;
    virtual void updateAuthenticationMethods(const PLUG& plug, const PlugValuesPtr& pv) = 0;
    virtual bool midTransactionHandlingNeeded(const PLUG& plug) const = 0;
    virtual bool midTransactionHandlingNeeded(const std::vector<PLUG>& plugs) const = 0;
    virtual bool midUIisLegalRelevantForPlug(const PLUG& plug) = 0;
    virtual bool midFMUsedForPlug(const PLUG& plug) const = 0;
    virtual void setPersistentMalfunction() = 0;
};

}  // namespace domain
