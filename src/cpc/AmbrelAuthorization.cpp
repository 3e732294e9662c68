// The authorization and payment side of the charge point controller: whether a start or stop
// needs an identification, the identification methods offered per plug, cloud payment and the
// capture of payment-card amounts.

#include "cpc/Ambrel.hpp"
#include "domain/IdHelpers.hpp"
#include "domain/RfidBeep.hpp"
#include "framework/logging/SharedLogs.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/logging/OutsideLog.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/ValueText.hpp"

#include <fmt/format.h>

#include <algorithm>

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

// Answers whether an authorization can be decided at all, which is a separate question from
// isCentralSystemAvailable. _checkAuthorizationRequired relies on the same canAuthorize call, so
// both agree.
bool Ambrel::backendAvailable() {
    return _ocppController->canAuthorize();
}

bool Ambrel::isCentralSystemAvailable() {
    return _ocppController->isCentralSystemAvailable();
}

// The answer has three values: empty means the method is no key of the map and so not configured,
// false means it is configured but not offered at the last update, true means it is offered.
// Callers have to test for a value before reading the bool.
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

// Gate for both scan methods, which ask it after the scan is logged and before any plug or session
// is looked up. A card shown during startup or after shutdown has begun therefore changes no
// session.
bool Ambrel::_checkCardScanningAllowed() const {
    if (authorizationMasterIs(AUTHORIZATION_MASTERS::NO_AUTH) || _bStartupOngoing ||
        _bShutdownInitialized)
        return false;
    // Configured counts, not currently offered.
    return _allowedAuthenticationMethods.contains(AUTHENTICATION_METHODS::TOKEN) ||
           _allowedAuthenticationMethods.contains(AUTHENTICATION_METHODS::EMV);
}

// The tests run from the strongest exemption to the weakest and the first match decides, so their
// order matters. With offline charging allowed, no backend able to authorize, no authorization in
// progress and a new session, the result is false; with offline charging not allowed the same case
// gives true.
bool Ambrel::_checkAuthorizationRequired(const PLUG& plug, bool newSession) {
    if (authorizationMasterIs(AUTHORIZATION_MASTERS::NO_AUTH)) return false;
    // For a new session the lookup is skipped, so an exemption earned by a transaction already on
    // the plug cannot carry over to the next one.
    auto running = newSession ? nullptr
                              : getSessions({.plug = plug,
                                             .sessionState = Sessions::TRANSACTION_RUNNING_STATES});
    if (running) {
        if (running->bAuthorizedAccess) return false;
        if (running->isAutoCharge() || running->isPlugAndCharge()) return false;
        // A remotely started transaction has no local card to show. If the backend cannot
        // authorize, no identification is asked; if it can, the setting may waive it, and without
        // the waiver the general rules below decide.
        if (running->isRemoteStart()) {
            if (!_ocppController->canAuthorize()) return false;
            if (isTrue(_noAuthToStopRemoteStartTransaction)) return false;
        }
    }
    if (!isTrue(_allowAllOffline)) return true;
    // An authorization in progress on the plug keeps the requirement even in offline mode, because
    // its outcome is still open.
    if (getSessions({.plug = plug, .sessionState = domain::StateGroup{Sessions::AUTH_ONGOING}}))
        return true;
    if (running && running->user &&
        running->user->getIdTokenForOutsideUse() == domain::User::DEFAULT_ID_TAG)
        return false;
    // Offline charging applies only while the backend cannot authorize. Once it can,
    // identification is required again, except for the cases that have already returned above.
    if (_ocppController->canAuthorize()) return true;
    if (!running) return false;
    // Offline with a running transaction, only a session with an identified user of its own is
    // protected. Started with card A, it needs an identification; with the wildcard tag or with no
    // user, it does not.
    return running->user &&
           running->user->getIdTokenForOutsideUse() != _ocppController->idTagWildcard &&
           !running->isRemoteStart();
}

