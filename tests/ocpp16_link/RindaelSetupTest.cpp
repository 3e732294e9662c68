/*
 * Builds links from different controller settings and checks what construction leaves behind: a
 * configured factory, or none at all. Construction reads the settings, so they are set before
 * make(). The later tests change headers or credentials on a link that already exists and compare
 * the factory, the backup of old parameters and the configuration entries. Captured log lines are
 * evidence too, and are cleared where a check must cover one step alone. Every make() destroys the
 * link before it, so a reference from an earlier call must not be used afterwards.
 */
#include "ocpp16_link/RindaelFixture.hpp"

#include "ocpp/ocpp16/client/BasicAuthenticationHeader.hpp"

using namespace ocpp;
using namespace ocpp::testing;

namespace {

// Expected headers come from the encoder itself, so a comparison shows which user, key and
// interpretation went in and does not pin the encoded bytes.
net::HeaderSet basic(const std::string& user, const std::string& key,
                     std::string_view interpretation = KEY_INTERPRETATION_UTF8) {
    return base64EncodeBasicAuthenticationHeader(*framework::getLogger("x"), user, key,
                                                 interpretation)
        .first;
}

}  // namespace

TEST_F(RindaelFixture, SubprotocolFollowsTheOcppVersion) {
    controller.version = std::string(RindaelController::VERSION_16_JSON);
    EXPECT_EQ(make().factory->protocols(), std::vector<std::string>{"ocpp1.6"});
    controller.version = std::string(RindaelController::VERSION_15_JSON);
    EXPECT_EQ(make().factory->protocols(), std::vector<std::string>{"ocpp1.5"});
    // The two JSON links have logged their set-up; without this the empty check below would see
    // those lines. An unsupported version is passed over silently, unlike a failed set-up, which
    // logs an error.
    capture->lines.clear();
    controller.version = "SOAP";
    Rindael& soap = make();
    EXPECT_EQ(soap.factory, nullptr);
    EXPECT_EQ(soap.networkProtocol, nullptr);
    EXPECT_TRUE(capture->lines.empty());
}

TEST_F(RindaelFixture, FactorySetUpFromTheConfiguration) {
    controller.configuration.WebSocketPingInterval = 45;
    controller.configuration.pingTimeout = 12;
    controller.configuration.boot = 25;
    Rindael& link = make("ws://cs.example.com/ocpp/CP-1");
    ASSERT_NE(link.factory, nullptr);
    ASSERT_NE(link.networkProtocol, nullptr);
    const auto& options = link.factory->protocolOptions();
    // The three configured numbers differ, so an option filled from the wrong setting shows up:
    // the ping timeout must be 12, and the handshake timeout takes the boot value, 25.
    EXPECT_EQ(options.autoPingInterval, 45);
    EXPECT_EQ(options.autoPingTimeout, 12);
    EXPECT_EQ(options.failByDrop, false);
    EXPECT_EQ(options.openHandshakeTimeout, 25);
    // A delay multiplied by 1 and not jittered stays as it is, so 30 s remains 30 s, below the cap
    // of 300. Neither delay is set in this test; both come from the fake configuration's defaults.
    EXPECT_EQ(link.factory->factor, 1);
    EXPECT_EQ(link.factory->jitter, 0);
    EXPECT_EQ(link.factory->initialDelay, 30);
    EXPECT_EQ(link.factory->maxDelay, 300);
    EXPECT_FALSE(link.factory->logFrames);
    EXPECT_EQ(link.factory->headers(), std::nullopt);
    EXPECT_TRUE(
        capture->contains("*** SET UP CONNECTION TO ENDPOINT URL ws://cs.example.com/ocpp/CP-1"));
    EXPECT_FALSE(link.factory->isConnecting());  // the set-up opens no connection
}

TEST_F(RindaelFixture, ReconnectDelaysAreAtLeastOneSecond) {
    const std::vector<std::tuple<double, double, double, double>> cases{
        // reConnectTimeout, maxBootTimeout, initialDelay, maxDelay
        {0, 0, 1, 1},
        {0.5, 600, 1, 600},
        {30, 0.2, 30, 1}};
    for (const auto& [reconnect, maxBoot, initial, max] : cases) {
        controller.configuration.reConnect = reconnect;
        controller.configuration.maxBoot = maxBoot;
        Rindael& link = make();
        EXPECT_EQ(link.factory->initialDelay, initial) << reconnect;
        EXPECT_EQ(link.factory->maxDelay, max) << maxBoot;
    }
}

