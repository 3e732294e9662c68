// The main pages of the charge box, the meter-control unit and the consumption-management
// controller.
#include "uiweb/ScarnelSite.hpp"

#include "uiweb/Scarnel.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/Session.hpp"
#include "domain/WebSystemI.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/RunningTime.hpp"

#include <fmt/format.h>

#include <cmath>

namespace uiweb {

namespace {

// An absent value becomes the word None, so the lat and lon placeholders get text either way. The
// test is on presence, not on the figure: a present 0.0 still goes through floatText.
std::string optionalNumber(const std::optional<double>& value) {
    return value ? framework::floatText(*value) : std::string("None");
}

// renderMain hands this to the template for a feature that is switched off; a feature that is
// switched on gets an empty string in the same placeholder.
const std::string kHidden = "display: none;";

// The plugs with their state, energy and power, and the sessions with their transaction: what
// the charge box is doing now. The page needs no login: it names no user (an id tag is the
// card's credential), the pages behind a login do.
std::string plugsAndSessions(Scarnel& server) try {
    // The handler at the end belongs to the whole function body. When a call below throws
    // WebSystemMemberMissing, the text gathered so far is dropped with it, so the page gets the
    // complete section or nothing, not a section without its closing tag.
    auto& system = server.system();
    std::string out = "<section id=\"plugs\">\n<h2>Plugs</h2>\n";
    for (const auto& [name, values] : system.plugTable()) {
        // A plug without values is left out of the list altogether; it gets no placeholder line.
        if (!values) continue;
        // A power of less than half a watt in either direction is replaced by 0.0, because {:.0f}
        // would print -0.3 as "-0"; -0.7 still prints as "-1". Name and state are escaped here
        // since renderMain inserts the result as ready markup.
        out += fmt::format("<p class=\"plug\"><strong>{}</strong> (connector {}): {}, {:.2f} Wh, {:.0f} W</p>\n",
                           htmlEscape(name), values->connectorId, htmlEscape(values->ChrgControllerState),
                           values->Energy, std::abs(values->MeasuredPower) < 0.5 ? 0.0 : values->MeasuredPower);
    }
    out += "<h2>Sessions</h2>\n";
    const auto sessions = system.chargePointController().getAllSessions();
    if (sessions.empty()) out += "<p>No sessions</p>\n";
    for (const auto& session : sessions) {
        // The paragraph stays open until the transaction, which a session may not have yet, has
        // been appended.
        out += fmt::format("<p class=\"session\">Session {} at {}: {}", htmlEscape(session->sessionId),
                           htmlEscape(session->plug), htmlEscape(session->state));
        if (session->transactionId) out += fmt::format(", transaction {}", *session->transactionId);
        out += "</p>\n";
    }
    return out + "</section>\n";
} catch (const domain::WebSystemMemberMissing&) {
    // A system without plugs and sessions (not a charge point controller) shows none.
    return {};
}

}  // namespace

// Filled circles come first, then hollow ones up to five: bars = 3 gives three filled and two
// hollow, bars = 0 five hollow. The width of five holds for bars from 0 to 5. The result consists
// of HTML entities, so the caller has to pass it on as Html.
std::string ScarnelSitePages::signalBarText(bool shown, int bars) {
    if (!shown) return {};
    std::string out;
    for (int i = 0; i < bars; ++i) out += "&#9679;";
    for (int i = 0; i < 5 - bars; ++i) out += "&#9675;";
    return out;
}

// The availability flag decides first: while it is off, neither the source nor the GPS setting is
// shown.
std::string ScarnelSitePages::locationText(const Scarnel& server) {
    if (!server.locationAvailable) return "Location is not available";
    return fmt::format("Location determined by {}, auto update from GPS is {}",
                       server.deviceLocationUpdate.source,
                       server.autoGpsUpdateIsEnabled ? "enabled" : "disabled");
}

// No status at all reads as "unknown", whereas a status with an empty address list gives an empty
// string. Interface names and addresses are escaped here because the result is inserted as markup.
std::string ScarnelSitePages::_renderIPs(const Scarnel& server) {
    const auto& status = server._internetConnectionStatus;
    if (!status) return "<p><strong>IP:</strong> unknown</p>";
    std::string out;
    bool first = true;
    for (const auto& [name, addresses] : status->addresses) {
        // The line break goes before each entry but the first, so the text does not end with one.
        if (!first) out += '\n';
        first = false;
        out += "<p><strong>IP (" + htmlEscape(name);
        // With eth0 as the primary interface its label reads "IP (eth0, gateway):"; the other
        // interfaces show their name alone.
        if (name == status->primaryInterface) out += ", gateway";
        out += "):</strong> ";
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (i) out += ", ";
            out += htmlEscape(addresses[i]);
        }
        out += "</p>";
    }
    return out;
}

