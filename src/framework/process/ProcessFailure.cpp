/*
 * Passes a failure text between two processes through a file named after the program. Writer and
 * reader must use the same program name, because failureFile() builds the path from it;
 * ProcessRuntime passes its logName.
 */
#include "framework/process/ProcessFailure.hpp"

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/Paths.hpp"

#include <filesystem>
#include <fstream>

namespace framework {

namespace {

// A failure is one line; more is not read.
constexpr std::size_t kMaxFailureBytes = 4096;

std::filesystem::path failureFile(std::string_view program) {
    return Paths::resolve("/run/charger/" + std::string(program) + ".failure");
}

}  // namespace

void recordProcessFailure(std::string_view program, std::string_view text) {
    const auto file = failureFile(program);
    std::ofstream out(file, std::ios::trunc);
    out << text.substr(0, kMaxFailureBytes) << '\n';
    if (!out.flush())
        logError(*getLogger("Process"), "Cannot record the failure in {}", file.string());
}

std::optional<std::string> takeProcessFailure(std::string_view program) {
    const auto file = failureFile(program);
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line(kMaxFailureBytes, '\0');
    in.read(line.data(), static_cast<std::streamsize>(line.size()));
    // A file shorter than the buffer sets the stream's fail state but still delivers its bytes, so
    // gcount() decides the length.
    line.resize(static_cast<std::size_t>(in.gcount()));
    in.close();
    std::error_code ec;
    // With the error_code overload a failed removal does not throw, and the line is still
    // returned.
    std::filesystem::remove(file, ec);
    if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    return line;
}

}  // namespace framework