// Refreshes the values of the configured methods for one plug and never adds a key. The map is
// shared by the whole controller, so its values describe the plug of the latest call, while its
// keys say what is configured.
void Ambrel::updateAuthenticationMethods(const PLUG& plug, const domain::PlugValuesPtr& pv) {
    if (authorizationMasterIs(AUTHORIZATION_MASTERS::NO_AUTH)) {
        _allowedAuthenticationMethods = domain::AuthMethodsMap{};
        return;
    }
    bool offersEmv = false, offersRfid = false;
    for (const auto& terminal : _getTerminalsByPlug(plug)) {
        // A remote RFID terminal does not count towards what this plug offers, so a plug with no
        // other reader reports TOKEN as false.
        if (terminal->terminalType() == AuthenticationTerminalType::REMOTE_RFID_TERMINAL) continue;
        for (auto method : terminal->availableAuthenticationMethods()) {
            offersEmv = offersEmv || method == AuthenticationMethods::EMV;
            offersRfid = offersRfid || method == AuthenticationMethods::RFID;
        }
    }
    domain::AuthMethodsMap updated;
    // Each key is kept and only its value changes, because other methods use contains to ask what
    // is configured. With TOKEN and EMV as keys and an RFID reader alone, the result is TOKEN true
    // and EMV false. A method without a branch here gets false.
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

// The map has to be refreshed first, since both the pricing test and the display call read it.
// Prices are looked up only when EMV is configured; otherwise the display receives an empty table
// pointer.
void Ambrel::_updateAuthMethodsAndPricing(const PLUG& plug, const domain::PlugValuesPtr& pv) {
    updateAuthenticationMethods(plug, pv);
    domain::PriceTablePtr pricing;
    if (_allowedAuthenticationMethods.contains(AUTHENTICATION_METHODS::EMV)) {
        // A cloud terminal's own table takes precedence over the local price manager. The two are
        // keyed differently: the terminal by connector id, the manager by plug. plugs.at throws
        // for an unknown plug.
        if (auto cloud = _getCloudPaymentTerminalByPlug(plug))
            pricing = cloud->getPriceTable(plugs.at(plug)->connectorId);
        else if (_priceManager)
            pricing = _priceManager->getPriceTable(plug);
    }
    _getHmiByPlug(plug)->updateAuthMethods(plug, _allowedAuthenticationMethods, pricing);
}

// Returns the first terminal of the plug that is a cloud terminal, or null when there is none,
// which callers use to tell cloud payment from local pricing.
std::shared_ptr<domain::CloudTerminal> Ambrel::_getCloudPaymentTerminalByPlug(const PLUG& plug) {
    for (const auto& terminal : _getTerminalsByPlug(plug))
        if (auto cloud = std::dynamic_pointer_cast<domain::CloudTerminal>(terminal)) return cloud;
    return nullptr;
}

// Leaves the session untouched unless its user pays through the cloud and its plug has a cloud
// terminal. The session's connector id is preferred and the plug's is the fallback. When no
// calculator can be made, a maxPrice set earlier stays in force.
void Ambrel::addPriceCalculatorToCloudPaymentSession(const SessionPtr& session) {
    if (!session || !session->user || !session->user->bIsCloudPayment) return;
    auto cloud = _getCloudPaymentTerminalByPlug(session->plug);
    if (!cloud) return;
    auto table =
        cloud->getPriceTable(session->connectorId.value_or(plugs.at(session->plug)->connectorId));
    session->priceCalculator = PriceManager::getNewPriceCalculatorWithPriceTable(table);
    if (session->priceCalculator)
        session->maxPrice = session->priceCalculator->priceTable().cvmFreeLimit;
}

double Ambrel::_captureAmount(const domain::Session& session) {
    double amount = std::max(session.currentPrice, 0.0);
    if (session.maxPrice) amount = std::min(amount, *session.maxPrice);
    return amount;
}

// Settles a payment-card session when it is cleared, and at most once: the flag is tested first,
// and set and saved before any terminal is told. Sessions that are not card payments pass through
// unchanged.
void Ambrel::_checkCaptureEmvSession(const SessionPtr& sessionToClear) {
    const auto pv = plugs.at(sessionToClear->plug);
    if (!sessionToClear->isEMVTransaction()) return;
    // The flag does not always mean that money was taken: _authorizationFailed also sets it after
    // releasing the funds of an auth-first session, so that finishing it lands here and stops.
    if (sessionToClear->bPaymentCaptured) {
        logger->info("Session clearing. Card payment of Session " + sessionToClear->sessionId +
                     " is captured already");
        return;
    }
    // The price is refreshed before the amount is computed, so that the last part of the charge is
    // counted.
    sessionToClear->updatePrice();
    const double amount = _captureAmount(*sessionToClear);
    logger->info(fmt::format("Session clearing. Card number: {}, Final amount: {}",
                             sessionToClear->user->getIdTokenForLogs(),
                             framework::floatText(amount)));
    // Saved before it goes: a restart after the capture must not capture again.
    sessionToClear->bPaymentCaptured = true;
    _sessions->writeFileNow();
    // The final amount goes to each terminal of the plug, because the session is not asked which
    // of them read the card.
    for (const auto& terminal : _getTerminalsByPlug(sessionToClear->plug))
        terminal->clearTransaction(sessionToClear->user->idTag, amount, pv->Energy,
                                   sessionToClear);
}

// Gives back funds held for a card whose session is gone, by clearing the transaction with amount
// and energy zero. The session argument is null here, so a clearTransaction implementation has to
// cope with having none.
void Ambrel::_releaseUnclaimedCard(const std::string& identifier,
                                   std::optional<int> terminalIndex) {
    const int side = terminalIndex.value_or(FRONT);
    const auto layout = _layoutPerSide.find(side);
    const std::string text = fmt::format(
        "pre-authorization of card {} on terminal:{} has no session: its funds are released",
        domain::maskCardIdentifier(domain::removeInternalIdPrefix(identifier)), side);
    framework::logToCharge(text);
    logger->warning(text);
    // The log lines are written before this test, so a held amount leaves a trace even when the
    // side has no layout or no terminals to clear it on.
    if (layout == _layoutPerSide.end() || !layout->second.TERMINALS) return;
    for (const auto& terminal : *layout->second.TERMINALS)
        terminal->clearTransaction(identifier, 0, 0.0, nullptr);
}

// ------------------------------------------------------------------ authorization decision

namespace {

// An absent reason becomes the text None, which _authorizationFailed uses for the logs and also
// hands to the display.
std::string textOf(const std::optional<std::string>& reason) {
    return reason ? *reason : std::string("None");
}

}  // namespace

// Takes a session whose user is already set and decides in three stages: the selected screen must
// fit the kind of user, then ALLOW_ALL accepts locally, and otherwise the backend is asked and its
// answer arrives in authorizationResponse.
void Ambrel::_authorize(const SessionPtr& session) {
    const auto userOnSession = session->user;
    logger->info("Authorization attempt on session: " + session->toString() + " by " +
                 userOnSession->toString());
    // The state has to change before anything else: authorizationResponse finds waiting sessions
    // by AUTH_ONGOING, and _authorizationFailed resets only sessions that are still waiting for
    // their authorization.
    _changeSessionState(session, Sessions::AUTH_ONGOING);

    // Remote start, autocharge and plug and charge do not begin with a card held to a chosen
    // screen, so comparing them with the selected screen would refuse them wrongly.
    bool skipChecks = userOnSession->bIsRemoteStart || userOnSession->bIsAutoCharge ||
                      userOnSession->bIsPlugAndCharge;
    // With automatic detection a membership card is accepted whatever screen is shown, provided
    // TOKEN is configured. A payment card gets no such exemption and still has to fit the selected
    // screen.
    if (!skipChecks)
        skipChecks = isTrue(autoDetectRfidOnScan) && !userOnSession->bIsEMV &&
                     _allowedAuthenticationMethods.contains(AUTHENTICATION_METHODS::TOKEN);

    auto hmi = _getHmiByPlug(session->plug);
    const auto focused = hmi->getFocusedAuthenticationMethod();
    if (!skipChecks) {
        using domain::ProtectionModeEnum;
        // logText doubles as the verdict: null after the chain means that the screen fits. Remote
        // starts never get this far, so a user who arrives with the APP screen selected is
        // refused. An RFID card on the EMV screen gives the reason that no EMV card was scanned.
        const char* logText = nullptr;
        const std::string* reason = nullptr;
        if (!focused || *focused == ProtectionModeEnum::AUTH_SELECTION ||
            *focused == ProtectionModeEnum::NONE) {
            logText = "Auth fail, no auth screen selected";
            reason = &domain::User::NO_PAYMENT_METHOD_SELECTED;
        } else if (*focused == ProtectionModeEnum::EMV && !userOnSession->bIsEMV) {
            logText = "Auth fail, EMV screen selected but no EMV card scanned";
            reason = &domain::User::WRONG_PAYMENT_METHOD_NO_EMV_CARD;
        } else if (*focused == ProtectionModeEnum::RFID && userOnSession->bIsEMV) {
            logText = "Auth fail, RFID screen selected but no membership-card scanned";
            reason = &domain::User::WRONG_PAYMENT_METHOD_NO_MEMBERSHIP_CARD;
        } else if (*focused == ProtectionModeEnum::APP && !userOnSession->bIsRemoteStart) {
            logText = "Auth fail, APP screen selected but card scanned";
            reason = &domain::User::WRONG_PAYMENT_METHOD_WRONG_APP;
        }
        if (logText) {
            logger->info(logText);
            _authorizationFailed(session, *reason);
            return;
        }
    }
    // Comes after the screen check, so even when everybody is allowed a card shown on the wrong
    // screen is refused. The status is set by hand because no backend answer will fill it in.
    if (authorizationMasterIs(AUTHORIZATION_MASTERS::ALLOW_ALL)) {
        userOnSession->status = domain::User::ACCEPTED;
        _authorizationSuccessful(session);
        return;
    }
    // A card or remote start takes the session over from autocharge. The flag makes
    // authorizationResponse drop an autocharge answer that arrives late, which would otherwise put
    // the vehicle's user back on the session.
    if (!userOnSession->bIsAutoCharge) {
        hmi->authOngoing(session->plug);
        session->bAutoChargeAuthorizationStopped = true;
    }
    // Last step: the answer may come inside this call.
    _ocppController->authorizeUser(userOnSession);
}

// Handles a card shown at a session that already has its authorization. The session's own card is
// accepted without asking the backend; for a remote start, the card matching the backend's id tag
// counts as its own too. Any other card goes to the backend, where its parent id decides.
void Ambrel::_reAuthorize(const SessionPtr& session, const domain::UserPtr& userToAuth) {
    logger->info("Authorization attempt on session: " + session->toString() + " by " +
                 userToAuth->toString());
    const auto userOnSession = session->user;
    if (userToAuth->idTag == userOnSession->idTag ||
        (userOnSession->bIsRemoteStart && userToAuth->idTag == userOnSession->backendIdTag)) {
        _authorizationSuccessful(session);
        return;
    }
    _checkBackendForUserAuth(session, userToAuth);
}

void Ambrel::_checkBackendForUserAuth(const SessionPtr& session,
                                      const domain::UserPtr& userToAuth) {
    // Stored before the request because the answer may come inside authorizeUser. The key is the
    // id tag, so a second request for the same tag replaces the first. The session keeps its own
    // user and state while the other card is checked.
    _dPendingSessionAuth.insert_or_assign(userToAuth->idTag, session);
    _getHmiByPlug(session->plug)->authOngoing(session->plug);
    _ocppController->authorizeUser(userToAuth);
}

// ------------------------------------------------------------------ authorization outcome

void Ambrel::authorizationResponse(const domain::UserPtr& user, bool bIsUnchecked) {
    // An answer can belong to a session checking a second card or to one waiting for its first
    // authorization. The pending check is looked up first and its entry is erased at once, so one
    // answer settles it only once.
    SessionPtr pendingAuthSession;
    if (auto it = _dPendingSessionAuth.find(user->idTag); it != _dPendingSessionAuth.end()) {
        pendingAuthSession = it->second;
        _dPendingSessionAuth.erase(it);
    }
    // The answer is the asking session's (its user comes back): another session of the same id
    // tag waiting meanwhile does not take it.
    SessionPtr toAuthTrans;
    // The first match is a fallback, and a session holding the very same user object replaces it.
    // With sessions A and B waiting on one id tag and B's user coming back, A is picked first and
    // then gives way to B.
    for (const auto& ongoing : getSessionList(
             {.idTag = user->idTag, .sessionState = domain::StateGroup{Sessions::AUTH_ONGOING}}))
        if (!toAuthTrans || ongoing->user == user) toAuthTrans = ongoing;

    if (pendingAuthSession) {
        // Matching by parent needs a parent that is not empty, otherwise two cards without one
        // would count as the same group. A card with parent P is accepted on a session whose user
        // has parent P, or on a reservation made for P itself.
        const auto& pendingUser = pendingAuthSession->user;
        // A reservation also takes a card whose parent is the reserved id tag.
        const bool parentMatches =
            !user->parentIdTag.empty() &&
            (user->parentIdTag == pendingUser->parentIdTag ||
             (pendingAuthSession->state == Sessions::RESERVED &&
              domain::formatForInternalIdTag(user->parentIdTag) ==
                  domain::formatForInternalIdTag(pendingUser->idTag)));
        if (user->status == domain::User::ACCEPTED && parentMatches) {
            // The session keeps the user who started it; a different card from the same group is
            // recorded only as the one that acted last.
            if (domain::formatForInternalIdTag(user->idTag) !=
                domain::formatForInternalIdTag(pendingUser->idTag))
                pendingAuthSession->userLastAction = user;
            _authorizationSuccessful(pendingAuthSession);
        } else {
            // A refused card says why; an accepted one is only not this session's.
            _authorizationFailed(pendingAuthSession, user->status == domain::User::ACCEPTED
                                                         ? NOT_THE_SESSIONS_CARD
                                                         : user->status);
        }
        // A pending check uses up the answer completely, even if another session with the same id
        // tag is in AUTH_ONGOING.
        return;
    }
    if (!toAuthTrans) return;
    if (user->bIsAutoCharge && toAuthTrans->bAutoChargeAuthorizationStopped) return;
    // The answered user goes onto the session before either outcome runs, because both outcome
    // methods read the user from the session.
    toAuthTrans->user = user;
    if (user->status == domain::User::ACCEPTED) {
        // Has to be set before the success call, which may start the transaction right away.
        if (bIsUnchecked) toAuthTrans->bTransactionRunningUnauthorized = true;
        _authorizationSuccessful(toAuthTrans);
    } else {
        _authorizationFailed(toAuthTrans, user->status);
    }
}

// Common end of each accepted identification, also of a card shown again to stop. The session's
// state decides what follows: a waiting session starts charging or waits for the vehicle, while
// one past its authorization runs the action that was held back for it, if there is one.
void Ambrel::_authorizationSuccessful(const SessionPtr& session) {
    logger->info("Authorization successful on session: " + session->toString());
    const std::string text = session->plug + ":   Authorization successful on Session: " +
                             session->sessionId + " by: " +
                             session->user->getIdTokenForLogs();
    framework::logToCharge(text);
    logger->info(text);
    // From here on _checkAuthorizationRequired answers false for this session once its transaction
    // runs, so stopping it needs no further card.
    session->bAuthorizedAccess = true;
    session->authorizedAccessTimeout = _ocppController->getConnectionTimeout();
    // A card that charges elsewhere needs the whole charger's reservation no more: its
    // transaction is the reservation's.
    if (!session->isReservationSession() && session->user)
        if (auto held = _chargerReservationFor(session->user->idTag);
            held && held->reservationId) {
            // The id is copied before the removal and put on this session afterwards, so that the
            // charge is booked under the reservation it uses up.
            const int reservationId = *held->reservationId;
            removeReservation(reservationId);
            session->reservationId = reservationId;
            session->bReservationReceipted = true;
        }
    _getHmiByPlug(session->plug)->authSuccessful(session->plug);
    _router->send(domain::RfidBeep{.repetitions = 1, .duration = 0.3});
    const auto& generic = plugs.at(session->plug)->genericControllerState;
    // A reserved plug has to be released before it can charge. Marking the reservation as
    // receipted keeps a later failed authorization from putting the session back to RESERVED.
    if (generic == domain::PlugValues::S_RESERVED) {
        _executePlugAction(session->plug, domain::PLUG_ACTION::SET_UNRESERVED_ACTION);
        session->bReservationReceipted = true;
    } else if (session->state == Sessions::RESERVED &&
               generic == domain::PlugValues::S_CONTRACT_AUTH) {
        // The vehicle waits at the plug already: the reservation's card starts its charge.
        session->bReservationReceipted = true;
        // Moves the reservation into the authorization phase so that the test for those states
        // below picks it up and starts the transaction.
        _changeSessionState(session, Sessions::AUTH_ONGOING);
    }
    const auto& authStates = Sessions::AUTHORIZATION_STATES;
    if (std::find(authStates.begin(), authStates.end(), session->state) != authStates.end()) {
        const auto& state = plugs.at(session->plug)->genericControllerState;
        // An auth-first session whose plug is still ready or reserved has no vehicle yet and waits
        // for one. If the vehicle was plugged in meanwhile, the plug has left those two states and
        // the transaction starts at once.
        if (session->bIsAuthFirst &&
            (state == domain::PlugValues::S_READY || state == domain::PlugValues::S_RESERVED))
            _changeSessionState(session, Sessions::AWAITING_PLUG_IN);
        else
            _startTransaction(session);
    } else if (session->pendingAuthorizedAction) {
        // The action is copied and the field cleared before it runs, so a further success during
        // or after the call cannot execute it twice.
        const std::string action = *session->pendingAuthorizedAction;
        session->pendingAuthorizedAction.reset();
        logger->info(fmt::format("Execute pendingAuthorizedAction: {}", action));
        _executePlugAction(session->plug, action);
    }
}

// Reports the refusal and then undoes only what authorization had begun. A running transaction is
// left alone: a wrong card shown to stop it leads to a message and nothing more.
void Ambrel::_authorizationFailed(const SessionPtr& session,
                                  const std::optional<std::string>& reason) {
    logger->info(fmt::format("Authorization failed on session: {}, due: {}", session->toString(),
                             textOf(reason)));
    framework::logToCharge(session->plug + ":   Authorization failed on Session: " +
                           session->sessionId + " reason: " + textOf(reason));
    const auto& authStates = Sessions::AUTHORIZATION_STATES;
    const bool inAuthStates =
        std::find(authStates.begin(), authStates.end(), session->state) != authStates.end();
    // The logs keep the real reason while the display gets a general one when autocharge or plug
    // and charge fails. This holds only during authorization: a wrong card at a running autocharge
    // session shows that card's own reason.
    std::string shown = textOf(reason);
    if (session->isAutoCharge() && inAuthStates)
        shown = domain::User::AUTOCHARGE_FAILED;
    else if (session->user && session->user->bPlugAndChargeFailed && inAuthStates)
        shown = domain::User::PLUGANDCHARGE_FAILED;
    _getHmiByPlug(session->plug)->authFailed(session->plug, shown);

    if (!session->isReservationSession() &&
        (session->state == Sessions::AWAITING_AUTH || session->state == Sessions::AUTH_ONGOING)) {
        if (session->user && session->user->bIsEMV) {
            logger->info(
                fmt::format("Clear EMV Transaction on session {} due to failed authorization",
                            session->toString()));
            // Amount zero releases the funds held for the card. This has to happen before the user
            // is replaced below, because the terminals are given that user's id tag.
            for (const auto& terminal : _getTerminalsByPlug(session->plug))
                terminal->clearTransaction(session->user->idTag, 0, 0.0, session);
            session->priceCalculator = nullptr;
        }
        // An auth-first session rests on its card alone, so it ends with the refusal. A session
        // begun by plugging in stays, gets an empty user and waits for the next card.
        if (session->bIsAuthFirst) {
            // A card's funds were released above: finishing captures nothing more.
            if (session->isEMVTransaction()) session->bPaymentCaptured = true;
            _finishSession(session);
            _sessions->removeSession(session);
        } else {
            session->user = std::make_shared<domain::User>();
            _changeSessionState(session, Sessions::AWAITING_AUTH);
        }
    }
    // A reservation not yet claimed holds its plug again; a session past its authorization
    // (its transaction running or ending) keeps its state: its transaction must still stop.
    if (session->isReservationSession() && !session->bReservationReceipted &&
        domain::isIn(session->state, Sessions::AUTHORIZATION_STATES))
        _changeSessionState(session, Sessions::RESERVED);
}

// ------------------------------------------------------------------ identification by card

std::optional<PLUG> Ambrel::_getPlugToAuthorize(std::optional<int> terminalNmbr) {
    // The card's side decides: a display controller may serve both sides.
    const int side = terminalNmbr && _layoutPerSide.contains(*terminalNmbr) ? *terminalNmbr : FRONT;
    const auto focused = _getHmiByTerminal(terminalNmbr)->getFocusedPlugOn(side);
    std::vector<std::string> invalid = {domain::PlugValues::S_BOOT,
                                        domain::PlugValues::S_UNAVAILABLE};
    invalid.insert(invalid.end(), domain::PlugValues::ERROR_STATES.begin(),
                   domain::PlugValues::ERROR_STATES.end());
    // A ready plug has no vehicle, so it can be chosen only when authorizing first is allowed.
    // With that setting off, a card shown at a ready plug yields no plug, and the scan methods
    // look for the card's running transaction instead.
    if (!isTrue(bAuthFirstAllowed)) invalid.push_back(domain::PlugValues::S_READY);
    bool bad = !focused || focused->empty();
    if (!bad) {
        // The focus comes from the display, so the plug it names is looked up with find; an
        // unknown plug or an entry without values counts as no choice instead of throwing.
        auto it = plugs.find(*focused);
        bad = it == plugs.end() || !it->second ||
              std::find(invalid.begin(), invalid.end(), it->second->genericControllerState) !=
                  invalid.end();
    }
    if (bad) {
        logger->info("Couldn't get PlugToAuthorize. None Plug returned.");
        return std::nullopt;
    }
    return focused;
}

// Looks for the same card active on another plug served by the same terminals. If plugs 1 and 2
// share their terminals, a card active on 1 is refused on 2; activity on a plug with different
// terminals does not count.
bool Ambrel::_checkIdTagAlreadyInUse(const SessionPtr& sessionToCheck) {
    const auto others = getSessionList(
        {.idTag = sessionToCheck->user->idTag, .sessionState = Sessions::ACTIVE_STATES});
    const auto& ownTerminals = _getTerminalsByPlug(sessionToCheck->plug);
    for (const auto& other : others)
        if (other->plug != sessionToCheck->plug && _getTerminalsByPlug(other->plug) == ownTerminals)
            return true;
    return false;
}

// Last resort when no plug is chosen and the card has no running transaction on this display: a
// finished session of the card is shown, and otherwise the customer is asked to select a plug.
void Ambrel::_showEndedSessionInfoOrSelectPlugHint(const std::string& identifier,
                                                   int terminalIndex) {
    const auto ended = _endedSessions.getForIdTag(identifier);
    const std::string text =
        std::string("No valid Plug focused and no active Session found, show ended Session: ") +
        (ended ? "True" : "False");
    framework::logToCharge(text);
    logger->info(text);
    auto hmi = _getHmiByTerminal(terminalIndex);
    if (ended)
        hmi->showEndedTransInfo(ended);
    else
        hmi->showDialog(domain::DialogVariant::DIALOG_SELECT_PLUG_HINT);
}

// The session of the card's running transaction when it is on a plug of this terminal's
// display; none otherwise.
SessionPtr Ambrel::_runningSessionOnTerminal(const std::string& identifier, int terminalIndex) {
    auto running =
        getSessions({.idTag = identifier, .sessionState = Sessions::TRANSACTION_RUNNING_STATES});
    // Limits the match to the display the customer stands at, so a card cannot act here on its
    // transaction at another display.
    if (running && _getHmiByPlug(running->plug) == _getHmiByTerminal(terminalIndex))
        return running;
    return nullptr;
}

namespace {

// Works on a copy, so the shared list of states stays as it is. A session in one of these states
// is past its first authorization, and a card shown to it goes to _reAuthorize.
domain::StateGroup authorizedStates() {
    domain::StateGroup states = Sessions::TRANSACTION_RUNNING_STATES;
    states.insert(states.end(), Sessions::AUTHORIZATION_INTERMEDIATE_STATES.begin(),
                  Sessions::AUTHORIZATION_INTERMEDIATE_STATES.end());
    states.push_back(Sessions::FINALIZATION);
    return states;
}

}  // namespace

// Sorts a scanned card by what is on the chosen plug, in fixed order: an authorized session, one
// waiting for authorization, an unclaimed reservation, the whole charger's reservation, and last a
// new session. The first case that applies ends the scan.
void Ambrel::onCardScanned(const std::string& identifier, std::optional<int> terminalIndex) {
    const int terminal = terminalIndex.value_or(0);
    // A terminal's id is outside text: cut, its control characters escaped.
    const std::string shown = domain::loggableIdTag(domain::removeInternalIdPrefix(identifier));
    const std::string where = "terminal:" + std::to_string(terminal);
    if (!scanLog_) scanLog_ = std::make_unique<framework::OutsideLog>(logger);
    // What no card holds goes no further than this line (and never into the charge log).
    if (!domain::isCardIdTag(identifier)) {
        scanLog_->log(framework::LogLevel::Warning, "RFIDToken refused", where,
                      "RFIDToken refused, no card id: '" + shown + "' on " + where);
        return;
    }
    const std::string text = "RFIDToken Scanned: '" + shown + "' on " + where;
    // Within the bound of its terminal, in the process log and the charge log alike.
    if (scanLog_->log(framework::LogLevel::Info, "RFIDToken Scanned", where, text))
        framework::logToCharge(text);
    if (!_checkCardScanningAllowed()) return;

    const auto plug = _getPlugToAuthorize(terminal);
    if (!plug) {
        if (auto running = _runningSessionOnTerminal(identifier, terminal))
            _authorizationSuccessful(running);
        else
            _showEndedSessionInfoOrSelectPlugHint(identifier, terminal);
        return;
    }
    if (auto authorized = getSessions({.plug = *plug, .sessionState = authorizedStates()})) {
        _reAuthorize(authorized, std::make_shared<domain::User>(identifier));
        return;
    }
    if (auto waiting = getSessions({.plug = *plug, .sessionState = Sessions::AUTHORIZATION_STATES})) {
        // The card may take over a session that waits for a user or is only trying autocharge.
        // While another authorization is in progress the card is ignored, so it cannot replace
        // that user halfway.
        if (waiting->state == Sessions::AWAITING_AUTH || waiting->bAutoChargeCheckTriggered) {
            waiting->user = std::make_shared<domain::User>(identifier);
            _authorize(waiting);
        }
        return;
    }
    auto reserved =
        getSessions({.plug = *plug, .sessionState = domain::StateGroup{Sessions::RESERVED}});
    // The reservation of the whole charger gives way to another card while another plug is free.
    if (reserved && !reserved->bReservationReceipted &&
        domain::formatForInternalIdTag(reserved->user->idTag) !=
            domain::formatForInternalIdTag(identifier) &&
        _moveChargerReservationFrom(*plug))
        reserved = nullptr;
    if (reserved && !reserved->bReservationReceipted) {
        // Both tags are brought into the same internal form before comparison. The reservation's
        // own card claims it without asking the backend, which works offline as well.
        if (domain::formatForInternalIdTag(reserved->user->idTag) ==
            domain::formatForInternalIdTag(identifier)) {
            reserved->bReservationReceipted = true;
            _executePlugAction(*plug, domain::PLUG_ACTION::SET_UNRESERVED_ACTION);
            _authorizationSuccessful(reserved);
        } else {
            // Another card counts when its parent is the reservation's id tag or parent id.
            _checkBackendForUserAuth(reserved, std::make_shared<domain::User>(identifier));
        }
        return;
    }
    // The card of the whole charger's reservation takes it at the free plug it is shown at.
    const auto& shownAt = plugs.at(*plug)->ChrgControllerState;
    if (auto held = _chargerReservationFor(identifier);
        held && !reserved && shownAt == domain::PlugValues::S_READY && !getSessions({.plug = *plug})) {
        // The move comes first because _authorizationSuccessful takes the display, the plug state
        // and the actions from the session's plug, which has to be the one where the card was
        // shown.
        _moveReservation(held, *plug, false);
        held->bReservationReceipted = true;
        _authorizationSuccessful(held);
        return;
    }
    // Nothing on the plug claimed the card, so it opens a session of its own. If none can be
    // started, the scan ends without an authorization.
    if (auto session = _startSession(*plug, std::nullopt, std::nullopt, identifier))
        _authorize(session);
}

// ------------------------------------------------------------------ payment card

bool Ambrel::onEMVCardScanned(const std::string& identifier, std::optional<int> terminalIndex) {
    // Returns true only when a session now waits for the terminal's check, whose result comes to
    // onEMVCardChecked. False covers refusals as well as scans already dealt with here, such as a
    // card shown to stop.
    const int terminal = terminalIndex.value_or(0);
    const std::string text = "EMVToken Scanned: '" +
                             domain::maskCardIdentifier(domain::removeInternalIdPrefix(identifier)) +
                             "' on terminal:" + std::to_string(terminal);
    // Within the bound of its terminal, in the process log and the charge log alike.
    if (!scanLog_) scanLog_ = std::make_unique<framework::OutsideLog>(logger);
    if (scanLog_->log(framework::LogLevel::Info, "RFIDToken Scanned", "terminal:" + std::to_string(terminal), text))
        framework::logToCharge(text);
    if (!_checkCardScanningAllowed()) return false;

    const auto plug = _getPlugToAuthorize(terminal);
    if (!plug) {
        if (auto running = _runningSessionOnTerminal(identifier, terminal))
            _authorizationSuccessful(running);
        else
            _showEndedSessionInfoOrSelectPlugHint(identifier, terminal);
        return false;
    }
    auto hmi = _getHmiByPlug(*plug);
    const bool emvConfigured = _allowedAuthenticationMethods.contains(AUTHENTICATION_METHODS::EMV);
    auto authorizedSession = getSessions({.plug = *plug, .sessionState = authorizedStates()});
    // The first scan only switches the display to the payment screen and authorizes nothing; the
    // card has to be presented again. A plug with an authorized session is exempt, so a card shown
    // to stop works at the first attempt.
    if (!authorizedSession && hmi->getFocusedAuthenticationMethod() != domain::ProtectionModeEnum::EMV &&
        isTrue(autoSelectEmvOnScan) && emvConfigured) {
        hmi->setFocusedAuthenticationMethod(domain::ProtectionModeEnum::EMV, true);
        return false;
    }
    if (authorizedSession) {
        auto user = std::make_shared<domain::User>(identifier);
        user->bIsEMV = true;
        _reAuthorize(authorizedSession, user);
        return false;
    }
    auto newSession = getSessions({.plug = *plug, .sessionState = Sessions::AUTHORIZATION_STATES});
    if (newSession) {
        // A session already being authorized is left to its user. If that user holds this same
        // card, the scan carries on below instead of being refused.
        if (newSession->state == Sessions::AWAITING_AUTH || newSession->bAutoChargeCheckTriggered) {
            newSession->user = std::make_shared<domain::User>(identifier);
        } else if (newSession->user &&
                   domain::formatForInternalIdTag(newSession->user->idTag) !=
                       domain::formatForInternalIdTag(identifier)) {
            // The session is being authorized for someone else: holding funds of this card
            // would bind them to a session it does not own.
            logger->info("Payment card refused: session " + newSession->sessionId +
                         " is being authorized for another user");
            return false;
        }
    } else {
        newSession = _startSession(*plug, std::nullopt, std::nullopt, identifier);
        if (!newSession) return false;
    }
    // Without EMV configured the payment card is treated like a membership card: bIsEMV stays
    // unset, no funds are requested and _authorize decides.
    if (!emvConfigured) {
        _authorize(newSession);
        return false;
    }
    const auto protectionMode = _getHmiByPlug(newSession->plug)->getFocusedAuthenticationMethod();
    if (!protectionMode) {
        _authorizationFailed(newSession, domain::User::NO_PAYMENT_METHOD_SELECTED);
        return false;
    }
    if (*protectionMode != domain::ProtectionModeEnum::EMV) {
        _authorizationFailed(newSession, domain::User::WRONG_PAYMENT_METHOD_SELECTED);
        return false;
    }
    // Tested before true is returned, so a card already charging at a plug of the same terminals
    // is refused before its payment check goes on.
    if (_checkIdTagAlreadyInUse(newSession)) {
        newSession->user->status = domain::User::CONCURRENT_TX;
        _authorizationFailed(newSession, domain::User::CONCURRENT_TX);
        return false;
    }
    // onEMVCardChecked looks for the card's session in AUTH_ONGOING first. The bIsEMV mark makes a
    // later refusal release the funds at the terminals.
    _changeSessionState(newSession, Sessions::AUTH_ONGOING);
    hmi->authOngoing(*plug);
    newSession->user->bIsEMV = true;
    _cardChecks.insert_or_assign(newSession->sessionId, 0.0);
    return true;
}

bool Ambrel::onEMVCardChecked(const std::string& identifier, bool cardValid, double maxAmount,
                              const std::optional<std::string>& financialTransactionId,
                              std::optional<int> terminalIndex,
                              const std::optional<std::string>& userStatus,
                              const std::optional<domain::PaymentDataTransferRequest>& ocppDataTransferRequest) {
    // The live session of the card: the one waiting for this check first, then any active one;
    // never an older ended session of the same card.
    auto session = getSessions(
        {.idTag = identifier, .sessionState = domain::StateGroup{Sessions::AUTH_ONGOING}});
    if (!session) session = getSessions({.idTag = identifier, .sessionState = Sessions::ACTIVE_STATES});
    const std::string masked = domain::maskCardIdentifier(domain::removeInternalIdPrefix(identifier));
    logger->info("EMVToken Checked:" + masked + " on terminal:" +
                 (terminalIndex ? std::to_string(*terminalIndex) : std::string("None")) +
                 ", valid:" + (cardValid ? "True" : "False") +
                 ", maxPrice:" + framework::floatText(maxAmount));
    if (!session) {
        logger->info("SESSION LOST while checking EMV card: User: " + masked +
                     ", Session: NoneType");
        // The session went while the terminal checked the card (finished, taken by a remote
        // start, lost with a restart): funds it holds now would stay held for good.
        if (cardValid) _releaseUnclaimedCard(identifier, terminalIndex);
        // Without a session there is nothing to attach the payment data to, so the data transfer
        // request is not sent either.
        return false;
    }
    _cardChecks.erase(session->sessionId);
    bool result = false;
    if (cardValid) {
        session->user->bIsEMV = true;
        // The amount approved by the terminal becomes the cap for _captureAmount: with 50.00
        // approved and a final price of 63.20, 50.00 is captured. Limit, transaction id and
        // calculator are set before _authorize, because its answer may start the transaction
        // inside that call.
        session->maxPrice = maxAmount;
        session->emvTransactionId = financialTransactionId.value_or("");
        session->priceCalculator =
            _priceManager ? _priceManager->getNewPriceCalculator(session->plug) : nullptr;
        _authorize(session);
        // True reports that the card check was valid and handed on, not that the authorization
        // succeeded.
        result = true;
    } else {
        _authorizationFailed(session, userStatus);
    }
    // Sent after the outcome is handled, for valid and refused cards alike.
    if (ocppDataTransferRequest)
        _sendPaymentRelatedDataTransferRequest(*ocppDataTransferRequest, session, true);
    return result;
}

}  // namespace cpc
