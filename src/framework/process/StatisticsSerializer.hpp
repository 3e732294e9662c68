#pragma once
// Persists the process's statistics (counters kept by their owners, e.g. each plug's energy
// total) in one file, written atomically. Owners register a source that gives and takes back
// their part of the statistics as JSON.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace framework {

class StatisticsSerializer {
public:
    using Save = std::function<nlohmann::ordered_json()>;
    using Load = std::function<void(const nlohmann::ordered_json&)>;

    explicit StatisticsSerializer(std::filesystem::path file);

    // Registers a source under `name`; its stored part, if any, is handed to `load` at once.
    void registerSource(const std::string& name, Save save, Load load);
    // Writes every source's current statistics. Failures are logged, never thrown. A file that
    // could not be read and not be kept aside is never written over (false).
    bool saveStatistics();
    const std::filesystem::path& file() const { return file_; }

    // Set when the update client found newer images.
    bool newImagesAvailable = false;
    // True while the installed software version runs for the first time (set at start-up from
    // the update hand-over files).
    bool isZarvelVersionFirstRun = false;

private:
    struct Source {
        std::string name;
        Save save;
    };
    std::filesystem::path file_;
    nlohmann::ordered_json stored_;
    std::vector<Source> sources_;
    bool writable_ = true;
};

}  // namespace framework
