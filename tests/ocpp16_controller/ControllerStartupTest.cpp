// Construction (command set, identifiers, stores, Plug & Charge) and the backend start-up
// (ConnectorPhaseRotation, NumberOfConnectors, the central system's address, the request table).

#include "tests/ocpp16_controller/ControllerFixture.hpp"
#include "tests/ocpp16_controller/FakePnC.hpp"

#include "ocpp/ocpp16/controller/DtmConfigLoader.hpp"
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

using namespace ocpp;
using namespace ocpp::testing;

namespace {

// Checks what a newly built OcppController takes from configuration and environment, and what the
// later start-up stage writes back and wires together. The tests set keys, call build() for the
// effects of construction, and go on to start() or ambrelReady() where the plug layout, the server
// address or the request table matter. Tests that run a table of cases share one configuration
// store, log capture and environment between the cases. Each case therefore rebuilds the
// controller, and clears or resets whatever the case before could have left behind.
class Startup : public ControllerFixture {};

TEST_F(Startup, VersionAndNativeIdTags) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string expected;
    };
    const Case cases[] = {{"unset", std::nullopt, "0"},
                          {"empty", "", "0"},
                          {"digits", "123", "123"},
                          {"text", "ABC", "ABC"}};
    // A missing value and an empty one both end as "0", while any other text is taken over as it
    // is, digits or not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key : {"OCPP/idTagWildcard", "OCPP/idTagEMV"}) {
            // Put back to the default first, so that the case without a stored value does not see
            // a value from an earlier case.
            config.setDefault(key);
            if (c.stored) set(key, *c.stored);
        }
        build();
        EXPECT_EQ(controller->idTagWildcard, c.expected);
        EXPECT_EQ(controller->idTagEmv, c.expected);
        // The list keeps one entry for each tag even when both are equal: "123" in both keys gives
        // two entries of "123".
        EXPECT_EQ(controller->_nativeIdTags, (std::vector<std::string>{c.expected, c.expected}));
    }
    EXPECT_EQ(build().ocppVersion(), OcppController::VERSION_16_JSON);
    // build() replaces the controller, so the autocharge check below looks at this one, made for
    // 1.5.
    EXPECT_EQ(build("VERSION_15_JSON").ocppVersion(), OcppController::VERSION_15_JSON);
    // No fallback: the text form of what the store holds.
    EXPECT_EQ(controller->_idTagAutocharge, "");
}

TEST_F(Startup, CommandSetAuthorityAndStoresByAuthorizationMaster) {
    struct Case {
        const char* name;
        std::string master;
        bool allowOnNoAuth;
        bool minimal;
        bool stores;  // cache and local list keep their own switches
    };
    // The key for incoming requests only makes a difference under NO_AUTH, where true keeps the
    // normal command set and false gives the minimal one. ALLOW_ALL gives the minimal set although
    // its row has the key on.
    const Case cases[] = {
        {"OCPP master", "OCPP", false, false, true},
        {"no authorization, requests allowed", "NO_AUTH", true, false, false},
        {"no authorization", "NO_AUTH", false, true, false},
        {"allow all", "ALLOW_ALL", true, true, false},
    };
    set("OCPP/ConfigurationParameters/AuthorizationCacheEnabled", true);
    set("OCPP/ConfigurationParameters/LocalAuthListEnabled", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment has to hold the new master before build(), because the checks below look
        // at a controller that has not been started.
        env.authMaster = c.master;
        set("OCPP/AllowIncomingRequestsOnNoAuth", c.allowOnNoAuth);
        build();
        EXPECT_EQ(controller->useMinimalRemoteCommandSet, c.minimal);
        // With the normal set the controller is its own authority for authorization; with the
        // minimal set the pointer must lead elsewhere.
        EXPECT_EQ(controller->authorizeAuthority == controller.get(), !c.minimal);
        // Both store switches are on for the whole loop, so a disabled store here comes from the
        // authorization master and not from its key.
        EXPECT_EQ(controller->authCache->enabled(), c.stores);
        EXPECT_EQ(controller->localList->enabled(), c.stores);
    }
    // Back to the master under which the stores follow their keys. Only the cache is switched off,
    // so the list staying on shows that the two switches are independent.
    env.authMaster = "OCPP";
    set("OCPP/ConfigurationParameters/AuthorizationCacheEnabled", false);
    build();
    EXPECT_FALSE(controller->authCache->enabled());
    EXPECT_TRUE(controller->localList->enabled());
}

