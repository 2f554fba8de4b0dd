// Project media on files written here, under the system's temporary folder:
// - sha256_file of a 1 GiB file against EVP over the same bytes in memory, in
//   throughput (goal: at least 0.8);
// - collect-and-save of 200 files, 2 GiB in all, into a new folder against
//   `cp` of the same files, in wall time (goal: at most 3.5; the collect reads
//   each file three times, writes it once and flushes it to disk, `cp` only
//   copies; the plan alone, one of the three reads, is shown beside it), and
//   its peak heap above the baseline (goal: at most 16 MiB);
// - a relink search over 10,000 files with hashless references only, in
//   milliseconds (goal: at most 50) and bytes of file content read (goal: 0).

#include "korvanel/project_media/collect_all_and_save.hpp"
#include "korvanel/project_media/relink_candidates.hpp"
#include "korvanel/project_media/sha256_file.hpp"
#include "korvanel/project_media/testing/bytes_read.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "heap_peak.hpp"

namespace {

namespace fs = std::filesystem;
namespace media = korvanel::project_media;

// The ULL keeps products such as 2 * kGiB in 64 bits.
constexpr std::uint64_t kGiB = 1ULL << 30;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bytes that differ from file to file, so nothing deduplicates.
std::string pseudo_random_bytes(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    // The + 1 gives seed 0 a state other than zero; the shifts and xors below would never leave
    // zero, and the file would be all zero bytes.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    // Only whole 8-byte words are filled. A size that is no multiple of 8 keeps its last bytes at
    // zero: 10,737,418 bytes leave a tail of 2.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes.data() + i, &state, 8);
    }
    return bytes;
}

// Makes the parent folders first, so callers can name a path in a folder that does not exist yet.
// The stream is a temporary: it is flushed and closed when the statement ends, before a caller
// opens the file.
void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Removed with everything in it when the program ends.
struct BenchFolder {
    // The process id keeps two runs at the same time out of each other's files.
    fs::path path = fs::temp_directory_path() / ("korvanel-media-bench-" + std::to_string(::getpid()));
    ~BenchFolder() {
        // The overload with an error code reports a failure instead of throwing; an exception
        // leaving this destructor would end the program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& bench_folder() {
    // Made at the first call and destroyed at normal program exit, so the benchmarks share one
    // folder. The folder on disk appears with the first write_bytes below it.
    static const BenchFolder folder;
    return folder.path;
}

// Hashes the same 1 GiB from the file and from memory in each round, with a clock of its own for
// each side. The benchmark's own time covers both sides together, so only the counters tell them
// apart.
void BM_Sha256FileAgainstMemory(benchmark::State& state) {
    const fs::path file = bench_folder() / "one-gib.bin";
    const std::string bytes = pseudo_random_bytes(kGiB, 1);
    write_bytes(file, bytes);
    (void)media::sha256_file(file); // into the page cache
    double file_seconds = 0;
    double memory_seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto digest = media::sha256_file(file);
        file_seconds += seconds_since(start);
        if (!digest) state.SkipWithError(digest.error().c_str());

        start = std::chrono::steady_clock::now();
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha256(), nullptr);
        memory_seconds += seconds_since(start);
        benchmark::DoNotOptimize(out);
    }
    const double runs = double(state.iterations());
    state.counters["file_GiB_per_s"] = runs / file_seconds;
    state.counters["memory_GiB_per_s"] = runs / memory_seconds;
    // Both sides hash the same number of bytes, so the ratio of throughputs is the inverse ratio
    // of times: 1.0 s in memory against 1.25 s from the file gives 0.8.
    state.counters["throughput_ratio"] = memory_seconds / file_seconds;
    // Gives the 1 GiB back before the next benchmark writes its own files.
    fs::remove(file);
}

// Drops each report, so the collect's time holds no work for showing progress.
class NoProgress final : public media::CollectProgressSink {
public:
    void collect_progress(const media::ProjectCollectProgress&) override {}
};

