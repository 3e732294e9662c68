// The power cabinet's pages: the self test ("/selftest") and the power-sink main page.
#include "uiweb/ScarnelSite.hpp"

#include "uiweb/Scarnel.hpp"

#include "domain/WebSystemI.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/RunningTime.hpp"
#include "net/HttpRequest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace uiweb {

namespace {

// Appends every record's text and a line feed to one output buffer.
class BufferLogHandler final : public framework::LogHandler {
  public:
    explicit BufferLogHandler(std::shared_ptr<std::string> buffer) : buffer_(std::move(buffer)) {}
    void handle(const framework::LogRecord& record) override {
        buffer_->append(record.text);
        buffer_->push_back('\n');
    }

  private:
    std::shared_ptr<std::string> buffer_;
};

boost::asio::awaitable<void> runSelftest(boost::asio::awaitable<bool> body) {
    auto test = std::move(body);
    co_await std::move(test);
}

// `value` rounded to `decimals` places as a number (round(value, n)).
std::string rounded(const std::optional<double>& value, int decimals) {
    if (!value) return "None";
    const std::string fixed = fmt::format("{:.{}f}", *value, decimals);
    return framework::floatText(std::strtod(fixed.c_str(), nullptr));
}

}  // namespace

std::string ScarnelSitePages::selftestRefusal(const std::vector<std::pair<std::string, domain::WebPowerUnit>>& units,
                                              bool running) {
    std::vector<std::string> active;
    for (const auto& [name, unit] : units)
        if (unit.bInputRelais) active.push_back(framework::quotedText(unit.puName));
    if (!active.empty()) return framework::bracketList(active) + " in active usage";
    if (running) return "Selftest already started";
    return {};
}

std::string ScarnelSitePages::_renderSelftest(Scarnel& server, net::HttpRequest& request) {
    auto& state = *server._selfTest;
    const auto units = server.system().powerUnits();
    const std::string reason = selftestRefusal(units, state.started && !state.finished);
    const std::string button = reason.empty()
                                   ? SELFTEST_START_BUTTON
                                   : htmlEscape("Start of Selftest not possible: " + reason);
    const auto& args = request.args();
    if (args.contains("StartSelftest") && reason.empty() && !state.started) {
        // Asked first: a system that cannot run it leaves the page idle.
        auto body = server.system().conductSelftest(std::make_shared<BufferLogHandler>(state.output));
        state.started = true;
        state.finished = false;
        auto task = framework::Task::create(server.loop(), runSelftest(std::move(body)), "selftest");
        std::weak_ptr<Scarnel::SelfTestState> weak = server._selfTest;
        task->addDoneCallback([weak](framework::Task&) {
            if (auto s = weak.lock()) s->finished = true;
        });
        task->addDoneCallback(&framework::handleTaskResultShouldStop);
        server.taskReferences().registerTask(task);
        state.task = std::move(task);
    } else if (args.contains("ClearOutput") && !state.started) {
        state.output = std::make_shared<std::string>();
    }
    std::string reload;
    if (state.started && !state.finished)
        reload = SELFTEST_RELOAD_SCRIPT;
    else
        state.started = false;
    return page("selftest.html", {{"selfTestOutput", state.output ? *state.output : std::string()},
                                  {"device", server._deviceSerial},
                                  {"reloadInterval", Html{reload}},
                                  {"selfTestButton", Html{button}}});
}

std::string ScarnelSitePages::powerUnitLines(const domain::WebSystemI& system) {
    std::string out;
    for (const auto& [name, unit] : system.powerUnits()) {
        const std::string puName = htmlEscape(unit.puName);
        out += fmt::format("<p><strong>{}:</strong> {:.1f}A, {:.1f}V, {:.1f}kW", puName,
                           unit.fMessuredCurrent, unit.fMessuredVoltage,
                           unit.fMessuredVoltage * unit.fMessuredCurrent / 1000.0);
        if (!unit.moduleFanSpeeds.empty())
            out += fmt::format(", {}rpm", *std::max_element(unit.moduleFanSpeeds.begin(),
                                                            unit.moduleFanSpeeds.end()));
        if (unit.bInputRelais) out += ", AC";
        if (unit.outputEnable) out += ", En";
        const std::string connection = system.getClientConnection(name);
        out += "<p><strong>" + puName + "-Connection: </strong> " +
               (connection.empty() ? std::string("Not Connected")
                                   : htmlEscape(system.getClientConnection(name))) +
               "</p>\n";
    }
    return out;
}

std::string ScarnelSitePages::pwmText(const std::array<double, 3>& signals) {
    std::string out = "<br>";
    for (std::size_t i = 0; i < signals.size(); ++i)
        out += fmt::format("<strong>Pwm{}:</strong> {:.0f}% ", i, signals[i]);
    return out;
}

std::string ScarnelSitePages::renderPowerSink(Scarnel& server, net::HttpRequest&) {
    const auto& pwm = server._pwmSignals;
    const std::string data = powerUnitLines(server.system()) +
                             pwmText({double(pwm[0]), double(pwm[1]), double(pwm[2])});
    return page("index_powersink.html",
                {{"scarnellogo", std::string("logo_power.png")},
                 {"signalBars", Html{signalBarText(server._isRegistered, server._signalBars)}},
                 {"signalRssi", framework::floatText(server._signalRssi)},
                 {"device", server._deviceSerial},
                 {"time", framework::secondsToHumanReadable(runningTime_())},
                 {"zarvelversion", server._zarvelVersion},
                 {"pelkiversion", server._pelkiVersion},
                 {"imageversion", server._imageVersion},
                 {"rescueOSversion", server._rescueOSVersion},
                 {"ips", Html{_renderIPs(server)}},
                 {"state", server._modemState},
                 {"operatorDetails", server._operatorDetails},
                 {"locationDetails", locationText(server)},
                 {"lat", rounded(server.deviceLocationUpdate.latitude, Scarnel::GPS_ROUND_DECIMAL)},
                 {"lon", rounded(server.deviceLocationUpdate.longitude, Scarnel::GPS_ROUND_DECIMAL)},
                 {"id", server._deviceID},
                 {"data", Html{data}}});
}

}  // namespace uiweb
