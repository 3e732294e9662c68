/*
 * Gives configuration tests a shared parsed schema, scratch files and a way to drive a coroutine.
 * The schema is built once and handed out as a pointer to const, so tests in one process see the
 * same entries. The file helpers both work in binary mode, so text comes back byte for byte,
 * without newline translation. The task helper runs the body on the caller's loop and leaves its
 * outcome in the returned task.
 */
#pragma once
// Shared pieces of the configuration tests: a scratch directory, a virtual loop and a small
// schema that covers every entry kind.

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/ConfigSchema.hpp"
#include "support/ScratchDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace framework::testing {

inline std::shared_ptr<const ConfigSchema> testSchema() {
    // The function-local static is parsed on the first call and reused afterwards; ordered_json
    // keeps the keys in the order written here.
    static const auto schema = ConfigSchema::fromJson(nlohmann::ordered_json::parse(R"({
        "entries": {
            "OCPP/Enable": {"type": "bool", "default": false, "permission": "readWrite", "servicePermission": "read"},
            "OCPP/Url": {"type": "string", "default": "ws://localhost", "permission": "readWrite"},
            "OCPP/Retries": {"type": "int", "default": 3, "permission": "readWrite"},
            "OCPP/Timeout": {"type": "float", "default": 2.5, "permission": "readWrite"},
            "Device/Type": {"type": "string", "default": "Alpha", "select": ["Alpha", "Beta"], "permission": "readWrite"},
            "Device/Serial": {"type": "string", "default": ""},
            "Device/Hidden": {"type": "int", "default": 1, "permission": "hidden", "servicePermission": "hidden"},
            "System/ServicePassword": {"type": "string", "default": "", "permission": "write", "servicePermission": "write"},
            "Meters/List": {"type": "list", "default": [{"Address": "a1"}, {"Address": "a2"}], "permission": "readWrite"},
            "Plugs/ConfiguredPlugs": {"type": "list", "default": ["Plug1"]},
            "Plugs/*/Enable": {"type": "bool", "default": true, "permission": "readWrite"},
            "UI/Plugs/*/ButtonPos": {"type": "int", "default": 0},
            "Free/Anything": {"type": "any"}
        }
    })"));
    return schema;
}

// "framework-config-XXXXXX" below the temporary directory.
class ScratchDir : public testsupport::ScratchDir {
  public:
    ScratchDir() : testsupport::ScratchDir("framework-config") {}
};

// Reads the whole stream up to its end. A file that cannot be opened gives an empty string, so the
// result alone does not tell a missing file from an empty one.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces earlier content. The stream creates the file but not its parent directories, and a
// failed open is not reported to the caller.
inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Runs an awaitable to its end on a virtual loop; returns the task (for its exception).
inline TaskPtr runToEnd(Loop& loop, boost::asio::awaitable<void> body) {
    auto task = Task::create(loop, std::move(body), "test");
    loop.runReady();
    EXPECT_TRUE(task->done());
    return task;
}

}  // namespace framework::testing
