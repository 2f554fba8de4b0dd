/*
 * Collects the notes, tempo changes and signature changes of all tracks in ticks, then sorts them
 * and converts them to beats. decode adds up the deltas track by track, while OpenNotes holds each
 * started note until its note-off or the track's end. The conversion waits until the tracks are
 * read, because the division is checked only then; signature changes finally go through
 * place_on_bars.
 */
#include "korvanel/midi_file/smf_import.hpp"

#include "korvanel/midi_file/smf_reader.hpp"
#include "tick_arithmetic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace korvanel::midi_file {
namespace {

struct TickNote {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
};

struct TempoChange {
    std::uint64_t tick = 0;
    double bpm = 0.0;
};

struct SignatureChange {
    std::uint64_t tick = 0;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
};

// The notes of one track still waiting for their note-off, one stack per
// channel and key; the keys touched are listed so closing them all is cheap.
class OpenNotes {
public:
    OpenNotes() : stacks_(16 * 128), touched_flags_(16 * 128, false) {}

    // Lists a key when it is first touched. The flag stays set after close, so a key is not listed
    // twice before close_all clears the list.
    void open(std::uint8_t channel, std::uint8_t key, std::uint64_t tick, std::uint8_t velocity) {
        const std::size_t at = index(channel, key);
        if (!touched_flags_[at]) {
            touched_flags_[at] = true;
            touched_.push_back(at);
        }
        stacks_[at].push_back({tick, velocity});
    }

    // Ends the most recently opened note of the key. Starts at ticks 0 and 240 with offs at 480
    // and 960 give the notes 240 to 480 and 0 to 960. An off without an open note is ignored.
    void close(std::uint8_t channel, std::uint8_t key, std::uint64_t tick, std::vector<TickNote>& out) {
        auto& stack = stacks_[index(channel, key)];
        if (stack.empty()) return;
        out.push_back({stack.back().tick, tick, key, stack.back().velocity});
        stack.pop_back();
    }

    void close_all(std::uint64_t tick, std::vector<TickNote>& out) {
        for (const std::size_t at : touched_) {
            auto& stack = stacks_[at];
            while (!stack.empty()) {
                out.push_back({stack.back().tick, tick, static_cast<std::uint8_t>(at % 128), stack.back().velocity});
                stack.pop_back();
            }
            touched_flags_[at] = false;
        }
        touched_.clear();
    }

private:
    struct Entry {
        std::uint64_t tick;
        std::uint8_t velocity;
    };
    // Needs a channel below 16 and a key below 128 to stay within the slots made by the
    // constructor.
    static std::size_t index(std::uint8_t channel, std::uint8_t key) { return std::size_t{channel} * 128 + key; }

    std::vector<std::vector<Entry>> stacks_;
    std::vector<bool> touched_flags_;
    std::vector<std::size_t> touched_;
};

std::string parse_failure(const SmfError& error) {
    std::string text = "Failed to parse MIDI: ";
    text += error.display();
    return text;
}

// Bars from a change's signature up to the next change, with the running bar
// count kept in 32 bits.
std::vector<daw::transport::TimeSignaturePoint> place_on_bars(std::vector<SignatureChange> changes, double ppq) {
    std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
    std::vector<daw::transport::TimeSignaturePoint> points;
    std::uint32_t bar = 0;
    double position = 0.0;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
    for (const auto& change : changes) {
        // Bar length in quarter notes: 6/8 is 6 * 4 / 8 = 3 beats.
        const double bar_beats =
            numerator == 0 || denominator == 0 ? 4.0 : static_cast<double>(numerator) * 4.0 / denominator;
        // Bars are counted from the previous change's bar line, not from its raw tick. At 480
        // ticks per quarter, 3/4 at tick 3840 is beat 8, so bar 2 after 4/4; a change at tick 6720
        // lies 6 beats further, two 3/4 bars on, so bar 4.
        const double bars = std::round((static_cast<double>(change.tick) / ppq - position) / bar_beats);
        const double limited = std::isnan(bars) ? 0.0 : std::clamp(bars, 0.0, 4294967295.0);
        const auto elapsed = static_cast<std::uint32_t>(limited);
        bar += elapsed;
        // Changes that land on the same bar line leave one point, with the later signature.
        if (!points.empty() && points.back().bar == bar) {
            points.back().numerator = change.numerator;
            points.back().denominator = change.denominator;
        } else {
            points.push_back({bar, change.numerator, change.denominator});
        }
        position += bar_beats * elapsed;
        numerator = change.numerator;
        denominator = change.denominator;
    }
    return points;
}

} // namespace

