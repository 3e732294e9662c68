/*
 * Loads the web account settings of the device from a JSON file. The path is resolved, access to
 * the file is narrowed to its owner, and then the text is read, parsed and copied field by field,
 * with the salt turned from hex into raw bytes. Nothing is cached, so each call reflects the file
 * as it is then.
 */
#include "uiweb/WebAccountsFile.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/Paths.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace uiweb {

namespace {

// Two digits make one byte, in either letter case: "0aFF" gives the bytes 10 and 255. Empty input
// gives an empty result, which lets a missing salt through without an error.
std::string hexToBytes(const std::string& hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2) throw std::runtime_error("serviceAccountSalt: odd number of hex digits");
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) throw std::runtime_error("serviceAccountSalt: not hex");
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

}  // namespace

WebAccountSettings WebAccountsFile::load() {
    return load(framework::Paths::resolve(PATH));
}

WebAccountSettings WebAccountsFile::load(const std::filesystem::path& file) {
    WebAccountSettings settings;
    // A failure here is only logged, and loading goes on.
    if (!framework::restrictToOwner(file))
        framework::getLogger("System")->warning("Cannot make %s readable by its owner alone: %s",
                                                file.string(), std::strerror(errno));
    const auto text = framework::readFile(file);
    if (!text) return settings;
    const auto doc = framework::parseJson<nlohmann::json>(*text, false);
    if (!doc.is_object()) throw std::runtime_error(file.string() + ": not a JSON object");
    auto text_of = [&](const char* key) {
        const auto it = doc.find(key);
        // A missing key and an explicit null count as the same; a number or an object is refused
        // below.
        if (it == doc.end() || it->is_null()) return std::string();
        if (!it->is_string()) throw std::runtime_error(file.string() + ": " + key + " is not text");
        return it->get<std::string>();
    };
    settings.vornHash = text_of("vorn");
    settings.debugHash = text_of("debug");
    settings.serviceAccountSalt = hexToBytes(text_of("serviceAccountSalt"));
    settings.accessCode = text_of("accessCode");
    return settings;
}

}  // namespace uiweb
