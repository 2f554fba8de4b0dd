#pragma once
// "plugin_relocate": points a slot at a replacement bundle. The bundle is
// probed in a child (bounded by the probe deadline, no cancel), must offer the
// class the slot expects (ASCII case ignored), and then takes the place of
// every bundle that offered that class in the available list and in
// "plugin_cache.json". A failure is one structured `PluginRelocateError` and
// changes nothing; once the class matched the command succeeds, a cache file
// that cannot be updated only printing "[plugin_relocate] cache update failed
// (relocate itself succeeded): {}". It blocks for the probe, so it runs on
// the command thread: on the main thread it stops the process with
// "plugin_relocate called on the main thread".

#include "korvanel/plugin_runtime/plugin_cache_state.hpp"
#include "korvanel/plugin_runtime/plugin_catalog_context.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_info.hpp"

#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace korvanel::ui::plugin_commands {

namespace json = daw::core::json;

// The command's "input": four required strings.
struct PluginRelocateInput {
    std::string track_id;   // accepted, not used
    std::string slot_label; // accepted, not used
    std::string new_path;
    std::string expected_class_id;
    friend bool operator==(const PluginRelocateInput&, const PluginRelocateInput&) = default;
};
[[nodiscard]] json::ReadResult<PluginRelocateInput> read_json(json::Tag<PluginRelocateInput>, const json::Value& value,
                                                              const json::ReadContext& context);

// {"newIdentifier", "pluginInfo"}: the matching class as the probe reported it.
struct PluginRelocateSuccess {
    daw::plugin_api::PluginInfo plugin_info;
    friend bool operator==(const PluginRelocateSuccess&, const PluginRelocateSuccess&) = default;
};
void write_json(json::JsonWriter& writer, const PluginRelocateSuccess& success);

// An object tagged by "type", its keys in ascending byte order.
struct PluginRelocateError {
    struct NotFound {
        std::string path;
        friend bool operator==(const NotFound&, const NotFound&) = default;
    };
    struct ScanFailed {
        std::string path;
        std::string reason; // "audio io error: [plugin-scan-probe:...] ..."
        friend bool operator==(const ScanFailed&, const ScanFailed&) = default;
    };
    struct ClassIdMismatch {
        std::string path;
        std::string expected;                    // as given
        std::vector<std::string> found_class_ids; // the probe's order and letter case
        friend bool operator==(const ClassIdMismatch&, const ClassIdMismatch&) = default;
    };
    std::variant<NotFound, ScanFailed, ClassIdMismatch> value;
    friend bool operator==(const PluginRelocateError&, const PluginRelocateError&) = default;
};
void write_json(json::JsonWriter& writer, const PluginRelocateError& error);

[[nodiscard]] std::expected<PluginRelocateSuccess, PluginRelocateError> plugin_relocate(
    const plugin_runtime::PluginCatalogContext& context, plugin_runtime::PluginCacheState& cache_state,
    const daw::audio_api::MainThreadDispatcher& main_thread, const PluginRelocateInput& input);

} // namespace korvanel::ui::plugin_commands
