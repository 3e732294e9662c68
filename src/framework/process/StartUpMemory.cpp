#include "framework/process/StartUpMemory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace framework {

namespace {

// One mapping of /proc/self/smaps as far as the release needs it.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool readOnlyFile = false;  // a file's pages, mapped readable and not writable
    // The pages of it the process wrote (copies of the file's own); -1 while not read.
    long anonymousKb = -1;
};

void release(const Mapping& m) noexcept {
    // Only pages the process never wrote: they come back from the file exactly as they were. (A
    // page the process wrote is a copy of its own, counted as anonymous; "Private_Dirty" counts
    // file pages not yet written back, too.)
    if (!m.readOnlyFile || m.anonymousKb != 0) return;
    ::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED);
}

}  // namespace

void releaseStartUpMemory() noexcept {
    ::malloc_trim(0);
    std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (smaps == nullptr) return;
    // Read to its end first: a release while the file is read would change what it shows.
    std::vector<Mapping> mappings;
    try {
        mappings.reserve(256);
        char line[512];
        while (std::fgets(line, sizeof line, smaps) != nullptr) {
            unsigned long start = 0;
            unsigned long end = 0;
            char perms[5] = {};
            int path = 0;
            if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &path) == 3 &&
                path > 0) {
                // A file's own pages (not [heap], [stack], [vdso] nor an anonymous mapping).
                const char* name = line + path;
                mappings.push_back({.start = start,
                                    .end = end,
                                    .readOnlyFile = perms[0] == 'r' && perms[1] == '-' &&
                                                    perms[3] == 'p' && name[0] == '/'});
                continue;
            }
            if (mappings.empty()) continue;
            long kb = 0;
            if (std::sscanf(line, "Anonymous: %ld kB", &kb) == 1) mappings.back().anonymousKb = kb;
        }
    } catch (const std::bad_alloc&) {
        mappings.clear();  // nothing given back rather than a part read wrong
    }
    std::fclose(smaps);
    for (const Mapping& m : mappings) release(m);
}

}  // namespace framework
