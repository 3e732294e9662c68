// The debug and control pages (session listing, warning log) and the virtual display pages.
#include "uiweb/ScarnelSite.hpp"

#include "uiweb/Scarnel.hpp"

#include "config/UITypes.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/IdHelpers.hpp"
#include "domain/CPCInterface.hpp"
#include "domain/Session.hpp"
#include "domain/User.hpp"
#include "domain/WebSystemI.hpp"
#include "framework/logging/WarningLogReadBack.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/RunningTime.hpp"
#include "net/HttpRequest.hpp"

#include <fmt/format.h>

#include <initializer_list>

namespace uiweb {

namespace {

std::string text(const std::optional<int>& value) {
    return value ? std::to_string(*value) : std::string("None");
}

std::string esc(std::string_view value) { return htmlEscape(value); }

// A user's id token and backend id tag as the logs show them: a payment card's number masked
// but for its last four characters.
std::string tokenShown(const domain::User& user) { return esc(user.getIdTokenForLogs()); }
std::string backendTagShown(const domain::User& user) {
    return esc(user.bIsEMV ? domain::maskCardIdentifier(user.backendIdTag) : user.backendIdTag);
}

// A member of an ended-session map that must be there.
const nlohmann::ordered_json& member(const nlohmann::ordered_json& info, const char* key) {
    const auto it = info.find(key);
    if (it == info.end()) throw std::runtime_error(std::string("ended session without ") + key);
    return *it;
}

// The first of `keys` the map holds with a value that shows something; `fallback` without one.
// The sessions' own maps name the session by its id tag and plug and its end by the stop
// reason; maps that carry the display's names are read by those.
nlohmann::ordered_json shown(const nlohmann::ordered_json& info, std::initializer_list<const char*> keys,
                             const char* fallback) {
    for (const char* key : keys) {
        const auto it = info.find(key);
        if (it == info.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))
            continue;
        return *it;
    }
    return fallback;
}

double seconds(const nlohmann::ordered_json& info, const char* key) {
    const auto it = info.find(key);
    return it != info.end() && it->is_number() ? it->get<double>() : 0.0;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string ScarnelSitePages::currentTransactions(Scarnel& server) {
    auto& cpc = server.system().chargePointController();
    std::string out = "<h3>Current Sessions</h3>";
    for (const auto& session : cpc.getAllSessions()) {
        if (!session->user) throw std::runtime_error("session without a user");
        out += fmt::format("<p>Session {} with transactionId {} on {} in state: {}, Reservation: {}</p>",
                           esc(session->sessionId), text(session->transactionId), esc(session->plug),
                           esc(session->state), text(session->reservationId));
        out += fmt::format("<p>idTag: {} ({}), connectorId: {}</p>",
                           tokenShown(*session->user), backendTagShown(*session->user),
                           text(session->connectorId));
        out += "<hr>";
    }
    out += "<h3>Current Users</h3>";
    for (const auto& user : cpc.getAllCurrentUsers())
        out += fmt::format(
            "<p>idTag: {}, backendIdTag: {}, parentIdTag: {}, status: {}, expiry Date: {}</p><hr>",
            tokenShown(*user), backendTagShown(*user), esc(user->parentIdTag),
            esc(user->status), esc(user->expiryDate));
    out += "<h3>Current Reservations</h3>";
    for (const auto& session : cpc.getAllReservations()) {
        if (!session->user) throw std::runtime_error("reservation without a user");
        // Reservations are kept in memory only: none comes from a file.
        out += fmt::format(
            "<p>Reservation {} for idTag {} in state {}, plugController: {}, expires {}, from File {}</p>",
            esc(session->sessionId), tokenShown(*session->user), esc(session->state),
            esc(session->plug), esc(session->expireDate.value_or("None")), "False");
    }
    out += "<h3>Old Sessions</h3>";
    const auto ended = cpc.getEndedTransactionInfo();
    for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
        if (!*it) continue;
        const auto& info = **it;
        const auto& energy = member(info, "energy");
        if (!energy.is_number()) throw std::runtime_error("ended session energy is not a number");
        double offer = seconds(info, "fEnergyOfferTime");
        if (offer == 0) offer = seconds(info, "fTransactionRunningTime");
        if (offer == 0) offer = seconds(info, "transactionRunningTime");
        out += fmt::format("<li>Session with {} ({}kWh, End Cause: {}, Time: {})</li>",
                           esc(framework::valueText(shown(info, {"displayName", "idTag", "plugName"}, "None"))),
                           framework::floatText(energy.get<double>() / 1000.0),
                           esc(framework::valueText(shown(info, {"chargeEndCause", "stopReason"}, "None"))),
                           framework::secondsToHumanReadable(offer));
    }
    return out;
}

std::string ScarnelSitePages::renderDebug(Scarnel& server, net::HttpRequest& request) {
    const bool debug = request.path() == "/debug";
    TemplateValues values{{"transactions", Html{currentTransactions(server)}},
                          {"device", server._deviceSerial}};
    if (!debug) return page("control.html", values);
    // The warning log of every process is in its file; without one, what this process logged.
    auto warnings = framework::logFileTail(framework::warningLogFile());
    if (!warnings) {
        warnings.emplace();
        for (const auto& piece : framework::warningLogReadBack()) *warnings += piece;
    }
    values.emplace("warnings", std::move(*warnings));
    return page("debug.html", values);
}

const std::vector<std::pair<std::string, std::string>>& ScarnelSitePages::BUTTON_DICT() {
    using domain::ButtonEvent;
    static const std::vector<std::pair<std::string, std::string>> buttons = {
        {"E_UP_BUTTON", ButtonEvent::E_HMI_BUTTON_0},
        {"E_DOWN_BUTTON", ButtonEvent::E_HMI_BUTTON_1},
        {"E_START_BUTTON", ButtonEvent::E_HMI_BUTTON_2},
        {"E_STOP_BUTTON", ButtonEvent::E_HMI_BUTTON_3},
        {"E_DIAMOND_BUTTON", ButtonEvent::E_HMI_BUTTON_4},
        {"E_VIRT_DEBUG_KEY", ButtonEvent::E_VIRT_DEBUG_KEY},
        {"E_BUTTON_DEBUG_MENU", ButtonEvent::E_BUTTON_DEBUG_MENU},
        {"E_SERVICE_MENU_KEY", ButtonEvent::E_SERVICE_MENU_KEY},
    };
    return buttons;
}

std::pair<std::string, std::string> ScarnelSitePages::generateHtml(
    std::string_view host, int startDisplay, int nofDisplays,
    const std::function<std::uint16_t(int)>& portOf) {
    std::string frames, buttons;
    for (int d = startDisplay; d < startDisplay + nofDisplays; ++d) {
        std::string frame = IFRAME;
        replaceAll(frame, "{Host}", htmlEscape(host));
        replaceAll(frame, "{Port}",
                   std::to_string(portOf ? portOf(d)
                                         : config::UITypes::UI_RESSOURCE_SERVER_BASE_PORT + d));
        frames += frame;
        std::string button = WEB_RFID;
        replaceAll(button, "{Nr}", std::to_string(d));
        buttons += button;
    }
    return {frames, buttons};
}

std::string ScarnelSitePages::frameHost(const Scarnel& server, const net::HttpRequest& request) {
    std::string host = request.getHeader("host").value_or(server.listenAddress());
    return host.substr(0, host.find(':'));
}

namespace {

TemplateValues hmiValues(const Scarnel& server) {
    TemplateValues values;
    for (const auto& [key, value] : ScarnelSitePages::BUTTON_DICT()) values.emplace(key, value);
    values.emplace(ScarnelSitePages::ID_TAG_WILDCARD, framework::valueText(server.idTagWildcard));
    values.emplace("device", server._deviceSerial);
    return values;
}

std::string plcControls(const domain::PlugMap& plugs) {
    std::vector<std::string> fragments;
    for (const auto& [name, values] : plugs) {
        if (values && values->type == domain::PlugValues::PLUG_TYPE_DUMMY) continue;
        // The name sits in a JavaScript string inside an HTML attribute: both escapes apply.
        const std::string html = htmlEscape(name);
        const std::string js = htmlEscape(jsStringEscape(name));
        fragments.insert(
            fragments.end(),
            {"<div style=\"width=100%\">", "<label for=\"cpState\">VIRTUAL PLC " + html + "</label>",
             "<select id=\"cpState\" name=\"cpStateDropDown\" class=\"button-simple\">",
             "<option value=\"\" selected disabled>pick a state to send</option>",
             "<option selected value=\"STATE_A\">STATE A</option>",
             "<option value=\"STATE_B\">STATE B</option>", "<option value=\"STATE_C\">STATE C</option>",
             "<option value=\"STATE_D\">STATE D</option>", "<option value=\"STATE_E\">STATE E</option>",
             "</select><a href=\"javascript:setCpState('" + js + "')\" class=\"button-simple\">Set CP State</a>",
             "<button type=\"button\" class=\"button-simple\" onclick=\"startSession('" + js +
                 "')\">Start Session</button>",
             "<button type=\"button\" class=\"button-simple\" onclick=\"stopSession('" + js +
                 "')\">Stop Session</button>",
             "<a href=\"http://127.0.0.1:8000/\">EVCC Virtual PLC</a></div>"});
    }
    // The simulator is a service of its own, often not running: a call it does not take is said
    // on the page (its answer is not used otherwise).
    fragments.push_back(
        "<script>\n"
        "function evccStatus(text) {\n"
        "  var p = document.getElementById('plcStatus');\n"
        "  if (!p) {\n"
        "    p = document.createElement('p'); p.id = 'plcStatus'; p.className = 'error';\n"
        "    (document.getElementById('plc') || document.body).appendChild(p);\n"
        "  }\n"
        "  p.textContent = text;\n"
        "}\n"
        "function evccCall(what, path, plugName) {\n"
        "  var where = what + ' ' + plugName + ': the virtual PLC simulator at ' +\n"
        "              'http://127.0.0.1:8000';\n"
        "  fetch('http://127.0.0.1:8000' + path + '?plug=' + encodeURIComponent(plugName), {\n"
        "    method: 'POST', headers: {'Content-Type': 'application/json'},\n"
        "    signal: AbortSignal.timeout(5000),\n"
        "    body: JSON.stringify({supportedProtocols: ['ISO_15118_2'],\n"
        "                          supportedEnergyServices: ['DC'], useTls: false,\n"
        "                          enforceTls: false, isCertInstallNeeded: false})\n"
        "  }).then(function (r) {\n"
        "    evccStatus(r.ok ? '' : where + ' answered ' + r.status);\n"
        "  }, function () {\n"
        "    evccStatus(where + ' does not answer (a service of its own, not started by the ' +\n"
        "               'charger)');\n"
        "  });\n"
        "}\n"
        "function startSession(plugName) { evccCall('Start Session', '/evcc/start', plugName); }\n"
        "function stopSession(plugName) { evccCall('Stop Session', '/evcc/stop', plugName); }\n"
        "</script>");
    std::string out;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        if (i) out += '\n';
        out += fragments[i];
    }
    return out;
}

}  // namespace

