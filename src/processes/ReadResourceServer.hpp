#pragma once
// The display images a graphical user interface shows beside its own: the brand images
// (WHITE_LABEL) and the promotion images (PROMOTION). Images uploaded to the work folder's
// UPLOAD_FOLDER/<kind> are taken over into IMAGE_FOLDER/<kind> at start-up, replacing one of
// the same name; only image files (.png, .jpg, .jpeg, .gif, .bmp, .svg) move, anything else
// stays where it is.
//
// An object reads the taken-over images for the graphical displays' pages (DisplayPages serves
// them at "/images/<kind>/<file>"): only a plain image file name of one of the two kinds, never a
// path, a link or a file beyond MAX_IMAGE_SIZE. An upload beyond it is not taken over (an error
// line at each start); a taken-over image that cannot be served is one line on the warning log
// at its first request, not at every one.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class LoggerLike;
}

namespace processes {

class ReadResourceServer {
  public:
    static constexpr std::string_view UPLOAD_FOLDER = "data/uploads/images";
    static constexpr std::string_view IMAGE_FOLDER = "data/images";
    static constexpr std::string_view WHITE_LABEL = "WhiteLabel";
    static constexpr std::string_view PROMOTION = "Promotion";

    // Takes the uploaded images of `workDir` over; true when at least one was. An image that
    // cannot be moved, or is larger than MAX_IMAGE_SIZE, is an error line and stays uploaded.
    static bool collectUploadedImages(const std::filesystem::path& workDir);
    // Removes the images of `kind` (WHITE_LABEL or PROMOTION) of `workDir`: the taken-over ones
    // and those still uploaded; gives how many. Anything that is no image file stays.
    static std::size_t removeImages(const std::filesystem::path& workDir, std::string_view kind);

    static constexpr std::size_t MAX_IMAGE_SIZE = 4 * 1024 * 1024;

    struct Image {
        std::string contentType;
        std::string data;
    };

    ReadResourceServer(std::filesystem::path workDir,
                       std::shared_ptr<framework::LoggerLike> warningLogger);

    // The image files of `kind` (WHITE_LABEL or PROMOTION), by name; none for another kind.
    std::vector<std::string> images(std::string_view kind) const;
    // The image `name` of `kind`; none for another kind, a name that is no image file name, or
    // no such readable file.
    std::optional<Image> read(std::string_view kind, std::string_view name) const;
    const std::filesystem::path& workDir() const { return workDir_; }

  private:
    std::filesystem::path workDir_;
    std::shared_ptr<framework::LoggerLike> warningLogger_;
    // "<kind>/<name>" of the images refused since they were last served, each warned of once
    // (files of the image folder: as many as were taken over).
    mutable std::set<std::string> refused_;
};

}  // namespace processes
