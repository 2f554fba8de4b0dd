/*
 * Checks a project against limits and rules that its structure alone does not enforce, and breaks
 * cycles among track inputs. The ARA budget runs on either the raw JSON or the typed bindings, and
 * both ways charge archives through accumulate_ara_archive_budget with a running total. The check
 * and validate functions leave their input unchanged and stop at the first violation, with a
 * message for the user. sanitize_mixer_input_cycles instead edits the model and reports what it
 * removed.
 */
#include "korvanel/persistence/project_document_checks.hpp"

#include "korvanel/project/blank_text.hpp"

#include <cstdio>
#include <unordered_map>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;

std::string single_quoted(std::string_view text) {
    std::string out = "'";
    out += text;
    out += "'";
    return out;
}

// The clips text must bring its own leading space, as in " audio", since it follows the count
// directly.
std::string clip_kind_message(std::string_view track, std::string_view kind, std::string_view clips, std::size_t count,
                              std::string_view arrangement) {
    std::string message = "Track ";
    message += single_quoted(track);
    message += " is ";
    message += kind;
    message += " but has ";
    message += std::to_string(count);
    message += clips;
    message += " clips in arrangement ";
    message += single_quoted(arrangement);
    return message;
}

void write_diagnostic(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The track whose input to clear for a reported cycle, or nullptr for one too
// short to name a victim.
const std::string* cycle_victim(const CycleWarning& cycle) {
    // The list may or may not repeat its first track at the end. For a, b, c, a the victim is c,
    // the last before the repeat; for a, b, c it is c as well; for a, a it is a. The pointer leads
    // into the warning, so it must not outlive it.
    const auto& ids = cycle.tracks;
    if (ids.size() < 2) return nullptr;
    return ids.front() == ids.back() ? &ids[ids.size() - 2] : &ids.back();
}

// Every track has at most one input, so the reported cycles are disjoint and
// one victim from each breaks them all in one pass.
std::vector<std::string> cycle_victims(const std::vector<MixerInputWarning>& warnings) {
    // The ids are copied, because the caller replaces the warnings while it still holds this list.
    std::vector<std::string> victims;
    for (const MixerInputWarning& warning : warnings) {
        const auto* cycle = std::get_if<CycleWarning>(&warning);
        if (cycle == nullptr) continue;
        if (const std::string* victim = cycle_victim(*cycle)) victims.push_back(*victim);
    }
    return victims;
}

// Returns nullptr for a track that is neither audio nor instrument; an empty optional means the
// track could have an input but has none.
std::optional<MixerInput>* mixer_input_of(Track& track) {
    if (auto* audio = std::get_if<AudioTrack>(&track)) return &audio->mixer_input;
    if (auto* instrument = std::get_if<InstrumentTrack>(&track)) return &instrument->mixer_input;
    return nullptr;
}

// "byteLength" and "dataBase64" of an archive kept as a JSON object.
std::expected<void, std::string> charge_raw_archive(std::string_view binding_id, const json::Value& archive,
                                                    std::uint64_t& total) {
    // Stays empty when the length is absent, negative, fractional or not a number. The archive is
    // then charged by its text alone instead of being refused here.
    std::optional<std::uint64_t> declared;
    if (const auto length = archive.find("byteLength"); length != archive.end()) {
        if (length->is_number_unsigned()) declared = length->get<std::uint64_t>();
        // is_number_integer also holds for unsigned values, which the line above has already read;
        // excluding them keeps large ones from being read as signed.
        if (length->is_number_integer() && !length->is_number_unsigned() && length->get<std::int64_t>() >= 0) {
            declared = static_cast<std::uint64_t>(length->get<std::int64_t>());
        }
    }
    std::uint64_t base64_length = 0;
    if (const auto data = archive.find("dataBase64"); data != archive.end() && data->is_string()) {
        base64_length = data->get_ref<const std::string&>().size();
    }
    return accumulate_ara_archive_budget(binding_id, declared, base64_length, total);
}

} // namespace

