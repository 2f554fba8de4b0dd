// The ARA session's document operations against the fake ARA plug-in, a
// real bundle loaded through the dynamic loader, on one bound session:
//   UpdateMusicalContext: update_musical_context with 4,096 tempo entries,
//     compile included, through the shim into the fake, which reads every
//     entry back through the host's content reader; target <= 2 ms, an
//     eighth of the 16 ms frame of the main thread that runs it.
//   StoreArchive / RestoreArchive: a 64 MiB document written and read in
//     64 KiB chunks (store copies it into an owned archive); target <= 150 ms
//     each, 5 % of the 3 s autosave capture deadline.
// Times are per call ("ms"); "target_ratio" is the time over the target.
// Each runs twice: on fresh pages (freed blocks of this size go back to the
// system, so every call touches new memory) and with the heap keeping freed
// blocks for reuse ("reused_pages:1"). A virtual machine that backs each new
// page on its first touch at tens of microseconds makes the first figure
// mostly its own; the second is the work of the code.

#include "daw/plugin_vst3/ara/musical_context.hpp"
#include "daw/plugin_vst3/ara/playback_mailbox.hpp"
#include "daw/plugin_vst3/ara/session.hpp"
#include "daw/plugin_vst3/class_description.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"
#include "daw/transport/process_timeline.hpp"

#include "ara_fake_control.h"
#include "test_bundle_ids.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace vst3 = daw::plugin_vst3;
namespace transport = daw::transport;

constexpr std::uint64_t kDocumentBytes = 67'108'864;
constexpr std::uint32_t kChunkBytes = 65'536;
constexpr double kUpdateTargetMs = 2.0;
constexpr double kArchiveTargetMs = 150.0;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "ara_session_bench: %s\n", what.c_str());
    std::exit(1);
}

// A timeline of `points` step points whose tempo alternates, so each one is
// a sync point of its own.
transport::ProcessTimeline alternating_steps(std::size_t points, std::uint64_t revision) {
    std::vector<transport::TempoPoint> tempo;
    for (std::size_t i = 0; i < points; ++i) tempo.push_back({static_cast<double>(i), i % 2 ? 121.0 : 120.0});
    auto timeline =
        transport::ProcessTimeline::new_with_revision(revision, transport::TempoMap::from_points(tempo, 120.0),
                                                      transport::TimeSignatureMap::constant(4, 4), std::nullopt);
    if (!timeline) fail("the timeline was refused");
    return std::move(*timeline);
}

// The step points that compile to exactly the shim's 4,096 tempo entries.
std::size_t points_for_full_context() {
    for (std::size_t points = vst3::kAraMaxSyncPoints; points > 0; --points) {
        const auto compiled = vst3::CompiledMusicalContext::compile(alternating_steps(points, 1));
        if (compiled && compiled->tempo_entries.size() == vst3::kAraMaxSyncPoints) return points;
    }
    fail("no timeline compiles to 4096 tempo entries");
}

// The fake's own document form: "DTPARA1", a revision, then its bytes.
std::string fake_document(std::uint64_t total_bytes) {
    std::string document(total_bytes, 'd');
    std::memcpy(document.data(), DTP_ARA_DOCUMENT_MAGIC, 7);
    std::memset(document.data() + 7, 0, 8);
    return document;
}

// One companion of the Ara bundle with a bound session over a silent clip.
class FakeBridge {
public:
    FakeBridge() {
        const std::filesystem::path bundle = std::filesystem::path(DAW_VST3_TEST_BUNDLE_DIR) / "Ara.vst3";
        vst3::abi::Uid uid;
        std::memcpy(uid.bytes.data(), DTP_PLAIN_EFFECT_CID, 16);
        auto instance = vst3::Vst3Host().instantiate_impl(
            daw::plugin_api::PluginIdentifier::vst3(bundle.string(), vst3::tuid_to_hex(uid)));
        if (!instance) fail(instance.error().display());
        instance_ = std::move(*instance);
        configure_fake(bundle);

        auto opened = vst3::AraUnboundSession::open_with_playback(&instance_->component(),
                                                                  std::make_shared<vst3::PlaybackMailbox>());
        auto* session = std::get_if<vst3::ara_open::Opened>(&opened.value);
        if (session == nullptr) fail("the session did not open");
        auto pcm = vst3::AraPcmSource::silent_stereo(48'000, 48'000);
        if (!pcm) fail(pcm.error());
        vst3::AraBridgeDocumentSpec spec{"Bench",  "Song",   "Lane",          "Clip", "clip-1", "Edit",
                                         "edit-1", "Region", std::move(*pcm), 0.0,    1.0};
        if (auto installed = session->session.install_bridge_model(std::move(spec), alternating_steps(2, 1));
            !installed) {
            fail(installed.error());
        }
        auto bound = vst3::AraUnboundSession::bind(std::move(session->session), 7, 7);
        auto* bound_session = std::get_if<vst3::AraBoundSession>(&bound.session);
        if (bound_session == nullptr) fail("bind answered " + bound.report.status.name());
        session_.emplace(std::move(*bound_session));
    }
    FakeBridge(const FakeBridge&) = delete;
    FakeBridge& operator=(const FakeBridge&) = delete;
    ~FakeBridge() {
        (void)session_->prepare_companion_destroy();
        (void)session_->destroy_document_controller_before_companion();
        (void)session_->release_companion_entry_points();
    }

