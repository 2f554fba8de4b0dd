/*
 * Decides for each ARA binding of a project whether it can have a bridge, and builds the plan for
 * those that can. A first pass counts binding ids, bridge tracks and effect instances over the
 * whole project; a second pass runs each binding through an ordered chain of checks that consults
 * those counts. The counts must come from the same project as the bindings being compiled, or the
 * uniqueness checks lose their meaning. The stored archive is decoded last, and trouble with it
 * changes the status but does not withhold the plan.
 */
#include "korvanel/ara_bridge_plan/ara_bridge_plan.hpp"

#include "korvanel/persistence/ara_archive_codec.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/core/white_space.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

namespace korvanel::ara_bridge_plan {

namespace {

using ara_bridge::AraBridgeDesiredPlan;
using ara_bridge::AraBridgeReasonCode;
using ara_bridge::AraBridgeRuntimeState;
using project::AraExtensionMode;

// These are the same three conditions that compile_binding checks first, so a disabled or
// unsupported binding does not claim a bridge track or an effect against the others. The two
// places have to change together.
bool qualifies(const AraExtensionBinding& binding) noexcept {
    return binding.enabled && binding.schema_version == project::current_ara_binding_schema &&
           binding.mode.kind == AraExtensionMode::Kind::Bridge;
}

// The first track of the project with this id, as the project's model counts it.
const project::Track* first_track(const project::Project& project, std::string_view id) {
    const auto& tracks = project.model.tracks;
    // When several tracks share an id, the earliest in the list is the one that gets checked for
    // its type.
    const auto found =
        std::find_if(tracks.begin(), tracks.end(), [&](const project::Track& track) { return project::track_id(track) == id; });
    return found != tracks.end() ? &*found : nullptr;
}

// The bridge track's only effect, when the track is an audio track with exactly one.
const project::TrackPlugin* only_effect(const project::Track* track) {
    // A null track is accepted, so the result of first_track can be passed in directly.
    const auto* audio = track != nullptr ? std::get_if<project::AudioTrack>(track) : nullptr;
    if (audio == nullptr || audio->effects.size() != 1) return nullptr;
    return &audio->effects.front();
}

// A missing key counts as 0, which callers treat like a duplicate because they compare with
// exactly 1.
std::size_t count_of(const daw::core::TextMap<std::size_t>& counts, std::string_view key) {
    const auto found = counts.find(key);
    return found != counts.end() ? found->second : 0;
}

void count(daw::core::TextMap<std::size_t>& counts, const std::string& key) { ++counts[key]; }

bool has_nul(std::string_view text) noexcept { return text.find('\0') != std::string_view::npos; }

} // namespace

bool valid_stable_id(std::string_view id) noexcept {
    // Trimming is only for the test; an id such as " b " passes and keeps its spaces, so later
    // comparisons are against the untrimmed text.
    return !daw::core::trim_white_space(id).empty() && !has_nul(id);
}

AraBridgeCompiledBinding rejected(const AraExtensionBinding& binding, std::string message) {
    return {AraBridgeRuntimeStatus::degraded(binding.id, AraBridgeReasonCode::InvalidBinding, std::move(message)),
            std::nullopt};
}

std::string stable_document_name(std::string_view project_name, const AraExtensionBinding& binding) {
    std::string without_nul;
    without_nul.reserve(project_name.size());
    // NUL characters go before trimming, since one at the edge would otherwise shield the white
    // space behind it: NUL, space, "Song" ends up as "Song".
    std::copy_if(project_name.begin(), project_name.end(), std::back_inserter(without_nul),
                 [](char c) { return c != '\0'; });
    // This is a view into without_nul, which therefore has to stay alive and unchanged until the
    // name is copied out.
    const std::string_view cleaned = daw::core::trim_white_space(without_nul);
    // A project named "Song" with binding "b" gives "Song — b"; a name of only spaces gives "ARA
    // Bridge b".
    if (cleaned.empty()) return "ARA Bridge " + binding.id;
    std::string name(cleaned);
    name += " \u2014 ";
    name += binding.id;
    return name;
}

bool audio_clip_belongs_to_track(std::span<const project::Arrangement> arrangements, std::string_view bridge_track_id,
                                 std::string_view clip_id) {
    const project::ArrangementClipsForTrack* owner = nullptr;
    const project::AudioClip* clip = nullptr;
    std::size_t found = 0;
    for (const project::Arrangement& arrangement : arrangements) {
        for (const project::ArrangementClipsForTrack& entry : arrangement.clips_by_track) {
            for (const project::AudioClip& candidate : entry.audio_clips) {
                if (candidate.id != clip_id) continue;
                // A second match in any arrangement settles the answer, even if both clips lie on
                // the bridge track, because the id would no longer point to one clip.
                if (++found > 1) return false;
                owner = &entry;
                clip = &candidate;
            }
        }
    }
    // The count is tested first: with no match, owner and clip are still null, and the short
    // circuit keeps them from being dereferenced.
    if (found != 1 || owner->track_id != bridge_track_id) return false;
    const project::AudioFileRef& file = clip->audio_file;
    return file.source == "project" && !daw::core::trim_white_space(file.path).empty() && !has_nul(file.path);
}

// At most one member of the result is set: neither when nothing is stored, only the status when
// the archive cannot be used, only the archive when it decodes.
CompiledAraArchive compile_archive(const AraExtensionBinding& binding) {
    if (!binding.document_archive) return {};
    // A null result means the variant holds something other than the known archive type, which is
    // reported as incompatible rather than corrupt.
    const auto* stored = std::get_if<project::AraDocumentArchive>(&*binding.document_archive);
    if (stored == nullptr) {
        return {std::nullopt,
                AraBridgeRuntimeStatus::degraded(
                    binding.id, AraBridgeReasonCode::ArchiveIncompatible,
                    "ARA archive uses an unsupported payload schema; a fresh document will be opened")};
    }
    auto bytes = persistence::decode_archive(*stored);
    if (!bytes) {
        return {std::nullopt, AraBridgeRuntimeStatus::degraded(binding.id, AraBridgeReasonCode::ArchiveCorrupt,
                                                               "ARA archive could not be verified (" +
                                                                   bytes.error().display() +
                                                                   "); a fresh document will be opened")};
    }
    return {AraBridgeRawArchive::from_bytes({stored->factory_id, stored->document_archive_id, stored->plugin_name,
                                             stored->manufacturer_name, stored->information_url,
                                             stored->plugin_version},
                                            std::move(*bytes)),
            std::nullopt};
}

AraBindingCounts count_ara_bindings(const project::Project& project) {
    AraBindingCounts counts;
    for (const AraExtensionBinding& binding : project.extras.ara_extension_bindings) {
        // Ids are counted before the qualifying test, so a disabled binding "b" still makes an
        // enabled "b" ambiguous.
        count(counts.binding_ids, binding.id);
        if (!qualifies(binding)) continue;
        count(counts.bridge_tracks, binding.bridge_audio_track_id);
        // A missing track, a track of another type or one with zero or several effects adds
        // nothing here; compile_binding reports those cases itself.
        if (const project::TrackPlugin* effect = only_effect(first_track(project, binding.bridge_audio_track_id))) {
            count(counts.effect_instances, effect->id);
        }
    }
    return counts;
}

AraBridgeCompiledBinding compile_binding(const project::Project& project, const AraExtensionBinding& binding,
                                         const AraBindingCounts& counts) {
    // Schema and mode come before the enabled flag, so a disabled binding with an unknown schema
    // is reported as unsupported, not as disconnected.
    if (binding.schema_version != project::current_ara_binding_schema) {
        return {AraBridgeRuntimeStatus::degraded(binding.id, AraBridgeReasonCode::UnsupportedSchema,
                                                 "ARA binding schema " + std::to_string(binding.schema_version) +
                                                     " is unsupported; current schema is " +
                                                     std::to_string(project::current_ara_binding_schema)),
                std::nullopt};
    }
    if (binding.mode.kind != AraExtensionMode::Kind::Bridge) {
        return {AraBridgeRuntimeStatus::degraded(binding.id, AraBridgeReasonCode::UnsupportedMode,
                                                 "ARA binding mode is unsupported"),
                std::nullopt};
    }
    // Being switched off is not a fault: the status carries no reason, and blank ids or missing
    // tracks of a disabled binding go unreported.
    if (!binding.enabled) {
        return {{binding.id, AraBridgeRuntimeState::Disconnected, std::nullopt, std::nullopt, true}, std::nullopt};
    }
    if (!valid_stable_id(binding.id) || !valid_stable_id(binding.instrument_track_id) ||
        !valid_stable_id(binding.bridge_audio_track_id) || !valid_stable_id(binding.audio_clip_id)) {
        return {AraBridgeRuntimeStatus::degraded(binding.id, AraBridgeReasonCode::InvalidBinding,
                                                 "ARA binding IDs must be non-empty and must not contain NUL"),
                std::nullopt};
    }
    // With two bindings of the same id the count is 2 for both, so both are rejected instead of
    // the first one winning.
    if (count_of(counts.binding_ids, binding.id) != 1) {
        return rejected(binding, "ARA binding ID must be unique within the Project");
    }
    // A binding that gets this far was itself counted, so any value other than 1 means that
    // another qualifying binding names the same track.
    if (count_of(counts.bridge_tracks, binding.bridge_audio_track_id) != 1) {
        return rejected(binding, "ARA bridge AudioTrack must be dedicated to one binding");
    }
    const project::Track* instrument = first_track(project, binding.instrument_track_id);
    if (instrument == nullptr || !std::holds_alternative<project::InstrumentTrack>(*instrument)) {
        return rejected(binding, "ARA binding target InstrumentTrack does not exist");
    }
    const project::Track* bridge = first_track(project, binding.bridge_audio_track_id);
    const auto* audio = bridge != nullptr ? std::get_if<project::AudioTrack>(bridge) : nullptr;
    if (audio == nullptr) return rejected(binding, "ARA bridge AudioTrack does not exist");
    // From here on the effect list has exactly one element, which makes front() valid.
    if (audio->effects.size() != 1) return rejected(binding, "ARA bridge AudioTrack must contain exactly one effect");
    const project::TrackPlugin& effect = audio->effects.front();
    if (!valid_stable_id(effect.id)) {
        return rejected(binding, "ARA effect instance ID must be non-empty and must not contain NUL");
    }
    if (effect.identifier != binding.plugin_identifier) {
        return rejected(binding, "ARA binding PluginIdentifier does not match the bridge effect");
    }
    // This catches what the track rule cannot: two bindings on separate bridge tracks whose single
    // effects both have the id "fx" give a count of 2.
    if (count_of(counts.effect_instances, effect.id) != 1) {
        return rejected(binding, "ARA effect instance must be owned by exactly one binding");
    }
    if (!audio_clip_belongs_to_track(project.model.arrangements, binding.bridge_audio_track_id,
                                     binding.audio_clip_id)) {
        return rejected(binding, "ARA bridge AudioClip does not belong to the dedicated AudioTrack");
    }

    // An unusable archive does not reject the binding: the plan goes out without an archive and
    // with the reason in its status.
    CompiledAraArchive archive = compile_archive(binding);
    // The archive status is copied here because the same object is moved into initial_status
    // below.
    AraBridgeRuntimeStatus status =
        archive.status ? *archive.status : AraBridgeRuntimeStatus::connecting(binding.id);
    // The source id is a hash of the effect id alone, so it stays the same across compilations as
    // long as the effect keeps its id.
    return {std::move(status),
            AraBridgeDesiredPlan{.binding_id = binding.id,
                                 .instance_id = effect.id,
                                 .plugin_identifier = effect.identifier,
                                 .instrument_track_id = binding.instrument_track_id,
                                 .bridge_audio_track_id = binding.bridge_audio_track_id,
                                 .audio_clip_id = binding.audio_clip_id,
                                 .document_name = stable_document_name(project.model.name, binding),
                                 .archive = std::move(archive.archive),
                                 .initial_status = std::move(archive.status),
                                 .source_id = {daw::core::stable_hash_u64(effect.id)}}};
}

std::vector<AraBridgeCompiledBinding> compile_ara_bridge_project(const project::Project& project) {
    // Counting has to finish before the first binding is compiled, since a duplicate later in the
    // list also rejects the earlier one.
    const AraBindingCounts counts = count_ara_bindings(project);
    std::vector<AraBridgeCompiledBinding> compiled;
    compiled.reserve(project.extras.ara_extension_bindings.size());
    for (const AraExtensionBinding& binding : project.extras.ara_extension_bindings) {
        compiled.push_back(compile_binding(project, binding, counts));
    }
    return compiled;
}

} // namespace korvanel::ara_bridge_plan
