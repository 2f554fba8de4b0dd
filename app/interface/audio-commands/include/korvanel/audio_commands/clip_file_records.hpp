#pragma once
// The arguments and answers of the six clip file and analysis commands as the
// user interface sends and receives them. Inputs are read in object or array
// form (values in the order of their keys below), a missing or null optional
// key absent, unknown keys skipped, the first problem ending the read with the
// toolkit's text. Answers are written with their keys in the order below.
// Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"
#include "korvanel/project/audio_file_ref.hpp"

namespace korvanel::audio_commands {

namespace json = daw::core::json;

// Keys: absolutePath, bucketCount, startFrame, lengthFrames (frames at the file's own rate).
struct ComputePeaksInput {
    std::string absolute_path;
    std::uint32_t bucket_count = 0; // 0 counts as 1
    std::optional<std::uint64_t> start_frame{};
    std::optional<std::uint64_t> length_frames{}; // none: to the end
};

// Keys: audioFile, sourceOffsetSamples, lengthSamples, projectPath (frames at
// the engine rate; a negative offset when the clip starts before the file).
struct ClipRegionInput {
    project::AudioFileRef audio_file;
    std::int64_t source_offset_samples = 0;
    std::optional<std::uint64_t> length_samples{}; // none: to the end of the file
    std::optional<std::string> project_path{};
};
struct AnalyzeClipPeakInput : ClipRegionInput {};
struct DetectTransientsInput : ClipRegionInput {};
struct ReverseAudioClipInput : ClipRegionInput {};

// Keys: sampleRate, frameCount, durationSeconds, channels.
struct AudioFileInfo {
    std::uint32_t sample_rate = 0; // the file's own
    std::uint32_t frame_count = 0; // low 32 bits
    double duration_seconds = 0.0;
    std::uint16_t channels = 2;
};

// Keys: sourceSampleRate, frameCount, interleaved (minimum, then maximum, of each bucket).
struct ComputePeaksOutput {
    std::uint32_t source_sample_rate = 0;
    std::uint32_t frame_count = 0; // of the whole file, low 32 bits
    std::vector<float> interleaved;
};

// Keys: peakLinear, analyzedFrames.
struct AnalyzeClipPeakOutput {
    float peak_linear = 0.0f;
    std::uint64_t analyzed_frames = 0;
};

// Keys: audioFile, frameCount, sampleRate.
struct ReverseAudioClipOutput {
    project::AudioFileRef audio_file; // "app", relative to the application audio folder
    std::uint64_t frame_count = 0;
    std::uint32_t sample_rate = 0; // the engine's
};

json::ReadResult<ComputePeaksInput> read_json(json::Tag<ComputePeaksInput>, const json::Value& value,
                                              const json::ReadContext& context);
json::ReadResult<AnalyzeClipPeakInput> read_json(json::Tag<AnalyzeClipPeakInput>, const json::Value& value,
                                                 const json::ReadContext& context);
json::ReadResult<DetectTransientsInput> read_json(json::Tag<DetectTransientsInput>, const json::Value& value,
                                                  const json::ReadContext& context);
json::ReadResult<ReverseAudioClipInput> read_json(json::Tag<ReverseAudioClipInput>, const json::Value& value,
                                                  const json::ReadContext& context);

void write_json(json::JsonWriter& writer, const AudioFileInfo& record);
void write_json(json::JsonWriter& writer, const ComputePeaksOutput& record);
void write_json(json::JsonWriter& writer, const AnalyzeClipPeakOutput& record);
void write_json(json::JsonWriter& writer, const ReverseAudioClipOutput& record);

} // namespace korvanel::audio_commands