TEST_F(Startup, StoresAndProbe) {
    build();
    EXPECT_EQ(controller->authCache->storageFile(), (dir / "data/AuthorizationCache.json").string());
    EXPECT_EQ(controller->localList->storageFile(), (dir / "data/currentLocalList.json").string());
    // An assertion that ends the test, because the next line calls the probe.
    ASSERT_TRUE(debug.checkOCPPBackendAvailability);
    EXPECT_TRUE(debug.checkOCPPBackendAvailability());  // INIT within the grace period
    // The debug container belongs to the fixture and outlives the controller, so the probe must
    // still be callable afterwards and then answer false.
    controller.reset();
    EXPECT_FALSE(debug.checkOCPPBackendAvailability());  // no dangling controller
}

TEST_F(Startup, DataTransferDefaultsFromConfiguration) {
    set("OCPP/DTMs/LocalEMVSettlementRequest", Json{{"currency", "EUR"}});
    build();
    EXPECT_EQ(DataTransferDefaults::getDefaultDtmSettings("LocalEMVSettlementRequest"),
              (Json{{"currency", "EUR"}}));
    // A message without configured defaults gives an empty object, not null, so a caller can read
    // it like any other settings.
    EXPECT_EQ(DataTransferDefaults::getDefaultDtmSettings("Other"), Json::object());
}


TEST_F(Startup, PlugAndChargeExtensionByKeys) {
    struct Case {
        const char* name;
        bool pnc;
        bool vdv;
        bool created;
    };
    const Case cases[] = {{"neither", false, false, false},
                          {"Plug and Charge", true, false, true},
                          {"VDV 261 only", false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", c.pnc);
        set("Dispenser/Plugs/VDV261/Enable", c.vdv);
        int built = 0;
        FakePnC* made = nullptr;
        // The factory counts its calls and keeps a plain pointer, since ownership goes to the
        // controller. The pointer is good only until that controller is destroyed, which the next
        // build() does.
        build({}, {.pncExtensionFactory = [&](framework::ConfigBase&, OCPPRequestHandler&) {
                  ++built;
                  auto ext = std::make_unique<FakePnC>();
                  made = ext.get();
                  return std::unique_ptr<PnCExtension>(std::move(ext));
              }});
        // Either key is enough to have the extension created, and it is created once.
        EXPECT_EQ(built, c.created ? 1 : 0);
        // The captured lines pile up over the cases; without this, an "enabled" line from an
        // earlier case could satisfy a later check.
        lines->lines.clear();
        addPlug("Plug1", 1);
        start();
        // Only the Plug and Charge key enables the extension. With VDV 261 alone the object
        // exists, but the log says disabled and no dispatcher is set.
        const bool enabled = c.pnc;
        EXPECT_TRUE(lines->contains(std::string("*** Plug and Charge extension is ") +
                                    (enabled ? "enabled" : "disabled") + " *** "));
        // The size is the same either way, because the extension takes over entries the table
        // already has instead of adding new ones.
        EXPECT_EQ(controller->actionHandlers.size(), enabled ? 22u : 22u);
        // In the "neither" case the factory never ran and there is no object to look at.
        if (made != nullptr) {
            EXPECT_EQ(static_cast<bool>(made->dispatcher), enabled);
        }
    }
}

TEST_F(Startup, PlugAndChargeWiredIntoTableLinkAndBootHooks) {
    set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", true);
    FakePnC* made = nullptr;
    build({}, {.pncExtensionFactory = [&](framework::ConfigBase&, OCPPRequestHandler&) {
              auto ext = std::make_unique<FakePnC>();
              made = ext.get();
              return std::unique_ptr<PnCExtension>(std::move(ext));
          }});
    // Called directly and not through start(), which would put a new protocol client in place of
    // the one whose boot hooks are checked below.
    controller->ambrelReady(cpc, cpc.plugs);
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->dispatcher);
    // The extension's handler replaces the table's, in the controller's table and the link's.
    auto* type = dynamic_cast<OcppJsonProtocol::Type*>(
        controller->ocppCSConnection->factory->protocol.get());
    // The cast gives null if the link's protocol is not the JSON one, and the loop below reads
    // through this pointer.
    ASSERT_NE(type, nullptr);
    // The controller and the link hold separate maps, so a handler replaced in just one of them
    // would go unnoticed if only the other were checked.
    for (const auto* table : {&controller->actionHandlers, &type->actionHandlers}) {
        framework::Deferred d = table->at(&InstallCertificateRequest::kClass)(
            std::make_shared<InstallCertificateRequest>());
        MessagePtr answer;
        // The loop is not run before the answer is checked, so the handler's Deferred must already
        // have its result when the callback is added.
        d.addCallback([&](std::any v) {
            answer = std::any_cast<MessagePtr>(v);
            return std::any();
        });
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->className(), "InstallCertificateResponse");
    }
    ASSERT_EQ(controller->ocpProtocol->bootHooks.size(), 1u);
    // Calls the hook by hand in place of a boot; one call must lead to exactly one renewal.
    controller->ocpProtocol->bootHooks.front()();
    EXPECT_EQ(made->renewals, 1);
}

