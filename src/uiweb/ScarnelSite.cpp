// Routing of GET paths and the common pages.
#include "uiweb/ScarnelSite.hpp"

#include "uiweb/Scarnel.hpp"

#include "domain/WebSystemI.hpp"

#include "framework/util/JsonParse.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/RunningTime.hpp"
#include "net/HttpRequest.hpp"
#include "ocpp/ocpp16/controller/LogArchive.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace uiweb {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The bytes between the first "/" and the next "/" or the end.
std::string_view firstSegment(std::string_view path) {
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view rest = path.substr(slash + 1);
    return rest.substr(0, rest.find('/'));
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The request's URI with "/" after its path, for good.
std::string redirectToFolder(net::HttpRequest& request) {
    const std::string& uri = request.uri();
    const std::size_t query = std::min(uri.find('?'), uri.size());
    std::string location(uri, 0, query);
    location += '/';
    location.append(uri, query, std::string::npos);
    request.setResponseCode(301);
    request.setHeader("Location", location);
    return {};
}

}  // namespace

ConfigDocumentation::ConfigDocumentation(const RenderingHelpers& helpers) : helpers_(helpers) {
    std::ifstream in(helpers.webDir() / "configdoc.json");
    if (!in) return;
    const auto json = framework::parseJson<nlohmann::json>(in, false);
    if (!json.is_object()) return;
    for (const auto& [key, value] : json.items())
        if (value.is_string()) texts_.emplace(key, value.get<std::string>());
}

bool ConfigDocumentation::checkDocumentationAvailable(std::string_view path) const {
    return texts_.find(path) != texts_.end();
}

std::string ConfigDocumentation::renderHtml(net::HttpRequest& request,
                                            const framework::ConfigBase& config) const {
    std::string_view path = std::string_view(request.path()).substr(CONFIG_DOC_BASE_URL.size());
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto it = texts_.find(path);
    if (it == texts_.end()) request.setResponseCode(404);
    return helpers_.render(
        "configdoc.html",
        {{"path", std::string(path)},
         {"back", configFolderUrl(config, path, it != texts_.end())},
         {"text", it == texts_.end() ? std::string("No documentation available.") : it->second}});
}

namespace {

// The diagnostics archive of the charger's logs; built on the loop thread (see LogArchive).
std::function<std::string(const std::string&)> defaultLogArchiveBuilder() {
    return [](const std::string& fileName) {
        ocpp::LogArchive::prepare();
        return ocpp::LogArchive::generateLogBackup(
            framework::Paths::resolve(ocpp::OcppController::LOG_DIRECTORY),
            framework::Paths::resolve(ocpp::OcppController::DIAGNOSTICS_DIRECTORY), fileName);
    };
}

}  // namespace

ScarnelSitePages::ScarnelSitePages(ScarnelSiteOptions options)
    : helpers_(options.webDir ? *options.webDir : RenderingHelpers::defaultWebDir()),
      configDoc_(helpers_),
      runningTime_(options.runningTime ? std::move(options.runningTime)
                                       : std::function<double()>(&framework::RunningTime::getTime)),
      logArchiveBuilder_(options.logArchiveBuilder ? std::move(options.logArchiveBuilder)
                                                   : defaultLogArchiveBuilder()),
      wallClock_(options.wallClock ? std::move(options.wallClock)
                                   : [] { return std::chrono::system_clock::now(); }) {}

std::string ScarnelSitePages::renderAfterAuthGet(Scarnel& server, net::HttpRequest& request) {
    const std::string& path = request.path();
    const std::string_view segment = firstSegment(path);
    const std::string& kind = server.systemTypeName();
    const bool chargeBox = kind == Scarnel::ZARVEL_SYSTEM;
    if (path == "/") {
        if (kind == Scarnel::ZARVEL_SYSTEM) return renderMain(server, request);
        if (kind == Scarnel::METER_CONTROL) return renderMeter(server, request);
        if (kind == Scarnel::POWER_SYSTEM) return renderPowerSink(server, request);
        if (kind == Scarnel::DCMS_SYSTEM) return renderMainDCMS(server, request);
        return "Render Main Function for " + kind + " doesn't exist!";
    }
    if (path == "/favicon.ico") return renderFavicon(request);
    if (startsWith(path, ConfigDocumentation::CONFIG_DOC_BASE_URL))
        return configDoc_.renderHtml(request, server.config());
    if (segment == "config" || segment == "fullconfig") {
        // A folder page's links are relative to it: the folder's own URL ends with "/".
        if (!path.ends_with('/')) return redirectToFolder(request);
        return renderConfig(server, request, *configViewOf(server, path));
    }
    if (chargeBox) {
        if (path == "/debug" || path == "/control") return renderDebug(server, request);
        if (path == "/debug/hmi") return renderDebugHmi(server, request);
        if (segment == "hmi") return renderVhmi(server, request);
        if (segment == "trainwhitelist") return renderTrainwhitelist(server, request);
        if (segment == "plugcontrol") return renderPlugControl(server, request);
        if (segment == PnCCertificates::URL_ROOT && server.pncCertificates())
            return server.pncCertificates()->render(helpers_, request, server._deviceSerial);
    }
    if (kind == Scarnel::POWER_SYSTEM && startsWith(path, "/zarvelconfig/"))
        return renderConfig(server, request, *configViewOf(server, path));
    if (startsWith(path, "/resources")) return renderResource(request);
    // The self test is the power cabinet's: no other system has power units to test.
    if (segment == "selftest" && kind == Scarnel::POWER_SYSTEM)
        return _renderSelftest(server, request);
    return renderError(request, 404, "");
}

bool ScarnelSitePages::changesState(const Scarnel&, const net::HttpRequest& request) const {
    const auto& args = request.args();
    return firstSegment(request.path()) == "selftest" &&
           (args.contains("StartSelftest") || args.contains("ClearOutput"));
}

std::optional<ScarnelSitePages::ConfigView> ScarnelSitePages::configViewOf(Scarnel& server,
                                                                           std::string_view path) {
    const std::string_view segment = firstSegment(path);
    if (segment == "config") return ConfigView{};
    if (segment == "fullconfig") return ConfigView{.fullAccess = true};
    if (server.systemTypeName() == Scarnel::POWER_SYSTEM && startsWith(path, "/zarvelconfig/"))
        return ConfigView{.config = &server.system().zarvelConfig()};
    return std::nullopt;
}

std::string ScarnelSitePages::renderError(net::HttpRequest& request, int responseCode,
                                          std::string_view error) noexcept {
    try {
        request.setResponseCode(responseCode);
        return page("error.html", {{"responsecode", std::to_string(responseCode)},
                                   {"path", request.path()},
                                   {"error", std::string(error)}});
    } catch (...) {
        return "500";
    }
}

std::string ScarnelSitePages::_renderRestart(std::string_view title, std::string_view text) {
    return page("restart.html", {{"title", std::string(title)}, {"text", std::string(text)}});
}

std::string ScarnelSitePages::renderFavicon(net::HttpRequest& request) {
    request.setHeader("Content-Type", "image/x-icon");
    return helpers_.readResource("favicon.ico");
}

std::string ScarnelSitePages::renderResource(net::HttpRequest& request) {
    try {
        std::string body = helpers_.readResource(request.path());
        if (endsWith(request.path(), ".css")) request.setHeader("Content-Type", "text/css");
        return body;
    } catch (const ResourceNotFound&) {
        return renderError(request, 404, "");
    }
}

std::string ScarnelSitePages::renderScreen(net::HttpRequest&) {
    return page("screen.html", {});
}

}  // namespace uiweb
