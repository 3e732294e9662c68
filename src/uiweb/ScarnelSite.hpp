#pragma once
// The pages of the service web interface: the routing table of GET paths, the common pages
// (error, restart, favicon, static files, screen) and the page renderers, and the operator
// commands of POST requests (renderAfterAuthPost: the command fields in a fixed order).
//
// Every value a page writes goes through the template engine escaped; fragments a page builds
// itself are `Html` with their own values escaped.

#include "uiweb/RenderingHelpers.hpp"
#include "uiweb/ScarnelPages.hpp"

#include "domain/WebSystemI.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framework {
class ConfigBase;
class ConfigBranch;
}

namespace framework {
class WorkerPool;
}

namespace uiweb {

// Configuration documentation: help texts per configuration folder or entry, from
// <web dir>/configdoc.json ({"System/LAN": "text", ...}); pages below CONFIG_DOC_BASE_URL.
class ConfigDocumentation {
  public:
    static inline const std::string CONFIG_DOC_BASE_URL = "/configdoc/";
    explicit ConfigDocumentation(const RenderingHelpers& helpers);
    // True when a help text exists for `path` (no leading or trailing "/").
    bool checkDocumentationAvailable(std::string_view path) const;
    // The page of the path below CONFIG_DOC_BASE_URL, its back link to the editor's folder of
    // the path in `config`; 404 page values when there is no text.
    std::string renderHtml(net::HttpRequest& request, const framework::ConfigBase& config) const;

  private:
    const RenderingHelpers& helpers_;
    std::map<std::string, std::string, std::less<>> texts_;
};

// The folder an editor path shows: "/config" and "/config/" -> "/", "/config/OCPP" -> "/OCPP/".
// Throws std::invalid_argument when the rest is not UTF-8.
std::string lookupPathOf(std::string_view requestPath);
// The editor page ("/config/.../") of `path` (no leading or trailing "/") in `config`: the folder
// an entry is in, or the folder itself (one with entries, or a `documented` one); the editor's
// root for a path that is neither.
std::string configFolderUrl(const framework::ConfigBase& config, std::string_view path,
                            bool documented);
// One editor row: a hidden comment, a password input (never the value), a select or a text input,
// in a form that posts the entry's path, "change-config" and "configId" when writable.
std::string _renderConfigEntryRow(std::string_view pathSegment, std::string_view path,
                                  const nlohmann::ordered_json& value,
                                  const framework::ConfigBranch& branch, bool fullAccess,
                                  std::string_view configId, bool renderHelpButton = true);

// The paragraph in which a page shows why a request was refused (id "message"); nothing for an
// empty text.
std::string messageHtml(std::string_view message);

// One entry a configuration change writes; `hash`: a service password still to be hashed.
struct ConfigChange {
    std::string key;
    std::string value;
    bool hash = false;
};

struct ScarnelSiteOptions {
    // Directory with templates/, resources/ and configdoc.json; default
    // RenderingHelpers::defaultWebDir().
    std::optional<std::filesystem::path> webDir = std::nullopt;
    // Running time of the process in seconds; default framework::RunningTime::getTime.
    std::function<double()> runningTime = nullptr;
    // Packs the logs into an archive of the given plain file name and gives its path (blocking,
    // run on the worker pool); default: the diagnostics log archive of the OCPP controller.
    std::function<std::string(const std::string& fileName)> logArchiveBuilder = nullptr;
    // The wall clock of the snapshot names; default: the system clock.
    std::function<std::chrono::system_clock::time_point()> wallClock = nullptr;
};

class ScarnelSitePages : public ScarnelPages {
  public:
    explicit ScarnelSitePages(ScarnelSiteOptions options = {});

    std::string renderAfterAuthGet(Scarnel& server, net::HttpRequest& request) override;
    // The self test's form: "/selftest" with StartSelftest or ClearOutput.
    bool changesState(const Scarnel& server, const net::HttpRequest& request) const override;
    // The dispatcher of POST form fields. The synchronous form refuses (throws) a service
    // password change, which answers only after its derivation.
    std::string renderAfterAuthPost(Scarnel& server, net::HttpRequest& request) override;
    net::HttpRenderResult renderAfterAuthPostAsync(Scarnel& server,
                                                   const std::shared_ptr<net::HttpRequest>& request) override;

