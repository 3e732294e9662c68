/*
 * Loads the stored statistics once at construction, hands each source its own section as it
 * registers, and gathers all sections again on every save. The JSON object in stored_ links the
 * two: a section whose source has not registered stays in it and is written back unchanged. A file
 * with unusable content is moved aside, and if that fails too, writable_ blocks saving for the
 * life of the object.
 */
#include "framework/process/StatisticsSerializer.hpp"

#include "framework/io/AtomicFile.hpp"

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/JsonParse.hpp"

namespace {
framework::Logger& frameworkLog() {
    static const auto logger = framework::getLogger("Statistics");
    return *logger;
}
}  // namespace

namespace framework {

StatisticsSerializer::StatisticsSerializer(std::filesystem::path file) : file_(std::move(file)) {
    std::string fault;
    try {
        if (auto text = readFile(file_)) {
            auto parsed = parseJson<nlohmann::ordered_json>(*text, false);
            if (parsed.is_object())
                stored_ = std::move(parsed);
            else
                fault = "is unreadable";
        }
    } catch (const std::exception& e) {
        fault = std::string("cannot be read (") + e.what() + ")";
    }
    if (!fault.empty()) {
        // What the file held is kept for diagnosis, never written over.
        try {
            logError(frameworkLog(), "Statistics file {} {}; kept aside as {}", file_.string(),
                     fault, keepAside(file_).string());
        } catch (const std::exception& e) {
            writable_ = false;
            logError(frameworkLog(),
                     "Statistics file {} {} and cannot be kept aside ({}): nothing is written "
                     "over it",
                     file_.string(), fault, e.what());
        }
    }
    // Covers a missing file as well as a rejected one, so the lookups by name below can rely on an
    // object.
    if (!stored_.is_object()) stored_ = nlohmann::ordered_json::object();
}

void StatisticsSerializer::registerSource(const std::string& name, Save save, Load load) {
    sources_.push_back({name, std::move(save)});
    auto it = stored_.find(name);
    if (it != stored_.end() && load) load(*it);
}

bool StatisticsSerializer::saveStatistics() {
    // Sections are refreshed even when writing is blocked, so a source registering later under a
    // used name gets the latest values.
    for (const auto& s : sources_) stored_[s.name] = s.save();
    if (!writable_) return false;
    try {
        writeFileAtomic(file_, stored_.dump(2));
        return true;
    } catch (const std::exception& e) {
        logError(frameworkLog(), "Cannot save statistics: {}", e.what());
        return false;
    }
}

}  // namespace framework
