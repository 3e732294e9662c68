#pragma once
// What the fuzz targets share: a check that turns a broken property into a crash libFuzzer
// records, and a scratch folder of the process's own for targets that read files.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace fuzz {

// An empty folder of this process's own, removed at exit; emptied on every call. In memory
// where the machine has a memory file system: the stores sync what they write.
inline const std::filesystem::path& scratchFolder() {
  namespace fs = std::filesystem;
  struct Folder {
    Folder() {
      // FUZZ_SCRATCH (fuzz/run's own folder) when set: a crashed target leaves nothing behind.
      std::error_code ec;
      const char* given = std::getenv("FUZZ_SCRATCH");
      const fs::path base = given && *given               ? fs::path(given)
                            : fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                                : fs::temp_directory_path();
      std::string pattern = (base / "charger-fuzz-XXXXXX").string();
      FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
      path = pattern;
    }
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    fs::path path;
  };
  static const Folder folder;
  for (const auto& entry : fs::directory_iterator(folder.path)) fs::remove_all(entry.path());
  return folder.path;
}

inline void writeFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace fuzz

namespace fuzz {

// A target's input as steps: one kind byte, then (unless the kind takes none) a two-byte length,
// big-endian, and that many bytes (fewer at the end of the input).
class Steps {
 public:
  Steps(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool next(uint8_t& kind) {
    if (at_ >= size_) return false;
    kind = data_[at_++];
    return true;
  }
  std::vector<uint8_t> bytes() {
    size_t n = 0;
    for (int i = 0; i < 2 && at_ < size_; ++i) n = (n << 8) | data_[at_++];
    n = std::min(n, size_ - at_);
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The same steps written out (seed corpora).
inline void appendStep(std::vector<uint8_t>& out, uint8_t kind, const std::vector<uint8_t>& bytes) {
  out.push_back(kind);
  out.push_back(static_cast<uint8_t>(bytes.size() >> 8));
  out.push_back(static_cast<uint8_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace fuzz
