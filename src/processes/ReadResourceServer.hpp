#pragma once
// The display images a graphical user interface shows beside its own: the brand images
// (WHITE_LABEL) and the promotion images (PROMOTION). Images uploaded to the work folder's
// UPLOAD_FOLDER/<kind> are taken over into IMAGE_FOLDER/<kind> at start-up, replacing one of
// the same name; only image files (.png, .jpg, .jpeg, .gif, .bmp, .svg) move, anything else
// stays where it is.

#include <filesystem>
#include <string_view>

namespace processes {

class ReadResourceServer {
  public:
    static constexpr std::string_view UPLOAD_FOLDER = "data/uploads/images";
    static constexpr std::string_view IMAGE_FOLDER = "data/images";
    static constexpr std::string_view WHITE_LABEL = "WhiteLabel";
    static constexpr std::string_view PROMOTION = "Promotion";

    // Takes the uploaded images of `workDir` over; true when at least one was. An image that
    // cannot be moved is an error line and stays uploaded.
    static bool collectUploadedImages(const std::filesystem::path& workDir);
};

}  // namespace processes
