/*
 * Reads the JSON arguments of the clip commands that register a clip, change its shape or change
 * its placement. Each `read_json` fills its record through one `ClipArgumentReader`, whose helpers
 * read groups of keys that the commands share, such as beats, tempo and fades. The getters hand
 * back plain values, and errors are given out by `finish`, so a record may be used only if
 * `finish` returned it. Values that can be judged alone, such as length and tempo, are checked
 * while reading; bus indexes are checked later by the command.
 */
#include "korvanel/audio_commands/clip_command_inputs.hpp"

#include <string_view>

#include "korvanel/audio_commands/tempo_range.hpp"

#include "daw/core/absolute_path.hpp"
#include "daw/core/json_error.hpp"
#include "daw/transport/transport_json.hpp"

namespace korvanel::audio_commands {

using daw::transport::TempoPoint;
using json::ReadContext;
using json::ReadResult;
using json::Value;
using project::FadeCurve;

namespace {

// A record read straight from the argument: null counts as absent for every
// key that may be left out, and too long an array is refused.
class ClipArgumentReader {
public:
    // `expected` is the record name handed to the JSON reader for its errors.
    ClipArgumentReader(const Value& value, const ReadContext& context, std::string_view expected)
        : reader_(value, context, expected) {
        reader_.expect_fewer_elements();
    }

    template <typename T>
    T required(std::string_view key) {
        return reader_.required<T>(key);
    }
    template <typename T>
    std::optional<T> optional(std::string_view key) {
        return reader_.optional<T>(key);
    }
    // The type follows from the fallback unless it is named, so the fallback's own type has to be
    // the one wanted.
    template <typename T>
    T defaulted(std::string_view key, T fallback) {
        return reader_.optional<T>(key).value_or(std::move(fallback));
    }

    // A path the clip's files are resolved against: absolute, or refused.
    std::optional<std::string> path(std::string_view key) { return reader_.optional(key, &daw::core::read_absolute_path); }
    // The file reference reader takes no context, so a small lambda drops it to fit the signature
    // the record reader calls.
    project::AudioFileRef audio_file(std::string_view key) {
        return reader_.required(key, [](const Value& v, const ReadContext&) { return project::read_audio_file_ref_value(v); });
    }
    // The curve reader already allows for no curve, so an empty optional is the fallback here and
    // a missing key needs no second layer of optional.
    std::optional<FadeCurve> curve(std::string_view key) {
        return reader_.value_or(key, std::optional<FadeCurve>{},
                                [](const Value& v, const ReadContext&) { return project::read_optional_fade_curve(v); });
    }
    std::optional<std::vector<project::AudioClipGainPoint>> gain_envelope() {
        return reader_.optional("gainEnvelope", [](const Value& v, const ReadContext&) {
            return project::read_audio_clip_gain_point_value_list(v);
        });
    }
    std::optional<project::AudioClipWarp> warp() {
        return reader_.optional("warp", [](const Value& v, const ReadContext&) { return project::read_audio_clip_warp(v); });
    }
    // A missing list and an empty one both come out as no sends.
    std::vector<daw::engine::TrackSendInput> track_sends() {
        return reader_.optional("trackSends", read_track_sends).value_or(std::vector<daw::engine::TrackSendInput>{});
    }
    // Both keys are required. The start is read as given, while the length has to be greater than
    // 0.
    void beats(ClipTimelineArguments& timeline) {
        timeline.start_beat = required<double>("startBeat");
        timeline.length_beats = reader_.required("lengthBeats", read_length_beats);
    }
    // The tempo is required even when a tempo map is given; a missing map becomes an empty one.
    void tempo(ClipTimelineArguments& timeline) {
        timeline.bpm = reader_.required("bpm", read_bpm);
        timeline.tempo_map = defaulted<std::vector<TempoPoint>>("tempoMap", {});
    }

    // Fade lengths count samples, while the crossfades below are in beats. Missing keys stay
    // empty, so a missing fade can be told from one of length 0.
    void fades_in(ClipFadeArguments& fades) {
        fades.fade_in_samples = optional<std::uint32_t>("fadeInSamples");
        fades.fade_out_samples = optional<std::uint32_t>("fadeOutSamples");
        fades.fade_in_curve = curve("fadeInCurve");
        fades.fade_out_curve = curve("fadeOutCurve");
    }
    void crossfades(ClipFadeArguments& fades) {
        fades.crossfade_in_beats = optional<double>("crossfadeInBeats");
        fades.crossfade_out_beats = optional<double>("crossfadeOutBeats");
        fades.crossfade_in_curve = curve("crossfadeInCurve");
        fades.crossfade_out_curve = curve("crossfadeOutCurve");
    }

