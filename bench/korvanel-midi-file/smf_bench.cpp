// Standard MIDI File import of a file at the 8 MiB import cap (notes on 16
// tracks and channels, with controller traffic), the reader's event walk alone,
// and the export of long shaped controller lanes (one value per 1/24 beat).

#include "korvanel/midi_file/project_smf_export.hpp"
#include "korvanel/midi_file/smf_import.hpp"
#include "korvanel/midi_file/smf_reader.hpp"
#include "korvanel/midi_file/smf_writer.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace korvanel::midi_file;

constexpr std::size_t import_cap = 8388608;

// Sixteen writers grow in step, one per channel, and are joined into one format 1 file at 480
// ticks per beat. The total counts event bytes only. The 4096 bytes held back leave room for the
// last round of 16 tracks, which can overshoot, and for the headers and end-of-track events.
std::vector<std::uint8_t> file_near_cap() {
    std::vector<SmfTrackWriter> tracks(16);
    std::size_t total = 0;
    std::uint32_t step = 0;
    while (total < import_cap - 4096) {
        for (std::uint8_t t = 0; t < 16; ++t) {
            auto& track = tracks[t];
            const auto before = track.bytes().size();
            // Keys stay within 36 to 95. Track 0 plays 36, 43, 50 and so on, and since 7 and 60
            // share no factor, a track goes through 60 keys before one repeats.
            const std::uint8_t key = static_cast<std::uint8_t>(36 + (step * 7 + t) % 60);
            // Each note lasts 60 + 60 = 120 ticks, with a controller change halfway. Every third
            // step starts with a 120-tick rest, so three steps fill 480 ticks, one beat.
            track.channel(step % 3 == 0 ? 120 : 0, static_cast<std::uint8_t>(0x90 | t), key, 100);
            track.channel(60, static_cast<std::uint8_t>(0xB0 | t), 1, static_cast<std::uint8_t>(step % 128));
            track.channel(60, static_cast<std::uint8_t>(0x80 | t), key, 64);
            total += track.bytes().size() - before;
        }
        ++step;
    }
    for (auto& track : tracks) track.end_of_track(0);
    return *write_smf(1, 480, tracks);
}

// Built on the first call and then shared, so both import benchmarks read the same bytes. They
// call it before their timed loops, which keeps the building out of the results.
const std::vector<std::uint8_t>& import_file() {
    static const std::vector<std::uint8_t> bytes = file_near_cap();
    return bytes;
}

void BM_ImportAtTheSizeCap(benchmark::State& state) {
    const auto& bytes = import_file();
    for (auto _ : state) {
        auto clip = decode(bytes);
        benchmark::DoNotOptimize(clip);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["file_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
    // Decodes once more after the timed loop, just to count the notes.
    state.counters["notes"] = static_cast<double>(decode(bytes)->notes.size());
}
BENCHMARK(BM_ImportAtTheSizeCap)->Unit(benchmark::kMillisecond);

void BM_ReadEventsOnly(benchmark::State& state) {
    const auto& bytes = import_file();
    for (auto _ : state) {
        const auto file = parse_smf(bytes);
        std::uint64_t events = 0;
        for (std::size_t t = 0; t < file->tracks.size(); ++t) {
            auto cursor = file->cursor(t);
            while (auto event = cursor.next()) {
                // An empty result ends the track; a result holding an error ends the walk of this
                // track only.
                if (!*event) break;
                ++events;
            }
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadEventsOnly)->Unit(benchmark::kMillisecond);

void BM_ExportShapedLanes(benchmark::State& state) {
    using namespace korvanel::project;
    const auto beats = static_cast<double>(state.range(0));
    MidiClip clip;
    clip.length_beats = beats;
    ClipCcLane lane;
    lane.cc_number = 74;
    // The end beat is included: 1024 beats give 257 points, alternating 0 and 127, so every 4-beat
    // segment is a full-range curve.
    for (double beat = 0.0; beat <= beats; beat += 4.0) {
        lane.events.push_back({"", beat, static_cast<std::uint16_t>(static_cast<int>(beat) % 8 == 0 ? 0 : 127),
                               CcCurveKind::Scurve});
    }
    ClipCcLane bend = lane;
    bend.message_type = MessageType::PitchBend;
    // Pitch bend has 14 bits, so the high points move from 127 to 16383.
    for (auto& event : bend.events) event.value = event.value == 0 ? 0 : 16383;
    clip.cc_lanes = {lane, bend};
    MidiTrack track;
    track.id = "t";
    track.clips = {clip};
    Project project;
    project.model.tracks = {track};
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = encode(project, {});
        size = bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["file_KiB"] = static_cast<double>(size) / 1024;
}
BENCHMARK(BM_ExportShapedLanes)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