TEST_F(Startup, PlugAndChargeWithoutExtensionWarnsAndStaysOff) {
    set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", true);
    // No factory is passed although the key is on. The controller must come up without an
    // extension and log a warning instead of failing.
    build();
    EXPECT_EQ(controller->_pncextension, nullptr);
    EXPECT_TRUE(lines->contains("Plug and Charge stays off"));
    start();
    EXPECT_TRUE(lines->contains("*** Plug and Charge extension is disabled *** "));
    EXPECT_TRUE(controller->ocpProtocol->bootHooks.empty());
}

TEST_F(Startup, ConnectorPhaseRotation) {
    struct Case {
        const char* mapping;
        const char* rotation;
    };
    // The numbers 1, 2 and 3 stand for R, S and T in the order given, so "3,1,2" becomes "TRS".
    // Blanks are ignored. Fewer or more than three entries, or a number outside 1 to 3, give
    // "Unknown".
    const Case cases[] = {{"1,2,3", "RST"},      {"3,1,2", "TRS"},   {"1, 2, 3", "RST"},
                          {"1,2", "Unknown"},    {"1,2,3,1", "Unknown"}, {"", "Unknown"},
                          {"1,2,4", "Unknown"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapping);
        // addPlug() writes no key for an empty mapping, so without this the "" case would still
        // read the "1,2,3,1" of the case before it.
        config.setDefault("Dispenser/Plugs/Plug1/PhaseMapping");
        build();
        const auto pv = addPlug("Plug1", 1, "AC", c.mapping);
        // The entry is the connector number, a dot and the rotation, for example "1.TRS". The plug
        // must be AC here, since a DC plug is given NotApplicable.
        EXPECT_EQ(controller->phaseRotationEntry("Plug1", *pv), std::string("1.") + c.rotation);
    }
}

TEST_F(Startup, LayoutKeysWritten) {
    addPlug("Plug1", 1, "AC", "3,1,2");
    addPlug("Plug2", 2, "DC");
    start();
    // One entry for each plug, joined by a comma and a blank. The DC plug has no mapping and is
    // written as NotApplicable, not Unknown.
    EXPECT_EQ(config.getValue("OCPP/ConfigurationParameters/ConnectorPhaseRotation"),
              "1.TRS, 2.NotApplicable");
    EXPECT_EQ(config.getValue("OCPP/ConfigurationParameters/NumberOfConnectors"), 2);
    EXPECT_EQ(controller->plugStates().at("Plug1"), "Available");
    // Each connector gets its own entry from the start, and none is blocked at first.
    EXPECT_EQ(controller->blockStatusNotificationForConnectorId,
              (std::map<int, bool>{{1, false}, {2, false}}));
}

