/*
 * Tests how routers joined by a MailOffice share records, how WriteToFile records become files,
 * and how statistics survive a restart. In the TwoProcesses fixture two routers on one virtual
 * loop stand for two processes: a record sent by one also reaches the general handlers of the
 * other, but local handlers see only what their own router sent. The remaining tests call the file
 * writer and the statistics serializer directly and look at the temporary folder afterwards.
 */
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/StatisticsSerializer.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/process/ZarvelFileWriter.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace framework;

namespace {

// The folder name holds the process id and the test name, so tests running at the same time do not
// share it. It asks for the current test, so a TempDir may only be created while a test is
// running. The constructor first clears what an earlier run may have left under the same name.
struct TempDir {
    fs::path path = fs::temp_directory_path() /
                    ("process-test-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::remove_all(path); fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// The office is declared before the routers registered with it, so it is destroyed after them.
struct TwoProcesses : ::testing::Test {
    Loop loop{Loop::Mode::Virtual};
    MailOffice office;
    Router control{loop};
    Router auxiliary{loop};
    TaskPtr controlMail, auxiliaryMail;
    TempDir dir;

    void SetUp() override {
        control.registerMailOffice(office, "CONTROL");
        auxiliary.registerMailOffice(office, "AUXILIARY");
        controlMail = Task::create(loop, control.getMailProcessorLoop());
        auxiliaryMail = Task::create(loop, auxiliary.getMailProcessorLoop());
    }
    void TearDown() override {
        controlMail->cancel();
        auxiliaryMail->cancel();
        // Lets the cancelled mail tasks finish while the routers and the office still exist.
        loop.runReady();
    }
};

}  // namespace

TEST_F(TwoProcesses, LocalHandlersSeeOnlyTheirOwnRoutersRecords) {
    std::vector<std::string> seenByControl, seenByAuxiliary, everywhere;
    control.registerLocalHandler<WriteToFile>([&](const WriteToFile& w) { seenByControl.push_back(w.path); });
    auxiliary.registerLocalHandler<WriteToFile>([&](const WriteToFile& w) { seenByAuxiliary.push_back(w.path); });
    control.registerHandler<WriteToFile>([&](const WriteToFile& w) { everywhere.push_back(w.path); });
    auxiliary.send(WriteToFile{.path = "a", .data = "", .mode = FileWritingMode::WRITE_TEXT_OVERRIDE});
    control.send(WriteToFile{.path = "c", .data = "", .mode = FileWritingMode::WRITE_TEXT_OVERRIDE});
    loop.runReady();
    EXPECT_EQ(seenByAuxiliary, std::vector<std::string>{"a"});
    EXPECT_EQ(seenByControl, std::vector<std::string>{"c"});
    // The general handler on control sees both records in the order they were sent, including the
    // one from auxiliary.
    EXPECT_EQ(everywhere, (std::vector<std::string>{"a", "c"}));
}

// Both writers are present throughout, one for each router. If control's writer also acted on
// auxiliary's records, the append would happen twice and the file would read "v2+tail+tail".
TEST_F(TwoProcesses, EachFileIsWrittenOnlyByTheSendersWriterAndTheLastContentWins) {
    ZarvelFileWriter controlWriter(control);
    ZarvelFileWriter auxiliaryWriter(auxiliary);
    // The data folder does not exist yet; the writer has to create it.
    const auto file = (dir.path / "data/openRequests.json").string();
    int writes = 0;
    auxiliary.registerLocalHandler<WriteToFile>([&](const WriteToFile&) { ++writes; });
    for (int i = 0; i < 3; ++i) {
        auxiliary.send(WriteToFile{.path = file, .data = "v" + std::to_string(i),
                                   .mode = FileWritingMode::WRITE_TEXT_OVERRIDE});
    }
    loop.runReady();
    // The three overwrites are queued before the loop runs, and they must be applied in order so
    // that "v2" remains.
    EXPECT_EQ(readFile(file), "v2");
    auxiliary.send(WriteToFile{.path = file, .data = "+tail", .mode = FileWritingMode::WRITE_TEXT_APPEND});
    loop.runReady();
    EXPECT_EQ(readFile(file), "v2+tail");
    EXPECT_EQ(writes, 4);
}

TEST(FileWriter, AFailedWriteIsReportedNotThrown) {
    TempDir dir;
    // A folder already sits at the target path, so the file cannot be put there and write() must
    // return false.
    fs::create_directories(dir.path / "taken");
    EXPECT_FALSE(ZarvelFileWriter::write(WriteToFile{.path = (dir.path / "taken").string(), .data = "x",
                                                     .mode = FileWritingMode::WRITE_TEXT_OVERRIDE}));
    EXPECT_FALSE(ZarvelFileWriter::write(WriteToFile{.path = "", .data = "x",
                                                     .mode = FileWritingMode::WRITE_TEXT_OVERRIDE}));
}

// Under the usual umask 022 every file the writer leaves (the queued requests with their id tags
// and their journal) is its owner's alone, a file an older version left wider too; a process
// starts with a umask that keeps what it creates so.
TEST(FileWriter, EveryFileItWritesIsTheOwnersAloneUnderUmask022) {
    TempDir dir;
    // The umask belongs to the whole process, so the old value is kept and put back at the end.
    // Under 022 an ordinary new file gets 0666 without the 022 bits, which is 0644, so a result of
    // 0600 must come from the writer itself.
    const mode_t saved = ::umask(022);
    const auto modeOf = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Drops the file type bits and keeps the permissions only.
        return st.st_mode & 0777;
    };
    const struct {
        const char* name;
        FileWritingMode mode;
        bool existing;  // left 0644 by an older version first
    } cases[] = {
        {"data/openRequests.json", FileWritingMode::WRITE_TEXT_OVERRIDE, false},
        {"data/openRequests.json.journal", FileWritingMode::WRITE_TEXT_APPEND_BUFFERED, false},
        {"data/durable.journal", FileWritingMode::WRITE_TEXT_APPEND, false},
        {"old/openRequests.json", FileWritingMode::WRITE_TEXT_OVERRIDE, true},
        {"old/openRequests.json.journal", FileWritingMode::WRITE_TEXT_APPEND_BUFFERED, true},
        {"old/durable.journal", FileWritingMode::WRITE_TEXT_APPEND, true},
        {"old/emptied.journal", FileWritingMode::WRITE_TEXT_TRUNCATE_BUFFERED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path / c.name;
        if (c.existing) {
            writeFileAtomic(path, "{\"idTag\": \"04A21F\"}\n");
            // Confirms that the file really starts out readable by others; otherwise the check for
            // 0600 below would not prove that the writer narrows it.
            ASSERT_EQ(modeOf(path), 0644u);
        }
        EXPECT_TRUE(ZarvelFileWriter::write(WriteToFile{.path = path.string(), .data = "{\"idTag\": \"04A21F\"}\n",
                                                        .mode = c.mode}));
        EXPECT_EQ(modeOf(path), 0600u);
    }
    restrictFileCreation();
    // umask() returns the mask it replaces, so this one call restores the old value and also shows
    // what restrictFileCreation() had set.
    EXPECT_EQ(::umask(saved), PROCESS_UMASK);
}

TEST(Statistics, SourcesRoundTripThroughTheFileAndAnUnreadableFileIsKeptAside) {
    TempDir dir;
    const auto file = dir.path / "statistics.json";
    double energy = 1234.5;
    {
        // The first serializer is gone before the second opens the same file, which imitates a
        // restart of the process.
        StatisticsSerializer s(file);
        s.registerSource("Plug1", [&] { return nlohmann::ordered_json{{"ENERGY_TOTAL", energy}}; }, nullptr);
        EXPECT_TRUE(s.saveStatistics());
    }
    double restored = 0;
    {
        StatisticsSerializer s(file);
        // The last argument gets back the JSON object that was saved under the name "Plug1", so
        // the key must match the one used when saving.
        s.registerSource("Plug1", [&] { return nlohmann::ordered_json{}; },
                         [&](const nlohmann::ordered_json& j) { restored = j.at("ENERGY_TOTAL").get<double>(); });
    }
    EXPECT_DOUBLE_EQ(restored, 1234.5);
    writeFileAtomic(file, "{ not json");
    StatisticsSerializer broken(file);
    // The constructor alone moves the unreadable file aside, before any save; the save that
    // follows then has a free path.
    EXPECT_TRUE(fs::exists(file.string() + ".corrupt-1"));
    EXPECT_TRUE(broken.saveStatistics());
}

// A statistics file that is there but cannot be read (here: a folder in its place) is kept aside
// with what it holds; the next save writes a new file beside it.
TEST(Statistics, AFileThatCannotBeReadIsKeptAsideNotWrittenOver) {
    TempDir dir;
    const auto file = dir.path / "statistics.json";
    // The inner folder shows that the whole content moves along with the renamed folder.
    fs::create_directories(file / "inside");
    StatisticsSerializer s(file);
    s.registerSource("Plug1", [] { return nlohmann::ordered_json{{"ENERGY_TOTAL", 1.0}}; }, nullptr);
    EXPECT_TRUE(fs::is_directory(file.string() + ".corrupt-1/inside"));
    EXPECT_TRUE(s.saveStatistics());
    // If the file were missing, "{}" would stand in for it and at("Plug1") would throw, so the
    // test fails instead of reading an empty optional.
    EXPECT_EQ(nlohmann::json::parse(readFile(file).value_or("{}")).at("Plug1").at("ENERGY_TOTAL"), 1.0);
}