    vst3::AraBoundSession& session() { return *session_; }

private:
    // Chunks of 64 KiB, through the controls the bundle exports.
    static void configure_fake(const std::filesystem::path& bundle) {
        const auto library = bundle / "Contents" / "x86_64-linux" / "Ara.so";
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) fail("the host did not load " + library.string());
        auto configure = reinterpret_cast<DtpAraConfigureFn>(::dlsym(handle, "dtp_ara_configure"));
        if (configure == nullptr) fail("no fake ARA controls");
        DtpAraScript script{};
        script.archive_chunk_bytes = kChunkBytes;
        configure(&script);
        ::dlclose(handle);
    }

    std::unique_ptr<vst3::Vst3PluginInstance> instance_;
    std::optional<vst3::AraBoundSession> session_;
};

FakeBridge& bridge() {
    static FakeBridge* const kept = new FakeBridge();
    return *kept;
}

// While it lives, freed blocks of up to 256 MiB stay in the heap for reuse.
class ReusedPages {
public:
    explicit ReusedPages(bool reuse) : reuse_(reuse) {
        if (!reuse_) return;
        ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    ~ReusedPages() {
        if (!reuse_) return;
        // The largest threshold the heap picks by itself: larger blocks are fresh pages again.
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 128 << 10);
        ::malloc_trim(0);
    }
    ReusedPages(const ReusedPages&) = delete;
    ReusedPages& operator=(const ReusedPages&) = delete;

private:
    bool reuse_;
};

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void report(benchmark::State& state, double total_ms, double target_ms) {
    const double ms = total_ms / static_cast<double>(state.iterations());
    state.counters["ms"] = ms;
    state.counters["target_ratio"] = ms / target_ms;
}

void UpdateMusicalContext(benchmark::State& state) {
    const ReusedPages pages(state.range(0) != 0);
    vst3::AraBoundSession& session = bridge().session();
    static std::uint64_t revision = 1;
    const std::size_t points = points_for_full_context();
    (void)session.update_musical_context(alternating_steps(points, ++revision)); // warms the heap
    double total_ms = 0.0;
    for (auto _ : state) {
        const auto timeline = alternating_steps(points, ++revision);
        const auto start = std::chrono::steady_clock::now();
        const auto updated = session.update_musical_context(timeline);
        const double ms = elapsed_ms(start);
        if (!updated) fail(updated.error());
        total_ms += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    report(state, total_ms, kUpdateTargetMs);
    state.counters["tempo_entries"] = static_cast<double>(vst3::kAraMaxSyncPoints);
}

const vst3::AraArchive& document_archive() {
    static const vst3::AraArchive archive = [] {
        auto made = vst3::AraArchive::create(bridge().session().compatibility().metadata,
                                             std::make_shared<const std::string>(fake_document(kDocumentBytes)));
        if (!made) fail(made.error());
        return std::move(*made);
    }();
    return archive;
}

void RestoreArchive(benchmark::State& state) {
    const ReusedPages pages(state.range(0) != 0);
    vst3::AraBoundSession& session = bridge().session();
    const std::optional<vst3::AraArchive> archive = document_archive();
    (void)session.restore_archive(archive, kDocumentBytes); // warms the heap
    double total_ms = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto restored = session.restore_archive(archive, kDocumentBytes);
        const double ms = elapsed_ms(start);
        if (!std::holds_alternative<vst3::ara_restore::Restored>(restored)) fail("the restore failed");
        total_ms += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    report(state, total_ms, kArchiveTargetMs);
}

void StoreArchive(benchmark::State& state) {
    const ReusedPages pages(state.range(0) != 0);
    vst3::AraBoundSession& session = bridge().session();
    // The fake stores what it restored last: a 64 MiB document.
    if (!std::holds_alternative<vst3::ara_restore::Restored>(
            session.restore_archive(std::optional(document_archive()), kDocumentBytes))) {
        fail("the restore failed");
    }
    (void)session.store_archive(kDocumentBytes); // warms the heap
    double total_ms = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto stored = session.store_archive(kDocumentBytes);
        const double ms = elapsed_ms(start);
        const auto* archive = std::get_if<vst3::ara_store::Stored>(&stored);
        if (archive == nullptr || archive->archive.bytes().size() != kDocumentBytes) fail("the store failed");
        total_ms += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    report(state, total_ms, kArchiveTargetMs);
}

void Pages(benchmark::internal::Benchmark* bench) {
    bench->ArgName("reused_pages")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(UpdateMusicalContext)->Apply(Pages);
BENCHMARK(RestoreArchive)->Apply(Pages)->MinTime(2.0);
BENCHMARK(StoreArchive)->Apply(Pages)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
