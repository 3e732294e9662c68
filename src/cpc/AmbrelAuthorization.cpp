// The authorization and payment side of the charge point controller: whether a start or stop
// needs an identification, the identification methods offered per plug, cloud payment and the
// capture of payment-card amounts.

#include "cpc/Ambrel.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/util/PyText.hpp"

#include <fmt/format.h>

namespace cpc {

using domain::AUTHENTICATION_METHODS;
using domain::AuthenticationMethods;
using domain::AuthenticationTerminalType;
using domain::AUTHORIZATION_MASTERS;
using domain::SessionPtr;
using domain::Sessions;

std::vector<domain::UserPtr> Ambrel::getAllCurrentUsers() {
    return _ocppController->getAllCurrentUsers();
}

bool Ambrel::backendAvailable() {
    return _ocppController->canAuthorize();
}

bool Ambrel::isCentralSystemAvailable() {
    return _ocppController->isCentralSystemAvailable();
}

std::optional<bool> Ambrel::isTokenAvailable() const {
    auto it = _allowedAuthenticationMethods.find(AUTHENTICATION_METHODS::TOKEN);
    if (it == _allowedAuthenticationMethods.end()) return std::nullopt;
    return it->second;
}

std::optional<bool> Ambrel::isEmvAvailable() const {
    auto it = _allowedAuthenticationMethods.find(AUTHENTICATION_METHODS::EMV);
    if (it == _allowedAuthenticationMethods.end()) return std::nullopt;
    return it->second;
}

bool Ambrel::_checkCardScanningAllowed() const {
    if (authorizationMasterIs(AUTHORIZATION_MASTERS::NO_AUTH) || _bStartupOngoing ||
        _bShutdownInitialized)
        return false;
    return isTokenAvailable() == true || isEmvAvailable() == true;
}

bool Ambrel::_checkAuthorizationRequired(const PLUG& plug) {
    if (authorizationMasterIs(AUTHORIZATION_MASTERS::NO_AUTH)) return false;
    auto running =
        getSessions({.plug = plug, .sessionState = Sessions::TRANSACTION_RUNNING_STATES});
    if (running) {
        if (running->bAuthorizedAccess) return false;
        if (running->isAutoCharge() || running->isPlugAndCharge()) return false;
        if (running->isRemoteStart()) {
            if (!_ocppController->canAuthorize()) return false;
            if (isTrue(_noAuthToStopRemoteStartTransaction)) return false;
        }
    }
    if (!isTrue(_allowAllOffline)) return true;
    if (getSessions({.plug = plug, .sessionState = domain::StateGroup{Sessions::AUTH_ONGOING}}))
        return true;
    if (running && running->user &&
        running->user->getIdTokenForOutsideUse() == domain::User::DEFAULT_ID_TAG)
        return false;
    if (_ocppController->canAuthorize()) return true;
    if (!running) return false;
    return running->user &&
           running->user->getIdTokenForOutsideUse() != _ocppController->idTagWildcard &&
           !running->isRemoteStart();
}

void Ambrel::updateAuthenticationMethods(const PLUG& plug, const domain::PlugValuesPtr& pv) {
    if (authorizationMasterIs(AUTHORIZATION_MASTERS::NO_AUTH)) {
        _allowedAuthenticationMethods = domain::AuthMethodsMap{};
        return;
    }
    bool offersEmv = false, offersRfid = false;
    for (const auto& terminal : _getTerminalsByPlug(plug)) {
        if (terminal->terminalType() == AuthenticationTerminalType::REMOTE_RFID_TERMINAL) continue;
        for (auto method : terminal->availableAuthenticationMethods()) {
            offersEmv = offersEmv || method == AuthenticationMethods::EMV;
            offersRfid = offersRfid || method == AuthenticationMethods::RFID;
        }
    }
    domain::AuthMethodsMap updated;
    for (const auto& [method, available] : _allowedAuthenticationMethods) {
        bool value = false;
        if (method == AUTHENTICATION_METHODS::EMV)
            value = offersEmv;
        else if (method == AUTHENTICATION_METHODS::AD_HOC)
            value = _bQRCodePossible;
        else if (method == AUTHENTICATION_METHODS::TOKEN)
            value = offersRfid;
        else if (method == AUTHENTICATION_METHODS::AUTOCHARGE)
            value = pv && pv->bIsAutoChargeCapable;
        updated.insert_or_assign(method, value);
    }
    _allowedAuthenticationMethods = std::move(updated);
}

void Ambrel::_updateAuthMethodsAndPricing(const PLUG& plug, const domain::PlugValuesPtr& pv) {
    updateAuthenticationMethods(plug, pv);
    domain::PriceTablePtr pricing;
    if (_allowedAuthenticationMethods.contains(AUTHENTICATION_METHODS::EMV)) {
        if (auto cloud = _getCloudPaymentTerminalByPlug(plug))
            pricing = cloud->getPriceTable(plugs.at(plug)->connectorId);
        else if (_priceManager)
            pricing = _priceManager->getPriceTable(plug);
    }
    _getHmiByPlug(plug)->updateAuthMethods(plug, _allowedAuthenticationMethods, pricing);
}

std::shared_ptr<domain::CloudTerminal> Ambrel::_getCloudPaymentTerminalByPlug(const PLUG& plug) {
    for (const auto& terminal : _getTerminalsByPlug(plug))
        if (auto cloud = std::dynamic_pointer_cast<domain::CloudTerminal>(terminal)) return cloud;
    return nullptr;
}

void Ambrel::addPriceCalculatorToCloudPaymentSession(const SessionPtr& session) {
    if (!session || !session->user || !session->user->bIsCloudPayment) return;
    auto cloud = _getCloudPaymentTerminalByPlug(session->plug);
    if (!cloud || !_priceManager) return;
    auto table =
        cloud->getPriceTable(session->connectorId.value_or(plugs.at(session->plug)->connectorId));
    session->priceCalculator = _priceManager->getNewPriceCalculatorWithPriceTable(table);
    if (session->priceCalculator)
        session->maxPrice = session->priceCalculator->priceTable().cvmFreeLimit;
}

void Ambrel::_checkCaptureEmvSession(const SessionPtr& sessionToClear) {
    const auto pv = plugs.at(sessionToClear->plug);
    if (!sessionToClear->isEMVTransaction()) return;
    sessionToClear->updatePrice();
    logger->info(fmt::format("Session clearing. Card number: {}, Final amount: {}",
                             sessionToClear->user->getIdTokenForOutsideUse(),
                             framework::pyFloat(sessionToClear->currentPrice)));
    for (const auto& terminal : _getTerminalsByPlug(sessionToClear->plug))
        terminal->clearTransaction(sessionToClear->user->idTag, sessionToClear->currentPrice,
                                   pv->Energy, sessionToClear);
}

// The identification and authorization flow follows; until it is available these report the
// missing operation to their caller.

void Ambrel::_authorize(const SessionPtr&) {
    notAvailable("_authorize");
}

void Ambrel::_reAuthorize(const SessionPtr&, const domain::UserPtr&) {
    notAvailable("_reAuthorize");
}

void Ambrel::_checkBackendForUserAuth(const SessionPtr&, const domain::UserPtr&) {
    notAvailable("_checkBackendForUserAuth");
}

void Ambrel::_authorizationSuccessful(const SessionPtr&) {
    notAvailable("_authorizationSuccessful");
}

void Ambrel::_authorizationFailed(const SessionPtr&, const std::optional<std::string>&) {
    notAvailable("_authorizationFailed");
}

void Ambrel::authorizationResponse(const domain::UserPtr&, bool) {
    notAvailable("authorizationResponse");
}

bool Ambrel::onEMVCardScanned(const std::string&, std::optional<int>) {
    notAvailable("onEMVCardScanned");
}

void Ambrel::onCardScanned(const std::string&, std::optional<int>) {
    notAvailable("onCardScanned");
}

std::optional<PLUG> Ambrel::_getPlugToAuthorize(std::optional<int>) {
    notAvailable("_getPlugToAuthorize");
}

bool Ambrel::_checkIdTagAlreadyInUse(const SessionPtr&) {
    notAvailable("_checkIdTagAlreadyInUse");
}

void Ambrel::_showEndedSessionInfoOrSelectPlugHint(const std::string&, int) {
    notAvailable("_showEndedSessionInfoOrSelectPlugHint");
}

void Ambrel::receivedReceiptFromTerminal(const std::string&, const std::string&,
                                         std::function<void(const std::string&)>) {
    notAvailable("receivedReceiptFromTerminal");
}

void Ambrel::receivedTariffFormCloudTerminal(int, const std::string&, int,
                                             const nlohmann::ordered_json&, const std::string&) {
    notAvailable("receivedTariffFormCloudTerminal");
}

void Ambrel::receivedReceiptFromOCPP(int, const std::string&, const std::string&,
                                     const std::optional<std::string>&) {
    notAvailable("receivedReceiptFromOCPP");
}

}  // namespace cpc