void BM_CollectAllAndSaveAgainstCp(benchmark::State& state) {
    constexpr int kFiles = 200;
    const fs::path app = bench_folder() / "app";
    auto project = korvanel::project::Project::new_default();
    korvanel::project::AudioTrack track;
    track.id = "audio-1";
    std::uint64_t left = 2 * kGiB;
    for (int index = 0; index < kFiles; ++index) {
        // The division rounds down, so the last file takes what is left: 199 files of 10,737,418
        // bytes and one of 10,737,466 make exactly 2 GiB.
        const std::uint64_t size = index + 1 == kFiles ? left : 2 * kGiB / kFiles;
        left -= size;
        const std::string name = "take-" + std::to_string(index) + ".wav";
        // Seeds 100 to 299, one for each file, so no two files share their content.
        write_bytes(app / name, pseudo_random_bytes(size, 100 + index));
        korvanel::project::AudioClip clip;
        clip.id = "clip-" + std::to_string(index);
        clip.audio_file = {"app", name, std::nullopt};
        track.clips.push_back(clip);
    }
    project.model.tracks.emplace_back(std::move(track));
    const korvanel::audio_files::AudioRoots roots{app, std::nullopt, std::nullopt};

    double cp_seconds = 0;
    double cp_sync_seconds = 0;
    double plan_seconds = 0;
    double collect_seconds = 0;
    std::size_t peak_above_baseline = 0;
    for (auto _ : state) {
        const fs::path copied = bench_folder() / "cp";
        const fs::path synced = bench_folder() / "cp-synced";
        const fs::path collected = bench_folder() / "collected";
        // With many sources, cp needs its target to be an existing folder. Both are made before
        // the clock starts.
        fs::create_directories(copied);
        fs::create_directories(synced);
        // The quotes protect spaces in the folder's path; the pattern stays outside them, or the
        // shell would not expand it.
        const std::string files = "'" + app.string() + "'/take-*.wav ";
        auto start = std::chrono::steady_clock::now();
        if (std::system(("cp " + files + "'" + copied.string() + "'").c_str()) != 0) state.SkipWithError("cp failed");
        cp_seconds += seconds_since(start);
        start = std::chrono::steady_clock::now();
        // sync -f flushes the file system that holds the folder, so this figure includes the disk
        // writes, as the collect's does.
        if (std::system(("cp " + files + "'" + synced.string() + "' && sync -f '" + synced.string() + "'").c_str()) !=
            0) {
            state.SkipWithError("cp failed");
        }
        cp_sync_seconds += seconds_since(start);

        start = std::chrono::steady_clock::now();
        // Gathering the project's references is an argument of this call, so it is timed with the
        // plan.
        benchmark::DoNotOptimize(media::build_collect_plan_for_target(media::project_media_refs(project), roots,
                                                                      collected / "song.korvanel"));
        plan_seconds += seconds_since(start);

        NoProgress progress;
        media::CollectCancelFlag cancel;
        // The order matters: read what is in use, reset the peak, then collect. The later
        // difference is then the collect's own growth, without the project and its clips. It is
        // unsigned, so the peak must not lie below the baseline.
        const std::size_t baseline = bench::heap_in_use();
        bench::reset_heap_peak();
        start = std::chrono::steady_clock::now();
        const auto result = media::collect_all_and_save(collected / "song.korvanel", project, roots, progress, cancel);
        collect_seconds += seconds_since(start);
        peak_above_baseline = std::max(peak_above_baseline, bench::heap_peak() - baseline);
        if (!result) state.SkipWithError(result.error().c_str());

        // The next round uses the same three folder names and must find them gone; the removal is
        // kept out of the benchmark's time.
        state.PauseTiming();
        fs::remove_all(copied);
        fs::remove_all(synced);
        fs::remove_all(collected);
        state.ResumeTiming();
    }
    state.counters["cp_s"] = cp_seconds / double(state.iterations());
    state.counters["cp_sync_s"] = cp_sync_seconds / double(state.iterations());
    state.counters["plan_s"] = plan_seconds / double(state.iterations());
    state.counters["collect_s"] = collect_seconds / double(state.iterations());
    // Both sums cover the same rounds, so their ratio equals that of the averages: 21 s against 6
    // s gives 3.5.
    state.counters["ratio_to_cp"] = collect_seconds / cp_seconds;
    state.counters["ratio_to_cp_sync"] = collect_seconds / cp_sync_seconds;
    state.counters["peak_heap_MiB"] = double(peak_above_baseline) / double(1 << 20);
    fs::remove_all(app);
}

void BM_RelinkSearchWithoutHashes(benchmark::State& state) {
    const fs::path folder = bench_folder() / "library";
    const std::string bytes(4096, 'x');
    for (int outer = 0; outer < 100; ++outer) {
        for (int inner = 0; inner < 100; ++inner) {
            write_bytes(folder / ("set-" + std::to_string(outer)) / ("file-" + std::to_string(inner) + ".wav"),
                        bytes);
        }
    }
    // Fifty references whose names, missing-0.wav to missing-49.wav, match none of the library's
    // file-N.wav names. The right answer is therefore an empty list, and a candidate counts as an
    // error below.
    std::vector<media::AudioFileRef> missing;
    for (int index = 0; index < 50; ++index) {
        missing.push_back({"app", "gone/missing-" + std::to_string(index) + ".wav"});
    }

    double seconds = 0;
    std::uint64_t read = 0;
    for (auto _ : state) {
        // The counter covers the whole process, so the search's share is the difference around the
        // call. Both readings lie outside the timed span. Where no counter is available, both give
        // 0.
        const std::uint64_t before = korvanel::project_media::testing::bytes_read_by_process().value_or(0);
        const auto start = std::chrono::steady_clock::now();
        const auto found = media::search_relink_candidates(missing, folder);
        seconds += seconds_since(start);
        read += korvanel::project_media::testing::bytes_read_by_process().value_or(0) - before;
        if (!found || !found->empty()) state.SkipWithError("unexpected search answer");
    }
    state.counters["search_ms"] = 1000.0 * seconds / double(state.iterations());
    state.counters["content_bytes_read"] = double(read) / double(state.iterations());
    fs::remove_all(folder);
}

// The iteration counts are fixed because a round is heavy: one round of the collect benchmark
// writes its 2 GiB three times, through two cp runs and the collect.
BENCHMARK(BM_Sha256FileAgainstMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CollectAllAndSaveAgainstCp)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_RelinkSearchWithoutHashes)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
