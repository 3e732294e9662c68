/*
 * Fills a web page with the main board's identity and a table of the certificates in one
 * directory. The constructor starts a coroutine that reads the identity from the board's EEPROM
 * once and leaves it in a shared State, where each render picks it up; until then, or when the
 * read fails, the page shows "unknown". The table is built from the files anew for each render, so
 * changed files show up without a restart. Posted requests change nothing.
 */
#include "uiweb/PnCCertificates.hpp"

#include "uiweb/RenderingHelpers.hpp"

#include "framework/async/Loop.hpp"
#include "hal/i2c/AsyncI2cAccess.hpp"
#include "security/X509Certificate.hpp"
#include "utils/i2c/MC24AA02E48Device.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace uiweb {

// Held strongly by the page and weakly by the coroutine. The string has no lock, so reading it
// must not overlap with the coroutine's write.
struct PnCCertificates::State {
    std::string identity = "unknown";
};

namespace {

// Both pointers are taken by value so that they live in the coroutine frame: the device works on
// *bus, which must outlive the suspended read.
boost::asio::awaitable<void> readIdentity(std::weak_ptr<PnCCertificates::State> weak,
                                          std::shared_ptr<hal::AsyncI2cAccess> bus) {
    try {
        auto eeprom = std::make_shared<utils::MC24AA02E48Device>(*bus, utils::MC24AA02E48Device::MAIN_EEPROM_ADDRESS);
        const auto raw = co_await eeprom->readEui48();
        // Locked only after the read, because the page may have been destroyed meanwhile; the
        // result is then dropped.
        if (auto state = weak.lock())
            state->identity = utils::MC24AA02E48Device::mac2str(std::vector<std::uint8_t>(raw.begin(), raw.end()));
    } catch (const std::exception&) {
        // No board access (developer machine, missing chip): the identity stays unknown.
    }
}

// On the calendar, not through time_t: the board's time_t ends in January 2038.
std::string utcText(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    // floor rounds towards the past also before 1970, so the time of day stays positive: one
    // second before the epoch gives 1969-12-31 23:59:59.
    const auto second = floor<seconds>(at);
    const auto day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss time{second - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", int(date.year()), unsigned(date.month()),
                       unsigned(date.day()), time.hours().count(), time.minutes().count(), time.seconds().count());
}

}  // namespace

PnCCertificates::PnCCertificates(framework::Loop& loop, const framework::ConfigBase& config,
                                 std::shared_ptr<hal::AsyncI2cAccess> mainBoardI2c,
                                 std::filesystem::path certificateDir)
    : config_(config), dir_(std::move(certificateDir)), state_(std::make_shared<State>()) {
    // Without a bus no read is started and the identity keeps its initial text.
    if (mainBoardI2c)
        boost::asio::co_spawn(loop.executor(), readIdentity(state_, std::move(mainBoardI2c)), boost::asio::detached);
}

PnCCertificates::~PnCCertificates() = default;

std::string PnCCertificates::boardIdentity() const { return state_->identity; }

std::string PnCCertificates::certificateRows() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With ec, a directory that cannot be opened gives an empty range instead of an exception, and
    // the table has no rows.
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        // Links are not followed out of the directory.
        if (!std::filesystem::is_regular_file(entry.symlink_status())) continue;
        const auto ext = entry.path().extension().string();
        // The comparison is case-sensitive: "a.PEM" is not listed.
        if (ext == ".pem" || ext == ".crt") files.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting keeps the rows in place between renders.
    std::sort(files.begin(), files.end());
    std::string rows;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        rows += "<tr><td>" + htmlEscape(file.filename().string()) + "</td>";
        try {
            const auto cert = security::X509Certificate::fromPem(text.str());
            // The cells are put together before they are appended, so an exception from the
            // certificate leaves only the name cell, and the handler completes the row with one
            // cell spanning the other three columns.
            rows += "<td>" + htmlEscape(cert.subject()) + "</td><td>" + utcText(cert.notAfter()) + "</td><td>" +
                    (cert.hasExpired() ? "expired" : "valid") + "</td></tr>";
        } catch (const std::exception&) {
            rows += "<td colspan='3'>not a certificate</td></tr>";
        }
    }
    return rows;
}

std::string PnCCertificates::render(const RenderingHelpers& helpers, net::HttpRequest&,
                                    const std::string& device) const {
    // The rows are passed as Html because they are markup already; file names and subjects were
    // therefore escaped while the rows were built.
    return helpers.render("pnccertificates.html", {{"device", device},
                                                   {"identity", boardIdentity()},
                                                   {"certificates", Html{certificateRows()}}});
}

void PnCCertificates::processPostRequest(net::HttpRequest&) {}

}  // namespace uiweb
