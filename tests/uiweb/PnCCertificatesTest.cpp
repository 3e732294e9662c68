// The Plug & Charge certificates page lists each installed certificate with its end of validity
// on the calendar: dates past January 2038 come out right on a board whose time_t is 32 bits.

#include "uiweb/PnCCertificates.hpp"

#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "security/support/TestPki.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace uiweb::test {
namespace {

TEST(PnCCertificatesPage, AValidityEndPast2038IsShownOnTheCalendar) {
    framework::Loop loop(framework::Loop::Mode::Virtual);
    security::testing::TempDir dir;
    security::testing::TestPki pki{dir.path() / "pki"};
    const auto root = pki.makeCa({.commonName = "Late Root", .notAfterUtc = "20491231235959Z"});
    const auto folder = dir.path() / "pnc";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(root.certFile, folder / "late.pem");
    framework::Config config(loop, framework::Role::CHARGEBOX, dir.path() / "c.json");
    const PnCCertificates page(loop, config, nullptr, folder);
    const std::string rows = page.certificateRows();
    EXPECT_NE(rows.find("<td>late.pem</td>"), std::string::npos) << rows;
    EXPECT_NE(rows.find("Late Root"), std::string::npos) << rows;
    EXPECT_NE(rows.find("2049-12-31 23:59:59 UTC"), std::string::npos) << rows;
}

}  // namespace
}  // namespace uiweb::test