    // The display a token read or button press goes to (an index or ButtonEvent::ALL_DISPLAYS).
    static int displayIndex(const Scarnel& server, const net::HttpRequest& request);
    // The id tag of a display's token read: an integer for a decimal text, else the text.
    static nlohmann::ordered_json rfidIdTag(const std::string& value);
    // The charge point controller's answer to a posted plug action: given at once, or later
    // (an action whose outcome it checks after a delay; `later` then hears it).
    struct PlugActionAnswer {
        std::string plug;
        std::string action;
        std::optional<std::string> answer = std::nullopt;
        std::function<void(const std::string& answer)> later = nullptr;
    };
    // A posted plug action on "/plugcontrol/<plug>" (charge-box role; before every command);
    // null when the post asks for none.
    std::shared_ptr<PlugActionAnswer> _processPlugControlRequest(Scarnel& server, net::HttpRequest& request);
    // The whitelist text ('AB12',4711) as a list; none (with the error and the entries read
    // so far) for a piece that is neither quoted nor an integer.
    static std::optional<nlohmann::ordered_json> parseWhitelist(const std::string& text, std::string& error,
                                                                nlohmann::ordered_json& readSoFar);
    // Stores the whitelist text; the reason when it is refused (the stored list stays).
    std::optional<std::string> storeWhitelist(Scarnel& server, const std::string& value);
    // "Log_Snapshot_<yymmdd-HHMMSS>.zip" in local time.
    static std::string snapshotName(std::chrono::system_clock::time_point at);
    std::string renderError(net::HttpRequest& request, int responseCode,
                            std::string_view error) noexcept override;

    // Common pages.
    std::string _renderRestart(std::string_view title, std::string_view text);
    std::string renderFavicon(net::HttpRequest& request);
    std::string renderResource(net::HttpRequest& request);
    std::string renderScreen(net::HttpRequest& request);

    // The configuration editor. `config`: another store to show (default: the server's own).
    struct ConfigView {
        bool fullAccess = false;
        const framework::ConfigBase* config = nullptr;
        std::string message = {};  // shown above the entries: why a change was refused
    };
    std::string renderConfig(Scarnel& server, net::HttpRequest& request, ConfigView view);
    // The configuration view a path shows; none for a path that is no configuration page.
    static std::optional<ConfigView> configViewOf(Scarnel& server, std::string_view path);
    // "0x1", "0x2", ... in the order the stores are first shown; stable for the process's life.
    std::string configId(const framework::ConfigBase& config);
    // The store of an identifier (for the change command); nullptr when unknown.
    framework::ConfigBase* configFor(std::string_view id) const;

    // Debug ("/debug", with the warning log) and control ("/control") pages.
    std::string renderDebug(Scarnel& server, net::HttpRequest& request);
    // The session listing: current sessions, users, reservations, ended sessions newest first.
    static std::string currentTransactions(Scarnel& server);

    // Virtual display pages: all displays ("/debug/hmi") or one ("/hmi/<n>").
    static inline const std::string IFRAME =
        "<iframe id=\"iframe-hmi-{Port}\" src=\"http:\\\\{Host}:{Port}\" width=\"800\" height=\"480\"></iframe>";
    static inline const std::string WEB_RFID =
        " <a href=\"javascript:callRfid({Nr})\" class=\"button-simple\">rfid{Nr}</a>";
    static inline const std::string ID_TAG_WILDCARD = "ID_TAG_WILDCARD";
    static inline const std::string DISPLAY_NO = "DISPLAY_NO";
    // Display key names of the templates -> the ButtonEvent values they post.
    static const std::vector<std::pair<std::string, std::string>>& BUTTON_DICT();
    // Frames and token-reader buttons of displays startDisplay .. startDisplay + nofDisplays - 1;
    // display n's frame on port portOf(n) (none: config::UITypes::UI_RESSOURCE_SERVER_BASE_PORT +
    // n).
    static std::pair<std::string, std::string> generateHtml(
        std::string_view host, int startDisplay = 0, int nofDisplays = 1,
        const std::function<std::uint16_t(int)>& portOf = nullptr);
    // The "host" header before its first ":", else the server's listen address.
    static std::string frameHost(const Scarnel& server, const net::HttpRequest& request);
    // The display number of "/hmi/<digits>..."; 0 otherwise.
    static int displayNumberOf(std::string_view path);
    std::string renderDebugHmi(Scarnel& server, net::HttpRequest& request);
    std::string renderVhmi(Scarnel& server, net::HttpRequest& request);

