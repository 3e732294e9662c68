// Giving back the start-up's pages: the read-only pages of a file mapping leave the resident set
// and come back unchanged on their next use; pages the process wrote, a relocated table made
// read-only afterwards among them, keep what was written.

#include "framework/process/StartUpMemory.hpp"
#include "tests/support/ScratchDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace framework {
namespace {

constexpr std::size_t kPages = 16;

// The resident kB of the mapping that starts at `start`, as /proc/self/smaps shows it.
long residentKb(const void* start) {
    std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (smaps == nullptr) return -1;
    char line[512];
    bool inside = false;
    long kb = -1;
    while (std::fgets(line, sizeof line, smaps) != nullptr) {
        unsigned long from = 0;
        unsigned long to = 0;
        if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2) {
            inside = from == reinterpret_cast<std::uintptr_t>(start);
            continue;
        }
        if (inside && std::sscanf(line, "Rss: %ld kB", &kb) == 1) break;
    }
    std::fclose(smaps);
    return kb;
}

struct MappedFile {
    explicit MappedFile(const std::string& path, int protection) {
        const long page = ::sysconf(_SC_PAGESIZE);
        size = kPages * static_cast<std::size_t>(page);
        std::vector<char> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        data = static_cast<char*>(::mmap(nullptr, size, protection, MAP_PRIVATE, fd, 0));
        ::close(fd);
    }
    ~MappedFile() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
    long touch() const {
        long sum = 0;
        for (std::size_t i = 0; i < size; i += 512) sum += data[i];
        return sum;
    }
    std::size_t size = 0;
    char* data = static_cast<char*>(MAP_FAILED);
};

TEST(StartUpMemory, ReadOnlyPagesLeaveTheResidentSetAndComeBackUnchanged) {
    const testsupport::ScratchDir dir("start-up-memory");
    const MappedFile file((dir / "code").string(), PROT_READ);
    ASSERT_NE(file.data, MAP_FAILED);
    const long sum = file.touch();
    ASSERT_GT(residentKb(file.data), 0);

    releaseStartUpMemory();
    EXPECT_EQ(residentKb(file.data), 0);
    EXPECT_EQ(file.touch(), sum);
    EXPECT_GT(residentKb(file.data), 0);
}

TEST(StartUpMemory, PagesTheProcessWroteKeepWhatItWrote) {
    const testsupport::ScratchDir dir("start-up-memory");
    // As the dynamic linker leaves a relocated table: written, then made read-only.
    MappedFile table((dir / "table").string(), PROT_READ | PROT_WRITE);
    ASSERT_NE(table.data, MAP_FAILED);
    table.data[0] = 'X';
    table.data[table.size - 1] = 'Y';
    ASSERT_EQ(::mprotect(table.data, table.size, PROT_READ), 0);
    std::vector<char> heap(1 << 20, 'h');

    releaseStartUpMemory();
    EXPECT_EQ(table.data[0], 'X');
    EXPECT_EQ(table.data[table.size - 1], 'Y');
    EXPECT_EQ(table.data[1], 'b');
    EXPECT_EQ(heap.front(), 'h');
    EXPECT_EQ(heap.back(), 'h');
}

}  // namespace
}  // namespace framework
