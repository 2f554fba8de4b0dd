/*
 * Locates plug-in bundles for tests, reads the background image out of one, and scores how closely
 * captured pixels agree with it. background_picture decodes the PNG into one 0xRRGGBB value per
 * pixel, the packing share_matching expects on both sides. An image that cannot be read gives an
 * empty Picture, which share_matching scores as 0.0 instead of reporting an error.
 */
#include "korvanel/plugin_window/testing/outside_editors.hpp"

#include <png.h>

#include <algorithm>
#include <cstdlib>

namespace korvanel::plugin_window::testing {

std::filesystem::path outside_bundles_folder() { return KORVANEL_OUTSIDE_PLUGINS_DIR; }

std::filesystem::path outside_bundle(const OutsideEditor& editor) { return outside_bundles_folder() / editor.bundle; }

Picture background_picture(const OutsideEditor& editor) {
    const std::string path = (outside_bundle(editor) / "Contents" / "Resources" / "background.png").string();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    // RGB takes three bytes a pixel, and the stride of 0 passed below means rows without padding,
    // so the buffer can be walked straight through.
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    Picture picture{image.width, image.height, {}};
    picture.pixels.reserve(bytes.size() / 3);
    for (std::size_t at = 0; at + 2 < bytes.size(); at += 3) {
        picture.pixels.push_back(std::uint32_t{bytes[at]} << 16 | std::uint32_t{bytes[at + 1]} << 8 | bytes[at + 2]);
    }
    return picture;
}

// Judges the top-left area both pictures cover, position by position and without scaling. Pixels
// shown at 300x200 against a 200x100 picture give 20000 comparisons, and 15000 matches score 0.75.
double share_matching(const std::vector<std::uint32_t>& shown, std::uint32_t width, const Picture& picture,
                      int tolerance) {
    if (width == 0 || picture.width == 0) return 0.0;
    const std::uint32_t height = static_cast<std::uint32_t>(shown.size() / width);
    const std::uint32_t columns = std::min(width, picture.width);
    const std::uint32_t rows = std::min(height, picture.height);
    const auto close = [tolerance](std::uint32_t a, std::uint32_t b) {
        for (const int shift : {16, 8, 0}) {
            // The tolerance holds per channel: with 8, 0x303030 matches 0x383838 but not 0x393030.
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
                return false;
            }
        }
        return true;
    };
    std::size_t matching = 0;
    for (std::uint32_t y = 0; y < rows; ++y) {
        for (std::uint32_t x = 0; x < columns; ++x) {
            if (close(shown[std::size_t{y} * width + x], picture.pixels[std::size_t{y} * picture.width + x])) {
                ++matching;
            }
        }
    }
    const std::size_t covered = std::size_t{rows} * columns;
    return covered == 0 ? 0.0 : static_cast<double>(matching) / static_cast<double>(covered);
}

} // namespace korvanel::plugin_window::testing