std::string ScarnelSitePages::renderDebugHmi(Scarnel& server, net::HttpRequest& request) {
    auto [frames, buttons] = generateHtml(frameHost(server, request), 0, server._nofDisplays,
                                          [&server](int d) { return server.displayPagePort(d); });
    TemplateValues values = hmiValues(server);
    values.emplace("IFRAME", Html{std::move(frames)});
    values.emplace("WEBRFID", Html{std::move(buttons)});
    values.emplace("plc_controls",
                   Html{framework::FeatureFlags::VIRTUAL_PLC() ? plcControls(server.system().plugTable())
                                                               : std::string()});
    return page("hmi_" + server.hmiType.value_or(Scarnel::BLACK_TYPE) + ".html", values);
}

int ScarnelSitePages::displayNumberOf(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = path.find('/', start);
        parts.push_back(path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    if (parts.size() <= 2 || parts[2].empty() || parts[2].size() > 6) return 0;
    for (const char c : parts[2])
        if (c < '0' || c > '9') return 0;
    return std::stoi(std::string(parts[2]));
}

std::string ScarnelSitePages::renderVhmi(Scarnel& server, net::HttpRequest& request) {
    const int display = displayNumberOf(request.path());
    // A frame of a display the charger lacks would point at a page nobody serves.
    if (display >= server._nofDisplays)
        return renderError(request, 404,
                           "The charger has no display " + std::to_string(display) + " (displays 0 to " +
                               std::to_string(server._nofDisplays - 1) + ")");
    TemplateValues values = hmiValues(server);
    values.emplace(DISPLAY_NO, std::to_string(display));
    values.emplace("IFRAME",
                   Html{generateHtml(frameHost(server, request), display, 1, [&server](int d) {
                            return server.displayPagePort(d);
                        }).first});
    return page("virtualhmi_" + server.hmiType.value_or(Scarnel::BLACK_TYPE) + ".html", values);
}

}  // namespace uiweb
