// The library's bounded folder reads on folders written here, under the
// system's temporary folder, each against the bare system calls over the
// same files, in wall time (the file system's caches warm for both):
// - list_dir of 6,000 entries against an opendir/readdir/lstat loop (goal:
//   at most 3);
// - search_paths over 10,000 entries (100 folders of 100 files, one name in
//   fifty a match) against the same breadth-first walk with an lstat per
//   entry (goal: at most 3);
// - read_thumbnails of 200 images of 100 KB against reading the same files
//   and encoding them in Base64 (goal: at most 2).

#include "korvanel/library/folder_listing.hpp"
#include "korvanel/library/track_thumbnails.hpp"

#include "daw/core/base64.hpp"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace library = korvanel::library;

// Each benchmark writes its own tree of files, then hands two callables to a shared comparison,
// which runs the library call and the bare system calls in turn within every iteration and reports
// their mean times and ratio. The trees lie under one folder per process and each is removed when
// its benchmark returns. The library callables also check the size of the answer, so a wrong
// result shows as an error and not as a fast time.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Creates missing parent folders first; empty bytes leave a file of length zero.
void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Removed with everything in it when the program ends.
struct BenchFolder {
    fs::path path = fs::temp_directory_path() / ("korvanel-library-bench-" + std::to_string(::getpid()));
    ~BenchFolder() {
        // The error code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& bench_folder() {
    // Built on first use and destroyed at program exit. It only fixes the path; the folder itself
    // appears with the first file written below it.
    static const BenchFolder folder;
    return folder.path;
}

// The bare walk: every entry of each folder listed and its own status read,
// folders queued breadth first when `descend`.
std::size_t bare_walk(const fs::path& root, bool descend) {
    std::size_t seen = 0;
    std::deque<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.front());
        folders.pop_front();
        DIR* listing = ::opendir(folder.c_str());
        // A folder that cannot be opened is passed over and the walk goes on.
        if (listing == nullptr) continue;
        while (const dirent* entry = ::readdir(listing)) {
            // Skips hidden names and also "." and "..", which would otherwise send the descending
            // walk round in circles.
            if (entry->d_name[0] == '.') continue;
            struct stat own {};
            // Looks the name up relative to the open folder and does not follow links, so a link
            // to a folder is counted but never descended into.
            if (::fstatat(::dirfd(listing), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
            ++seen;
            if (descend && S_ISDIR(own.st_mode)) folders.push_back(folder / entry->d_name);
        }
        ::closedir(listing);
    }
    return seen;
}

// Alternating the two sides inside one loop exposes both to the same drift in machine load. The
// time the framework prints covers both together, so the counters are the figures to read.
template <typename Measured, typename Bare>
void compare(benchmark::State& state, Measured&& measured, Bare&& bare) {
    double measured_seconds = 0;
    double bare_seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        measured();
        measured_seconds += seconds_since(start);
        start = std::chrono::steady_clock::now();
        bare();
        bare_seconds += seconds_since(start);
    }
    const double runs = double(state.iterations());
    state.counters["library_ms"] = 1000.0 * measured_seconds / runs;
    state.counters["bare_ms"] = 1000.0 * bare_seconds / runs;
    // A ratio of the summed times, so long runs weigh more than in a mean of per-run ratios.
    state.counters["ratio"] = measured_seconds / bare_seconds;
}

void BM_ListDirAgainstBareListing(benchmark::State& state) {
    const fs::path folder = bench_folder() / "listing";
    for (int index = 0; index < 6000; ++index) {
        // Every tenth entry is a folder without an extension ("Take 0", "Take 10"), the rest are
        // empty files ("Take 1.wav"): 600 folders and 5,400 files.
        const fs::path path = folder / ("Take " + std::to_string(index) + (index % 10 == 0 ? "" : ".wav"));
        if (index % 10 == 0) {
            fs::create_directories(path);
        } else {
            write_bytes(path, "");
        }
    }
    compare(
        state,
        [&] {
            const auto listed = library::list_dir(folder);
            // The answer must be exactly as long as the listing limit, so the 6,000 entries have
            // to reach that limit for the check to hold.
            if (!listed || listed->size() != library::kMaxListedEntries) state.SkipWithError("unexpected listing");
            benchmark::DoNotOptimize(listed);
        },
        [&] { benchmark::DoNotOptimize(bare_walk(folder, false)); });
    fs::remove_all(folder);
}

void BM_SearchPathsAgainstBareWalk(benchmark::State& state) {
    const fs::path root = bench_folder() / "search";
    for (int outer = 0; outer < 100; ++outer) {
        // 99 files plus the folder itself make 100 entries per folder, 10,000 in all. Numbers 0
        // and 50 become "Kick" files, which gives 200 matches.
        for (int inner = 0; inner < 99; ++inner) {
            const std::string name = inner % 50 == 0 ? "Kick " + std::to_string(inner) : "snare-" + std::to_string(inner);
            write_bytes(root / ("set " + std::to_string(outer)) / (name + ".wav"), "");
        }
    }
    compare(
        state,
        [&] {
            // The names hold "Kick" with no space before it, so this query finds them only if case
            // and the surrounding spaces are ignored. The 200 matches must also be enough to fill
            // the limit checked next.
            const auto found = library::search_paths({root}, " KICK ");
            if (found.size() != library::kMaxSearchMatches) state.SkipWithError("unexpected search answer");
            benchmark::DoNotOptimize(found);
        },
        [&] { benchmark::DoNotOptimize(bare_walk(root, true)); });
    fs::remove_all(root);
}

void BM_ReadThumbnailsAgainstReadAndBase64(benchmark::State& state) {
    const fs::path folder = bench_folder() / "thumbnails";
    std::vector<fs::path> files;
    for (int index = 0; index < 200; ++index) {
        std::string bytes(100 * 1000, '\0');
        // Gives each file its own content: file 0 starts 0, 31, 62 and file 1 starts 1, 32, 63,
        // wrapping at 256.
        for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 31 + index) & 0xFF);
        files.push_back(folder / ("Track " + std::to_string(index) + ".png"));
        write_bytes(files.back(), bytes);
    }
    compare(
        state,
        [&] {
            // Made anew for each run, so nothing one run does to the budget carries over into the
            // next.
            library::ThumbnailBudget budget;
            const auto thumbnails = library::read_thumbnails(folder, "app", budget);
            if (thumbnails.size() != files.size()) state.SkipWithError("unexpected thumbnails");
            benchmark::DoNotOptimize(thumbnails);
        },
        [&] {
            std::vector<std::string> encoded;
            // One buffer serves all files; the encoder is given just the bytes the read returned.
            std::string bytes(100 * 1000, '\0');
            for (const fs::path& file : files) {
                const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                const ssize_t got = ::read(fd, bytes.data(), bytes.size());
                ::close(fd);
                encoded.push_back(daw::core::base64_encode(std::string_view(bytes.data(), std::size_t(got))));
            }
            benchmark::DoNotOptimize(encoded);
        });
    fs::remove_all(folder);
}

BENCHMARK(BM_ListDirAgainstBareListing)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SearchPathsAgainstBareWalk)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ReadThumbnailsAgainstReadAndBase64)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

BENCHMARK_MAIN();
