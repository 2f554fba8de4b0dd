// A project's ARA archive from a live bridge of the fake ARA plug-in into the
// saved project file and back into a new bridge, with real parts: the bridge
// host over a VST3 host whose main thread is a test executor, the bridge
// registry, the live capture under the save gate, the project file's codec
// and the bridge plan. The test does what plug-in instance creation does for
// a bridged effect: the plan for the instance, a closed transport gate, the
// request, the registration, then the gate opened.

#include "korvanel/ara_archive_capture/ara_archive_capture.hpp"
#include "korvanel/ara_bridge_host/vst3_ara_bridge_host.hpp"
#include "korvanel/ara_bridge_plan/ara_bridge_plan.hpp"
#include "korvanel/ara_bridge_plan/testing/bridged_project.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/persistence/ara_archive_codec.hpp"
#include "korvanel/persistence/project_files.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/project/project_migration.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/testing/temporary_folder.hpp"

#include "ara_bridge_host.hpp"
#include "test_bundles.hpp"

#include <gtest/gtest.h>

namespace korvanel::ara_bridge_host {
namespace {

using ara_bridge::AraBridgeInstantiation;
using ara_bridge_registry::AraBridgeRuntimeRegistry;
using daw::plugin_vst3::testing::AraFakeControls;
using daw::plugin_vst3::testing::BridgeHost;
using daw::plugin_vst3::testing::test_bundle;

const daw::core::AudioSourceId kEffectSource{daw::core::stable_hash_u64("fx")};

// The fixture's bridged project with the fake ARA plug-in as its effect and
// "song state" as the binding's stored archive, written by the fake's factory.
project::Project bridged_project() {
    auto project = ara_bridge_plan::testing::bridged_project();
    project.extras.format_version = project::current_format_version;
    const auto identifier = daw::plugin_api::PluginIdentifier::vst3(
        test_bundle("Ara").string(), daw::plugin_vst3::testing::hex_of(DTP_PLAIN_EFFECT_CID));
    std::get<project::AudioTrack>(project.model.tracks[1]).effects[0].identifier = identifier;
    auto& binding = project.extras.ara_extension_bindings[0];
    binding.plugin_identifier = identifier;
    auto stored = persistence::encode_archive({DTP_ARA_FACTORY_ID, DTP_ARA_DOCUMENT_ARCHIVE_ID, DTP_ARA_PLUG_IN_NAME,
                                               DTP_ARA_MANUFACTURER_NAME, DTP_ARA_INFORMATION_URL, DTP_ARA_VERSION},
                                              "song state");
    EXPECT_TRUE(stored.has_value());
    binding.document_archive = project::AraDocumentArchivePayload{*stored};
    return project;
}

// Configures the registry for `project` and creates its bridged effect.
AraBridgeInstantiation create_bridged_effect(AraBridgeRuntimeRegistry& registry, Vst3AraBridgeHost& host,
                                             const BridgeHost& bridges, const project::Project& project) {
    static_cast<void>(registry.configure(ara_bridge_plan::compile_ara_bridge_project(project)));
    const auto plan = registry.desired_for_instance("fx", kEffectSource);
    EXPECT_TRUE(plan.has_value());
    if (!plan) return {};
    auto gate = std::make_shared<ara_bridge_registry::AtomicGatedTransportSink>(bridges.sink);
    auto made = host.instantiate({.plugin_identifier = plan->plugin_identifier,
                                  .binding_id = plan->binding_id,
                                  .document_name = plan->document_name,
                                  .archive = plan->archive,
                                  .timeline = daw::plugin_vst3::testing::shared_timeline(1),
                                  .transport_sink = gate,
                                  .sample_rate = 48'000});
    EXPECT_TRUE(made) << (made ? "" : made.error());
    if (!made) return {};
    EXPECT_EQ(made->kind, ara_bridge::AraBridgeInstantiationKind::Bridged) << made->message.value_or("");
    EXPECT_EQ(made->restore, ara_bridge::AraArchiveRestoreClass::Restored);
    const auto registered =
        registry.register_active(*plan, made->control, gate, ara_bridge::AraBridgeRuntimeStatus::active("b"));
    EXPECT_TRUE(registered) << (registered ? "" : registered.error());
    gate->open();
    return std::move(*made);
}

std::string stored_bytes(const project::Project& project) {
    const auto& archive =
        std::get<project::AraDocumentArchive>(*project.extras.ara_extension_bindings.at(0).document_archive);
    auto decoded = persistence::decode_archive(archive);
    EXPECT_TRUE(decoded.has_value());
    return decoded ? *decoded : std::string();
}

TEST(SavedAraArchive, ALiveArchiveIsSavedAndRestoredIntoANewBridge) {
    BridgeHost bridges;
    Vst3AraBridgeHost host(std::shared_ptr<daw::plugin_vst3::Vst3Host>(&bridges.host, [](auto*) {}));
    AraFakeControls fake(test_bundle("Ara"));
    auto registry = std::make_shared<AraBridgeRuntimeRegistry>();
    ara_archive_capture::LiveAraArchiveCapture capture(registry);
    persistence::ProjectSaveGate gate;
    daw::testing::TemporaryFolder folder("korvanel-saved-ara");
    const std::string path = (folder.path() / "Song.korvanel").string();

    auto first = create_bridged_effect(*registry, host, bridges, bridged_project());
    ASSERT_NE(first.instance, nullptr);
    const auto saved = gate.run(path, bridged_project(), capture);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->diagnostics.empty());
    ASSERT_TRUE(first.instance->destroy());
    static_cast<void>(registry->remove_sources(std::vector{kEffectSource}));

    // The file holds the fake's live document, which carries what it restored.
    const auto loaded = persistence::load_project(path, {});
    ASSERT_TRUE(loaded) << loaded.error();
    const std::string live = stored_bytes(loaded->project);
    ASSERT_TRUE(live.starts_with(DTP_ARA_DOCUMENT_MAGIC)) << live;
    EXPECT_TRUE(live.ends_with("song state"));

    fake.reset();
    auto second = create_bridged_effect(*registry, host, bridges, loaded->project);
    ASSERT_NE(second.control, nullptr);
    EXPECT_TRUE(daw::plugin_vst3::testing::eventually_called(
        fake, "restoreObjectsFromArchive id=" DTP_ARA_DOCUMENT_ARCHIVE_ID " filter=none bytes=" +
                  std::to_string(live.size()) + " chunks=1 form=own"))
        << ::testing::PrintToString(fake.calls());
    const auto stored_again = second.control->store_archive(std::chrono::seconds(2));
    ASSERT_TRUE(stored_again) << stored_again.error().text;
    EXPECT_EQ(stored_again->view(), live);
    ASSERT_TRUE(second.instance->destroy());
}

} // namespace
} // namespace korvanel::ara_bridge_host
