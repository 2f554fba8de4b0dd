/*
 * Reduces the parts of a project that playback depends on to 64-bit word pairs, so that equal
 * content gives equal hashes. The helpers walk clips, notes, lanes and automation in document
 * order and feed a ContentHasher, which folds the words one by one into two running states;
 * finish() then mixes both states into the result. Order matters throughout: a field added,
 * dropped or moved in a helper changes the hashes built through it. A NaN anywhere marks the
 * result as not comparable.
 */
#include "korvanel/playback_compiler/playback_content_hash.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <variant>

namespace korvanel::playback {

namespace {

// A 64-bit finaliser: every input bit reaches every output bit.
constexpr std::uint64_t avalanche(std::uint64_t x) noexcept {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ULL;
    x ^= x >> 33;
    return x;
}

void add_note(ContentHasher& h, const project::MidiNote& note) {
    // Packs both values into one word, with velocity from bit 8 up: pitch 60 and velocity 100 give
    // 60 + 25600 = 25660.
    h.add(std::uint64_t{note.pitch} | std::uint64_t{note.velocity} << 8);
    h.add(note.start_beat);
    h.add(note.length_beats);
}

void add_notes(ContentHasher& h, const std::vector<project::MidiNote>& notes) {
    // The count goes in before the elements, so that notes moving from one list to the next cannot
    // produce the same run of words.
    h.add(std::uint64_t{notes.size()});
    for (const project::MidiNote& note : notes) add_note(h, note);
}

void add_lanes(ContentHasher& h, const std::vector<project::ClipCcLane>& lanes) {
    h.add(std::uint64_t{lanes.size()});
    for (const project::ClipCcLane& lane : lanes) {
        h.add_text(lane.id);
        h.add(std::uint64_t{static_cast<std::uint8_t>(lane.message_type)} | std::uint64_t{lane.cc_number} << 8);
        h.add(std::uint64_t{lane.events.size()});
        for (const project::MidiCcEvent& event : lane.events) {
            h.add_text(event.id);
            h.add(event.beat);
            // The curve sits from bit 16 up, clear of a 16-bit value: value 100 with curve 1 gives
            // 65536 + 100 = 65636.
            h.add(std::uint64_t{event.value} | std::uint64_t{static_cast<std::uint8_t>(event.curve)} << 16);
        }
        h.add_optional_text(lane.label);
        h.add(lane.hidden);
    }
}

void add_clips(ContentHasher& h, const std::vector<project::MidiClip>& clips) {
    h.add(std::uint64_t{clips.size()});
    for (const project::MidiClip& clip : clips) {
        h.add(clip.start_beat);
        h.add(clip.length_beats);
        add_notes(h, clip.notes);
        // The presence flag keeps a missing rendered list apart from an empty one, which would
        // otherwise differ only by a count of zero.
        h.add(clip.rendered_notes.has_value());
        if (clip.rendered_notes) add_notes(h, *clip.rendered_notes);
        add_lanes(h, clip.cc_lanes);
        h.add(clip.rendered_cc_lanes.has_value());
        if (clip.rendered_cc_lanes) add_lanes(h, *clip.rendered_cc_lanes);
    }
}

// Only ids and their order count here; a change to another field of a slot leaves the hash as it
// was.
void add_slot_ids(ContentHasher& h, const std::vector<project::TrackPlugin>& slots) {
    h.add(std::uint64_t{slots.size()});
    for (const project::TrackPlugin& slot : slots) h.add_text(slot.id);
}

template <typename Number>
void add_optional(ContentHasher& h, const std::optional<Number>& value) {
    // Without the flag, an absent number followed by other fields could read like a present one.
    // None adds one word, while a present 0 adds two.
    h.add(value.has_value());
    if (value) h.add(std::uint64_t{*value});
}

void add_automation_clip(ContentHasher& h, const project::AutomationClip& clip) {
    h.add_text(clip.id);
    h.add_optional_text(clip.name);
    const project::AutomationTarget& target = clip.target;
    h.add_text(target.track_id);
    h.add_text(target.kind);
    add_optional(h, target.cc_number);
    add_optional(h, target.channel);
    h.add_optional_text(target.plugin_instance_id);
    add_optional(h, target.param_id);
    h.add_optional_text(target.label);
    h.add(clip.start_beat);
    h.add(clip.length_beats);
    h.add(std::uint64_t{clip.points.size()});
    for (const project::AutomationPoint& point : clip.points) {
        h.add(point.beat);
        h.add(point.value);
        h.add_optional_text(point.curve);
    }
    h.add_optional_text(clip.lane_id);
}

} // namespace

// Multiplying by an odd constant modulo 2^64 can be undone, and so can the xor with a right shift,
// which is what makes each step a bijection. The shift also brings high bits down, since a
// multiply only carries influence upward. An even constant would lose state.
void ContentHasher::add(std::uint64_t word) noexcept {
    // Two lanes of different steps, each a bijection of its state for a given
    // word, so no word can wipe out what came before it.
    a_ = (a_ ^ word) * 0x9E3779B97F4A7C15ULL;
    a_ ^= a_ >> 29;
    b_ = (b_ + std::rotl(word, 31)) * 0xD6E8FEB86659FD93ULL;
    b_ ^= b_ >> 32;
    ++words_;
}

// NaN never equals itself, so one NaN clears comparable_ for good; no later add sets it again.
// Each NaN adds the same fixed word, whatever its payload bits.
void ContentHasher::add(double value) noexcept {
    if (std::isnan(value)) {
        comparable_ = false;
        add(std::uint64_t{0x7FF8000000000000ULL});
        return;
    }
    // Both zeros compare equal.
    add(value == 0.0 ? std::uint64_t{0} : std::bit_cast<std::uint64_t>(value));
}

// Adds the length, then the bytes eight at a time, the last part padded with zeros: 11 bytes give
// the word 11, one full word and one word holding 3 bytes. The length tells a text from the same
// text with zero bytes at its end, which would pad to the same word. The words follow the
// machine's byte order, so hashes can differ between platforms.
void ContentHasher::add_text(std::string_view text) noexcept {
    add(std::uint64_t{text.size()});
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        add(word);
    }
    if (i < text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, text.size() - i);
        add(word);
    }
}

