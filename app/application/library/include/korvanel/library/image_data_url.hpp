#pragma once
// Images as data URLs the web view can show: "data:{media type};base64,{bytes
// in standard Base64}" for the extensions png, jpg and jpeg, gif, webp and
// svg. `read_image_data_url` reads any regular file of at most 20 MiB (open
// to every folder, as file choosers need), checking in this order: the
// file's metadata (system error text), "path is not a file", "image too
// large ({} bytes; max {})", "image path has no extension", then the read
// (bounded, never waiting on a FIFO) and "unsupported image type: {}".
// Pure or blocking as named; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::library {

inline constexpr std::uint64_t kMaxImageFileBytes = 20971520;

// The media type of a lower-case extension, or none.
[[nodiscard]] std::optional<std::string_view> image_media_type(std::string_view extension) noexcept;

[[nodiscard]] std::expected<std::string, std::string> image_data_url(std::string_view extension,
                                                                     std::string_view bytes);

[[nodiscard]] std::expected<std::string, std::string> read_image_data_url(const std::filesystem::path& file);

} // namespace korvanel::library
