#pragma once
// What audio recording reports to the user interface: the peaks captured so
// far of each recording take ("recording:capture-progress", a list of chunks)
// and the clip made from a finished take ("recording:audio-clip"). Written as
// compact JSON with every key in the order below; the clip in its project form.
// Plain values, built on the capture workers and the engine worker.

#include "korvanel/project/audio_clip.hpp"

#include "daw/core/json_fields.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace korvanel::engine_event {

namespace json = daw::core::json;

struct CaptureProgressChunk {
    std::string track_id;
    double start_beats = 0.0;
    std::uint32_t sample_rate = 0;
    std::uint32_t bucket_frames = 0;
    std::uint64_t first_bucket_index = 0; // of this chunk's first bucket within the take
    std::vector<float> peaks;             // per bucket its minimum, then its maximum
    std::uint64_t frames = 0;             // captured so far in the take

    friend bool operator==(const CaptureProgressChunk&, const CaptureProgressChunk&) = default;
};

constexpr auto json_fields(json::Tag<CaptureProgressChunk>) {
    using C = CaptureProgressChunk;
    return json::fields<C>("struct CaptureProgressChunk", json::required("trackId", &C::track_id),
                           json::required("startBeats", &C::start_beats), json::required("sampleRate", &C::sample_rate),
                           json::required("bucketFrames", &C::bucket_frames),
                           json::required("firstBucketIndex", &C::first_bucket_index),
                           json::required("peaks", &C::peaks), json::required("frames", &C::frames));
}

struct RecordedTakeMeta {
    std::uint32_t sample_rate = 0;
    std::uint16_t channel_count = 0;
    std::uint64_t frames = 0;
    bool truncated = false;

    friend bool operator==(const RecordedTakeMeta&, const RecordedTakeMeta&) = default;
};

constexpr auto json_fields(json::Tag<RecordedTakeMeta>) {
    using M = RecordedTakeMeta;
    return json::fields<M>("struct RecordedTakeMeta", json::required("sampleRate", &M::sample_rate),
                           json::required("channelCount", &M::channel_count), json::required("frames", &M::frames),
                           json::required("truncated", &M::truncated));
}

struct RecordedClipCommit {
    std::string track_id;
    project::AudioClip clip;
    std::int64_t applied_shift_samples = 0; // the latency shift applied to the take
    RecordedTakeMeta recording;

    friend bool operator==(const RecordedClipCommit&, const RecordedClipCommit&) = default;
};

constexpr auto json_fields(json::Tag<RecordedClipCommit>) {
    using R = RecordedClipCommit;
    return json::fields<R>("struct RecordedClipCommit", json::required("trackId", &R::track_id),
                           json::required("clip", &R::clip),
                           json::required("appliedShiftSamples", &R::applied_shift_samples),
                           json::required("recording", &R::recording));
}

} // namespace korvanel::engine_event
