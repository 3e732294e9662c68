#pragma once
// Crash-safe file replacement: the new content goes to a temporary file in the same directory,
// is flushed to disk and renamed over the target, and the directory entry is flushed too. A crash
// at any point leaves either the old or the new content, never a torn file.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

// Mode of a file that holds secrets (keys, passwords, id tags): the charger's own user alone reads it.
inline constexpr mode_t SECRET_FILE_MODE = 0600;
inline constexpr mode_t PLAIN_FILE_MODE = 0644;

// Replaces `path` with `data`, creating parent directories; the new file gets `mode`. Throws
// std::system_error on failure (the old content is then untouched).
void writeFileAtomic(const std::filesystem::path& path, std::string_view data,
                     mode_t mode = PLAIN_FILE_MODE);

// Renames a complete file `from` to `to` durably: its content and the new directory entry are
// flushed to disk first and after. Throws std::system_error on failure (`from` is then left).
void renameDurable(const std::filesystem::path& from, const std::filesystem::path& to);

// Takes group and other rights off an existing secret file written before its mode was
// SECRET_FILE_MODE. Nothing for a missing file; false (errno set) when the mode cannot be changed.
bool restrictToOwner(const std::filesystem::path& path);

// Appends `data` to `path` (created when missing with `mode`, parent directories too; an
// existing file loses the group and other rights `mode` does not give) and flushes it to disk
// before returning. A crash may leave only a first part of `data` at the end
// of the file; readers of an append-only file ignore a last line without its newline. Throws
// std::system_error on failure.
void appendFileDurable(const std::filesystem::path& path, std::string_view data,
                       mode_t mode = PLAIN_FILE_MODE);
// Appends `data` without flushing: it survives a crash of the process (the kernel holds it),
// not a power cut until the file is flushed (appendFileDurable with no data flushes it).
void appendFileBuffered(const std::filesystem::path& path, std::string_view data,
                        mode_t mode = PLAIN_FILE_MODE);
// Empties `path` in place without flushing (nothing for a missing file): after a power cut the
// old content may still be there. The next flushing append makes the emptying durable with it.
void truncateFileBuffered(const std::filesystem::path& path);

// Whole content of `path`, or none when it does not exist. Throws std::system_error on other
// read errors.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Moves an unreadable file aside as "<name>.corrupt-<n>" so it is kept for diagnosis and never
// overwritten by later writes. Returns the new path, or empty when the file did not exist.
std::filesystem::path keepAside(const std::filesystem::path& path);

}  // namespace framework
