// The project save gate with the live capture over a real bridge registry:
// manual saves into a temporary folder and autosaves through the autosave
// store the application uses, with bridges whose stores are scripted.

#include "korvanel/ara_archive_capture/ara_archive_capture.hpp"

#include "korvanel/ara_bridge/testing/fake_ara_bridge_control.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/persistence/ara_archive_codec.hpp"
#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/persistence/project_files.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/persistence/project_save_gate_autosave.hpp"
#include "korvanel/recovery/ara_capturing_autosave_store.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace korvanel::ara_archive_capture {
namespace {

using ara_bridge::AraBridgeRawArchive;
using ara_bridge::testing::FakeAraBridgeControl;
using ara_bridge_registry::AraBridgeRuntimeRegistry;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

AraBridgeRawArchive archive_of(std::string bytes) {
    return AraBridgeRawArchive::from_bytes(
        {"com.example.factory", "com.example.archive", "Ara Fx", "Example", "https://example.com", "1.0"},
        std::move(bytes));
}

// A registry that wants the one binding "b" (last good archive "last good")
// and a live bridge for it whose store the test scripts.
struct LiveBinding {
    LiveBinding() {
        ara_bridge::AraBridgeDesiredPlan plan{.binding_id = "b",
                                              .instance_id = "fx",
                                              .archive = archive_of("last good"),
                                              .source_id = {daw::core::stable_hash_u64("fx")}};
        static_cast<void>(registry->configure({{ara_bridge::AraBridgeRuntimeStatus::connecting("b"), plan}}));
        EXPECT_TRUE(registry->register_active(plan, control,
                                              std::make_shared<ara_bridge_registry::AtomicGatedTransportSink>(nullptr),
                                              ara_bridge::AraBridgeRuntimeStatus::active("b")));
        project = project::Project::new_default();
        project::AraExtensionBinding binding;
        binding.id = "b";
        project.extras.ara_extension_bindings = {binding};
    }

    std::shared_ptr<AraBridgeRuntimeRegistry> registry = std::make_shared<AraBridgeRuntimeRegistry>();
    std::shared_ptr<FakeAraBridgeControl> control = std::make_shared<FakeAraBridgeControl>();
    std::shared_ptr<LiveAraArchiveCapture> capture = std::make_shared<LiveAraArchiveCapture>(registry);
    std::shared_ptr<persistence::ProjectSaveGate> gate = std::make_shared<persistence::ProjectSaveGate>();
    project::Project project;
};

// The autosave store of the application over the gate and the live capture.
recovery::AraCapturingAutosaveStore autosave_store(const LiveBinding& live) {
    return {std::make_shared<persistence::FsAutosaveStore>(),
            std::make_shared<persistence::ProjectSaveGateForAutosave>(live.gate, live.capture)};
}

std::string stored_archive_bytes(const project::Project& project) {
    const auto& archive =
        std::get<project::AraDocumentArchive>(*project.extras.ara_extension_bindings.at(0).document_archive);
    auto decoded = persistence::decode_archive(archive);
    EXPECT_TRUE(decoded.has_value());
    return decoded ? *decoded : std::string();
}

// A live store that fails while a last good archive exists: the manual save
// writes nothing and says why; the autosave writes the last good archive.
TEST(LiveProjectSaveGate, AFailedLiveStoreRefusesTheManualSaveButNotTheAutosave) {
    LiveBinding live;
    daw::testing::TemporaryFolder folder("korvanel-live-save");
    const fs::path target = folder.path() / "Song.korvanel";

    const auto saved = live.gate->run(target.string(), live.project, *live.capture);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "Project was not saved because live ARA data could not be captured: b (CaptureFailed): live ARA "
              "archive capture failed; a previous last-good archive was retained, so the manual save must not publish");
    EXPECT_FALSE(fs::exists(target));

    auto store = autosave_store(live);
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    ::testing::internal::CaptureStderr();
    const auto written = store.write_generation(folder.path() / "autosave", "p-1", live.project, 3, cancel);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(printed,
              "[autosave][ARA] project=p-1 binding=b code=CaptureFailed: live ARA archive capture failed; a previous "
              "last-good archive was retained, so the manual save must not publish\n");
    const auto recovered = persistence::latest_recoverable(folder.path() / "autosave", "p-1");
    ASSERT_TRUE(recovered && *recovered);
    EXPECT_EQ(stored_archive_bytes((*recovered)->project), "last good");
    EXPECT_EQ(live.control->store_calls(), 2u);
}

// Shutdown while the live store waits in the plug-in: the binding is
// cancelled, the diagnostic printed, and the autosave writes nothing.
TEST(LiveProjectSaveGate, ShutdownDuringALiveCaptureCancelsTheAutosave) {
    LiveBinding live;
    live.control->script(archive_of("fresh"));
    live.control->hold();
    daw::testing::TemporaryFolder folder("korvanel-live-save");
    auto store = autosave_store(live);
    const auto cancel = std::make_shared<std::atomic<bool>>(false);

    std::expected<fs::path, std::string> written;
    ::testing::internal::CaptureStderr();
    std::thread autosave([&] { written = store.write_generation(folder.path() / "autosave", "p-1", live.project, 3, cancel); });
    live.control->wait_for_stores(1);
    cancel->store(true);
    live.control->release();
    autosave.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[autosave][ARA] project=p-1 binding=b code=Cancelled: ARA archive capture was cancelled during "
              "shutdown\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "autosave cancelled during shutdown");
    EXPECT_FALSE(fs::exists(folder.path() / "autosave") && !fs::is_empty(folder.path() / "autosave"));
    // The fresh archive was discarded, not committed: without the bridge the
    // last good archive is still the one of the plan.
    static_cast<void>(live.registry->remove_sources(std::vector{daw::core::AudioSourceId{daw::core::stable_hash_u64("fx")}}));
    const auto after = capture_project_ara_archives_with_policy(live.project, *live.registry,
                                                                persistence::manual_save_capture_policy());
    EXPECT_EQ(stored_archive_bytes(after.project), "last good");
}

// A manual save of a live archive writes it; without bindings the gate
// writes exactly what saving alone writes.
TEST(LiveProjectSaveGate, ManualSavesWriteLiveArchivesAndOtherwiseExactlyWhatSavingAloneWrites) {
    daw::testing::TemporaryFolder folder("korvanel-live-save");
    {
        LiveBinding live;
        live.control->script(archive_of("fresh"));
        const auto saved = live.gate->run((folder.path() / "live.korvanel").string(), live.project, *live.capture);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_TRUE(saved->diagnostics.empty());
        const auto loaded = persistence::load_project((folder.path() / "live.korvanel").string(), {});
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(stored_archive_bytes(loaded->project), "fresh");
    }
    auto plain = project::Project::new_default();
    plain.model.name = "No bindings";
    LiveBinding live;
    const auto gated = live.gate->run((folder.path() / "gated.korvanel").string(), plain, *live.capture);
    ASSERT_TRUE(gated) << gated.error();
    EXPECT_TRUE(gated->diagnostics.empty());
    ASSERT_TRUE(persistence::save_project((folder.path() / "alone.korvanel").string(), plain));
    EXPECT_EQ(read_file(folder.path() / "gated.korvanel"), read_file(folder.path() / "alone.korvanel"));
    EXPECT_EQ(live.control->store_calls(), 0u);
}

} // namespace
} // namespace korvanel::ara_archive_capture
