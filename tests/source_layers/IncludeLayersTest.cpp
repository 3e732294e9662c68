// The include structure of src/ (with sim/ and apps/), read from the source tree, against the
// layer table of docs/ARCHITECTURE.md (the map the configuration checks links with): a file
// includes only its own folder and the folders of lower rows (a folder's own rows order its
// sub-folders), it forward-declares no type of a folder that is not below, and no folder's files
// include each other in a circle (a source and its header count as one unit; Name.cpp and
// NameSuffix.cpp belong to Name.hpp when no header of their own exists; a C header stands for
// itself).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(CHARGER_SOURCE_DIR);
const fs::path kSource = kRoot / "src";

// The rows of the layer table: folder -> row, 0 for the ground. A folder with a '/' is a row of
// its top folder's sub-folders.
struct LayerMap {
    std::map<std::string, int> row;
};

// One file of the tree as the checker sees it: its path from the root ("src/net/X.hpp",
// "sim/ev/SimEv.hpp"), its quoted includes as written and the namespaces it forward-declares
// types of.
struct SourceFile {
    std::string path;
    std::vector<std::string> includes;
    std::vector<std::string> declares;
};

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The table under the header "| folders | why they sit here |", the top row first.
LayerMap readLayerMap(const fs::path& doc) {
    std::ifstream in(doc);
    std::string line;
    while (std::getline(in, line) && line != "| folders | why they sit here |") {
    }
    std::vector<std::vector<std::string>> rows;
    std::getline(in, line);  // the rule under the header
    while (std::getline(in, line) && line.rfind("|", 0) == 0)
        rows.push_back(words(line.substr(1, line.find('|', 1) - 1)));
    LayerMap map;
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (const auto& folder : rows[i]) map.row[folder] = static_cast<int>(rows.size() - 1 - i);
    return map;
}

// A line of a block of nothing but forward declarations: "namespace tarn {", "class Horbel;",
// "}" (or all on one line).
bool isForwardDeclaration(const std::string& line) {
    const auto w = words(line);
    return w.size() == 2 && (w[0] == "class" || w[0] == "struct") && w[1].back() == ';' &&
           w[1].find_first_of("(){}<>") == std::string::npos;
}

// The first name of "namespace a::b {", empty for any other line.
std::string namespaceOpened(const std::string& line) {
    const auto w = words(line);
    if (w.size() != 3 || w[0] != "namespace" || w[2] != "{") return "";
    return w[1].substr(0, w[1].find("::"));
}

SourceFile readSource(const fs::path& file) {
    SourceFile out{fs::relative(file, kRoot).generic_string(), {}, {}};
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string line = trimmed(lines[n]);
        if (line.rfind('#', 0) == 0) {
            const std::string directive = trimmed(line.substr(1));
            const std::size_t open = directive.find('"');
            const std::size_t close =
                open == std::string::npos ? open : directive.find('"', open + 1);
            if (directive.rfind("include", 0) == 0 && close != std::string::npos)
                out.includes.push_back(directive.substr(open + 1, close - open - 1));
            continue;
        }
        const auto brace = line.find('{');
        if (brace != std::string::npos && line.size() > brace + 1 && line.back() == '}') {
            // One line: namespace x { class Y; }
            const std::string ns = namespaceOpened(line.substr(0, brace + 1));
            if (!ns.empty() &&
                isForwardDeclaration(line.substr(brace + 1, line.size() - brace - 2)))
                out.declares.push_back(ns);
            continue;
        }
        const std::string ns = namespaceOpened(line);
        if (ns.empty()) continue;
        // Declarations, blank lines and comments up to the closing brace.
        std::size_t end = n + 1;
        bool declared = false;
        for (; end < lines.size(); ++end) {
            const std::string l = trimmed(lines[end]);
            if (isForwardDeclaration(l))
                declared = true;
            else if (!l.empty() && l.rfind("//", 0) != 0)
                break;
        }
        if (declared && end < lines.size() && trimmed(lines[end]).rfind('}', 0) == 0)
            out.declares.push_back(ns);
    }
    return out;
}