void ContentHasher::add_optional_text(const std::optional<std::string>& text) noexcept {
    add(text.has_value());
    if (text) add_text(std::string_view(*text));
}

void ContentHasher::add(const ContentHash& hash) noexcept {
    add(hash.low);
    add(hash.high);
    // One part that is not comparable makes the whole not comparable.
    if (!hash.comparable) comparable_ = false;
}

// Each half draws on both states, and the word count enters the low half. The hasher itself stays
// unchanged.
ContentHash ContentHasher::finish() const noexcept {
    return {avalanche(a_ ^ avalanche(b_ + words_)), avalanche(b_ ^ std::rotl(a_, 17)), comparable_};
}

ContentHash track_playback_hash(const project::Track& track) {
    ContentHasher h;
    // The variant index goes first, so that tracks of different kinds with otherwise equal fields
    // start from different words.
    h.add(std::uint64_t{track.index()});
    if (const auto* midi = std::get_if<project::MidiTrack>(&track)) {
        h.add_text(midi->id);
        h.add(std::uint64_t{midi->midi_channel});
        h.add_optional_text(midi->midi_output);
        h.add(midi->mute);
        h.add(midi->solo);
        add_clips(h, midi->clips);
    } else if (const auto* instrument = std::get_if<project::InstrumentTrack>(&track)) {
        h.add_text(instrument->id);
        h.add(instrument->instrument.has_value());
        if (instrument->instrument) h.add_text(std::string_view(instrument->instrument->id));
        h.add(instrument->mute);
        h.add(instrument->solo);
        add_slot_ids(h, instrument->midi_processors);
        add_slot_ids(h, instrument->effects);
        add_clips(h, instrument->clips);
    } else {
        // std::get throws when the track is of another kind, so a new track kind needs its own
        // branch above. Solo is hashed for audio tracks too because any_track_soloed counts them:
        // soloing one silences the other tracks.
        const auto& audio = std::get<project::AudioTrack>(track);
        h.add_text(audio.id);
        h.add(audio.solo);
    }
    return h.finish();
}

// Covers each arrangement passed in, active or not; which one is active is not part of the hash.
ContentHash arrangements_playback_hash(std::span<const project::Arrangement> arrangements) {
    ContentHasher h;
    h.add(std::uint64_t{arrangements.size()});
    for (const project::Arrangement& arrangement : arrangements) {
        h.add_text(arrangement.id);
        h.add(std::uint64_t{arrangement.clips_by_track.size()});
        for (const project::ArrangementClipsForTrack& entry : arrangement.clips_by_track) {
            h.add_text(entry.track_id);
            h.add(std::uint64_t{entry.automation_clips.size()});
            for (const project::AutomationClip& clip : entry.automation_clips) add_automation_clip(h, clip);
        }
    }
    return h.finish();
}

ContentHash automation_clip_hash(const project::AutomationClip& clip) {
    ContentHasher h;
    add_automation_clip(h, clip);
    return h.finish();
}

ProjectPlaybackDigest playback_digest(const project::Project& project) {
    ProjectPlaybackDigest digest;
    digest.tracks.reserve(project.model.tracks.size());
    // Entry i belongs to track i of the model, so reordering tracks reorders the digest.
    for (const project::Track& track : project.model.tracks) digest.tracks.push_back(track_playback_hash(track));
    digest.arrangements = arrangements_playback_hash(project.model.arrangements);
    return digest;
}

} // namespace korvanel::playback
