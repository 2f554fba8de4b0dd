/*
 * Points a plug-in to a bundle at a new path: it probes that bundle, looks for the expected class
 * id and, on a match, replaces the plug-in in the list in memory and then in the catalogue file.
 * The checks that can return an error all come before those two replacements. The file comes last,
 * and a failure there is only logged, so the caller still gets a success. The JSON functions read
 * the request and write either outcome.
 */
#include "korvanel/plugin_commands/plugin_relocate.hpp"

#include "class_id_match.hpp"

#include "korvanel/plugin_catalog/bundle_signature.hpp"
#include "korvanel/plugin_catalog/plugin_cache.hpp"
#include "korvanel/plugin_catalog/scan_with_cache.hpp"

#include "daw/core/absolute_path.hpp"
#include "daw/core/fatal_invariant.hpp"
#include "daw/plugin_api/plugin_json.hpp"

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>

namespace korvanel::ui::plugin_commands {

using daw::plugin_api::PluginInfo;

json::ReadResult<PluginRelocateInput> read_json(json::Tag<PluginRelocateInput>, const json::Value& value,
                                                const json::ReadContext& context) {
    json::RecordReader reader(value, context, "struct PluginRelocateInput");
    PluginRelocateInput input;
    input.track_id = reader.required<std::string>("trackId");
    input.slot_label = reader.required<std::string>("slotLabel");
    // A relative bundle path would be probed in whatever folder the process started in.
    input.new_path = reader.required("newPath", &daw::core::read_absolute_path);
    input.expected_class_id = reader.required<std::string>("expectedClassId");
    return reader.finish(std::move(input));
}

void write_json(json::JsonWriter& writer, const PluginRelocateSuccess& success) {
    writer.begin_object();
    writer.field("newIdentifier", success.plugin_info.identifier);
    writer.field("pluginInfo", success.plugin_info);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginRelocateError& error) {
    writer.begin_object();
    // Each alternative writes its own fields plus a "type" text that tells the reader which one it
    // is: a path that cannot be found gives just "path" and "notFound".
    std::visit(
        [&](const auto& variant) {
            using Variant = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<Variant, PluginRelocateError::NotFound>) {
                writer.field("path", variant.path);
                writer.field("type", "notFound");
            } else if constexpr (std::is_same_v<Variant, PluginRelocateError::ScanFailed>) {
                writer.field("path", variant.path);
                writer.field("reason", variant.reason);
                writer.field("type", "scanFailed");
            } else {
                // Any alternative not named above lands here. A new one needs its own branch, or
                // it fails to compile unless it happens to have these same fields.
                writer.field("expected", variant.expected);
                writer.field("foundClassIds", variant.found_class_ids);
                writer.field("path", variant.path);
                writer.field("type", "classIdMismatch");
            }
        },
        error.value);
    writer.end_object();
}

namespace {

// The catalogue file: entries offering the class go, the new bundle comes last.
void rewrite_cache_file(const plugin_catalog::plugin_cache::FileLock& held,
                        const plugin_runtime::PluginCatalogContext& context, const std::string& new_path,
                        const std::vector<PluginInfo>& probed, const std::string& class_id) {
    // Errors stop at stderr because the list in memory has already changed by the time this runs,
    // and the relocate itself counts as done.
    const auto report = [](const std::string& error) {
        std::fputs(("[plugin_relocate] cache update failed (relocate itself succeeded): " + error + "\n").c_str(),
                   stderr);
    };
    const auto cache_path = plugin_catalog::cache_file_path(context.data_dir);
    if (!cache_path) return report(cache_path.error());
    // An unreadable signature does not stop the update: the entry is then written with a
    // default-constructed one.
    const auto signature = plugin_catalog::bundle_signature(new_path).value_or(plugin_catalog::BundleSignature{});
    const auto saved = plugin_catalog::plugin_cache::update(held, *cache_path, [&](plugin_catalog::PluginCacheFile& file) {
        // One matching plug-in is enough to drop its whole bundle entry. If an old bundle offers A
        // and B and A is relocated, the entry for both goes, and B is listed again only if the new
        // bundle offers it too.
        std::erase_if(file.entries, [&](const plugin_catalog::PluginCacheBundleEntry& entry) {
            return std::ranges::any_of(entry.plugins, [&](const PluginInfo& info) {
                return class_ids_match(info.identifier.class_id, class_id);
            });
        });
        // The file entry keeps everything the probe found in the bundle, whereas the list in
        // memory receives the matched plug-in alone.
        file.entries.push_back({new_path, signature.mtime_ms, signature.size_bytes, probed, std::nullopt});
        return true;
    });
    if (!saved) report(saved.error());
}

} // namespace

std::expected<PluginRelocateSuccess, PluginRelocateError> plugin_relocate(
    const plugin_runtime::PluginCatalogContext& context, plugin_runtime::PluginCacheState& cache_state,
    const daw::audio_api::MainThreadDispatcher& main_thread, const PluginRelocateInput& input) {
    // The stat, the scan and the file update below all run on the calling thread. A call from the
    // main thread is a programming error and ends in the fatal invariant, not in an error result.
    if (main_thread.is_main_thread()) daw::core::fatal_invariant("plugin_relocate called on the main thread");
    struct stat info {};
    // Any failure of stat is reported as not found, a folder that may not be searched included.
    if (::stat(input.new_path.c_str(), &info) != 0) {
        return std::unexpected(PluginRelocateError{PluginRelocateError::NotFound{input.new_path}});
    }
    auto probed = plugin_catalog::scan_single_bundle(input.new_path, context.probe);
    if (!probed) {
        return std::unexpected(PluginRelocateError{PluginRelocateError::ScanFailed{input.new_path, probed.error().display()}});
    }
    const auto match = std::ranges::find_if(*probed, [&](const PluginInfo& candidate) {
        return class_ids_match(candidate.identifier.class_id, input.expected_class_id);
    });
    if (match == probed->end()) {
        // The error names the class ids the bundle does offer, so the caller can show them beside
        // the expected one. The list is empty if the probe found no plug-ins.
        std::vector<std::string> found;
        for (const auto& candidate : *probed) found.push_back(candidate.identifier.class_id);
        return std::unexpected(PluginRelocateError{
            PluginRelocateError::ClassIdMismatch{input.new_path, input.expected_class_id, std::move(found)}});
    }
    const PluginInfo matched = *match;
    // Held until the function returns, so it spans the change in memory and the one on disk. It is
    // taken before the list's lock; code that needs both has to keep this order, or the two can
    // deadlock.
    const auto held = plugin_catalog::plugin_cache::lock_file();
    {
        // The list's lock ends with this block, so nobody reading the list has to wait for the
        // file to be rewritten.
        const auto list = cache_state.lock();
        // Every listed plug-in of this class goes, whatever its path, before the probed one is
        // appended. That leaves exactly one, also when there were duplicates or none before.
        std::erase_if(*list, [&](const PluginInfo& listed) {
            return class_ids_match(listed.identifier.class_id, matched.identifier.class_id);
        });
        list->push_back(matched);
    }
    rewrite_cache_file(held, context, input.new_path, *probed, matched.identifier.class_id);
    return PluginRelocateSuccess{matched};
}

} // namespace korvanel::ui::plugin_commands
