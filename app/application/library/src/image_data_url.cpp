/*
 * Turns image files into data URLs. The media type follows from the extension alone; the bytes are
 * not inspected. Reading a file runs through status checks, extension, capped read and encoding in
 * that order, and the first failure decides the text returned.
 */
#include "korvanel/library/image_data_url.hpp"

#include "bounded_read.hpp"
#include "file_extension.hpp"

#include "daw/core/base64.hpp"
#include "daw/core/system_error_text.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <utility>

namespace korvanel::library {
namespace {

// Handed to the bounded reader as well, so a size refusal reads the same whether the status check
// or the read itself finds it.
std::string image_too_large(const persistence::OversizedFile& file) {
    return "image too large (" + std::to_string(file.size) + " bytes; max " + std::to_string(file.limit) + ")";
}

} // namespace

// Compares exactly, so the extension must come in lower case and without its dot: "png" is known,
// "PNG" and ".png" are not.
std::optional<std::string_view> image_media_type(std::string_view extension) noexcept {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> types{{
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
    }};
    for (const auto& [known, type] : types) {
        if (known == extension) return type;
    }
    return std::nullopt;
}

std::expected<std::string, std::string> image_data_url(std::string_view extension, std::string_view bytes) {
    const auto type = image_media_type(extension);
    if (!type) return std::unexpected("unsupported image type: " + std::string(extension));
    constexpr std::string_view scheme = "data:";
    constexpr std::string_view encoding = ";base64,";
    std::string url;
    // Reserves the final length at once: three bytes of png need 5 + 9 + 8 + 4 = 26 characters.
    url.reserve(scheme.size() + type->size() + encoding.size() + daw::core::base64_encoded_length(bytes.size()));
    url.append(scheme).append(*type).append(encoding).append(daw::core::base64_encode(bytes));
    return url;
}

std::expected<std::string, std::string> read_image_data_url(const std::filesystem::path& file) {
    struct stat status {};
    // Kind and size are checked before anything is opened. The read below applies its own limit
    // again, because the file may grow or be replaced in between.
    if (::stat(file.c_str(), &status) != 0) return std::unexpected(daw::core::system_error_text(errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected(kNotAFile);
    if (static_cast<std::uint64_t>(status.st_size) > kMaxImageFileBytes) {
        return std::unexpected(
            image_too_large({static_cast<std::uint64_t>(status.st_size), kMaxImageFileBytes, false}));
    }
    const auto extension = lower_case_extension(file.filename().native());
    // A trailing dot gives an empty extension, not a missing one, so "notes." passes here and
    // fails after the read as an unsupported type.
    if (!extension) return std::unexpected("image path has no extension");
    const auto bytes = read_regular_file(file, kMaxImageFileBytes, image_too_large);
    if (!bytes) return std::unexpected(bytes.error());
    return image_data_url(*extension, *bytes);
}

} // namespace korvanel::library