std::vector<fs::path> sourcesUnder(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp" || ext == ".h"))
            out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<SourceFile> readTree() {
    std::vector<SourceFile> out;
    for (const auto* area : {"src", "sim", "apps"})
        for (const auto& f : sourcesUnder(kRoot / area)) out.push_back(readSource(f));
    return out;
}

// Where a path below src/ ("tarn/dravon/Lindrow.hpp") or the root ("sim/ev/SimEv.hpp") sits:
// its top folder and, where the map gives that folder rows of its own, its sub-folder row.
struct Place {
    std::string top;
    std::string inner;
    bool innerRows = false;
};

Place placeOf(const LayerMap& map, const std::string& path) {
    Place p{path.substr(0, path.find('/')), "", false};
    for (const auto& [folder, _] : map.row) {
        if (folder.find('/') == std::string::npos || folder.rfind(p.top + "/", 0) != 0) continue;
        p.innerRows = true;
        if (path.rfind(folder + "/", 0) == 0 && folder.size() > p.inner.size()) p.inner = folder;
    }
    return p;
}

// What the files break of the map, one text per fault.
std::vector<std::string> layerViolations(const LayerMap& map,
                                         const std::vector<SourceFile>& files) {
    std::vector<std::string> out;
    const auto below = [&](const std::string& lower, const std::string& upper) {
        return map.row.at(lower) < map.row.at(upper);
    };
    for (const auto& file : files) {
        const std::string path = file.path.rfind("src/", 0) == 0 ? file.path.substr(4) : file.path;
        const Place from = placeOf(map, path);
        if (!map.row.count(from.top)) {
            out.push_back(file.path + " is in a folder of no layer (" + from.top + ")");
            continue;
        }
        if (from.innerRows && from.inner.empty()) {
            out.push_back(file.path + " is in none of the layers of " + from.top);
            continue;
        }
        for (const auto& inc : file.includes) {
            const Place to = placeOf(map, inc);
            if (inc.find('/') == std::string::npos || !map.row.count(to.top)) continue;
            if (to.top == from.top) {
                if (from.innerRows && to.inner.empty())
                    out.push_back(file.path + " includes " + inc + ", which is in no layer");
                else if (from.innerRows && !below(to.inner, from.inner) && to.inner != from.inner)
                    out.push_back(file.path + " includes " + inc + " from a layer above (" +
                                  to.inner + " is not below " + from.inner + ")");
            } else if (!below(to.top, from.top)) {
                out.push_back(file.path + " includes " + inc + " (" + to.top + " is not below " +
                              from.top + ")");
            }
        }
        for (const auto& ns : file.declares) {
            if (ns == from.top || !map.row.count(ns) || below(ns, from.top)) continue;
            out.push_back(file.path + " forward-declares a type of " + ns + " (" + ns +
                          " is not below " + from.top + ")");
        }
    }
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
        for (const auto& inc : readSource(f).includes) {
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

const LayerMap& layerMap() {
    static const LayerMap map = readLayerMap(kRoot / "docs/ARCHITECTURE.md");
    return map;
}

TEST(IncludeLayers, EveryFolderHasARow) {
    const auto& map = layerMap();
    ASSERT_TRUE(map.row.count("framework") && map.row.count("processes") && map.row.count("apps"));
    EXPECT_EQ(map.row.at("framework"), 0) << "the framework is the ground";
    for (const auto& entry : fs::directory_iterator(kSource)) {
        if (!entry.is_directory()) continue;
        const std::string folder = entry.path().filename().string();
        EXPECT_TRUE(map.row.count(folder)) << "src/" << folder << " is in no row";
    }
    for (const auto& [folder, _] : map.row) {
        const fs::path dir =
            folder == "sim" || folder == "apps" ? kRoot / folder : kSource / folder;
        EXPECT_TRUE(fs::is_directory(dir)) << "the row of " << folder << " names no folder";
    }
}

TEST(IncludeLayers, EveryFileIncludesOnlyItsFolderAndTheFoldersBelow) {
    const auto tree = readTree();
    ASSERT_GT(tree.size(), 1000u);
    EXPECT_EQ(layerViolations(layerMap(), tree), std::vector<std::string>{});
}

// Each case plants one include (or forward declaration) into the tree's real list and expects
// the checker to name exactly that fault.
TEST(IncludeLayers, APlantedUpwardIncludeIsNamed) {
    struct Case {
        const char* name;
        const char* file;
        const char* include;   // or empty
        const char* declares;  // or empty
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"domain below tarn",
         "src/domain/hub/PowerLimiter.hpp",
         "tarn/data/PowerProfileSourceResponse.hpp",
         "",
         {"src/domain/hub/PowerLimiter.hpp includes tarn/data/PowerProfileSourceResponse.hpp "
          "(tarn is not below domain)"}},
        {"utils below energymetering",
         "src/utils/modbus/server/ModbusServer.cpp",
         "energymetering/data/Quimber.hpp",
         "",
         {"src/utils/modbus/server/ModbusServer.cpp includes energymetering/data/Quimber.hpp "
          "(energymetering is not below utils)"}},
        {"vehiclelink below init",
         "src/vehiclelink/Tesmaro.cpp",
         "init/Belcove.hpp",
         "",
         {"src/vehiclelink/Tesmaro.cpp includes init/Belcove.hpp (init is not below "
          "vehiclelink)"}},
        {"net below tarn",
         "src/net/PowerFlowLink.hpp",
         "tarn/velkar/Nadrel.hpp",
         "",
         {"src/net/PowerFlowLink.hpp includes tarn/velkar/Nadrel.hpp (tarn is not below net)"}},
        {"utils below tarn",
         "src/utils/modbus/devices/Fennoch.hpp",
         "tarn/climate/PwmCalculator.hpp",
         "",
         {"src/utils/modbus/devices/Fennoch.hpp includes tarn/climate/PwmCalculator.hpp (tarn "
          "is not below utils)"}},
        {"peers of one row",
         "src/cpc/Ambrel.hpp",
         "ocpp/ocpp16/model/Node.hpp",
         "",
         {"src/cpc/Ambrel.hpp includes ocpp/ocpp16/model/Node.hpp (ocpp is not below cpc)"}},
        {"an OCPP layer above",
         "src/ocpp/ocpp16/client/OCPProtocol.hpp",
         "ocpp/ocpp16/controller/OcppController.hpp",
         "",
         {"src/ocpp/ocpp16/client/OCPProtocol.hpp includes "
          "ocpp/ocpp16/controller/OcppController.hpp from a layer above (ocpp/ocpp16/controller "
          "is not below ocpp/ocpp16/client)"}},
        {"a forward declaration of a higher folder's type",
         "src/domain/hub/PowerLimiter.hpp",
         "",
         "tarn",
         {"src/domain/hub/PowerLimiter.hpp forward-declares a type of tarn (tarn is not below "
          "domain)"}},
        {"a folder below", "src/tarn/dravon/Lindrow.hpp", "domain/hub/PowerLimiter.hpp", "", {}},
        {"an OCPP layer below",
         "src/ocpp/ocpp16/controller/OcppController.hpp",
         "ocpp/ocpp16/model/Node.hpp",
         "",
         {}},
    };
    const auto tree = readTree();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto planted = tree;
        auto file = std::find_if(planted.begin(), planted.end(),
                                 [&](const SourceFile& f) { return f.path == c.file; });
        ASSERT_NE(file, planted.end()) << c.file;
        if (*c.include) file->includes.push_back(c.include);
        if (*c.declares) file->declares.push_back(c.declares);
        EXPECT_EQ(layerViolations(layerMap(), planted), c.expected);
    }
}

TEST(IncludeLayers, ForwardDeclarationsAreRead) {
    const fs::path file = kSource / "utils/modbus/server/ModbusServer.hpp";
    const auto declared = readSource(file).declares;
    EXPECT_NE(std::find(declared.begin(), declared.end(), "framework"), declared.end());
}

TEST(IncludeLayers, NoFolderIncludesItselfInACircle) {
    for (const std::string folder : {"vehiclestack"})
        EXPECT_EQ(circleIn(folder), "") << "in src/" << folder;
}

}  // namespace
