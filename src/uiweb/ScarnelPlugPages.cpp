// The plug control and token whitelist pages of the charge box.
#include "uiweb/ScarnelSite.hpp"

#include "uiweb/Scarnel.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/WebSystemI.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/util/ValueText.hpp"

#include <cstdint>
#include <string>

namespace uiweb {

namespace {

std::string button(const std::string& action) {
    const std::string a = htmlEscape(action);
    return "<button type='submit' name='action' class='button' value='" + a + "'>" + a + "</button>";
}

// An error word with the codes of its errors, which the error actions take ("4096 (codes 12)").
std::string errorWordText(std::int64_t word) {
    std::string text = std::to_string(word);
    std::string codes;
    for (int code = 0; code < 63; ++code) {
        if ((word & (std::int64_t{1} << code)) == 0) continue;
        if (!codes.empty()) codes += ", ";
        codes += std::to_string(code);
    }
    if (!codes.empty()) text += " (codes " + codes + ")";
    return text;
}

}  // namespace

std::string ScarnelSitePages::plugControlHtml(const domain::PlugMap& plugs) {
    using Actions = domain::PLUG_ACTION;
    std::vector<std::string> fragments;
    for (const auto& [name, values] : plugs) {
        if (!values) throw std::runtime_error("plug " + name + " without values");
        const std::string plug = htmlEscape(name);
        fragments.emplace_back("<h2>" + plug + "</h2>");
        fragments.emplace_back("<h3>Current Generic State</h3>");
        fragments.emplace_back(htmlEscape(values->genericControllerState));
        fragments.emplace_back("<h3>Error Code</h3>");
        fragments.emplace_back(errorWordText(values->ErrorCode));
        fragments.emplace_back("<h3>Last Error Code</h3>");
        fragments.emplace_back(errorWordText(values->LastErrorCode));
        fragments.emplace_back("<h3>Send Action</h3>");
        fragments.emplace_back("<form class='buttons-grid' action='/plugcontrol/" + plug +
                               "' method='post'>");
        for (const auto& action : Actions::WEB_UI_REAL_PLUG_ACTIONS)
            fragments.emplace_back(button(action));
        fragments.emplace_back(
            "<input type='checkbox' id='PersistentError' name='PersistentError' />");
        fragments.emplace_back("<input type='number' id='ErrorCode' name='ErrorCode'/>");
        for (const auto& action : Actions::WEB_UI_ERROR_ACTIONS)
            fragments.emplace_back(button(action));
        if (values->type == domain::PlugValues::PLUG_TYPE_DUMMY)
            for (const auto& action : Actions::WEB_UI_DUMMY_PLUG_ACTIONS)
                fragments.emplace_back(button(action));
        fragments.emplace_back("</form>");
    }
    std::string out;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        if (i) out += '\n';
        out += fragments[i];
    }
    return out;
}

std::string ScarnelSitePages::renderPlugControl(Scarnel& server, net::HttpRequest&, std::string_view message) {
    return page("plugcontrol.html", {{"page", Html{plugControlHtml(server.system().plugTable())}},
                                     {"message", Html{messageHtml(message)}},
                                     {"device", server._deviceSerial}});
}

std::string ScarnelSitePages::whitelistText(const nlohmann::ordered_json& list) {
    if (!list.is_array()) throw std::runtime_error(WHITELIST_PATH + " is not a list");
    std::string out;
    bool first = true;
    for (const auto& entry : list) {
        if (!first) out += ',';
        first = false;
        if (entry.is_string())
            {
            out += '\'';
            out += entry.get_ref<const std::string&>();
            out += '\'';
        }
        else
            out += framework::valueText(entry);
    }
    return out;
}

std::string ScarnelSitePages::renderTrainwhitelist(Scarnel& server, net::HttpRequest&, WhitelistView view) {
    return page("trainwhitelist.html",
                {{"whitelist", view.text ? *view.text : whitelistText(server.config().getValue(WHITELIST_PATH))},
                 {"message", Html{messageHtml(view.message)}},
                 {"device", server._deviceSerial}});
}

}  // namespace uiweb