// An absent key and an empty one both mean no headers at all. Two spaces do count as a key: the
// value is not trimmed before the check or the encoding.
TEST_F(RindaelFixture, CredentialsOnlyForAConfiguredKey) {
    controller.configuration.AuthorizationKey = std::nullopt;
    EXPECT_EQ(make().factory->headers(), std::nullopt);
    controller.configuration.AuthorizationKey = "";
    EXPECT_EQ(make().factory->headers(), std::nullopt);
    controller.configuration.AuthorizationKey = "  ";
    EXPECT_EQ(make().factory->headers(), basic("CP-1", "  "));
    controller.configuration.AuthorizationKey = "A0B1";
    controller.configuration.KeyInterpretation = "hexadecimal";
    EXPECT_EQ(make().factory->headers(), basic("CP-1", "A0B1", KEY_INTERPRETATION_HEX));
}

TEST_F(RindaelFixture, DebugLogSwitchesFrameLoggingOn) {
    controller.debug = true;
    EXPECT_TRUE(make().factory->logFrames);
}

TEST_F(RindaelFixture, FailedSetUpIsLoggedAndTheKeyIsNot) {
    controller.configuration.AuthorizationKey = "not-hex-secret";
    controller.configuration.KeyInterpretation = "hexadecimal";
    // The key cannot be read as hexadecimal, yet make() returns normally: the exception ends
    // inside the set-up, which logs its type and leaves the factory null. Callers must therefore
    // check the factory, not expect a throw.
    Rindael& link = make();
    EXPECT_EQ(link.factory, nullptr);
    EXPECT_TRUE(capture->contains(
        "!!!  ERROR ON SETTING UP WEBSOCKET. EXCEPTION:'std::invalid_argument, "));
    EXPECT_FALSE(capture->contains("not-hex-secret"));
}

TEST_F(RindaelFixture, WithoutMainNoFactoryButTheChannelStillRegisters) {
    Rindael& link = make("ws://cs.example.com/ocpp/CP-1", false);
    EXPECT_EQ(link.factory, nullptr);
    link.startNetworkChannel(protocolClient);
    EXPECT_EQ(link.ocpProtocol, &protocolClient);
    EXPECT_TRUE(taskManager.isTaskActive(Rindael::OBSERVER_TASK_NAME));
    // Clearing the IMSI first proves that the value checked below came with the modem message. The
    // router only queues that message; the handler runs in deliver().
    controller.configuration.setImsi("");
    router.send(ModemStatusMsg{.iccid = "8949", .imsi = "262011234567890"});
    deliver();
    EXPECT_EQ(controller.configuration.imsi, "262011234567890");
    EXPECT_EQ(controller.configuration.iccid, "8949");
    link.initializeWebsocketWithNewConnectionParameter(basic("CP-1", "k"));  // no factory: nothing
    EXPECT_FALSE(link.bConnectionParameterChanged);
}

TEST_F(RindaelFixture, HeaderChangeWhileConnectedClosesTheConnection) {
    Rindael& link = make();
    link.startNetworkChannel(protocolClient);
    auto transport = std::make_shared<FakeTransport>();
    // The connection is built by the link's own factory, so its onOpen() reaches this link and
    // makes the central system available.
    auto protocol = connection(transport);
    protocolClient.firstBootDone = true;
    protocol->onOpen();
    ASSERT_TRUE(link.centralSystemAvailable);
    capture->lines.clear();
    controller.configuration.AuthorizationKey = "new-key";
    link.applyNewBasicAuthParameter();
    // WebSocket headers travel only in the opening handshake, so an open connection has to be
    // closed before new ones can be sent.
    EXPECT_EQ(transport->closes.size(), 1u);
    EXPECT_EQ(capture->lines,
              std::vector<std::string>{
                  "!!! CLOSE WEBSOCKET TO APPLY NEW WEBSOCKET (HEADERS) PARAMETERS  !!!"});
    EXPECT_TRUE(link.bConnectionParameterChanged);
    EXPECT_EQ(link.factory->headers(), basic("CP-1", "new-key"));
    // The backup holds the headers that were replaced. There were none before, and that is stored
    // as an empty set under the key, not as a missing entry.
    EXPECT_TRUE(link.backUpConnectionParameter.at("headers").empty());
}

