#pragma once
// A host test with Plug & Charge on: a throw-away PKI whose contract is kEmaid, the host's TLS
// identity written under `folder`, and the host's certificate installation and update requests
// collected from the router.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "HostFixture.hpp"
#include "cpc/fakes/LogCapture.hpp"
#include "domain/VehicleLinkMessages.hpp"

namespace vltest {

constexpr const char* kEmaid = "DEXYZC123456789";

struct PlugAndChargeHost : ::testing::Test {
    HostBench bench;
    FakeController controller{"Plug1"};
    RecordingQca qca;
    std::unique_ptr<LoopbackPlug> plug;
    cpctest::LogCapture log{{"Tesmaro-lo"}};
    security::testing::TestPki pki{bench.dir.path() / "pki"};
    security::testing::PlugAndChargePki pnc{pki, kEmaid};
    std::filesystem::path folder = bench.dir.path() / "v2g";
    std::unique_ptr<vehiclelink::Tesmaro> host;
    std::vector<domain::EvCertificateInstallUpdateRequestMsg> requests;

    // The TLS identity's key sealed with `passphrase`.
    void enablePlugAndCharge(const char* passphrase) {
        pnc.writeSeccFolder(folder, passphrase);
        bench.set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", true);
        bench.router.registerHandler<domain::EvCertificateInstallUpdateRequestMsg>(
            [this](const domain::EvCertificateInstallUpdateRequestMsg& m) { requests.push_back(m); });
    }
};

}  // namespace vltest
