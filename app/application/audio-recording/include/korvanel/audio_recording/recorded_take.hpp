#pragma once
// What a recording produces: the account of one captured take (its samples
// already went to the take's file), the file record the engine worker turns
// into a clip, the punch range clips are trimmed to, and how a waiting stop
// hears that the takes are written. Plain values.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// Told once the takes of every stopped recording are written: nothing, or
// each take's write failure joined by "; ". Runs on the engine worker.
using TakesWrittenAnswer = std::move_only_function<void(std::expected<void, std::string>)>;

} // namespace korvanel::audio_recording