// Adds one archive's cost to total, which the caller starts at 0 and passes on from archive to
// archive. The limits for a single archive come first, so a refusal there leaves total as it was.
// Values equal to a limit pass.
std::expected<void, std::string> accumulate_ara_archive_budget(std::string_view binding_id,
                                                              std::optional<std::uint64_t> declared,
                                                              std::uint64_t base64_length, std::uint64_t& total) {
    if (declared && *declared > max_ara_archive_declared_bytes) {
        std::string message = "ARA archive ";
        message += single_quoted(binding_id);
        message += " declares ";
        message += std::to_string(*declared);
        message += " bytes; maximum is ";
        message += std::to_string(max_ara_archive_declared_bytes);
        message += " bytes";
        return std::unexpected(std::move(message));
    }
    if (base64_length > max_ara_archive_base64_length) {
        std::string message = "ARA archive ";
        message += single_quoted(binding_id);
        message += " base64 is ";
        message += std::to_string(base64_length);
        message += " bytes; maximum is ";
        message += std::to_string(max_ara_archive_base64_length);
        message += " bytes";
        return std::unexpected(std::move(message));
    }
    const std::uint64_t size = declared.value_or(0);
    // Base64 writes 4 characters for every 3 bytes begun, so 10 declared bytes need (3 + 1) * 4 =
    // 16 characters. Dividing before rounding up avoids an overflow that adding 2 to a huge size
    // could cause.
    const std::uint64_t exact_length = (size / 3 + (size % 3 != 0 ? 1 : 0)) * 4;
    const std::uint64_t text_capacity = (base64_length / 4 + (base64_length % 4 != 0 ? 1 : 0)) * 3;
    // A declared size is believed only if the text has exactly the matching length. With 10
    // declared bytes, 16 characters charge 10, but 20 characters charge max(10, 15) = 15. Without
    // a declared size, 16 characters charge 12. An understated length therefore cannot shrink the
    // cost.
    const std::uint64_t charged = declared && base64_length == exact_length ? size : std::max(size, text_capacity);
    std::uint64_t next = 0;
    if (__builtin_add_overflow(total, charged, &next)) {
        return std::unexpected(std::string("ARA archive aggregate length overflow"));
    }
    // Stored before the limit is tested, so after this refusal total already includes the archive.
    total = next;
    if (total > max_ara_archives_total_bytes) {
        std::string message = "ARA archives declare up to ";
        message += std::to_string(total);
        message += " bytes in total; Project maximum is ";
        message += std::to_string(max_ara_archives_total_bytes);
        message += " bytes";
        return std::unexpected(std::move(message));
    }
    return {};
}

// Works on the parsed tree before typed reading. Entries of an unexpected shape are passed over,
// since this check judges size alone.
std::expected<void, std::string> check_raw_ara_archive_budget(const json::Value& document) {
    if (!document.is_object()) return {};
    const auto bindings = document.find("araExtensionBindings");
    if (bindings == document.end() || !bindings->is_array()) return {};
    // One total runs through all bindings, so many archives that are small enough singly can still
    // be refused together.
    std::uint64_t total = 0;
    for (const json::Value& binding : *bindings) {
        if (!binding.is_object()) continue;
        const auto archive = binding.find("documentArchive");
        if (archive == binding.end() || !archive->is_object()) continue;
        const auto id = binding.find("id");
        // The id serves only the error message, so a binding without a string id is still charged.
        const std::string_view binding_id =
            id != binding.end() && id->is_string() ? std::string_view(id->get_ref<const std::string&>()) : "<unknown>";
        if (auto charged = charge_raw_archive(binding_id, *archive, total); !charged) return charged;
    }
    return {};
}

// Counterpart of the raw check for a project in memory. A binding holds either a typed archive or
// the JSON it was kept as, and both are charged to the same total; kept JSON that is no object
// costs nothing.
std::expected<void, std::string> check_ara_archive_budget(const std::vector<AraExtensionBinding>& bindings) {
    std::uint64_t total = 0;
    for (const AraExtensionBinding& binding : bindings) {
        if (!binding.document_archive) continue;
        if (const auto* archive = std::get_if<AraDocumentArchive>(&*binding.document_archive)) {
            if (auto charged = accumulate_ara_archive_budget(binding.id, archive->byte_length,
                                                             archive->data_base64.size(), total);
                !charged) {
                return charged;
            }
            continue;
        }
        const auto& kept = std::get<json::Value>(*binding.document_archive);
        if (!kept.is_object()) continue;
        if (auto charged = charge_raw_archive(binding.id, kept, total); !charged) return charged;
    }
    return {};
}

std::expected<void, std::string> check_midi_processor_limit(const ProjectModel& model) {
    for (const Track& track : model.tracks) {
        const auto* instrument = std::get_if<InstrumentTrack>(&track);
        // Exactly max_midi_processors_per_track processors are still allowed.
        if (instrument == nullptr || instrument->midi_processors.size() <= max_midi_processors_per_track) continue;
        std::string message = "Instrument track ";
        message += single_quoted(instrument->id);
        message += " has ";
        message += std::to_string(instrument->midi_processors.size());
        message += " MIDI processors; maximum is ";
        message += std::to_string(max_midi_processors_per_track);
        return std::unexpected(std::move(message));
    }
    return {};
}

