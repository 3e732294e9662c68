// The diagnostics archive holds the log files and nothing else; within a period, their lines of
// it.

#include "ocpp/ocpp16/controller/LogArchive.hpp"
#include "tests/ocpp16_controller/ZipEntries.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

namespace {

// Writes real log files into a private temporary folder, has them packed into a zip, and checks
// what comes out: raw bytes, unpacked entries, or permission bits. The tests share no state beyond
// the fixture's `dir`, whose `logs` holds the input and whose `out` receives the archives. Log
// lines for the period tests get their stamps from `stampOf`, so a line's place in or outside a
// period follows from plain epoch arithmetic. The folder is removed again when the fixture is
// destroyed.
class LogArchiveTest : public ::testing::Test {
  protected:
    // Process id and test name keep parallel runs apart. A process id can come round again, so
    // anything an aborted run left under the same name is removed first. `out` is not made here:
    // the archive call has to cope with a folder that does not exist yet.
    LogArchiveTest()
        : dir(std::filesystem::temp_directory_path() /
              ("ocpp-logarchive-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "logs");
        std::filesystem::create_directories(dir / "etc");
    }
    ~LogArchiveTest() override { std::filesystem::remove_all(dir); }
    // A zip stores its entry names uncompressed, so a name can be searched for in the raw bytes.
    // Contents may be compressed, which is why the test looks for names and not for "SECRET".
    std::string archiveText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::filesystem::path dir;
};

TEST_F(LogArchiveTest, OnlyLogFilesNoLinksNoOtherFiles) {
    std::ofstream(dir / "logs/AUXILIARY.log") << "a\n";
    std::ofstream(dir / "logs/CONTROL.log.3") << "b\n";
    std::ofstream(dir / "logs/charger.key") << "KEY\n";
    std::ofstream(dir / "etc/secret.log") << "SECRET\n";
    // The link's own name ends in `.log`, so a check of names alone would let it in and pull a
    // file from outside `logs` into the archive.
    std::filesystem::create_symlink(dir / "etc/secret.log", dir / "logs/linked.log");
    const std::string path =
        ocpp::LogArchive::generateLogBackup(dir / "logs", dir / "out", "diag.zip");
    EXPECT_EQ(path, (dir / "out/diag.zip").string());
    const std::string text = archiveText(path);
    EXPECT_NE(text.find("AUXILIARY.log"), std::string::npos);
    EXPECT_NE(text.find("CONTROL.log.3"), std::string::npos);
    EXPECT_EQ(text.find("charger.key"), std::string::npos);
    EXPECT_EQ(text.find("linked.log"), std::string::npos);
}

TEST_F(LogArchiveTest, NamesThatAreNoPlainFileNameAreRefused) {
    // `std::invalid_argument` is not a `std::runtime_error`, so the exception for a period that
    // holds no lines would not satisfy this check.
    for (const char* name : {"", ".", "..", "../x.zip", "a/b.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ocpp::LogArchive::generateLogBackup(dir / "logs", dir / "out", name),
                     std::invalid_argument);
    }
}

// The local time stamp of a log line at `epoch` (whole seconds) plus `millis`.
std::string stampOf(std::time_t epoch, int millis = 0) {
    std::tm local{};
    // The conversion uses local time, so the stamps mean the same instants as `from` and `to` only
    // while test and archive share a time zone.
    localtime_r(&epoch, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char fraction[8];
    // Zero padding matters: 1 ms has to become ".001", since ".1" would read as 100 ms.
    std::snprintf(fraction, sizeof fraction, ".%03d", millis);
    return std::string(text) + fraction;
}

TEST_F(LogArchiveTest, APeriodKeepsTheLinesStampedWithinIt) {
    const std::time_t from = std::time(nullptr) - 86400;
    const std::time_t to = from + 3600;
    // Both ends are inclusive to the millisecond: `from` and `to` themselves stay, 1 ms before or
    // after goes. A line without a stamp shares the fate of the stamped line before it, so
    // "2024-13 not a stamp" stays with "first", while the head, with nothing before it, is
    // dropped.
    std::ofstream(dir / "logs/AUXILIARY.log")
        << "a head without a stamp\n"
        << stampOf(from - 1, 999) << " INFO    OCPP: just before\n"
        << stampOf(from) << " INFO    OCPP: first\n"
        << "  its second line\n"
        << "2024-13 not a stamp\n"
        << stampOf(to) << " WARNING OCPP: last\n"
        << stampOf(to, 1) << " INFO    OCPP: just after\n"
        << "  the after's second line\n";
    // This line lies a minute after `to`, so the file is missing from diag.zip but present in
    // later.zip, which starts at `to`. For charge.log, stamped a minute after `from`, it is the
    // other way round.
    std::ofstream(dir / "logs/CONTROL.log") << stampOf(to + 60) << " INFO    CB: later\n";
    std::ofstream(dir / "logs/charge.log") << stampOf(from + 60) << " start\n";
    const std::string path = ocpp::LogArchive::generateLogBackup(
        dir / "logs", dir / "out", "diag.zip",
        {.from = static_cast<double>(from), .to = static_cast<double>(to)});
    const auto entries = ocpp::testing::zipEntries(path);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("AUXILIARY.log"), stampOf(from) + " INFO    OCPP: first\n" +
                                               "  its second line\n2024-13 not a stamp\n" +
                                               stampOf(to) + " WARNING OCPP: last\n");
    EXPECT_EQ(entries.at("charge.log"), stampOf(from + 60) + " start\n");
    // Open ends; the copies made on the way are gone.
    EXPECT_EQ(ocpp::testing::zipEntries(ocpp::LogArchive::generateLogBackup(
                                            dir / "logs", dir / "out", "later.zip",
                                            {.from = static_cast<double>(to)}))
                  .size(),
              2u);
    // Just diag.zip and later.zip may remain; a leftover period copy would show up by its
    // extension or in the count.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        EXPECT_EQ(entry.path().extension(), ".zip") << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 2u);
    // Nothing within the period: no archive.
    EXPECT_THROW(ocpp::LogArchive::generateLogBackup(dir / "logs", dir / "out", "none.zip",
                                                     {.to = static_cast<double>(from) - 7200}),
                 std::runtime_error);
}

// The diagnostics archive and the web snapshot (whole logs, or their lines of a period) hold the
// 0600 logs' lines: under umask 022 each is the owner's alone, and so is their folder (a folder
// left 0755 before too), so the period copies they are built from are never readable by others.
TEST_F(LogArchiveTest, ArchivesAndTheirFolderAreTheOwnersAlone) {
    // The umask belongs to the whole process, so it is saved here and put back at the end. Under
    // 022 a new file would normally be 0644 and a new folder 0755, so the tight modes must come
    // from the archive code.
    const mode_t saved = ::umask(022);
    const std::time_t now = std::time(nullptr);
    std::ofstream(dir / "logs/AUXILIARY.log") << stampOf(now - 60) << " INFO    CPC: 04A21F\n";
    std::filesystem::create_directories(dir / "out");
    std::filesystem::permissions(dir / "out", std::filesystem::perms(0755));
    const auto modeOf = [](const std::filesystem::path& path) {
        // `st_mode` also carries the file type; the mask leaves the nine permission bits, so
        // 0100600 compares as 0600.
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    };
    // An empty period packs whole logs. The other spans the last hour, which includes the line
    // stamped 60 s ago. Only the first case meets the folder at 0755; the second finds it already
    // narrowed.
    const struct {
        const char* name;
        ocpp::LogArchive::Period period;
    } cases[] = {
        {"whole.zip", {}},
        {"period.zip", {.from = static_cast<double>(now - 3600), .to = static_cast<double>(now)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ocpp::LogArchive::generateLogBackup(dir / "logs", dir / "out", c.name, c.period);
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(dir / "out"), 0700u);
    }
    ::umask(saved);
}

}  // namespace
