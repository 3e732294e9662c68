#pragma once
// Every absolute path of the system ("/data/...", "/mnt/persistent-data/...", "/dev/ttyRFID",
// "/tmp/QCA7000.pib") goes through Paths: it is resolved under one process-wide root, "/" on
// the target and ./devroot in dev mode.
//
//   Paths::setRoot("./devroot");          // once, at start, before other threads run
//   Paths::resolve("/data/config.json")   // -> <abs>/devroot/data/config.json
//   Paths::resolveCreatingParents("/data/logs/x.log")  // same, and creates <root>/data/logs

#include <filesystem>
#include <string_view>

namespace framework {

class Paths {
  public:
    // Sets the root (made absolute, so a later chdir does not move it). Throws
    // std::invalid_argument for an empty path. Not synchronised: call it at start (or from a
    // test's main thread), before anything resolves paths concurrently.
    static void setRoot(const std::filesystem::path& root);
    // The current root; "/" until setRoot is called.
    static const std::filesystem::path& root();
    // True when the root is "/" (running on the target, not in dev mode).
    static bool isSystemRoot();

    // Maps a system path under the root. Throws std::invalid_argument for a relative path.
    // "." and ".." are resolved lexically and ".." stops at "/" as on the target, so the result
    // never leaves the root ("/data/../../etc" -> <root>/etc). Takes system paths only:
    // resolving an already resolved path nests the root twice.
    static std::filesystem::path resolve(std::string_view systemPath);
    // resolve() and create the missing parent directories of the result.
    static std::filesystem::path resolveCreatingParents(std::string_view systemPath);
    // Creates the missing parent directories of an (already resolved) path; throws
    // std::filesystem::filesystem_error on failure.
    static void createParentDirectories(const std::filesystem::path& path);

    // Test helper: sets the root for its lifetime and restores the previous one.
    class ScopedRoot {
      public:
        explicit ScopedRoot(const std::filesystem::path& root);
        ~ScopedRoot();
        ScopedRoot(const ScopedRoot&) = delete;
        ScopedRoot& operator=(const ScopedRoot&) = delete;

      private:
        std::filesystem::path previous_;
    };
};

}  // namespace framework
