#pragma once
// What a recording produces: the account of one captured take (its samples
// already went to the take's file), the file record the engine worker turns
// into a clip, and the punch range clips are trimmed to. Plain values.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvanel::audio_recording {

struct CapturedTake {
    std::string track_id;
    double start_beats = 0.0;
    std::uint64_t start_sample = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channel_count = 0;
    std::uint64_t frames = 0;
    bool truncated = false; // the take reached its longest length and kept only its head
    friend bool operator==(const CapturedTake&, const CapturedTake&) = default;
};

struct RecordedTakeFile {
    std::string track_id;
    std::filesystem::path path;   // absolute
    std::string relative_path;    // "recordings/<file>", relative to the application audio folder
    std::uint64_t frames = 0;
    double start_beats = 0.0;
    std::uint64_t start_sample = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channel_count = 0;
    bool truncated = false;
    friend bool operator==(const RecordedTakeFile&, const RecordedTakeFile&) = default;
};

struct PunchRange {
    std::optional<double> punch_in;
    std::optional<double> punch_out;
    friend bool operator==(const PunchRange&, const PunchRange&) = default;
};

} // namespace korvanel::audio_recording
