/*
 * Adapts the VST3 layer's bridge handle to the application's control interface. A store passes its
 * timeout down and turns the answer into an archive or a failure kind, with text only when the
 * call itself failed. The musical context sink is another control built on a copy of the handle,
 * so timelines sent through it take the same path as those sent through the first control.
 */
#include "korvanel/ara_bridge_host/vst3_ara_bridge_control.hpp"

#include <utility>
#include <variant>

namespace korvanel::ara_bridge_host {
namespace {

using ara_bridge::AraBridgeStoreFailure;
namespace store = daw::plugin_vst3::ara_store;

// The fields are filled by position, so their order has to follow the declaration of the target
// type.
ara_bridge::AraBridgeArchiveMetadata port_metadata(const daw::plugin_vst3::AraArchiveMetadata& metadata) {
    return {metadata.factory_id,        metadata.document_archive_id, metadata.plug_in_name,
            metadata.manufacturer_name, metadata.information_url,     metadata.plug_in_version};
}

} // namespace

std::expected<ara_bridge::AraBridgeRawArchive, AraBridgeStoreFailure>
Vst3AraBridgeControl::store_archive(std::chrono::milliseconds timeout) {
    auto outcome = inner_.store_archive_with_timeout(timeout);
    // An error here means the store gave no outcome, for example after the bridge is gone or the
    // wait ran out; the cases below are outcomes the store did return.
    if (!outcome) return std::unexpected(AraBridgeStoreFailure::error(outcome.error().display()));
    if (auto* stored = std::get_if<store::Stored>(&*outcome)) {
        return ara_bridge::AraBridgeRawArchive{port_metadata(stored->archive.metadata()),
                                               stored->archive.shared_bytes()};
    }
    if (std::holds_alternative<store::Unsupported>(*outcome)) {
        return std::unexpected(AraBridgeStoreFailure{AraBridgeStoreFailure::Kind::Unsupported, {}});
    }
    if (std::holds_alternative<store::TooLarge>(*outcome)) {
        return std::unexpected(AraBridgeStoreFailure{AraBridgeStoreFailure::Kind::TooLarge, {}});
    }
    // Whatever outcome is not matched above ends here, so a new alternative would be reported as a
    // plain failure until it gets its own branch.
    return std::unexpected(AraBridgeStoreFailure{AraBridgeStoreFailure::Kind::Failed, {}});
}

std::shared_ptr<daw::plugin_api::PluginMusicalContextSink> Vst3AraBridgeControl::musical_context_sink() {
    return std::make_shared<Vst3AraBridgeControl>(inner_);
}

std::expected<void, std::string>
Vst3AraBridgeControl::submit_process_timeline(std::shared_ptr<const daw::transport::ProcessTimeline> timeline) {
    if (auto submitted = inner_.update_musical_context(std::move(timeline)); !submitted) {
        return std::unexpected(submitted.error().display());
    }
    return {};
}

} // namespace korvanel::ara_bridge_host