TEST_F(Startup, RotationSortedByFirstCharacter) {
    addPlug("A", 1);
    addPlug("B", 2);
    addPlug("C", 10);
    start();
    // The entries are ordered as text and not as numbers: connector 10 comes before connector 2
    // because "1" sorts before "2".
    EXPECT_EQ(config.getValue("OCPP/ConfigurationParameters/ConnectorPhaseRotation"),
              "1.NotApplicable, 10.NotApplicable, 2.NotApplicable");
}

TEST_F(Startup, NoPlugs) {
    start();
    EXPECT_EQ(config.getValue("OCPP/ConfigurationParameters/ConnectorPhaseRotation"), "");
    // Without plugs the rotation reads as empty text, but the connector count has no value at all,
    // not even 0.
    EXPECT_TRUE(config.getValue("OCPP/ConfigurationParameters/NumberOfConnectors").is_null());
}

TEST_F(Startup, CentralSystemAddress) {
    struct Case {
        const char* name;
        const char* address;
        const char* identity;
        const char* serial;
        std::string version;
        const char* expected;
    };
    // The identity becomes the last part of the path, with exactly one slash before it. Characters
    // with a meaning in a URL are percent-encoded, so "a/b?c#d" stays a single path segment. The
    // serial number steps in when the identity is empty. An http address gives an empty URL, and
    // an unknown version keeps the address without an identity.
    const Case cases[] = {
        {"slash appended", "ws://127.0.0.1:9/ocpp", "CP1", "", {}, "ws://127.0.0.1:9/ocpp/CP1"},
        {"ends with slash", "ws://127.0.0.1:9/ocpp/", "CP1", "", {}, "ws://127.0.0.1:9/ocpp/CP1"},
        {"blank", "ws://127.0.0.1:9/", "CP 1", "", {}, "ws://127.0.0.1:9/CP%201"},
        {"reserved characters", "wss://cs.example/", "a/b?c#d", "", {},
         "wss://cs.example/a%2Fb%3Fc%23d"},
        {"serial when no identity", "ws://127.0.0.1:9", "", "S 9", {}, "ws://127.0.0.1:9/S%209"},
        {"1.5", "ws://127.0.0.1:9", "CP1", "", "VERSION_15_JSON", "ws://127.0.0.1:9/CP1"},
        {"not a WebSocket address", "http://127.0.0.1:9", "CP1", "", {}, ""},
        {"other version unchanged", "ws://127.0.0.1:9/x", "CP1", "", "OCPP20", "ws://127.0.0.1:9/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("OCPP/ConnectionParameters/CsAddress", c.address);
        set("OCPP/ConnectionParameters/ChargeBoxIdentity", c.identity);
        set("OCPP/ConnectionParameters/ChargeBoxSerialNumber", c.serial);
        build(c.version);
        // Cleared between build() and start(), so the checks see only what this start logged and
        // not an error from an earlier address.
        lines->lines.clear();
        start();
        EXPECT_EQ(controller->ocppCSConnection->serverURL, c.expected);
        // Compares two truth values: the error line must appear when no URL is expected, and must
        // be missing otherwise.
        EXPECT_EQ(lines->contains("is not a valid WS URL, connection not possible"),
                  std::string(c.expected).empty());
        // Start-up runs to its end even when the address cannot be used.
        EXPECT_TRUE(lines->contains("*** INIT to READY of OCPP took "));
    }
}

TEST_F(Startup, RequestTableByCommandSet) {
    // Request class -> the handler the normal and the minimal set call ("" no entry).
    struct Row {
        const RecordClass* type;
        const char* normal;
        const char* minimal;
    };
    const char* m = "minimalCommandSetMode";
    // The first 19 rows have an entry in both sets. In the minimal set seven of them keep their
    // own handler and the other twelve share the one that refuses. The last three, for
    // certificates, have no entry there.
    const Row rows[] = {
        {&CancelReservationRequest::kClass, "receiveCancelReservation", m},
        {&ChangeAvailabilityRequest::kClass, "receiveChangeAvailability", "receiveChangeAvailability"},
        {&ChangeConfigurationRequest::kClass, "receiveChangeConfiguration",
         "receiveChangeConfiguration"},
        {&ClearCacheRequest::kClass, "receiveClearCache", m},
        {&ClearChargingProfileRequest::kClass, "receiveClearChargingProfile", m},
        {&DataTransferRequest::kClass, "receiveDataTransfer", m},
        {&GetConfigurationRequest::kClass, "receiveGetConfiguration", "receiveGetConfiguration"},
        {&GetCompositeScheduleRequest::kClass, "receiveGetCompositeSchedule", m},
        {&GetDiagnosticsRequest::kClass, "receiveGetDiagnostics", "receiveGetDiagnostics"},
        {&GetLocalListVersionRequest::kClass, "receiveGetLocalListVersion", m},
        {&RemoteStartTransactionRequest::kClass, "receiveRemoteStart", m},
        {&RemoteStopTransactionRequest::kClass, "receiveRemoteStop", m},
        {&ResetRequest::kClass, "receiveReset", "receiveReset"},
        {&ReserveNowRequest::kClass, "receiveReserveNow", m},
        {&SendLocalListRequest::kClass, "receiveSendLocalList", m},
        {&SetChargingProfileRequest::kClass, "receiveSetChargingProfile", m},
        {&TriggerMessageRequest::kClass, "receiveTriggerMessage", m},
        {&UnlockConnectorRequest::kClass, "receiveUnlockConnector", "receiveUnlockConnector"},
        {&UpdateFirmwareRequest::kClass, "receiveUpdateFirmware", "receiveUpdateFirmware"},
        {&DeleteCertificateRequest::kClass, "receiveDeleteCertificate", ""},
        {&GetInstalledCertificateIdsRequest::kClass, "receiveGetInstalledCertificateId", ""},
        {&InstallCertificateRequest::kClass, "receiveInstallCertificate", ""},
    };
    for (const bool minimal : {false, true}) {
        SCOPED_TRACE(minimal ? "minimal" : "normal");
        env.authMaster = minimal ? "ALLOW_ALL" : "OCPP";
        build();
        start();
        // Together with the rows, which are all different, the size shows that the table holds
        // nothing beyond what is listed: 22 rows, less the three certificate requests in the
        // minimal set.
        EXPECT_EQ(controller->actionHandlers.size(), minimal ? 19u : 22u);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.type->name);
            const std::string expected = minimal ? row.minimal : row.normal;
            const auto it = controller->actionHandlers.find(row.type);
            if (expected.empty()) {
                EXPECT_EQ(it, controller->actionHandlers.end());
                // There is no handler to call, and the end iterator must not be read below.
                continue;
            }
            ASSERT_NE(it, controller->actionHandlers.end());
            auto& handlers = *installedHandlers(*controller);
            // The recorder collects the names of the handlers called, so it is emptied for each
            // row to leave just this row's call.
            handlers.calls.clear();
            MessagePtr answer;
            framework::Deferred d = it->second(MessagePtr(row.type->create()));
            d.addCallback([&](std::any v) {
                answer = std::any_cast<MessagePtr>(v);
                return std::any();
            });
            EXPECT_EQ(handlers.calls, std::vector<std::string>{expected});
            ASSERT_TRUE(answer);
            if (expected == m) {
                // The shared minimal handler still answers the request, with an error code, so the
                // central system is not left waiting.
                EXPECT_EQ(answer->field("ErrorCode").text(), "NotSupported");
            }
            // Once a request is answered, the controller must no longer count it as ongoing.
            EXPECT_FALSE(controller->isCentralSystemRequestOngoing());
        }
    }
}

}  // namespace