TEST_F(RindaelFixture, HeaderChangeWhileNotConnectedWaitsForTheNextAttempt) {
    controller.configuration.AuthorizationKey = "first";
    Rindael& link = make();
    capture->lines.clear();
    // Each change saves the headers it replaces. The first saves "first", the second overwrites
    // that with "second", so after two changes without a reconnect the original headers are no
    // longer in the backup.
    link.initializeWebsocketWithNewConnectionParameter(basic("CP-1", "second"));
    link.initializeWebsocketWithNewConnectionParameter(basic("CP-1", "third"));
    EXPECT_EQ(capture->count("[i] UPDATE OF WEBSOCKET (HEADERS) PARAMETER IS LIKELY APPLIED WITH "
                             "NEXT RECONNECT ATTEMPT"),
              2u);
    EXPECT_TRUE(link.bConnectionParameterChanged);
    EXPECT_EQ(link.backUpConnectionParameter.at("headers"), basic("CP-1", "second"));
    EXPECT_EQ(link.factory->headers(), basic("CP-1", "third"));
    // An empty header set changes nothing.
    link.bConnectionParameterChanged = false;
    link.initializeWebsocketWithNewConnectionParameter(net::HeaderSet{});
    EXPECT_FALSE(link.bConnectionParameterChanged);
}

TEST_F(RindaelFixture, FurtherParametersAreNotImplementedAfterTheHeadersTookEffect) {
    Rindael& link = make("ws://cs.example.com/ocpp/CP-1");
    // The headers are applied before the extra parameters are refused, so a caller that catches
    // the exception is left with new headers, the change flag set and the old URL.
    EXPECT_THROW(link.initializeWebsocketWithNewConnectionParameter(
                     basic("CP-1", "k"), {{"url", "ws://elsewhere/CP-1"}}),
                 Rindael::NotImplementedError);
    EXPECT_TRUE(link.bConnectionParameterChanged);
    EXPECT_EQ(link.factory->headers(), basic("CP-1", "k"));
    EXPECT_EQ(link.factory->url(), "ws://cs.example.com/ocpp/CP-1");
}

TEST_F(RindaelFixture, SetBasicAuthCredentialsWritesTheConfiguration) {
    controller.configuration.KeyInterpretation = "hexadecimal";
    Rindael& link = make();
    // The header is decoded back into identity and key. With the hexadecimal interpretation the
    // key bytes are written as upper-case digits, so "c0ffee" is stored as "C0FFEE"; the identity
    // is written first.
    link.setBasicAuthCredentials(basic("ZV-7", "c0ffee", KEY_INTERPRETATION_HEX));
    EXPECT_EQ(controller.configuration.entries,
              (std::vector<std::pair<std::string, std::string>>{{"chargeBoxIdentity", "ZV-7"},
                                                                {"AuthorizationKey", "C0FFEE"}}));
    EXPECT_EQ(link.factory->headers(), std::nullopt);  // the factory is not touched
}

// One slash joins address and identity, whether or not the address already ends in one. An empty
// identity falls back to the serial number. Encoding works on UTF-8 bytes, so the two bytes C3 A4
// become %C3%A4, and a slash inside the identity becomes %2F and cannot add a path segment.
TEST_F(RindaelFixture, ServerUrlIsAddressPlusThePercentEncodedIdentity) {
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases{
        {"ws://cs/ocpp", "CP-1", "SN", "ws://cs/ocpp/CP-1"},
        {"ws://cs/ocpp/", "CP 1", "SN", "ws://cs/ocpp/CP%201"},
        {"wss://cs", "", "ZV 0042", "wss://cs/ZV%200042"},
        {"ws://cs", "a/b?c#d%", "", "ws://cs/a%2Fb%3Fc%23d%25"},
        {"ws://cs", "Ka\xc3\xa4_.~", "", "ws://cs/Ka%C3%A4_.~"},
    };
    for (const auto& [address, identity, serial, url] : cases)
        EXPECT_EQ(Rindael::formServerURL(address, identity, serial), url) << identity;
}
