/*
 * Reads the JSON inputs of the audio file commands and writes their results. The three commands
 * that work on a clip's region share one reader, `read_clip_region`, and differ only in the record
 * type and the name given to it. Results are written from constant field tables that pair each
 * JSON key with a member, and the macros at the end tie each table to its type.
 */
#include "korvanel/audio_commands/clip_file_records.hpp"

#include <string_view>

#include "daw/core/absolute_path.hpp"
#include "daw/core/json_fields.hpp"

namespace korvanel::audio_commands {
namespace {

using json::ReadContext;
using json::ReadResult;
using json::Value;

// Works for any record with these four members. A new key added here is accepted by the peak,
// transient and reverse commands alike.
template <typename Input>
ReadResult<Input> read_clip_region(const Value& value, const ReadContext& context, std::string_view expected) {
    json::RecordReader r(value, context, expected);
    r.expect_fewer_elements();
    Input input;
    input.audio_file = r.required(
        "audioFile", [](const Value& v, const ReadContext&) { return project::read_audio_file_ref_value(v); });
    // A missing offset means the start of the file. Negative values are allowed and mean that the
    // clip begins before the file does.
    input.source_offset_samples = r.optional<std::int64_t>("sourceOffsetSamples").value_or(0);
    // Stays empty when left out, which is not the same as 0: an empty length runs to the end of
    // the file, while 0 selects no frames.
    input.length_samples = r.optional<std::uint64_t>("lengthSamples");
    // Optional, but a path that is given has to pass the absolute path reader.
    input.project_path = r.optional("projectPath", &daw::core::read_absolute_path);
    return r.finish(std::move(input));
}

// The keys are what callers see, so renaming a member leaves the JSON as it was, while changing a
// string here changes it.
constexpr auto audio_file_info_fields = json::fields<AudioFileInfo>(
    "struct AudioFileInfo", json::required("sampleRate", &AudioFileInfo::sample_rate),
    json::required("frameCount", &AudioFileInfo::frame_count),
    json::required("durationSeconds", &AudioFileInfo::duration_seconds),
    json::required("channels", &AudioFileInfo::channels));

// The key says `sourceSampleRate`, unlike the plain `sampleRate` of the other results.
constexpr auto compute_peaks_output_fields = json::fields<ComputePeaksOutput>(
    "struct ComputePeaksOutput", json::required("sourceSampleRate", &ComputePeaksOutput::source_sample_rate),
    json::required("frameCount", &ComputePeaksOutput::frame_count),
    json::required("interleaved", &ComputePeaksOutput::interleaved));

// `analyzedFrames` can be smaller than the length asked for, since the analysis stops at the end
// of the file. With 0 frames the peak is 0 as well.
constexpr auto clip_peak_output_fields = json::fields<AnalyzeClipPeakOutput>(
    "struct AnalyzeClipPeakOutput", json::required("peakLinear", &AnalyzeClipPeakOutput::peak_linear),
    json::required("analyzedFrames", &AnalyzeClipPeakOutput::analyzed_frames));

// The file is written as a reference with a root and a relative path, so the result can be given
// back as the `audioFile` of another command.
constexpr auto reverse_output_fields = json::fields<ReverseAudioClipOutput>(
    "struct ReverseAudioClipOutput", json::required("audioFile", &ReverseAudioClipOutput::audio_file),
    json::required("frameCount", &ReverseAudioClipOutput::frame_count),
    json::required("sampleRate", &ReverseAudioClipOutput::sample_rate));

} // namespace

// Unlike the region commands, this one names its file by an absolute path and not by a reference,
// so no project path is needed to find it.
ReadResult<ComputePeaksInput> read_json(json::Tag<ComputePeaksInput>, const Value& value, const ReadContext& context) {
    json::RecordReader r(value, context, "struct ComputePeaksInput");
    r.expect_fewer_elements();
    ComputePeaksInput input;
    input.absolute_path = r.required("absolutePath", &daw::core::read_absolute_path);
    input.bucket_count = r.required<std::uint32_t>("bucketCount");
    // The start and the length are optional one by one and are not compared with each other or
    // with the file here.
    input.start_frame = r.optional<std::uint64_t>("startFrame");
    input.length_frames = r.optional<std::uint64_t>("lengthFrames");
    return r.finish(std::move(input));
}

ReadResult<AnalyzeClipPeakInput> read_json(json::Tag<AnalyzeClipPeakInput>, const Value& value,
                                           const ReadContext& context) {
    return read_clip_region<AnalyzeClipPeakInput>(value, context, "struct AnalyzeClipPeakInput");
}

ReadResult<DetectTransientsInput> read_json(json::Tag<DetectTransientsInput>, const Value& value,
                                            const ReadContext& context) {
    return read_clip_region<DetectTransientsInput>(value, context, "struct DetectTransientsInput");
}

ReadResult<ReverseAudioClipInput> read_json(json::Tag<ReverseAudioClipInput>, const Value& value,
                                            const ReadContext& context) {
    return read_clip_region<ReverseAudioClipInput>(value, context, "struct ReverseAudioClipInput");
}

// These come after the tables because each macro names its table, which has to be declared by
// then.
DAW_JSON_WRITER(AudioFileInfo, audio_file_info_fields)
DAW_JSON_WRITER(ComputePeaksOutput, compute_peaks_output_fields)
DAW_JSON_WRITER(AnalyzeClipPeakOutput, clip_peak_output_fields)
DAW_JSON_WRITER(ReverseAudioClipOutput, reverse_output_fields)

} // namespace korvanel::audio_commands