    // Power cabinet: the self test ("/selftest", query fields StartSelftest and ClearOutput) and
    // the power-sink main page.
    static inline const std::string SELFTEST_START_BUTTON =
        "<input class=\"button\" type=\"submit\" name=\"StartSelftest\" value=\"StartSelftest\" "
        "onclick=\"return confirm('You really want to start a Selftest?')\">";
    static inline const std::string SELFTEST_RELOAD_SCRIPT =
        "<script>setInterval(function () { window.location.reload(); }, 1000);</script>";
    // Why a start is refused now (empty: it is possible).
    static std::string selftestRefusal(
        const std::vector<std::pair<std::string, domain::WebPowerUnit>>& units, bool running);
    std::string _renderSelftest(Scarnel& server, net::HttpRequest& request);
    // One line per power unit (current, voltage, power, fan, relay flags, connection).
    static std::string powerUnitLines(const domain::WebSystemI& system);
    // "<br>" then "<strong>Pwm0:</strong> 48% " for each signal.
    static std::string pwmText(const std::array<double, 3>& signals);
    std::string renderPowerSink(Scarnel& server, net::HttpRequest& request);

    // Plug control ("/plugcontrol"): state and an action form per plug of the plug table, and
    // `message` (why an action was not carried out).
    std::string renderPlugControl(Scarnel& server, net::HttpRequest& request, std::string_view message = {});
    static std::string plugControlHtml(const domain::PlugMap& plugs);
    // Token whitelist ("/trainwhitelist"): the stored list as editable text ('AB12',4711), or a
    // refused text with the reason.
    struct WhitelistView {
        std::string message;
        std::optional<std::string> text;
    };
    std::string renderTrainwhitelist(Scarnel& server, net::HttpRequest& request, WhitelistView view = {});
    static std::string whitelistText(const nlohmann::ordered_json& list);
    static inline const std::string WHITELIST_PATH = "Dispenser/Auth/TokenWhitelist";

    // Main pages.
    std::string renderMain(Scarnel& server, net::HttpRequest& request);
    std::string renderMeter(Scarnel& server, net::HttpRequest& request);
    std::string renderMainDCMS(Scarnel& server, net::HttpRequest& request);

    // Text forms of the main pages.
    static std::string _renderIPs(const Scarnel& server);
    // `bars` filled and 5 - `bars` hollow circles; nothing when `shown` is false.
    static std::string signalBarText(bool shown, int bars);
    static std::string locationText(const Scarnel& server);
    // The logo file name: the custom logo when it is enabled and present.
    std::string logoName(Scarnel& server) const;

    const RenderingHelpers& helpers() const { return helpers_; }
    const ConfigDocumentation& configDoc() const { return configDoc_; }

  protected:
    std::string page(std::string_view name, const TemplateValues& values) const {
        return helpers_.render(name, values);
    }

  private:
    net::HttpRenderResult dispatch(Scarnel& server, net::HttpRequest& request,
                                   const std::shared_ptr<net::HttpRequest>& shared);
    void startLogSnapshot(Scarnel& server);
    // The answer to a plug action: the redirect when the controller accepted it, else the page
    // with its answer (status 409); given once the controller has answered.
    net::HttpRenderResult answerPlugAction(Scarnel& server, net::HttpRequest& request,
                                           const std::shared_ptr<net::HttpRequest>& shared,
                                           const std::shared_ptr<PlugActionAnswer>& answer);
    std::string plugActionPage(Scarnel& server, net::HttpRequest& request, const PlugActionAnswer& answer);
    net::HttpRenderResult changeConfig(Scarnel& server, net::HttpRequest& request,
                                       const std::shared_ptr<net::HttpRequest>& shared);
    static void applyChanges(framework::ConfigBase& config, const std::vector<ConfigChange>& changes);

    RenderingHelpers helpers_;
    ConfigDocumentation configDoc_;
    std::function<double()> runningTime_;
    std::function<std::string(const std::string&)> logArchiveBuilder_;
    std::function<std::chrono::system_clock::time_point()> wallClock_;
    std::vector<const framework::ConfigBase*> configs_;
    // Packs the log snapshots, one at a time, off the shared pool (whose threads the password
    // checks and the I2C transfers need): kept alive by each running snapshot.
    std::shared_ptr<framework::WorkerPool> snapshotPool_;
};

}  // namespace uiweb
