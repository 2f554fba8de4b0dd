#pragma once
// What the export commands answer and the payload of "mixdown:progress", as
// JSON objects with their keys in this order: a mixdown {status, path,
// totalFrames, sampleRate}; stems {status, dir, stems: [{trackId, trackName,
// fileName}], sampleRate}; a bounce {status, trackId, clip (only when
// completed, written by the project's clip writer), sampleRate}; progress
// {renderedFrames, totalFrames, then stemIndex, stemCount and stemName for a
// stem only}. Status is "completed" or "cancelled". Plain values, written only.

#include "korvanel/project/audio_clip.hpp"

#include "daw/core/json_fields.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::mixdown_commands {

namespace json = daw::core::json;

enum class ExportStatus : std::uint8_t { Completed, Cancelled };

constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<ExportStatus>) {
    return {"completed", "cancelled"};
}

struct MixdownResult {
    ExportStatus status = ExportStatus::Completed;
    std::string path;
    std::uint64_t total_frames = 0; // 0 when cancelled
    std::uint32_t sample_rate = 0;
};

struct StemFilePayload {
    std::string track_id;
    std::string track_name;
    std::string file_name;
};

struct StemsResult {
    ExportStatus status = ExportStatus::Completed;
    std::string dir;
    std::vector<StemFilePayload> stems; // those written, also when cancelled
    std::uint32_t sample_rate = 0;
};

struct BounceClipsResult {
    ExportStatus status = ExportStatus::Completed;
    std::string track_id;
    std::optional<project::AudioClip> clip{}; // the new clip, when completed
    std::uint32_t sample_rate = 0;
};

struct MixdownProgressPayload {
    std::uint64_t rendered_frames = 0;
    std::uint64_t total_frames = 0;
    std::optional<std::uint64_t> stem_index{}; // from 0
    std::optional<std::uint64_t> stem_count{};
    std::optional<std::string> stem_name{};
};

constexpr auto json_fields(json::Tag<MixdownResult>) {
    return json::fields<MixdownResult>(
        "struct MixdownResult", json::required("status", &MixdownResult::status),
        json::required("path", &MixdownResult::path), json::required("totalFrames", &MixdownResult::total_frames),
        json::required("sampleRate", &MixdownResult::sample_rate));
}

constexpr auto json_fields(json::Tag<StemFilePayload>) {
    return json::fields<StemFilePayload>(
        "struct StemFilePayload", json::required("trackId", &StemFilePayload::track_id),
        json::required("trackName", &StemFilePayload::track_name),
        json::required("fileName", &StemFilePayload::file_name));
}

constexpr auto json_fields(json::Tag<StemsResult>) {
    return json::fields<StemsResult>("struct StemsResult", json::required("status", &StemsResult::status),
                                     json::required("dir", &StemsResult::dir),
                                     json::required("stems", &StemsResult::stems),
                                     json::required("sampleRate", &StemsResult::sample_rate));
}

constexpr auto json_fields(json::Tag<BounceClipsResult>) {
    return json::fields<BounceClipsResult>(
        "struct BounceClipsResult", json::required("status", &BounceClipsResult::status),
        json::required("trackId", &BounceClipsResult::track_id),
        json::optional("clip", &BounceClipsResult::clip, json::when_present),
        json::required("sampleRate", &BounceClipsResult::sample_rate));
}

constexpr auto json_fields(json::Tag<MixdownProgressPayload>) {
    return json::fields<MixdownProgressPayload>(
        "struct MixdownProgressPayload", json::required("renderedFrames", &MixdownProgressPayload::rendered_frames),
        json::required("totalFrames", &MixdownProgressPayload::total_frames),
        json::optional("stemIndex", &MixdownProgressPayload::stem_index, json::when_present),
        json::optional("stemCount", &MixdownProgressPayload::stem_count, json::when_present),
        json::optional("stemName", &MixdownProgressPayload::stem_name, json::when_present));
}

} // namespace korvanel::mixdown_commands
