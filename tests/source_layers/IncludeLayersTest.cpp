// The include structure of the layered folders, read from the source tree: the OCPP layers
// include only their own layer and the ones below, and no folder's files include each other in
// a circle (a source and its header count as one unit; Name.cpp and NameSuffix.cpp belong to
// Name.hpp when no header of their own exists; a C header stands for itself).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(CHARGER_SOURCE_DIR) / "src";

// The quoted includes of one file, as written ("ocpp/ocpp16/model/Node.hpp").
std::vector<std::string> includesOf(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] != '#') continue;
        i = line.find_first_not_of(" \t", i + 1);
        if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
        const std::size_t open = line.find('"', i + 7);
        const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close != std::string::npos) out.push_back(line.substr(open + 1, close - open - 1));
    }
    return out;
}

std::vector<fs::path> sourcesUnder(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp"))
            out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The unit a file belongs to within its folder: its header's stem, for a source without a header
// of its own the longest header stem it starts with.
std::string unitOf(const fs::path& file, const std::set<std::string>& headers) {
    const std::string stem = file.stem().string();
    if (headers.count(stem)) return stem;
    std::string best;
    for (const auto& h : headers)
        if (stem.rfind(h, 0) == 0 && h.size() > best.size()) best = h;
    return best.empty() ? stem : best;
}

// A circle among the units of `folder` (include paths relative to src/ with `prefix`), as
// "A -> B -> A"; empty when there is none.
std::string circleIn(const std::string& prefix) {
    const fs::path folder = kSource / prefix;
    std::set<std::string> headers;
    for (const auto& f : sourcesUnder(folder))
        if (f.extension() == ".hpp")
            headers.insert(fs::relative(f, folder).replace_extension().string());
    std::map<std::string, std::set<std::string>> edges;
    for (const auto& f : sourcesUnder(folder)) {
        const fs::path rel = fs::relative(f, folder);
        std::set<std::string> local;  // the header stems of the file's own folder
        for (const auto& h : headers)
            if (fs::path(h).parent_path() == rel.parent_path())
                local.insert(fs::path(h).filename().string());
        const std::string from = (rel.parent_path() / unitOf(rel, local)).string();
        for (const auto& inc : includesOf(f)) {
            if (inc.rfind(prefix + "/", 0) != 0) continue;
            // A C header (.h) stands for itself: it declares an interface, it is no unit's half.
            fs::path to = inc.substr(prefix.size() + 1);
            if (to.extension() == ".hpp") to.replace_extension();
            if (to != from) edges[from].insert(to.string());
        }
    }
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::string found;
    std::function<bool(const std::string&)> visit = [&](const std::string& unit) {
        state[unit] = 1;
        path.push_back(unit);
        for (const auto& next : edges[unit]) {
            if (state[next] == 1) {
                auto it = std::find(path.begin(), path.end(), next);
                for (; it != path.end(); ++it) found += *it + " -> ";
                found += next;
                return true;
            }
            if (state[next] == 0 && visit(next)) return true;
        }
        path.pop_back();
        state[unit] = 2;
        return false;
    };
    for (const auto& [unit, _] : edges)
        if (state[unit] == 0 && visit(unit)) break;
    return found;
}

TEST(IncludeLayers, EveryOcppLayerIncludesOnlyItselfAndTheLayersBelow) {
    const std::vector<std::string> layers{"model", "client", "controller", "requests"};
    for (std::size_t level = 0; level < layers.size(); ++level) {
        const fs::path folder = kSource / "ocpp/ocpp16" / layers[level];
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        for (const auto& file : sourcesUnder(folder)) {
            for (const auto& inc : includesOf(file)) {
                if (inc.rfind("ocpp/", 0) != 0) continue;
                const auto layer =
                    std::find_if(layers.begin(), layers.end(), [&](const std::string& l) {
                        return inc.rfind("ocpp/ocpp16/" + l + "/", 0) == 0;
                    });
                ASSERT_NE(layer, layers.end())
                    << file << " includes " << inc << ", which is in no layer";
                EXPECT_LE(static_cast<std::size_t>(layer - layers.begin()), level)
                    << fs::relative(file, kSource) << " includes " << inc << " from a layer above";
            }
        }
    }
}

TEST(IncludeLayers, NoFolderIncludesItselfInACircle) {
    for (const std::string folder : {"vehiclestack"})
        EXPECT_EQ(circleIn(folder), "") << "in src/" << folder;
}

}  // namespace
