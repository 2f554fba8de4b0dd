// Encoding and decoding the largest ARA archive a project may store (64 MiB
// of bytes, about 85 MiB of Base64 text): each must stay within 300 ms, a
// tenth of the 3 s an autosave may spend on its whole archive capture. The
// bytes are varied so that no run of equal values hides the work.

#include "korvanel/persistence/ara_archive_codec.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using namespace korvanel::persistence;

constexpr std::size_t kArchiveBytes = 64U << 20;

const std::string& archive_bytes() {
    static const std::string bytes = [] {
        std::string made(kArchiveBytes, '\0');
        std::uint32_t state = 0x2545F491U;
        for (char& byte : made) {
            state = state * 1664525U + 1013904223U;
            byte = static_cast<char>(state >> 24);
        }
        return made;
    }();
    return bytes;
}

AraArchiveMetadata metadata() {
    return {"com.example.factory", "com.example.archive", "Ara Fx", "Example", "https://example.com", "1.0"};
}

void BM_EncodeArchive64MiB(benchmark::State& state) {
    const std::string& bytes = archive_bytes();
    for (auto _ : state) {
        auto encoded = encode_archive(metadata(), bytes);
        benchmark::DoNotOptimize(encoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchiveBytes));
}
BENCHMARK(BM_EncodeArchive64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeArchive64MiB(benchmark::State& state) {
    const auto encoded = encode_archive(metadata(), archive_bytes());
    if (!encoded) {
        state.SkipWithError(encoded.error().display().c_str());
        return;
    }
    for (auto _ : state) {
        auto decoded = decode_archive(*encoded);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchiveBytes));
}
BENCHMARK(BM_DecodeArchive64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