    // Call it last, after every key has been read, since it decides between the record and an
    // error.
    template <typename R>
    ReadResult<R> finish(R&& record) const {
        return reader_.finish(std::forward<R>(record));
    }

private:
    // A clip that lasts no time would play nothing and place nothing.
    static ReadResult<double> read_length_beats(const Value& value, const ReadContext& context) {
        auto length = json::read<double>(value, context);
        // Written as a negated test so that NaN is refused along with 0 and negative lengths;
        // `*length <= 0.0` would let NaN through.
        if (length && !(*length > 0.0)) {
            return std::unexpected(json::JsonError::invalid_value(value, "a length in beats greater than 0"));
        }
        return length;
    }
    static ReadResult<float> read_bpm(const Value& value, const ReadContext& context) {
        auto bpm = json::read<float>(value, context);
        if (bpm) {
            // The same tempo check that `send_transport` uses, but here the whole error is passed
            // on, not just its message.
            if (auto checked = check_bpm(*bpm); !checked) return std::unexpected(std::move(checked.error()));
        }
        return bpm;
    }

    static ReadResult<std::vector<daw::engine::TrackSendInput>> read_track_sends(const Value& value,
                                                                                const ReadContext& context) {
        // The type has to be known before `get_ref` below asks for the array itself.
        if (!value.is_array()) return std::unexpected(json::JsonError::invalid_type(value, "a sequence"));
        std::vector<daw::engine::TrackSendInput> sends;
        for (const Value& element : value.get_ref<const Value::array_t&>()) {
            json::RecordReader r(element, context, "struct TrackSendInput");
            r.expect_fewer_elements();
            daw::engine::TrackSendInput send;
            // Any unsigned 8-bit index is accepted here: 200 reads fine and is refused by
            // `check_send_targets` when the clip is registered.
            send.return_index = r.required<std::uint8_t>("returnIndex");
            send.gain_db = r.required<float>("gainDb");
            send.post_fader = r.required<bool>("postFader");
            // Each element has its own reader, so it must be finished before its send is kept. One
            // bad element fails the whole list.
            if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
            sends.push_back(send);
        }
        return sends;
    }

    json::RecordReader reader_;
};

} // namespace

// The ids, the file, the beats and the tempo are required; the other keys may be left out. A clip
// without them starts at the beginning of its file, on a track at 0 dB, centred, neither muted nor
// soloed, with no sends and no folder.
ReadResult<RegisterAudioClipInput> read_json(json::Tag<RegisterAudioClipInput>, const Value& value,
                                             const ReadContext& context) {
    ClipArgumentReader r(value, context, "struct RegisterAudioClipInput");
    RegisterAudioClipInput input;
    input.clip_id = r.required<std::string>("clipId");
    input.track_id = r.required<std::string>("trackId");
    input.audio_file = r.audio_file("audioFile");
    r.beats(input.timeline);
    // The type is named because a bare 0 would make it an `int`, too narrow for long offsets.
    input.source_offset_samples = r.defaulted<std::int64_t>("sourceOffsetSamples", 0);
    input.gain_db = r.defaulted("gainDb", 0.0f);
    r.fades_in(input.fades);
    input.gain_envelope = r.gain_envelope();
    input.track_gain_db = r.defaulted("trackGainDb", 0.0f);
    input.track_pan = r.defaulted("trackPan", 0.0f);
    input.track_mute = r.defaulted("trackMute", false);
    input.track_solo = r.defaulted("trackSolo", false);
    input.track_sends = r.track_sends();
    input.folder_index = r.optional<std::uint8_t>("folderIndex");
    r.tempo(input.timeline);
    input.project_path = r.path("projectPath");
    input.warp = r.warp();
    r.crossfades(input.fades);
    return r.finish(std::move(input));
}

// Takes the whole shape at once: a fade or envelope left out is passed on as empty, with nothing
// here to tell it from one meant to stay as it was. The beats and the tempo are required as well.
ReadResult<UpdateAudioClipShapeInput> read_json(json::Tag<UpdateAudioClipShapeInput>, const Value& value,
                                                const ReadContext& context) {
    ClipArgumentReader r(value, context, "struct UpdateAudioClipShapeInput");
    UpdateAudioClipShapeInput input;
    input.clip_id = r.required<std::string>("clipId");
    // Required here, while registering a clip falls back to 0 dB.
    input.gain_db = r.required<float>("gainDb");
    r.fades_in(input.fades);
    input.gain_envelope = r.gain_envelope();
    r.crossfades(input.fades);
    r.beats(input.timeline);
    r.tempo(input.timeline);
    return r.finish(std::move(input));
}

ReadResult<UpdateAudioClipPlacementInput> read_json(json::Tag<UpdateAudioClipPlacementInput>, const Value& value,
                                                    const ReadContext& context) {
    ClipArgumentReader r(value, context, "struct UpdateAudioClipPlacementInput");
    UpdateAudioClipPlacementInput input;
    input.clip_id = r.required<std::string>("clipId");
    r.beats(input.timeline);
    // A missing offset means 0, not the clip's present offset, so a caller moving a trimmed clip
    // has to send it again.
    input.source_offset_samples = r.defaulted<std::int64_t>("sourceOffsetSamples", 0);
    r.tempo(input.timeline);
    return r.finish(std::move(input));
}

} // namespace korvanel::audio_commands
