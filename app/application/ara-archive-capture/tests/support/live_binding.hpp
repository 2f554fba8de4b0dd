#pragma once
// A project with one ARA binding "b" that the bridge registry wants, with a
// last good archive ("last good") and a live bridge whose store the test
// scripts, the live capture and the save gate over it, and the autosave store
// of the application over both. Test support; one test at a time.

#include "korvanel/ara_archive_capture/ara_archive_capture.hpp"

#include "korvanel/ara_bridge/testing/fake_ara_bridge_control.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/persistence/ara_archive_codec.hpp"
#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/persistence/project_save_gate_autosave.hpp"
#include "korvanel/recovery/ara_capturing_autosave_store.hpp"

#include "daw/core/stable_hash.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace korvanel::ara_archive_capture::testing {

using ara_bridge::AraBridgeRawArchive;
using ara_bridge::testing::FakeAraBridgeControl;
using ara_bridge_registry::AraBridgeRuntimeRegistry;
namespace fs = std::filesystem;

inline const daw::core::AudioSourceId kLiveSource{daw::core::stable_hash_u64("fx")};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline AraBridgeRawArchive archive_of(std::string bytes) {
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
                                              .source_id = kLiveSource};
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
inline recovery::AraCapturingAutosaveStore autosave_store(const LiveBinding& live) {
    return {std::make_shared<persistence::FsAutosaveStore>(),
            std::make_shared<persistence::ProjectSaveGateForAutosave>(live.gate, live.capture)};
}

inline std::string stored_archive_bytes(const project::Project& project) {
    const auto& archive =
        std::get<project::AraDocumentArchive>(*project.extras.ara_extension_bindings.at(0).document_archive);
    auto decoded = persistence::decode_archive(archive);
    EXPECT_TRUE(decoded.has_value());
    return decoded ? *decoded : std::string();
}

} // namespace korvanel::ara_archive_capture::testing
