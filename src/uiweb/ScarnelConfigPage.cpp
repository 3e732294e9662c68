// The configuration editor: one folder of a configuration tree with its sub-folder links, one
// row per entry, the action buttons and the navigation buttons.
#include "uiweb/ScarnelSite.hpp"

#include "uiweb/Scarnel.hpp"

#include "domain/WebSystemI.hpp"
#include "framework/config/ConfigAttributes.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Utf8.hpp"
#include "net/HttpRequest.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace uiweb {

namespace {

using framework::ConfigAttributes;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::string_view strip(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

std::string helpButton(std::string_view value) {
    return "<button type='button' class='help-button' onclick='showHelpModal(this.value);' value='" +
           htmlEscape(value) + "'>?</button>";
}

}  // namespace

std::string lookupPathOf(std::string_view requestPath) {
    auto parts = split(requestPath, '/');
    parts.erase(parts.begin(), parts.begin() + std::min<std::size_t>(2, parts.size()));
    std::string path(1, '/');
    path += join(parts, "/");
    if (path.back() != '/') path += '/';
    for (std::size_t i = 0; i < path.size();) {
        const auto c = framework::decodeUtf8(path, i);
        if (!c.valid) throw std::invalid_argument("configuration path is not UTF-8");
        i += c.length;
    }
    return path;
}

std::string configFolderUrl(const framework::ConfigBase& config, std::string_view path,
                            bool documented) {
    const std::string folder = "/" + std::string(path) + "/";
    const std::string_view entry = std::string_view(folder).substr(0, folder.size() - 1);
    bool isFolder = documented && !path.empty();
    for (const auto& item : config.getConfigItems()) {
        if (item.path == entry) {
            const std::size_t slash = path.rfind('/');
            return "/config/" + (slash == std::string_view::npos
                                     ? std::string()
                                     : std::string(path.substr(0, slash)) + "/");
        }
        isFolder = isFolder || item.path.starts_with(folder);
    }
    return isFolder ? "/config" + folder : "/config/";
}

std::string messageHtml(std::string_view message) {
    if (message.empty()) return {};
    return "<p id='message' class='error'>" + htmlEscape(message) + "</p>";
}

std::string _renderConfigEntryRow(std::string_view pathSegment, std::string_view path,
                                  const nlohmann::ordered_json& value,
                                  const framework::ConfigBranch& branch, bool fullAccess,
                                  std::string_view configId, bool renderHelpButton) {
    const auto* permission =
        branch.get(fullAccess ? ConfigAttributes::PERMISSION : ConfigAttributes::SERVICE_PERMISSION);
    const std::string perm =
        permission && permission->is_string() ? permission->get<std::string>() : std::string();
    if (perm == ConfigAttributes::HIDDEN_PERMISSION)
        return "<!-- Hidden option: " + htmlEscape(pathSegment) + " -->";
    const bool writeOnly = perm == ConfigAttributes::WRITE_PERMISSION;
    const bool writable = writeOnly || perm == ConfigAttributes::READ_WRITE_PERMISSION;
    const std::string name = htmlEscape(path);

    std::string field;
    const auto* select = branch.get(ConfigAttributes::SELECT);
    const bool hasSelect = select && select->is_array() && !select->empty();
    if (writeOnly) {
        field = "<input type='password' name='" + name +
                "' value='' placeholder='&bull;&bull;&bull;&bull;&bull;&bull;&bull;&bull;&bull;&bull;'>";
    } else if (value.is_boolean() || hasSelect) {
        const nlohmann::ordered_json options =
            value.is_boolean() ? nlohmann::ordered_json::array({true, false}) : *select;
        field = "<select name='" + name + "'>\n";
        for (const auto& option : options) {
            const bool selected = option == value && option.type() == value.type();
            field += "<option";
            if (selected) field += " selected";
            if (!writable && !selected) field += " disabled";
            field += '>';
            field += htmlEscape(framework::valueText(option));
            field += "</option>\n";
        }
        field += "</select>";
    } else {
        field = "<input type='text' name='" + name + "' value='" + htmlEscape(framework::valueText(value)) +
                "'" + (writable ? "" : " readonly") + ">";
    }
    const std::string hidden = "<input type='hidden' name='change-config' value='True'>"
                               "<input type='hidden' name='configId' value='" +
                               htmlEscape(configId) + "'>";
    std::string row = "<div class='entry'><label>" + htmlEscape(pathSegment) + "</label>";
    if (writable)
        row += "<form id='form-" + htmlEscape(pathSegment) + "' method='post' action='#'>" + field +
               hidden + "<input type='submit' value='save'></form>";
    else
        row += "<form action='#'>" + field + hidden + "</form>";
    if (renderHelpButton) row += helpButton(path);
    return row + "</div>";
}

std::string ScarnelSitePages::configId(const framework::ConfigBase& config) {
    for (std::size_t i = 0; i < configs_.size(); ++i)
        if (configs_[i] == &config) return fmt::format("0x{:x}", i + 1);
    configs_.push_back(&config);
    return fmt::format("0x{:x}", configs_.size());
}

framework::ConfigBase* ScarnelSitePages::configFor(std::string_view id) const {
    for (std::size_t i = 0; i < configs_.size(); ++i)
        if (fmt::format("0x{:x}", i + 1) == id) return const_cast<framework::ConfigBase*>(configs_[i]);
    return nullptr;
}

std::string ScarnelSitePages::renderConfig(Scarnel& server, net::HttpRequest& request,
                                           ConfigView view) {
    const framework::ConfigBase& config = view.config ? *view.config : server.config();
    const std::string id = configId(config);
    const std::string ownId = configId(server.config());
    const std::string lookupPath = lookupPathOf(request.path());

    struct Entry {
        std::vector<std::string> segments;
        framework::ConfigItem item;
    };
    std::vector<Entry> entries;
    for (auto& item : config.getConfigItems()) {
        if (item.path.compare(0, lookupPath.size(), lookupPath) != 0) continue;
        auto segments = split(std::string_view(item.path).substr(lookupPath.size()), '/');
        entries.push_back({std::move(segments), std::move(item)});
    }

    const std::string_view stripped = strip(lookupPath, '/');
    // A folder is one of the store's, or a documented one (the network settings' page, which
    // holds no entries of the store).
    if (entries.empty() && !stripped.empty() && !configDoc_.checkDocumentationAvailable(stripped))
        return renderError(request, 404, "No configuration folder " + std::string(stripped));
    std::string content;
    if (stripped.empty()) {
        content = "<h3>Configuration</h3>";
    } else {
        content = "<h3>Configuration - " + htmlEscape(stripped) + "&nbsp;&nbsp;";
        if (configDoc_.checkDocumentationAvailable(stripped)) content += helpButton(stripped);
        content += "</h3>";
    }
    content += "<a href='javascript:window.location.href = \"../\";'>back</a><hr><br>";

    std::vector<std::string> menu, rows;
    for (const auto& entry : entries) {
        if (entry.segments.size() > 1) {
            if (std::find(menu.begin(), menu.end(), entry.segments.front()) == menu.end())
                menu.push_back(entry.segments.front());
        } else {
            rows.push_back(_renderConfigEntryRow(
                entry.segments.front(), entry.item.path, entry.item.value, entry.item.branch,
                view.fullAccess, id,
                configDoc_.checkDocumentationAvailable(strip(entry.item.path, '/'))));
        }
    }
    for (const auto& name : menu)
        content += "<a href='./" + htmlEscape(name) + "/' class='folder'>" + htmlEscape(name) + "  ></a><br>";
    if (!rows.empty()) content += join(rows, "<br>");

    const std::string& systemType = server.systemTypeName();
    const bool chargeBox = systemType == Scarnel::ZARVEL_SYSTEM;
    std::vector<std::string> buttons;
    if (!chargeBox) {
        std::string label = systemType;
        for (std::size_t at = label.find("System"); at != std::string::npos;
             at = label.find("System", at + 8))
            label.replace(at, 6, "Software");
        buttons.push_back("<input class='button' type='submit' name='Restart' value='Restart " +
                          htmlEscape(label) + "'>");
    } else {
        buttons.push_back("<input class='button' type='submit' name='Restart' value='Restart Software'>");
        buttons.push_back("<input class='button' type='submit' name='Reboot' value='Reboot Device'>");
        if (lookupPath.find(Scarnel::NETWORK_PATH) != std::string::npos)
            buttons.push_back("<input class='button' type='submit' name='NetworkRestart' value='Restart Network'>");
    }
    if (chargeBox || systemType == Scarnel::POWER_SYSTEM)
        buttons.push_back("<input class='button' type='submit' name='ResetRCD' value='Reset RCD'>");

    std::vector<std::string> extended;
    // The full level of the process's own store: another store's (the charge box's view on a
    // power cabinet) has no full-level page.
    if (!view.fullAccess && systemType != Scarnel::POWER_SYSTEM && id == ownId)
        extended.push_back("<a href='/fullconfig/' class='button'>Debug</a>");
    if (server.isChargeBoxRole()) {
        if (!view.fullAccess) extended.push_back("<a href='/control' class='button'>Control</a>");
        for (int nr = 0; nr < server._nofDisplays; ++nr) {
            const std::string d = server._nofDisplays == 1 ? std::string() : std::to_string(nr);
            extended.push_back("<a href='/hmi/" + d + "' class='button'>Virtual HMI " + d + "</a>");
        }
    }
    // What the device says about its own set-up (a built-in secret) is for its operators only.
    std::string warnings;
    for (const auto& warning : server.statusWarnings())
        warnings +=
            "<p class=\"warning\"><strong>Warning:</strong> " + htmlEscape(warning) + "</p>\n";
    return page("config.html", {{"device", server._deviceSerial},
                                {"warnings", Html{std::move(warnings)}},
                                {"message", Html{messageHtml(view.message)}},
                                {"config", Html{std::move(content)}},
                                {"buttons", Html{join(buttons, "<br>")}},
                                {"extendedbuttons", Html{join(extended, "<br>")}}});
}

}  // namespace uiweb
