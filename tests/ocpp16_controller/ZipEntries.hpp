/*
 * Loads every entry it can stat into memory by index and returns them in a map, so callers see
 * them sorted by name, not in archive order; a file that won't open as a zip throws.
 */
#pragma once
// The entries of a zip archive as the tests read them back (libzip).

#include <zip.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace ocpp::testing {

// Entry name -> content.
inline std::map<std::string, std::string> zipEntries(const std::filesystem::path& path) {
    std::map<std::string, std::string> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) throw std::runtime_error("not a zip archive: " + path.string());
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
        // The size is the uncompressed one, so one read can fill the buffer.
        std::string content(static_cast<std::size_t>(stat.size), '\0');
        if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(file, content.data(), stat.size);
            zip_fclose(file);
        }
        // If a name occurs twice, the higher index wins.
        entries[stat.name] = content;
    }
    // Frees the handle without writing; stat.name points into the archive, so this comes after the
    // names are copied.
    zip_discard(archive);
    return entries;
}

}  // namespace ocpp::testing
