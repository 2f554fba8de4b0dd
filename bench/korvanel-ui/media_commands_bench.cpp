// How long the library and media commands hold the command thread, against
// the 16 ms frame a transport command queued behind them waits, each timed
// from the call to its answer through the dispatcher on files written here:
// - "search_paths" stopping at its 10,000-visit bound (goal: at most 30 ms);
// - "list_dir" of a folder of 10,000 entries (goal: at most 20 ms);
// - "read_image_data_url" of a 20 MiB image (goal: at most 60 ms);
// - "project_media_inspect_relink_candidate" hashing 100 MB (goal: at least
//   500 MB/s, at most 200 ms per 100 MB; the body runs on the pool);
// - "analyze_audio_source_tempo" answered from the analysis cache (goal: at
//   most 1 ms) beside the first request for the same 3-minute stereo file,
//   which decodes and analyses it (goal: at least 100 times longer).

#include "running_dispatcher.hpp"

#include "korvanel/library/image_data_url.hpp"
#include "korvanel/library/library_roots.hpp"

#include "daw/core/json_parse.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace shell = korvanel::shell;
using Clock = std::chrono::steady_clock;

const fs::path& scratch() {
    static const fs::path folder = [] {
        auto path = fs::temp_directory_path() / ("korvanel-media-commands-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

std::string quoted(const fs::path& path) { return daw::core::json::Value(path.string()).dump(); }

void write_bytes(const fs::path& file, std::size_t size, char fill) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string block(1 << 20, fill);
    for (std::size_t left = size; left > 0;) {
        const std::size_t now = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(now));
        left -= now;
    }
}

// A 16-bit stereo WAV file: a 1 kHz burst on every beat at 120 bpm.
void write_click_wav(const fs::path& file, std::uint32_t rate, std::uint32_t seconds) {
    const std::uint32_t frames = rate * seconds;
    std::vector<std::int16_t> samples(2 * std::size_t(frames));
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const double into = double(frame % (rate / 2));
        const double value = into < 960.0 ? 0.9 * std::exp(-into / 200.0) * std::sin(into * 0.1309) : 0.0;
        samples[2 * frame] = samples[2 * frame + 1] = static_cast<std::int16_t>(value * 32767.0);
    }
    const auto le32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    const auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const std::uint32_t data_bytes = frames * 4;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "RIFF" << le32(36 + data_bytes) << "WAVEfmt " << le32(16) << le16(1) << le16(2) << le32(rate)
        << le32(rate * 4) << le16(4) << le16(16) << "data" << le32(data_bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data_bytes));
}

struct MediaRig {
    bench::RunningDispatcher running;

    MediaRig()
        : running(settings(), [](shell::AppBuilder& builder) {
              builder.manage(std::make_shared<korvanel::library::LibraryRoots>(*settings().folders));
          }) {}

    static shell::AppSettings settings() {
        shell::AppSettings made;
        made.folders = shell::AppFolders{scratch() / "data", scratch() / "cache", scratch() / "resources"};
        return made;
    }

    // The call's time to its answer, in milliseconds; a rejection ends the benchmark.
    double timed(benchmark::State& state, std::string name, std::string payload) {
        auto answer = std::make_shared<std::promise<shell::CommandOutcome>>();
        auto future = answer->get_future();
        const auto start = Clock::now();
        running.app->handle().invoke(std::move(name), shell::JsonPayload{std::move(payload)},
                                     [answer](shell::CommandOutcome outcome) { answer->set_value(std::move(outcome)); });
        const auto outcome = future.get();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!outcome.resolved) state.SkipWithError(outcome.json.c_str());
        return ms;
    }
};

// Times `command` on a fresh application; the mean answer time in
// milliseconds, after which the benchmark's files are removed.
double run_timed(benchmark::State& state, const char* command, const std::string& payload, const fs::path& written) {
    MediaRig rig;
    double total = 0;
    for (auto _ : state) total += rig.timed(state, command, payload);
    const double mean = total / static_cast<double>(state.iterations());
    state.counters["answer_ms"] = mean;
    std::error_code ignored;
    fs::remove_all(written, ignored);
    return mean;
}

void BM_SearchPathsAtTheVisitBound(benchmark::State& state) {
    const fs::path root = scratch() / "search";
    for (int folder = 0; folder < 101; ++folder) {
        for (int file = 0; file < 100; ++file) write_bytes(root / std::to_string(folder) / std::to_string(file), 0, 0);
    }
    run_timed(state, "search_paths", R"({"roots":[)" + quoted(root) + R"(],"query":"no entry has this name"})", root);
}

void BM_ListDirOf10000Entries(benchmark::State& state) {
    const fs::path folder = scratch() / "list";
    for (int file = 0; file < 10'000; ++file) write_bytes(folder / ("entry-" + std::to_string(file) + ".wav"), 0, 0);
    run_timed(state, "list_dir", R"({"path":)" + quoted(folder) + "}", folder);
}

void BM_ReadImageDataUrlOf20MiB(benchmark::State& state) {
    const fs::path image = scratch() / "large.png";
    write_bytes(image, 20 * 1024 * 1024, 'p');
    // The body alone, beside the command: what the answer's encoding adds.
    double body_ms = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(korvanel::library::read_image_data_url(image));
        body_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 5;
    }
    state.counters["body_ms"] = body_ms;
    run_timed(state, "read_image_data_url", R"({"path":)" + quoted(image) + "}", image);
}

void BM_RelinkCandidateHashOf100MB(benchmark::State& state) {
    const fs::path candidate = scratch() / "candidate.wav";
    write_bytes(candidate, 100'000'000, 'w');
    const double mean = run_timed(state, "project_media_inspect_relink_candidate",
                                  R"({"fileRef":{"source":"app","path":"candidate.wav"},"path":)" + quoted(candidate) +
                                      "}",
                                  candidate);
    state.counters["MB_per_s"] = 100.0 / (mean / 1000.0);
}

void BM_TempoAnalysisCacheHit(benchmark::State& state) {
    const fs::path source = scratch() / "three-minutes.wav";
    write_click_wav(source, 48'000, 180);
    MediaRig rig;
    const std::string payload = R"({"absolutePath":)" + quoted(source) + "}";
    const double first_ms = rig.timed(state, "analyze_audio_source_tempo", payload);
    double total = 0;
    for (auto _ : state) total += rig.timed(state, "analyze_audio_source_tempo", payload);
    const double hit_ms = total / static_cast<double>(state.iterations());
    state.counters["hit_ms"] = hit_ms;
    state.counters["decode_and_analyse_ms"] = first_ms;
    state.counters["ratio_to_hit"] = first_ms / hit_ms;
    std::error_code ignored;
    fs::remove_all(source, ignored);
    fs::remove_all(scratch() / "cache", ignored);
}

BENCHMARK(BM_SearchPathsAtTheVisitBound)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ListDirOf10000Entries)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ReadImageDataUrlOf20MiB)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RelinkCandidateHashOf100MB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TempoAnalysisCacheHit)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