// The custom logo needs both the setting and the file. The check runs on each call, so a file
// added later is picked up by the next page. With the error_code overload a filesystem error
// counts as "no such file" and the standard logo is used, instead of an exception ending the page.
std::string ScarnelSitePages::logoName(Scarnel& server) const {
    if (server.config().getBool("Dispenser/UI/UseCustomGraphics")) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(helpers_.resourceDir() / "scarnellogo.png", ec))
            return "scarnellogo.png";
    }
    return "logo_quenby.png";
}

std::string ScarnelSitePages::renderMain(Scarnel& server, net::HttpRequest&) {
    auto& config = server.config();
    const bool broadband = config.getBool("System/MobileBroadband/Enable");
    // Html marks values that are already markup, whose builders must do their own escaping; the
    // rest are passed as plain text. The plugs section is built in the charge box role alone, and
    // without mobile broadband the signal bars are an empty string.
    return page(
        "index.html",
        {{"scarnellogo", logoName(server)},
         {"plugs", Html{server.isChargeBoxRole() ? plugsAndSessions(server) : std::string()}},
         {"device", server._deviceSerial},
         {"iccid", server._iccid},
         {"imsi", server._imsi},
         {"ips", Html{_renderIPs(server)}},
         {"state", server._modemState},
         {"operatorDetails", server._operatorDetails},
         {"signalBars", Html{signalBarText(broadband, server._signalBars)}},
         {"signalRssi", framework::floatText(server._signalRssi)},
         {"lat", optionalNumber(server.deviceLocationUpdate.latitude)},
         {"lon", optionalNumber(server.deviceLocationUpdate.longitude)},
         {"locationDetails", locationText(server)},
         {"time", framework::secondsToHumanReadable(runningTime_())},
         {"zarvelversion", server._zarvelVersion},
         {"pelkiversion", server._pelkiVersion},
         {"imageversion", server._imageVersion},
         {"rescueOSversion", server._rescueOSVersion},
         {"id", server._deviceID},
         {"meterenable", config.getBool("System/EnableOstmire") ? std::string() : kHidden},
         {"dcmsenable",
          config.getString("System/QuenbyMaster") != "MasterDisabled" ? std::string() : kHidden}});
}

std::string ScarnelSitePages::renderMeter(Scarnel& server, net::HttpRequest&) {
    auto& system = server.system();
    // Only the presence of the central system object is tested here; its own state is not asked.
    const std::string dcms = system.dcmsCentralSystem() ? "Connected" : "Not connected";
    const std::string meters = system.anyMeterClientConnectionError() ? "Connection failure" : "OK";
    return page("index_meter.html", {{"scarnellogo", std::string("logo_quenby.png")},
                                     {"device", server._deviceSerial},
                                     {"time", framework::secondsToHumanReadable(runningTime_())},
                                     {"zarvelversion", server._zarvelVersion},
                                     {"pelkiversion", server._pelkiVersion},
                                     {"dcmsstate", dcms},
                                     {"meterstate", meters},
                                     {"imageversion", server._imageVersion},
                                     {"rescueOSversion", server._rescueOSVersion}});
}

std::string ScarnelSitePages::renderMainDCMS(Scarnel& server, net::HttpRequest&) {
    auto& system = server.system();
    return page("index_dcms.html",
                {{"documentTitle", system.locationName()}, {"barChartTitle", system.locationName()}});
}

}  // namespace uiweb
