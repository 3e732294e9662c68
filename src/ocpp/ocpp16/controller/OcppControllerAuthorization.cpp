// OcppController: user authorization (local pre-authorization, another authority, native users,
// the Authorize request and its offline rules), the backend id tag, and keeping the
// authorization cache in step with the central system's verdicts.

#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/IdHelpers.hpp"
#include "domain/User.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/TimeText.hpp"
#include "ocpp/ocpp16/model/StatusNotificationRequest.hpp"

#include <algorithm>

namespace ocpp {

namespace {

using domain::User;
using domain::UserPtr;

// "0", "" and "None" are how the id helpers read an id tag that is not configured.
bool isConfiguredIdTag(const std::string& tag) { return !(tag.empty() || tag == "0" || tag == "None"); }

// The local list is keyed by the central system's form of the id tag.
const std::string& listKey(const User& user) {
    return user.backendIdTag.empty() ? user.idTag : user.backendIdTag;
}

// What the list and the central system can disagree on: the flags of a user are the charger's.
bool sameIdTagInfo(const User& a, const User& b) {
    return a.status == b.status && a.expiryDate == b.expiryDate && a.parentIdTag == b.parentIdTag;
}

}  // namespace

bool OcppController::isNativeIdTag(const std::string& tag) const {
    if (!isConfiguredIdTag(tag)) return false;
    return std::find(_nativeIdTags.begin(), _nativeIdTags.end(), tag) != _nativeIdTags.end();
}

bool OcppController::isExpired(const std::string& expiryDate) {
    if (expiryDate.empty() || expiryDate == "None") return false;
    const std::optional<double> until = framework::stringToSeconds(expiryDate);
    // An unreadable date gives no validity to rely on.
    return !until || *until <= loop().wallSeconds();
}

std::string OcppController::_prepareIdTag(const UserPtr& user) {
    return domain::prepareBackendIdTag(*user,
                                       domain::BackendIdTagSettings{
                                           .cfgIdTagEmv = idTagEmv,
                                           .cfgIdTagWildcard = idTagWildcard,
                                           .cfgIdTagAutocharge = _idTagAutocharge,
                                           .cfgIdTagConversionMode = ID_TAG_CONVERSION_MODE,
                                       });
}

bool OcppController::isNativeUser(const UserPtr& user) {
    if (isNativeIdTag(user->backendIdTag) || isNativeIdTag(user->idTag)) return true;
    return user->bIsEMV;
}

void OcppController::authorizeUser(const UserPtr& user) {
    OCPPConfiguration& config = *ocppConfiguration_;
    user->backendIdTag = _prepareIdTag(user);

    if (config.defaultParameterBool("LocalPreAuthorize")) {
        if (config.defaultParameterBool("LocalAuthListEnabled")) {
            if (const UserPtr entry = localList->getBy(listKey(*user))) {
                if (isExpired(entry->expiryDate)) {
                    user->status = User::EXPIRED;
                    framework::logInfo(*log_,
                                       "    [!] USER ({}) FOUND IN LOCAL LIST STATUS {} is EXPIRED "
                                       "{} (LocalPreAuthorize enabled)",
                                       entry->backendIdTag, entry->status, entry->expiryDate);
                } else {
                    user->status = entry->status;
                    framework::logInfo(*log_,
                                       "    [~] USER ({}) FOUND IN LOCAL LIST WITH STATUS {} AND "
                                       "(LocalPreAuthorize enabled)",
                                       entry->backendIdTag, user->status);
                }
                cpc->authorizationResponse(user);
                return;
            }
        }
        if (config.defaultParameterBool("AuthorizationCacheEnabled")) {
            if (const UserPtr cached = authCache->getBy(user->idTag)) {
                framework::logInfo(*log_,
                                   "    [~] USER FOUND IN CACHE WITH STATUS {} AND LocalPreAuthorize "
                                   "== TRUE",
                                   cached->status);
                if (cached->status == User::ACCEPTED) {
                    user->status = cached->status;
                    cpc->authorizationResponse(user);
                    return;
                }
                framework::logInfo(*log_,
                                   "    [~] DUE TO 'NOT ACCEPTED' STATE OF CACHED USER ({}) -> TRY "
                                   "TO AUTHORIZE ONLINE",
                                   user->getIdTagForLogs());
            }
        }
    }

    if (useMinimalRemoteCommandSet) {
        log_->info("    [~] OCPP-Backend is not authorization master");
        if (isNativeIdTag(user->backendIdTag)) {
            user->status = User::ACCEPTED;
            cpc->authorizationResponse(user);
        } else {
            log_->info("    [~] redirect authorization to other authority");
            authorizeAuthority->authorizeUser(user);
        }
        return;
    }

    if (_bOmitBackedAuthForNativeIdTags && isNativeUser(user)) {
        framework::logInfo(*log_, "    [~] Omit OCPP-authorize due to User {} is 'native'",
                           user->toString());
        user->status = User::ACCEPTED;
        cpc->authorizationResponse(user);
        return;
    }

    framework::Deferred d;
    const std::weak_ptr<bool> alive = alive_;
    d.addBoth([this, alive, user](std::any outcome) -> std::any {
        if (alive.lock()) callbackAuthorizeUser(user, outcome);
        return {};
    });
    if (user->bIsPlugAndCharge) {
        if (_pncextension) {
            _pncextension->sendAuthorizeRequest(user, d);
        } else {
            // No extension in this build: no one can ask, the offline rules decide.
            log_->warning("!!! Plug & Charge authorization without the Plug & Charge extension");
            user->bIsLocalAuthorized = true;
            d.callback(user);
        }
        return;
    }
    if (!ocpProtocol) throw std::logic_error("OcppController: no protocol client before ambrelReady");
    ocpProtocol->authorizeOCPP(user, d);
}

void OcppController::callbackAuthorizeUser(const UserPtr& user, const std::any& outcome) {
    // The protocol client hands back the call's user; anything else (a failure of the Plug &
    // Charge extension) is no answer.
    const UserPtr* answered = std::any_cast<UserPtr>(&outcome);
    const UserPtr authorizedUser = answered != nullptr && *answered ? *answered : user;
    if (answered == nullptr || !*answered) user->bIsLocalAuthorized = true;

    if (!authorizedUser->bIsLocalAuthorized) {
        _updateUserListsWithUser(authorizedUser, true);
        cpc->authorizationResponse(authorizedUser);
        return;
    }

    OCPPConfiguration& config = *ocppConfiguration_;
    UserPtr found;
    if (config.defaultParameterBool("LocalAuthorizeOffline")) {
        if (config.defaultParameterBool("LocalAuthListEnabled")) {
            found = localList->getBy(listKey(*authorizedUser));
            if (found) {
                const std::string shown = domain::removeInternalIdPrefix(found->backendIdTag);
                if (isExpired(found->expiryDate)) {
                    authorizedUser->status = User::EXPIRED;
                    log_->info("    [+] LOCAL AUTHORIZATION -> USER (" + shown +
                               ") FOUND THROUGH LOCAL LIST is EXPIRED (" + found->expiryDate +
                               ") (LocalAuthorizeOffline = True)");
                } else {
                    log_->info("    [+] LOCAL AUTHORIZATION -> USER (" + shown +
                               ") FOUND THROUGH LOCAL LIST (LocalAuthorizeOffline = True)");
                    authorizedUser->status = found->status;
                }
                cpc->authorizationResponse(authorizedUser);
            }
        } else if (config.defaultParameterBool("AuthorizationCacheEnabled")) {
            // Expired or not: a card accepted until its expiry is not unknown after it.
            found = authCache->getKnown(authorizedUser->idTag);
            if (found) {
                log_->info(
                    "    [+] LOCAL AUTHORIZATION -> USER FOUND IN AUTH CACHE (AuthorizationCache = "
                    "True)");
                authorizedUser->status =
                    isExpired(found->expiryDate) ? std::string(User::EXPIRED) : found->status;
                cpc->authorizationResponse(authorizedUser);
            }
        }
    }
    if (found || !user->bIsLocalAuthorized) return;
    if (config.defaultParameterBool("AllowOfflineTxForUnknownId") && ocpProtocol &&
        ocpProtocol->bFirstBootDone()) {
        // Only an unknown card is let in: one the list or the cache holds as refused or expired
        // is not, whichever of them decides offline.
        if (const std::optional<std::string> refused = knownRefusal(*authorizedUser)) {
            log_->info("    [+] LOCAL AUTHORIZATION -> USER " +
                       authorizedUser->getIdTokenForLogs() + " KNOWN AS " + *refused +
                       ", NOT ACCEPTED AS AN UNKNOWN ID TAG");
            authorizedUser->status = *refused;
            cpc->authorizationResponse(authorizedUser);
            return;
        }
        log_->info("    [+] LOCAL AUTHORIZATION -> USER " + authorizedUser->getIdTokenForLogs() +
                   " ACCEPTED BECAUSE UNKNOWN ID TAGS ALLOWED (AllowOfflineTxForUnknownId = True)");
        authorizedUser->status = User::ACCEPTED;
    } else {
        authorizedUser->status = User::REJECTED;
    }
    cpc->authorizationResponse(authorizedUser);
}

std::optional<std::string> OcppController::knownRefusal(const User& user) {
    OCPPConfiguration& config = *ocppConfiguration_;
    const auto refusal = [this](const UserPtr& entry) -> std::optional<std::string> {
        if (!entry) return std::nullopt;
        if (isExpired(entry->expiryDate)) return std::string(User::EXPIRED);
        if (entry->status != User::ACCEPTED) return entry->status;
        return std::nullopt;
    };
    // The list's entry, where it has one, wins over the cache's.
    if (config.defaultParameterBool("LocalAuthListEnabled")) {
        if (const UserPtr listed = localList->getBy(listKey(user))) return refusal(listed);
    }
    if (config.defaultParameterBool("AuthorizationCacheEnabled"))
        return refusal(authCache->getKnown(user.idTag));
    return std::nullopt;
}

void OcppController::_updateUserListsWithUser(const UserPtr& checkUser,
                                              bool errorLocalListNotification) {
    // Only a verdict of the central system is kept: never the charger's own offline decision.
    if (!checkUser || checkUser->status == User::CONCURRENT_TX || checkUser->bIsLocalAuthorized)
        return;
    OCPPConfiguration& config = *ocppConfiguration_;
    if (config.defaultParameterBool("LocalAuthListEnabled")) {
        if (const UserPtr listed = localList->getBy(listKey(*checkUser))) {
            if (!sameIdTagInfo(*listed, *checkUser) && errorLocalListNotification && ocpProtocol) {
                ocpProtocol->statusNotificationOCPP(
                    {.connectorId = CONNECTORID_WHOLE_CHARGEBOX,
                     .errorCode = std::string(StatusNotificationRequest::ERROR_LOCAL_LIST_CONFLICT)});
            }
            return;
        }
    }
    if (config.defaultParameterBool("AuthorizationCacheEnabled")) authCache->add(*checkUser);
}

std::vector<domain::UserPtr> OcppController::getAllCurrentUsers() { return authCache->getAll(); }

}  // namespace ocpp
