/*
 * Turns a bridge request into a bridged plug-in instance, or into a plain one that carries the
 * reason. The binding id, the silent document and the saved archive are checked in that order
 * before the VST3 host is asked, and a refusal at any step goes to the fallback. An answer from
 * the host is sorted into a kind and a message, and its instance is passed on even when it was not
 * bridged. The fallback makes an instance of its own, so it runs only while none exists yet.
 */
#include "korvanel/ara_bridge_host/vst3_ara_bridge_host.hpp"

#include "korvanel/ara_bridge_host/vst3_ara_bridge_control.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/white_space.hpp"
#include "daw/plugin_vst3/ara/session.hpp"
#include "daw/plugin_vst3/ara_bridge/instantiation.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace korvanel::ara_bridge_host {
namespace {

using ara_bridge::AraArchiveRestoreClass;
using ara_bridge::AraBridgeHostRequest;
using ara_bridge::AraBridgeInstantiation;
using ara_bridge::AraBridgeInstantiationKind;
namespace outcome = daw::plugin_vst3::ara_bridge_outcome;

// All three ARA roles: playback renderer, editor renderer and editor view.
constexpr std::uint32_t kAllAraRoles = 7;

// The id has to survive as a C string: one with a NUL inside, such as "a\0b", would be read as
// "a". Trimming serves only this check; the id is used later with its white space.
bool valid_binding_id(std::string_view id) noexcept {
    return !daw::core::trim_white_space(id).empty() && id.find('\0') == std::string_view::npos;
}

// The metadata goes over by position, so the order matters. Creation can refuse it, for example
// when the factory id is empty.
std::expected<daw::plugin_vst3::AraArchive, std::string> vst3_archive(const ara_bridge::AraBridgeRawArchive& archive) {
    const auto& m = archive.metadata;
    // The bytes are immutable on both sides, so the VST3 archive shares them.
    return daw::plugin_vst3::AraArchive::create({m.factory_id, m.document_archive_id, m.plug_in_name,
                                                 m.manufacturer_name, m.information_url, m.plug_in_version},
                                                archive.bytes);
}

// The kind and message of a VST3 bridge outcome.
std::pair<AraBridgeInstantiationKind, std::optional<std::string>> classify(
    const daw::plugin_vst3::AraVst3BridgeOutcome& result) {
    if (std::holds_alternative<outcome::Bridged>(result)) return {AraBridgeInstantiationKind::Bridged, std::nullopt};
    if (std::holds_alternative<outcome::Unsupported>(result)) {
        return {AraBridgeInstantiationKind::AraNotExposed, std::string(kAraNotExposed)};
    }
    if (std::holds_alternative<outcome::BindFailed>(result)) {
        return {AraBridgeInstantiationKind::RoleBindingFailed, std::string(kAraRoleBindingFailed)};
    }
    // Only the failed outcome is left at this point. std::get throws for any other alternative, so
    // a new outcome needs its own branch above.
    return {AraBridgeInstantiationKind::Fallback, std::get<outcome::Failed>(result).message};
}

} // namespace

std::expected<daw::plugin_vst3::AraBridgeDocumentSpec, std::string> bridge_document_spec(
    const AraBridgeHostRequest& request) {
    // The division drops the remainder: 48000 gives 4800 frames and 44100 gives 4410, but 9 would
    // give 0, so at least one frame is kept and the clip then lasts 1/9 s.
    const std::uint32_t frames = std::max<std::uint32_t>(request.sample_rate / 10, 1);
    auto pcm = daw::plugin_vst3::AraPcmSource::silent_stereo(request.sample_rate, frames);
    if (!pcm) return std::unexpected(std::move(pcm.error()));
    // Keeps the duration below from dividing by zero when the request has no sample rate.
    const double rate = request.sample_rate == 0 ? 1.0 : static_cast<double>(request.sample_rate);
    // The persistent ids come from the binding id alone, so the same binding gets the same ids in
    // every session. ARA archives find their objects by these ids; changing the suffixes would cut
    // saved archives off from the source and modification they belong to.
    daw::plugin_vst3::AraBridgeDocumentSpec spec{
        .document_name = request.document_name,
        .musical_context_name = "Host Timeline",
        .region_sequence_name = "ARA Bridge",
        .audio_source_name = "ARA Bridge Silence",
        .audio_source_persistent_id = request.binding_id + ".source",
        .audio_modification_name = "ARA Bridge Modification",
        .audio_modification_persistent_id = request.binding_id + ".modification",
        .playback_region_name = "ARA Bridge Region",
        .pcm = std::move(*pcm),
        .playback_start = 0.0,
        .playback_duration = static_cast<double>(frames) / rate,
    };
    if (auto valid = spec.validate(); !valid) return std::unexpected(std::move(valid.error()));
    return spec;
}

std::expected<AraBridgeInstantiation, std::string> Vst3AraBridgeHost::instantiate(AraBridgeHostRequest request) {
    if (!valid_binding_id(request.binding_id)) return fallback(request, std::string(kInvalidAraBindingId));
    auto spec = bridge_document_spec(request);
    if (!spec) return fallback(request, std::move(spec.error()));
    std::optional<daw::plugin_vst3::AraArchive> archive;
    // A request without an archive is a normal new bridge. One whose archive cannot be converted
    // gives up the bridge instead of starting it without the saved state.
    if (request.archive) {
        auto converted = vst3_archive(*request.archive);
        if (!converted) return fallback(request, std::move(converted.error()));
        archive = std::move(*converted);
    }
    // The roles are constants, so a refusal here could not come from the request; it stops the
    // program instead of passing as a fallback.
    if (!daw::plugin_vst3::AraVst3RoleAssignment::create(kAllAraRoles, kAllAraRoles)) {
        daw::core::fatal_invariant("ARA ALL role assignment is valid");
    }
    auto made = host_->instantiate_ara_bridge_with_archive(request.plugin_identifier, kAllAraRoles, kAllAraRoles,
                                                           std::move(*spec), std::move(archive), request.timeline,
                                                           request.transport_sink);
    // The host made no instance here, which differs from an outcome other than bridged, where it
    // returns one. The request was not moved from above because the fallback still reads its
    // identifier and archive.
    if (!made) return fallback(request, made.error().display());
    auto [kind, message] = classify(made->outcome);
    std::shared_ptr<ara_bridge::AraBridgeControl> control;
    if (made->control) control = std::make_shared<Vst3AraBridgeControl>(std::move(*made->control));
    return AraBridgeInstantiation{.message = std::move(message),
                                  .instance = std::move(made->instance),
                                  .control = std::move(control),
                                  .kind = kind,
                                  .restore = ara_bridge::ara_archive_restore_class(made->restore)};
}

std::expected<AraBridgeInstantiation, std::string> Vst3AraBridgeHost::fallback(const AraBridgeHostRequest& request,
                                                                               std::string reason) const {
    auto plain = host_->instantiate(request.plugin_identifier);
    if (!plain) return std::unexpected(plain.error().display());
    // The kind is the same for every reason, so only the message tells the causes apart. The
    // restore class still separates a saved archive that was not applied from a request that had
    // none.
    return AraBridgeInstantiation{.message = std::move(reason),
                                  .instance = std::move(*plain),
                                  .control = nullptr,
                                  .kind = AraBridgeInstantiationKind::Fallback,
                                  .restore = request.archive ? AraArchiveRestoreClass::NotRestored
                                                             : AraArchiveRestoreClass::NoArchive};
}

} // namespace korvanel::ara_bridge_host
