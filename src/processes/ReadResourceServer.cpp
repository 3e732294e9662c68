/*
 * Moves uploaded image files into the folder they are served from, deletes them by kind, and lists
 * or loads them for a display. The static functions work through std::error_code, so a file that
 * cannot be moved or removed is logged and the rest still go on. Listing and reading share one
 * gate: the kind must be one of the two known ones, the extension must be in the image table, and
 * the entry must be a regular file. Reading also keeps a set of refused names that limits its
 * warnings.
 */
#include "processes/ReadResourceServer.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/logging/LoggerLike.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace processes {

namespace fs = std::filesystem;

namespace {

struct ImageType {
    std::string_view extension;
    std::string_view contentType;
};
// Extensions stand in lower case with their dot, because the lookup lowers a file's extension
// before it compares.
constexpr std::array<ImageType, 6> kImageTypes = {{{".png", "image/png"},
                                                   {".jpg", "image/jpeg"},
                                                   {".jpeg", "image/jpeg"},
                                                   {".gif", "image/gif"},
                                                   {".bmp", "image/bmp"},
                                                   {".svg", "image/svg+xml"}}};

// "Photo.JPG" gives ".jpg" and so image/jpeg; an unlisted or missing extension gives null. The
// pointer refers to the constant table, so it stays valid.
const ImageType* imageTypeOf(const fs::path& file) {
    std::string extension = file.extension().string();
    // std::tolower is undefined for negative char values, so each byte goes in as unsigned char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = std::find_if(kImageTypes.begin(), kImageTypes.end(),
                                 [&](const ImageType& t) { return t.extension == extension; });
    return it != kImageTypes.end() ? &*it : nullptr;
}

bool isImage(const fs::path& file) {
    return imageTypeOf(file) != nullptr;
}

// A kind given by a caller becomes a folder name in a path, so it is checked here first. The match
// is exact and case-sensitive.
bool isKind(std::string_view kind) {
    return kind == ReadResourceServer::WHITE_LABEL || kind == ReadResourceServer::PROMOTION;
}

// A file name of its own folder: no separator, no dot first (no "..", nothing hidden).
bool isPlainName(std::string_view name) {
    // "logo.png" passes; "../logo.png", "a/b.png" and ".png" do not. The empty test comes first
    // because front() needs at least one character.
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

bool ReadResourceServer::collectUploadedImages(const fs::path& workDir) {
    const auto logger = framework::getLogger("ReadResourceServer");
    bool collected = false;
    for (const auto kind : {WHITE_LABEL, PROMOTION}) {
        const fs::path uploads = workDir / UPLOAD_FOLDER / kind;
        const fs::path images = workDir / IMAGE_FOLDER / kind;
        std::error_code ec;
        // The paths are gathered before the first move, so that the folder does not change under
        // its iterator. A missing upload folder sets ec and gives no entries.
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(uploads, ec)) {
            // Links are not followed out of the upload folder.
            if (fs::is_regular_file(entry.symlink_status()) && isImage(entry.path()))
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            // One that could never be served stays where it is.
            if (const auto size = fs::file_size(file, ec); !ec && size > MAX_IMAGE_SIZE) {
                logger->error("Uploaded image %s not taken over: larger than %i bytes",
                              file.string(), MAX_IMAGE_SIZE);
                continue;
            }
            // The target folder is made only once there is a file to move. An error here is
            // overwritten by rename, whose own result is the one checked.
            fs::create_directories(images, ec);
            fs::rename(file, images / file.filename(), ec);
            if (ec) {
                logger->error("Uploaded image %s not taken over: %s", file.string(), ec.message());
                continue;
            }
            logger->info("Uploaded image %s taken over",
                         (fs::path(kind) / file.filename()).string());
            collected = true;
        }
    }
    return collected;
}

std::size_t ReadResourceServer::removeImages(const fs::path& workDir, std::string_view kind) {
    if (!isKind(kind)) return 0;
    const auto logger = framework::getLogger("ReadResourceServer");
    std::size_t removed = 0;
    // Uploads go as well, or the next collectUploadedImages would bring the images back.
    for (const auto folder : {IMAGE_FOLDER, UPLOAD_FOLDER}) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(workDir / folder / kind, ec))
            if (fs::is_regular_file(entry.symlink_status()) && isImage(entry.path())) files.push_back(entry.path());
        for (const auto& file : files) {
            // remove gives false without an error when the file is already gone; that is neither
            // counted nor logged.
            if (fs::remove(file, ec)) {
                ++removed;
            } else if (ec) {
                logger->error("Image %s not removed: %s", file.string(), ec.message());
            }
        }
    }
    logger->info("%i %s image(s) removed", removed, std::string(kind));
    return removed;
}

ReadResourceServer::ReadResourceServer(fs::path workDir,
                                       std::shared_ptr<framework::LoggerLike> warningLogger)
    : workDir_(std::move(workDir)), warningLogger_(std::move(warningLogger)) {}

std::vector<std::string> ReadResourceServer::images(std::string_view kind) const {
    std::vector<std::string> names;
    if (!isKind(kind)) return names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(workDir_ / IMAGE_FOLDER / kind, ec))
        if (fs::is_regular_file(entry.symlink_status()) && isImage(entry.path()))
            names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so sorting keeps the list stable between calls.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<ReadResourceServer::Image> ReadResourceServer::read(std::string_view kind,
                                                                  std::string_view name) const {
    if (!isKind(kind) || !isPlainName(name)) return std::nullopt;
    const fs::path file = workDir_ / IMAGE_FOLDER / kind / fs::path(std::string(name));
    const auto* type = imageTypeOf(file);
    std::error_code ec;
    // Links are not followed out of the image folder.
    if (!type || !fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    // Each request for it meets the same fault: one line until it is served again.
    std::string key = std::string(kind) + "/" + std::string(name);
    // Reached only for an existing image file, so requests for made-up names never fill refused_.
    // insert tells whether the key is new, which keeps a repeated refusal silent.
    const auto warn = [&](const std::string& why) {
        if (warningLogger_ && refused_.insert(key).second)
            warningLogger_->warning("Display image %s not served: %s", key, why);
        return std::nullopt;
    };
    if (ec) return warn(ec.message());
    // Exactly 4194304 bytes still passes; one byte more is refused before anything is loaded.
    if (size > MAX_IMAGE_SIZE)
        return warn("larger than " + std::to_string(MAX_IMAGE_SIZE) + " bytes");
    std::ifstream in(file, std::ios::binary);
    Image image{
        .contentType = std::string(type->contentType),
        .data = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    // The size is checked again on the loaded data, as the file may have grown since file_size.
    if (in.bad() || image.data.size() > MAX_IMAGE_SIZE) return warn("unreadable");
    // A served image is forgotten here, so a later fault is warned of anew.
    refused_.erase(key);
    return image;
}

}  // namespace processes
