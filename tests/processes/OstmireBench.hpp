#pragma once
// A bench for the meter-control root: the charge box store of OstrivelBench (serial, remote-log
// settings) beside a meter store of its own, the root on the bench's virtual loop and mail
// office, its web interface on a free loopback port (or on its setting's).

#include "processes/OstrivelBench.hpp"

#include "framework/config/Config.hpp"
#include "processes/Ostmire.hpp"

namespace processes::test {

class OstmireBench {
public:
    explicit OstmireBench(Json meterValues = Json::object(), Json chargeboxValues = Json::object(),
                          bool meterMigrated = true, bool chargeboxMigrated = true)
        : bench(withSerial(std::move(chargeboxValues)), chargeboxMigrated) {
        framework::Config config(bench.loop, framework::Role::METER, meterConfigPath());
        for (auto it = meterValues.begin(); it != meterValues.end(); ++it) config.setValue(it.key(), *it);
        config.setFullyMigrated(meterMigrated);
        config.flush();
    }
    ~OstmireBench() {
        root.reset();
        bench.loop.runReady();
    }

    std::filesystem::path meterConfigPath() const { return bench.configPath().parent_path() / "meter.json"; }

    // `webPort` none: the meter store's setting.
    Ostmire& build(std::optional<std::uint16_t> webPort = 0) {
        root = std::make_unique<Ostmire>(bench.loop, &bench.watchdog, bench.office,
                                         OstmireOptions{.configPath = meterConfigPath(),
                                                        .chargeboxConfigPath = bench.configPath(),
                                                        .webPort = webPort,
                                                        .devMode = true});
        root->construct();
        return *root;
    }

    OstrivelBench bench;
    std::unique_ptr<Ostmire> root;

private:
    static Json withSerial(Json values) {
        if (!values.contains("Device/Serial")) values["Device/Serial"] = "4711";
        return values;
    }
};

}  // namespace processes::test