std::expected<void, std::string> validate_clip_kind_invariants(const ProjectModel& model) {
    // A later track with the same id wins.
    std::unordered_map<std::string_view, std::size_t> kinds;
    // Records the position of the track's type in the Track variant. The tests below take 0 as
    // MIDI, 1 as audio and 2 as instrument, so reordering the variant means changing them too.
    for (const Track& track : model.tracks) kinds.insert_or_assign(track_id(track), track.index());
    for (const Arrangement& arrangement : model.arrangements) {
        for (const ArrangementClipsForTrack& entry : arrangement.clips_by_track) {
            const auto kind = kinds.find(entry.track_id);
            // Clips listed for a track the model does not have are not judged here.
            if (kind == kinds.end()) continue;
            const std::size_t audio = entry.audio_clips.size();
            const std::size_t midi = entry.midi_clips.size();
            // MIDI and instrument tracks may hold only MIDI clips, audio tracks only audio clips.
            // An empty list of the wrong kind is accepted.
            if (kind->second == 0 && audio != 0) {
                return std::unexpected(clip_kind_message(entry.track_id, "MIDI", " audio", audio, arrangement.id));
            }
            if (kind->second == 1 && midi != 0) {
                return std::unexpected(clip_kind_message(entry.track_id, "Audio", " MIDI", midi, arrangement.id));
            }
            if (kind->second == 2 && audio != 0) {
                return std::unexpected(clip_kind_message(entry.track_id, "Instrument", " audio", audio, arrangement.id));
            }
        }
    }
    return {};
}

// Refuses a blank port id only where an input port is chosen; a track without an input, or with
// another kind of input, passes.
std::expected<void, std::string> validate_logical_input_port_ids(const ProjectModel& model) {
    for (const Track& track : model.tracks) {
        const std::optional<MixerInput>* input = nullptr;
        if (const auto* audio = std::get_if<AudioTrack>(&track)) input = &audio->mixer_input;
        if (const auto* instrument = std::get_if<InstrumentTrack>(&track)) input = &instrument->mixer_input;
        if (input == nullptr || !*input) continue;
        const auto* port = std::get_if<InputPortInput>(&**input);
        if (port == nullptr || !is_blank_text(port->input_port_id)) continue;
        std::string message = "Track ";
        message += single_quoted(track_id(track));
        message += " has an empty logical inputPortId";
        return std::unexpected(std::move(message));
    }
    return {};
}

// Clears one input per reported cycle, validates again and repeats until no cycle with a victim is
// left. Returns one diagnostic for each input it cleared.
std::vector<ProjectMigrationDiagnostic> sanitize_mixer_input_cycles(ProjectModel& model) {
    std::vector<ProjectMigrationDiagnostic> removed;
    std::vector<MixerInputWarning> warnings = model.validate_mixer_inputs_with_cycle_check();
    for (std::size_t pass = 0;; ++pass) {
        const std::vector<std::string> victims = cycle_victims(warnings);
        if (victims.empty()) break;
        // Tested after the empty check, so a model whose last cycle goes in the final allowed pass
        // still counts as converged. On giving up, the remaining cycles stay in the model and are
        // printed below.
        if (pass == max_cycle_sanitize_passes) {
            write_diagnostic("[project] cycle sanitize did not converge after 64 passes; giving up");
            break;
        }
        for (const std::string& victim : victims) {
            // The search does not stop at the first match, so tracks sharing the victim's id all
            // lose their input, each with its own diagnostic.
            for (Track& track : model.tracks) {
                std::optional<MixerInput>* input = mixer_input_of(track);
                if (input == nullptr || track_id(track) != victim || !*input) continue;
                removed.push_back(diagnostic(ProjectMigrationDiagnosticCode::MixerInputCycleRemoved,
                                             ProjectMigrationDiagnosticScope::Input, victim, std::nullopt,
                                             "mixer input removed to break a cycle of track inputs"));
                input->reset();
            }
        }
        // The old warnings describe inputs that are now gone; fresh ones drive the next pass and,
        // after the last, the lines printed below.
        warnings = model.validate_mixer_inputs_with_cycle_check();
    }
    for (const MixerInputWarning& warning : warnings) {
        std::string line = "[project] mixer_input warning: ";
        line += display(warning);
        write_diagnostic(line);
    }
    return removed;
}

} // namespace korvanel::persistence
