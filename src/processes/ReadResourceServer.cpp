#include "processes/ReadResourceServer.hpp"

#include "framework/logging/Logger.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <system_error>
#include <vector>

namespace processes {

namespace fs = std::filesystem;

namespace {

bool isImage(const fs::path& file) {
    static constexpr std::array<std::string_view, 6> kExtensions = {".png", ".jpg", ".jpeg",
                                                                    ".gif", ".bmp", ".svg"};
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

}  // namespace

bool ReadResourceServer::collectUploadedImages(const fs::path& workDir) {
    const auto logger = framework::getLogger("ReadResourceServer");
    bool collected = false;
    for (const auto kind : {WHITE_LABEL, PROMOTION}) {
        const fs::path uploads = workDir / UPLOAD_FOLDER / kind;
        const fs::path images = workDir / IMAGE_FOLDER / kind;
        std::error_code ec;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(uploads, ec)) {
            // Links are not followed out of the upload folder.
            if (fs::is_regular_file(entry.symlink_status()) && isImage(entry.path()))
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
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

}  // namespace processes
