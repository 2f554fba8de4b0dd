#pragma once
// Track thumbnail images of one folder as data URLs, in lower-case file name
// order: regular files of at most 8 MiB with a supported image extension
// and a name not beginning with "."; everything else, and what cannot be
// read, is left out. One answer may hold at most 256 images and 64 MiB of
// image bytes in all, over every folder it reads: the caller passes one
// budget to each call, and the first call that meets the cap stops there and
// writes "[thumbnails] list truncated at {images answered} images" once for
// the answer. Never fails. Blocking; any thread.

#include "daw/core/json_fields.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvanel::library {

namespace json = daw::core::json;

inline constexpr std::uint64_t kMaxThumbnailFileBytes = 8388608;
inline constexpr std::size_t kMaxThumbnailImages = 256;
inline constexpr std::uint64_t kMaxThumbnailAnswerBytes = 67108864;

struct TrackThumbnail {
    std::string source{};   // the caller's word, "factory" or "app"
    std::string filename{}; // bytes that are not UTF-8 replaced by U+FFFD
    std::string data_url{};

    bool operator==(const TrackThumbnail&) const = default;
};

constexpr auto json_fields(json::Tag<TrackThumbnail>) {
    using T = TrackThumbnail;
    return json::fields<T>("struct TrackThumbnail", json::required("source", &T::source),
                           json::required("filename", &T::filename), json::required("dataUrl", &T::data_url));
}

// What is left of one answer's allowance.
struct ThumbnailBudget {
    std::size_t images = kMaxThumbnailImages;
    std::uint64_t image_bytes = kMaxThumbnailAnswerBytes;
    std::size_t answered = 0;
    bool truncated = false; // the cap was met and the line written
};

[[nodiscard]] std::vector<TrackThumbnail> read_thumbnails(const std::filesystem::path& folder,
                                                          const std::string& source, ThumbnailBudget& budget);

} // namespace korvanel::library
