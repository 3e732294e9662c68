// User authorization: the decision order, the offline rules, native id tags (an unconfigured
// one matches no user), Plug & Charge, and the cache kept in step with the central system.

#include "tests/ocpp16_controller/ControllerFixture.hpp"
#include "tests/ocpp16_controller/FakePnC.hpp"

#include "domain/Session.hpp"
#include "domain/Sessions.hpp"
#include "domain/User.hpp"
#include "framework/async/Deferred.hpp"
#include "ocpp/ocpp16/model/AuthorizeResponse.hpp"
#include "ocpp/ocpp16/model/StartTransactionResponse.hpp"
#include "ocpp/ocpp16/model/StopTransactionResponse.hpp"

#include <gtest/gtest.h>

namespace ocpp::testing {
namespace {

using domain::User;
using domain::UserPtr;

// Each test drives authorizeUser() on a User and then reads that same object: the controller
// writes its verdict into it and hands it to cpc.responses. The link records what would go to the
// central system, so a verdict can be told apart by whether an Authorize went out for it.
class Authorization : public ControllerFixture {
  protected:
    // The clock stands at 2024-05-01T12:00:00Z, so an expiry date in 2020 has passed and one in
    // 2030 has not.
    Authorization() {
        // A date well before and one well after the virtual wall clock.
        loop.setVirtualWallTime(std::chrono::system_clock::time_point{} +
                                std::chrono::seconds(1714564800));
        addPlug("Plug1", 1);
    }
    // The tests call this before build(), so each newly built controller starts out with the
    // values of its own case.
    void param(const std::string& key, const Json& value) {
        set("OCPP/ConfigurationParameters/" + key, value);
    }
    // The tag and its backend form are the same here, and without an expiry date the entry does
    // not expire.
    static User entry(const std::string& idTag, const std::string& status,
                      const std::string& expiryDate = "") {
        User u;
        u.idTag = idTag;
        u.backendIdTag = idTag;
        u.status = status;
        u.expiryDate = expiryDate;
        return u;
    }
    // Returns the very object the controller was given. If an Authorize went out, the user has no
    // verdict yet and answer() has to follow; otherwise the status is already final.
    UserPtr authorize(const std::string& idTag) {
        auto user = std::make_shared<User>();
        user->idTag = idTag;
        controller->authorizeUser(user);
        loop.runReady();
        return user;
    }
    // Answers the open Authorize with `status`.
    void answer(const std::string& status) {
        // Exactly one Authorize may be open. A failed ASSERT leaves only this helper, not the
        // calling test, which then fails on its own checks as well.
        auto open = link.open("Authorize");
        ASSERT_EQ(open.size(), 1u);
        auto response = std::make_shared<AuthorizeResponse>();
        // The answer carries a status and no expiryDate, which matters where it is compared with a
        // listed entry that has one.
        response->setBody({{"idTagInfo", {{"status", status}}}});
        FakeConnection::answer(*open.front(), response);
        loop.runReady();
    }
    std::size_t authorizes() const { return link.count("Authorize"); }
};

// With pre-authorization on, a listed tag is answered from the list whatever its status, while a
// cached one is answered locally only if it is Accepted. A cached refusal may be out of date, so
// the central system is asked again.
TEST_F(Authorization, LocalPreAuthorizationBeforeTheCentralSystem) {
    struct Case {
        const char* name;
        bool preAuthorize;
        std::optional<User> listed;
        std::optional<User> cached;
        // True where an Authorize must go out, false where the charger must answer without one.
        bool askedOnline;
        std::string expected;  // online answers "Accepted"
    };
    // The online answer is Accepted throughout, so a Blocked or Expired result can only come from
    // the list. The entry that ended in 2020 is stored as Accepted, yet the user gets Expired: the
    // date overrides the stored status.
    const Case cases[] = {
        {"pre-authorization off: the list is not consulted", false, entry("TAG1", "Blocked"),
         std::nullopt, true, "Accepted"},
        {"listed Blocked: answered at once", true, entry("TAG1", "Blocked"), std::nullopt, false,
         "Blocked"},
        {"listed, expired", true, entry("TAG1", "Accepted", "2020-01-01T00:00:00Z"), std::nullopt,
         false, "Expired"},
        {"listed, valid until later", true, entry("TAG1", "Accepted", "2030-01-01T00:00:00Z"),
         std::nullopt, false, "Accepted"},
        {"cached Accepted", true, std::nullopt, entry("TAG1", "Accepted"), false, "Accepted"},
        {"cached Blocked: asked online", true, std::nullopt, entry("TAG1", "Blocked"), true,
         "Accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.sent.clear();
        cpc.responses.clear();
        param("LocalPreAuthorize", c.preAuthorize);
        build();
        // Both stores are emptied before the case fills them, so an entry of the preceding case
        // cannot decide this one.
        controller->localList->clear();
        controller->authCache->clear();
        if (c.listed) controller->localList->add(*c.listed);
        if (c.cached) controller->authCache->add(*c.cached);
        start();
        running();
        const UserPtr user = authorize("TAG1");
        EXPECT_EQ(authorizes(), c.askedOnline ? 1u : 0u);
        if (c.askedOnline) answer("Accepted");
        ASSERT_EQ(cpc.responses.size(), 1u);
        // Compares pointers: the charge point controller must get back the same User it asked
        // about, not a copy.
        EXPECT_EQ(cpc.responses[0], user);
        EXPECT_EQ(user->status, c.expected);
        // The backend id tag has to be filled in on both ways, by a local decision as well as by
        // an online one.
        EXPECT_EQ(user->backendIdTag, "TAG1");
    }
}

// The list holds tags as the central system writes them, so a swiped tag must be converted before
// it is looked up. The listed entry is Blocked and the online answer Accepted, so the final status
// shows which of the two decided.
TEST_F(Authorization, TheLocalListIsReadInTheCentralSystemsFormOfTheTag) {
    struct Case {
        const char* name;
        const char* conversion;
        const char* listed;  // as the central system sent it
        const char* swiped;
        bool found;
    };
    // REVERSE_BYTES turns the order of the byte pairs: 04 A2 1F becomes 1F A2 04 and matches the
    // list. In the last case 04A21E becomes 1EA204, which is not the listed 04A21F, so the central
    // system is asked.
    const Case cases[] = {
        {"no conversion", "", "04A21F", "04A21F", true},
        {"reversed bytes", "REVERSE_BYTES", "1FA204", "04A21F", true},
        {"lower case", "LOWERCASE", "04a21f", "04A21F", true},
        {"id tags compare regardless of case", "", "04a21f", "04A21F", true},
        {"another tag", "REVERSE_BYTES", "04A21F", "04A21E", false},
    };
    // Pre-authorization has to be on, or the list would not be consulted while the link is up and
    // every case would go online.
    param("LocalPreAuthorize", true);
    param("LocalAuthListEnabled", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.sent.clear();
        cpc.responses.clear();
        set("OCPP/idTagConversion", c.conversion);
        build();
        controller->localList->clear();
        controller->authCache->clear();
        // The entry goes in unconverted, as the central system would have sent it; only the swiped
        // side is converted.
        controller->localList->add(entry(c.listed, "Blocked"));
        start();
        running();
        const UserPtr user = authorize(c.swiped);
        EXPECT_EQ(authorizes(), c.found ? 0u : 1u);
        if (!c.found) answer("Accepted");
        EXPECT_EQ(cpc.responses.size(), 1u);
        EXPECT_EQ(user->status, c.found ? "Blocked" : "Accepted");
    }
}

// With LocalAuthorizeOffline on, the list decides if it is enabled, otherwise the cache. A tag
// this leaves undecided may pass as unknown only if that is allowed and the first boot is done,
// and only if neither store knows it; a known tag gets its stored status, the list before the
// cache.
TEST_F(Authorization, OfflineRules) {
    struct Case {
        const char* name;
        bool authorizeOffline;
        bool listEnabled;
        bool allowUnknown;
        // Handed to start(). Before the first boot is done, even an allowed unknown tag is
        // Rejected.
        bool firstBootDone;
        std::optional<User> listed;
        std::optional<User> cached;
        std::string expected;
    };
    // The third and the ninth case differ only in allowUnknown, and both have the tag cached as
    // Accepted with the list on. Without it the cache is not consulted and the result is Rejected;
    // with it the cached entry makes the tag a known one and its status counts.
    const Case cases[] = {
        {"listed", true, true, false, true, entry("TAG1", "Accepted"), std::nullopt, "Accepted"},
        {"listed, expired", true, true, false, true,
         entry("TAG1", "Accepted", "2020-01-01T00:00:00Z"), std::nullopt, "Expired"},
        {"list on without it: the cache is not consulted", true, true, false, true, std::nullopt,
         entry("TAG1", "Accepted"), "Rejected"},
        {"list off: the cache decides, whatever its status", true, false, false, true,
         std::nullopt, entry("TAG1", "Invalid"), "Invalid"},
        {"unknown ids allowed after the first boot", false, true, true, true, std::nullopt,
         std::nullopt, "Accepted"},
        {"unknown ids allowed, before the first boot", false, true, true, false, std::nullopt,
         std::nullopt, "Rejected"},
        {"nothing allows", false, true, false, true, entry("TAG1", "Accepted"), std::nullopt,
         "Rejected"},
        // A card the charger knows to be refused is never let in as an unknown one.
        {"list on without it, cached Blocked", true, true, true, true, std::nullopt,
         entry("TAG1", "Blocked"), "Blocked"},
        {"list on without it, cached Accepted", true, true, true, true, std::nullopt,
         entry("TAG1", "Accepted"), "Accepted"},
        {"list off, cached Accepted, expired", true, false, true, true, std::nullopt,
         entry("TAG1", "Accepted", "2020-01-01T00:00:00Z"), "Expired"},
        {"offline list off, listed Invalid", false, true, true, true, entry("TAG1", "Invalid"),
         std::nullopt, "Invalid"},
        {"offline list off, listed Accepted, cached Blocked: the list wins", false, true, true,
         true, entry("TAG1", "Accepted"), entry("TAG1", "Blocked"), "Accepted"},
        {"offline list off, cached expired", false, false, true, true, std::nullopt,
         entry("TAG1", "Accepted", "2020-01-01T00:00:00Z"), "Expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.sent.clear();
        cpc.responses.clear();
        param("LocalAuthorizeOffline", c.authorizeOffline);
        param("LocalAuthListEnabled", c.listEnabled);
        param("AllowOfflineTxForUnknownId", c.allowUnknown);
        build();
        // A store that is switched off takes no entries, so the list is switched on before it is
        // filled, whatever LocalAuthListEnabled says.
        controller->localList->changeStatus(true);
        controller->localList->clear();
        controller->authCache->clear();
        if (c.listed) controller->localList->add(*c.listed);
        if (c.cached) controller->authCache->add(*c.cached);
        start(c.firstBootDone);
        // From here no Authorize can go out, so the verdict has to be there as soon as authorize()
        // returns.
        link.available = false;  // no answer: the request cannot go
        const UserPtr user = authorize("TAG1");
        ASSERT_EQ(cpc.responses.size(), 1u);
        // The mark tells that the charger decided by itself. It is set on a refusal too, not only
        // when the user is let in.
        EXPECT_TRUE(user->bIsLocalAuthorized);
        EXPECT_EQ(user->status, c.expected);
        // An offline decision changes neither store.
        EXPECT_EQ(controller->authCache->size(), c.cached ? 1u : 0u);
        // The cases share one link, so it is made available again before the next controller
        // starts on it.
        link.available = true;
    }
}

// A native user is accepted without an Authorize because OmitBackendAuthForNativeIdTags is on. The
// values 0 and None count as not configured, so a token that happens to read the same gains
// nothing from them.
TEST_F(Authorization, NativeIdTagsAndAnUnconfiguredOneMatchesNoUser) {
    struct Case {
        const char* name;
        Json wildcard;
        Json emv;
        std::string idTag;
        bool emvUser;
        bool native;
    };
    // Native tags are compared exactly: with WILD configured, "wild" is an ordinary tag, unlike in
    // the list and the cache, where case does not matter. A payment card is native through its
    // bIsEMV flag, whatever its number.
    const Case cases[] = {
        {"unconfigured tags: a token reading 0 is no native user", "", "", "0", false, false},
        {"configured as 0", "0", "0", "0", false, false},
        {"configured as None", "None", "None", "None", false, false},
        {"configured wildcard", "WILD", "", "WILD", false, true},
        {"configured EMV tag", "", "EMV1", "EMV1", false, true},
        {"case matters", "WILD", "", "wild", false, false},
        {"a payment card is native", "", "", "4111111111111111", true, true},
    };
    set("OCPP/OmitBackendAuthForNativeIdTags", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.sent.clear();
        cpc.responses.clear();
        set("OCPP/idTagWildcard", c.wildcard);
        set("OCPP/idTagEMV", c.emv);
        build();
        start();
        running();
        auto user = std::make_shared<User>();
        user->idTag = c.idTag;
        user->bIsEMV = c.emvUser;
        EXPECT_EQ(controller->isNativeUser(user), c.native);
        controller->authorizeUser(user);
        loop.runReady();
        EXPECT_EQ(authorizes(), c.native ? 0u : 1u);
        // Blocked online against Accepted for a native user: a user taken for the wrong kind shows
        // in the final status too.
        if (!c.native) answer("Blocked");
        ASSERT_EQ(cpc.responses.size(), 1u);
        EXPECT_EQ(user->status, c.native ? "Accepted" : "Blocked");
    }
    // The charge point controller still reads the unconfigured wildcard as "0".
    set("OCPP/idTagWildcard", "");
    // The value is read while the controller is built, so no start() is needed to check it.
    build();
    EXPECT_EQ(controller->idTagWildcard, "0");
}

// When OCPP is not the authorization master, the central system is never asked: the controller
// accepts its own native tag and leaves any other token to the other authority.
TEST_F(Authorization, AnotherAuthorityDecidesInTheMinimalCommandSet) {
    // Must be set before build(), since the built controller already has to be in the minimal
    // command set before it starts.
    env.authMaster = "ALLOW_ALL";
    set("OCPP/idTagEMV", "EMV1");
    build();
    ASSERT_TRUE(controller->useMinimalRemoteCommandSet);
    start();
    running();
    // The configured EMV tag: accepted at once.
    auto emv = std::make_shared<User>();
    emv->idTag = "X";
    emv->bIsEMV = true;  // its backend id tag becomes the EMV tag
    // The loop is not run before the checks below, so this verdict has to be made within the call
    // itself.
    controller->authorizeUser(emv);
    EXPECT_EQ(emv->backendIdTag, "EMV1");
    EXPECT_EQ(emv->status, "Accepted");
    // A token reading "0" with nothing configured: the other authority answers (Invalid).
    const UserPtr zero = authorize("0");
    EXPECT_EQ(zero->status, "Invalid");
    EXPECT_TRUE(lines->contains("redirect authorization to other authority"));
    EXPECT_EQ(authorizes(), 0u);
    // Both users are handed back, the accepted one and the one the other authority refused.
    EXPECT_EQ(cpc.responses.size(), 2u);
}

// A Plug & Charge user goes to the extension instead of an Authorize. If the extension fails, that
// is treated like an unreachable central system: the offline rules decide, and here they let an
// unknown id in.
TEST_F(Authorization, PlugAndChargeGoesToTheExtensionAndItsFailureIsNoAnswer) {
    set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", true);
    param("AllowOfflineTxForUnknownId", true);
    // Only observes the extension. The controller receives the ownership through the factory's
    // unique_ptr, so the pointer is good only as long as that extension lives.
    FakePnC* extension = nullptr;
    build({}, {.pncExtensionFactory = [&](framework::ConfigBase&, OCPPRequestHandler&) {
              auto made = std::make_unique<FakePnC>();
              extension = made.get();
              return std::unique_ptr<PnCExtension>(std::move(made));
          }});
    start();
    running();
    ASSERT_NE(extension, nullptr);
    auto user = std::make_shared<User>();
    user->idTag = "EMAID1";
    user->bIsPlugAndCharge = true;
    controller->authorizeUser(user);
    EXPECT_EQ(authorizes(), 0u);
    ASSERT_EQ(extension->authorizeRequests.size(), 1u);
    // While the extension's answer is pending there is no verdict at all; the user must be neither
    // accepted nor refused early.
    EXPECT_TRUE(cpc.responses.empty());
    // Failing the pending request stands for a certificate service that cannot be reached.
    extension->pending[0].errback(framework::Failure(std::runtime_error("certificate service unreachable")));
    loop.runReady();
    ASSERT_EQ(cpc.responses.size(), 1u);
    EXPECT_EQ(user->status, "Accepted");  // unknown ids allowed after the first boot
    EXPECT_TRUE(user->bIsLocalAuthorized);
}

// With the list enabled, a listed tag is not written to the cache; if the answer differs from its
// entry, one LocalListConflict is reported instead. A tag that is not listed is cached with
// whatever verdict came, except ConcurrentTx, which says nothing lasting about the tag.
TEST_F(Authorization, AnswersKeepTheCacheInStepWithTheLocalList) {
    struct Case {
        const char* name;
        bool listEnabled;
        bool cacheEnabled;
        std::optional<User> listed;
        std::string answerStatus;
        std::size_t conflicts;
        std::optional<std::string> cachedStatus;
        // The default lets the other cases leave this field out.
        bool remoteStart = false;
    };
    // The whole record is compared, not just the status: an entry valid until 2030 and an answer
    // of Accepted without a date count as one conflict.
    const Case cases[] = {
        {"listed as the same record", true, true, entry("TAG1", "Accepted"), "Accepted", 0,
         std::nullopt},
        {"a remote-start user the list and answer agree on", true, true,
         entry("TAG1", "Accepted"), "Accepted", 0, std::nullopt, true},
        {"listed with an expiry date the answer lacks", true, true,
         entry("TAG1", "Accepted", "2030-01-01T00:00:00Z"), "Accepted", 1, std::nullopt},
        {"listed Accepted, answered Blocked", true, true, entry("TAG1", "Accepted"), "Blocked", 1,
         std::nullopt},
        {"not listed: cached even when Invalid", true, true, std::nullopt, "Invalid", 0,
         "Invalid"},
        {"ConcurrentTx is neither cached nor checked", true, true, entry("TAG1", "Accepted"),
         "ConcurrentTx", 0, std::nullopt},
        {"list off", false, true, entry("TAG1", "Accepted"), "Blocked", 0, "Blocked"},
        {"both off", false, false, entry("TAG1", "Accepted"), "Blocked", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.sent.clear();
        cpc.responses.clear();
        param("LocalAuthListEnabled", c.listEnabled);
        param("AuthorizationCacheEnabled", c.cacheEnabled);
        build();
        // Both stores are switched on so that they can be emptied and filled even where the case
        // disables them. The "list off" case thus has an entry in the list that must not be looked
        // at.
        controller->localList->changeStatus(true);
        controller->authCache->changeStatus(true);
        controller->localList->clear();
        controller->authCache->clear();
        if (c.listed) controller->localList->add(*c.listed);
        start();
        running();
        auto user = std::make_shared<User>();
        user->idTag = "TAG1";
        user->bIsRemoteStart = c.remoteStart;
        controller->authorizeUser(user);
        loop.runReady();
        answer(c.answerStatus);
        ASSERT_EQ(cpc.responses.size(), 1u);
        EXPECT_EQ(user->status, c.answerStatus);  // the central system's verdict goes through
        std::size_t conflicts = 0;
        // Adds one for each conflict status on connector 0, which in OCPP 1.6 stands for the
        // charge point as a whole.
        for (const Node* s : statuses())
            conflicts += field(s, "errorCode") == "LocalListConflict" && field(s, "connectorId") == 0;
        EXPECT_EQ(conflicts, c.conflicts);
        // A switched-off cache answers null just like one without the tag, so both read as
        // "nothing cached" here.
        const UserPtr cached = controller->authCache->getBy("TAG1");
        EXPECT_EQ(cached ? std::optional<std::string>(cached->status) : std::nullopt,
                  c.cachedStatus);
    }
}

// The session carries the User with its offline Accepted into the transaction. Were that status
// taken for the central system's when the transaction is answered, the cache would accept the tag
// from then on without asking.
TEST_F(Authorization, AnOfflineDecisionNeverReachesTheCache) {
    // An unknown tag let in offline; its transaction then goes out and the central system
    // never gives a verdict on the tag: the next swipe must still be asked about.
    enum class Outcome { StartCallError, StopWithoutIdTagInfo };
    for (const Outcome outcome : {Outcome::StartCallError, Outcome::StopWithoutIdTagInfo}) {
        SCOPED_TRACE(outcome == Outcome::StartCallError ? "start answered by a call error"
                                                        : "stop answered without idTagInfo");
        link.sent.clear();
        cpc.responses.clear();
        // The first parameter lets the unknown tag in offline. Pre-authorization and the cache are
        // on so that a wrongly cached Accepted would answer the second swipe locally and be
        // noticed.
        param("AllowOfflineTxForUnknownId", true);
        param("LocalAuthorizeOffline", true);
        param("LocalPreAuthorize", true);
        param("AuthorizationCacheEnabled", true);
        build();
        controller->authCache->clear();
        start();
        running();
        link.available = false;
        const UserPtr user = authorize("TAG1");
        ASSERT_EQ(user->status, "Accepted");
        ASSERT_TRUE(user->bIsLocalAuthorized);
        // Only the swipe happens offline; the transaction's requests need the link to go out and
        // be answered.
        link.available = true;

        auto s = std::make_shared<domain::Session>();
        s->sessionId = "S1";
        s->plug = "Plug1";
        s->connectorId = 1;
        s->state = domain::Sessions::TRANSACTION_RUNNING;
        // The same object as was authorized offline, so its status and its bIsLocalAuthorized mark
        // go along with the session.
        s->user = user;
        cpc.sessions["Plug1"] = s;
        controller->transactionStart(s);
        run(6.0);
        auto starts = link.open("StartTransaction");
        ASSERT_EQ(starts.size(), 1u);
        if (outcome == Outcome::StartCallError) {
            // A call error carries no idTagInfo, so the transaction has been answered but the tag
            // has not been judged.
            FakeConnection::callError(*starts[0]);
        } else {
            auto response = std::make_shared<StartTransactionResponse>();
            // This answer does hold a verdict, which the cache may rightly learn; the transaction
            // id lets the stop follow.
            response->setBody({{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 17}});
            FakeConnection::answer(*starts[0], response);
            loop.runReady();
            // Forget what the start answer taught; only the stop's answer is under test.
            controller->authCache->clear();
            // Puts the user back to an offline decision, so that the stop's answer meets the same
            // state the start's answer did.
            s->user->bIsLocalAuthorized = true;
            controller->transactionStop(s);
            run(6.0);
            auto stops = link.open("StopTransaction");
            ASSERT_EQ(stops.size(), 1u);
            // The body is left unset: idTagInfo is optional in a StopTransaction answer, and
            // without it nothing is said about the tag.
            FakeConnection::answer(*stops[0], std::make_shared<StopTransactionResponse>());
        }
        loop.runReady();
        EXPECT_FALSE(controller->authCache->getBy("TAG1")) << "the offline verdict was cached";
        // Counted from here, so the check holds however many Authorize requests went out earlier
        // in this round.
        const std::size_t before = authorizes();
        authorize("TAG1");
        EXPECT_EQ(authorizes(), before + 1);
    }
}

}  // namespace
}  // namespace ocpp::testing
