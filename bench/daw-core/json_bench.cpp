// Throughput of the JSON toolkit on a note-heavy document of about 50 MB in
// its pretty form: parse, typed read, compact write and the bounded pretty
// write of the project file. Each benchmark reports bytes per second of the
// text it reads or writes.

#include "daw/core/json_parse.hpp"
#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

namespace bench {

namespace json = daw::core::json;

// gain is optional so that an absent value stays distinct from a gain of 0; the reader and writer
// below must agree on the key names.
struct Note {
    std::string id;
    double start_beat = 0;
    double length_beats = 0;
    std::uint8_t pitch = 60;
    std::uint8_t velocity = 100;
    std::optional<float> gain;
};

// A missing velocity reads as 100, the same as the member's default, and a missing gain stays
// empty; the other four keys are asked for as required.
json::ReadResult<Note> read_json(json::Tag<Note>, const json::Value& v, const json::ReadContext& context) {
    json::RecordReader r(v, context, "struct Note");
    Note n;
    n.id = r.required<std::string>("id");
    n.start_beat = r.required<double>("startBeat");
    n.length_beats = r.required<double>("lengthBeats");
    n.pitch = r.required<std::uint8_t>("pitch");
    n.velocity = r.value_or<std::uint8_t>("velocity", 100);
    n.gain = r.optional<float>("gain");
    return r.finish(std::move(n));
}

void write_json(json::JsonWriter& w, const Note& n) {
    w.begin_object();
    w.field("id", n.id);
    w.field("startBeat", n.start_beat);
    w.field("lengthBeats", n.length_beats);
    w.field("pitch", n.pitch);
    w.field("velocity", n.velocity);
    // An empty gain leaves the key out, which the reader takes back as an empty optional.
    w.field_if_present("gain", n.gain);
    w.end_object();
}

struct Clip {
    std::string id;
    std::string state_base64;
    std::vector<Note> notes;
};

json::ReadResult<Clip> read_json(json::Tag<Clip>, const json::Value& v, const json::ReadContext& context) {
    json::RecordReader r(v, context, "struct Clip");
    Clip c;
    c.id = r.required<std::string>("id");
    c.state_base64 = r.value_or<std::string>("stateBase64", {});
    // The writer omits an empty note list, so a missing key has to read as an empty vector here.
    c.notes = r.value_or("notes", std::vector<Note>{});
    return r.finish(std::move(c));
}

void write_json(json::JsonWriter& w, const Clip& c) {
    w.begin_object();
    w.field("id", c.id);
    w.field("stateBase64", c.state_base64);
    w.field_if_not_empty("notes", c.notes);
    w.end_object();
}

// Appending rather than `numbered("n", n)`, on which GCC 12 at -O3
// warns falsely (-Wrestrict).
std::string numbered(std::string_view prefix, int n) {
    std::string id(prefix);
    id += std::to_string(n);
    return id;
}

// Built on the first call and then shared by reference, so the benchmarks work on the same 200
// clips of 1500 notes, 300,000 notes in all.
const std::vector<Clip>& document() {
    static const std::vector<Clip> clips = [] {
        std::vector<Clip> out;
        for (int c = 0; c < 200; ++c) {
            // The 4096 characters per clip add about 0.8 MB over 200 clips, so the notes make up
            // most of the text.
            Clip clip{numbered("clip-", c), std::string(4096, 'Q'), {}};
            for (int n = 0; n < 1500; ++n) {
                // Pitch cycles through 36 to 95 and velocity through 0 to 127. Every third note
                // has a gain: n = 9 gives about 0.9, n = 12 about 0.2, and n = 10 none, so both
                // branches of the optional field are exercised.
                clip.notes.push_back(Note{numbered("n", n), n * 0.25, 0.2, static_cast<std::uint8_t>(36 + n % 60),
                                          static_cast<std::uint8_t>(n % 128),
                                          n % 3 == 0 ? std::optional<float>(0.1f * static_cast<float>(n % 10)) : std::nullopt});
            }
            out.push_back(std::move(clip));
        }
        return out;
    }();
    return clips;
}

const std::string& pretty_text() {
    static const std::string text = json::to_pretty_json(document());
    return text;
}

// Each parsed value is destroyed at the end of its iteration, so freeing the tree is part of the
// measured time.
void parse(benchmark::State& state) {
    for (auto _ : state) {
        auto value = json::parse(pretty_text());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pretty_text().size()));
}

void typed_read(benchmark::State& state) {
    // Parsed before the loop, so only the conversion from the value tree to clips is timed; the
    // byte count is still that of the source text.
    const json::Value value = json::parse(pretty_text()).value();
    for (auto _ : state) {
        auto clips = json::read<std::vector<Clip>>(value, {});
        benchmark::DoNotOptimize(clips);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pretty_text().size()));
}

void compact_write(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        // A fresh string each time keeps the cost of growing the output in the measurement.
        std::string out;
        json::JsonWriter w = json::JsonWriter::compact(out);
        w.value(document());
        (void)w.finish();
        // The rate is based on the compact text's own length, not the longer pretty form.
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void project_file_write(benchmark::State& state) {
    for (auto _ : state) {
        // Writing to memory keeps disk speed out of the result.
        json::InMemoryProjectDocumentWriter file;
        auto done = json::write_project_file(file, document());
        benchmark::DoNotOptimize(done);
    }
    // The byte count comes from pretty_text(), evaluated after the loop, so building that text is
    // not timed here.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pretty_text().size()));
}

BENCHMARK(parse)->Unit(benchmark::kMillisecond);
BENCHMARK(typed_read)->Unit(benchmark::kMillisecond);
BENCHMARK(compact_write)->Unit(benchmark::kMillisecond);
BENCHMARK(project_file_write)->Unit(benchmark::kMillisecond);

} // namespace bench

BENCHMARK_MAIN();