std::expected<MidiFileClip, std::string> decode(std::span<const std::uint8_t> bytes) {
    const auto file = parse_smf(bytes);
    if (!file) return std::unexpected(parse_failure(file.error()));

    std::vector<TickNote> notes;
    // Every note takes at least six bytes of the file; reserving for that many
    // avoids copies while growing and touches no memory that stays unused.
    notes.reserve(bytes.size() / 6);
    std::vector<TempoChange> tempos;
    std::vector<SignatureChange> signatures;
    std::uint64_t last_tick = 0;
    OpenNotes open;
    for (std::size_t t = 0; t < file->tracks.size(); ++t) {
        auto cursor = file->cursor(t);
        // Each track counts from tick 0 again, while last_tick keeps the latest tick of them all.
        std::uint64_t tick = 0;
        for (;;) {
            const auto next = cursor.next();
            if (!next) return std::unexpected(parse_failure(next.error()));
            if (!*next) break;
            const SmfEvent& event = **next;
            tick = saturating_add(tick, event.delta);
            last_tick = std::max(last_tick, tick);
            if (event.kind == SmfEventKind::Channel) {
                const std::uint8_t kind = event.status & 0xF0;
                const std::uint8_t channel = event.status & 0x0F;
                // A note-on with velocity 0 is a note-off and falls through to the second branch.
                if (kind == 0x90 && event.data2 > 0) {
                    open.open(channel, event.data1, tick, event.data2);
                } else if (kind == 0x80 || kind == 0x90) {
                    open.close(channel, event.data1, tick, notes);
                }
            } else if (event.kind == SmfEventKind::Meta) {
                if (event.status == meta_end_of_track) {
                    open.close_all(tick, notes);
                } else if (event.status == meta_set_tempo && event.payload.size() >= 3) {
                    const std::uint32_t micros = (std::uint32_t{event.payload[0]} << 16) |
                                                 (std::uint32_t{event.payload[1]} << 8) | event.payload[2];
                    if (micros != 0) tempos.push_back({tick, 60000000.0 / micros});
                } else if (event.status == meta_time_signature && event.payload.size() >= 2) {
                    if (event.payload[0] != 0) {
                        // The file holds a power of two, 3 for eighths; the limit of 7 caps the
                        // denominator at 128.
                        const std::uint32_t power = std::min<std::uint32_t>(event.payload[1], 7);
                        signatures.push_back({tick, event.payload[0], std::uint32_t{1} << power});
                    }
                }
            }
        }
        // Covers a track without an end event. As open is shared by all tracks, a leftover note
        // could otherwise be closed by a later track at an unrelated tick. After an end event
        // there is nothing left to close.
        open.close_all(tick, notes);
    }

    // Checked after the tracks, so a file with both a damaged track and an unusable division
    // reports the damage.
    if ((file->header.division & 0x8000) != 0) {
        return std::unexpected(std::string("SMPTE timecode MIDI files are not supported"));
    }
    if (file->header.division == 0) return std::unexpected(std::string("Invalid MIDI tick division"));
    const double ppq = file->header.division;

    // Notes were collected in the order they ended, so they are put in order of start here, lower
    // pitches first within a chord.
    std::stable_sort(notes.begin(), notes.end(), [](const TickNote& a, const TickNote& b) {
        return a.start != b.start ? a.start < b.start : a.pitch < b.pitch;
    });
    MidiFileClip clip;
    clip.notes.reserve(notes.size());
    for (const auto& note : notes) {
        // A note closed on its own start tick still gets a length of one tick.
        const std::uint64_t ticks = note.end > note.start ? note.end - note.start : 0;
        clip.notes.push_back({note.pitch, note.velocity, static_cast<double>(note.start) / ppq,
                              static_cast<double>(std::max<std::uint64_t>(ticks, 1)) / ppq});
    }
    const double last_beat = static_cast<double>(last_tick) / ppq;
    // Rounded up to whole beats: a last tick of 2000 at 480 per quarter is about 4.17 beats and
    // gives 5. With no event after tick 0 the length is 4.
    clip.length_beats = last_beat > 0.0 ? std::max(std::ceil(last_beat), 1.0) : 4.0;

    std::stable_sort(tempos.begin(), tempos.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
    clip.tempo_map.reserve(tempos.size());
    for (const auto& tempo : tempos) {
        clip.tempo_map.push_back({static_cast<double>(tempo.tick) / ppq, tempo.bpm, daw::transport::TempoCurve::Step});
    }
    clip.time_signature_map = place_on_bars(std::move(signatures), ppq);
    return clip;
}

} // namespace korvanel::midi_file
