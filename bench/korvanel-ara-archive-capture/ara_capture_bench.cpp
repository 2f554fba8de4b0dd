// A manual save's capture of 32 bindings whose bridges answer at once with
// 2 MiB archives each (64 MiB in all), beside encoding the same 32 archives
// with the codec alone, dropping each result at once and keeping all of them
// as the captured copy does: the capture must stay within 1.2 times the
// encoding, since it shares the archive bytes with the port and adds no copy
// of its own.

#include "korvanel/ara_archive_capture/ara_archive_capture.hpp"

#include "korvanel/persistence/ara_archive_codec.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace korvanel;

constexpr std::size_t kBindings = 32;
constexpr std::size_t kArchiveBytes = 2U << 20;

ara_bridge::AraBridgeArchiveMetadata metadata() {
    return {"com.example.factory", "com.example.archive", "Ara Fx", "Example", "https://example.com", "1.0"};
}

// One archive per binding, its bytes varied, built once.
const std::vector<ara_bridge::AraBridgeRawArchive>& archives() {
    static const std::vector<ara_bridge::AraBridgeRawArchive> made = [] {
        std::vector<ara_bridge::AraBridgeRawArchive> list;
        std::uint32_t state = 0x2545F491U;
        for (std::size_t binding = 0; binding < kBindings; ++binding) {
            std::string bytes(kArchiveBytes, '\0');
            for (char& byte : bytes) {
                state = state * 1664525U + 1013904223U;
                byte = static_cast<char>(state >> 24);
            }
            list.push_back(ara_bridge::AraBridgeRawArchive::from_bytes(metadata(), std::move(bytes)));
        }
        return list;
    }();
    return made;
}

std::string binding_id(std::size_t index) { return "binding-" + std::to_string(100 + index); }

// Bridges that answer at once with their archive and accept every commit.
class ReadyPort final : public ara_bridge::AraArchiveCapturePort {
public:
    ara_bridge::AraArchiveCaptureOutcome capture_archive(std::string_view binding_id,
                                                         std::chrono::milliseconds) override {
        const std::size_t index = std::stoul(std::string(binding_id.substr(8))) - 100;
        return ara_bridge::ara_capture::Captured{archives()[index], {1, ++sequence_}};
    }
    std::expected<void, std::string> accept_archive(std::string_view, const ara_bridge::AraArchiveCommitTicket&,
                                                    const ara_bridge::AraBridgeRawArchive&) override {
        return {};
    }

private:
    std::uint64_t sequence_ = 0;
};

// Encodes the 32 archives; `keep` holds every encoded archive until the round
// ends, as the captured copy of a project does until it is written.
void encode_all(benchmark::State& state, bool keep) {
    const auto& list = archives();
    std::vector<project::AraDocumentArchive> kept;
    for (auto _ : state) {
        for (const auto& archive : list) {
            auto encoded = persistence::encode_archive(
                {archive.metadata.factory_id, archive.metadata.document_archive_id, archive.metadata.plug_in_name,
                 archive.metadata.manufacturer_name, archive.metadata.information_url, archive.metadata.plug_in_version},
                archive.view());
            benchmark::DoNotOptimize(encoded);
            if (keep && encoded) kept.push_back(std::move(*encoded));
        }
        kept.clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBindings * kArchiveBytes));
}

void BM_EncodeThirtyTwoArchivesWithTheCodec(benchmark::State& state) { encode_all(state, false); }
BENCHMARK(BM_EncodeThirtyTwoArchivesWithTheCodec)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeAndKeepThirtyTwoArchivesWithTheCodec(benchmark::State& state) { encode_all(state, true); }
BENCHMARK(BM_EncodeAndKeepThirtyTwoArchivesWithTheCodec)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureThirtyTwoBindings(benchmark::State& state) {
    auto project = project::Project::new_default();
    for (std::size_t index = 0; index < kBindings; ++index) {
        project::AraExtensionBinding binding;
        binding.id = binding_id(index);
        project.extras.ara_extension_bindings.push_back(std::move(binding));
    }
    static_cast<void>(archives());
    ReadyPort port;
    for (auto _ : state) {
        auto result = ara_archive_capture::capture_project_ara_archives_with_policy(
            project, port, persistence::manual_save_capture_policy());
        if (!result.diagnostics.empty()) state.SkipWithError(result.diagnostics.front().message.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBindings * kArchiveBytes));
}
BENCHMARK(BM_CaptureThirtyTwoBindings)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
