/*
 * Turns the hardware routing of an older project document into logical ports, explicit device
 * mappings and diagnostics. migrate_raw takes the audio engine settings out of the document and
 * hands both to Migration, which rewrites the document in place, first for outputs and then for
 * inputs, while the patch and the diagnostics gather in one result. A selection that cannot be
 * tied to exactly one inventory device does not stop the run: its port gets an id derived from the
 * old values, no mapping and a diagnostic. Errors are kept for a root that is not an object and
 * for audio-interface inputs whose track id is missing or repeated.
 */
#include "korvanel/persistence/device_routing_migration.hpp"

#include "korvanel/persistence/legacy_port_identity.hpp"

#include "json_integer.hpp"

#include <cstdint>
#include <map>
#include <set>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;
using MigrationCode = ProjectMigrationDiagnosticCode;
using Scope = ProjectMigrationDiagnosticScope;

// Key of the master output in the old hardware table, and the one owner that owner_table adds
// without looking at the document.
constexpr std::string_view master_owner = "__master__";
// Refused both as a device name and as an inventory id, so neither is ever mapped.
constexpr std::string_view system_default = "__system_default__";

std::string quoted_device_message(std::string_view before, std::string_view name, std::string_view after) {
    std::string text(before);
    text += name;
    text += after;
    return text;
}

// Null for a non-object as well as for an absent key, so lookups can be made on unchecked input.
// The pointer refers into the object and is lost once that member is replaced or erased.
const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool is_text(const json::Value* value, std::string_view text) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Absent, non-integer and too large all give no value: 65535 passes, 65536 does not.
std::optional<std::uint16_t> u16_member(const json::Value& object, std::string_view key) {
    const json::Value* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    const auto number = non_negative_integer(*value);
    if (!number || *number >= 65536) return std::nullopt;
    return static_cast<std::uint16_t>(*number);
}

// Owner id → display label of every mixer owner that can own an output port.
using OwnerTable = std::map<std::string, std::string, std::less<>>;

// Skips records without a usable id. A missing or non-text name falls back to the id as label, and
// a repeated id takes the label of the later record.
void insert_owner(OwnerTable& owners, const json::Value& record) {
    const json::Value* id = member(record, "id");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) return;
    const json::Value* name = member(record, "name");
    const std::string& owner = id->get_ref<const std::string&>();
    owners.insert_or_assign(owner, name != nullptr && name->is_string() ? name->get<std::string>() : owner);
}

// Decides which entries of the old output table are kept: tracks of other kinds are left out here,
// so migrate_outputs reports their entries as unsupported and gives them no port.
OwnerTable owner_table(const json::Value& document) {
    OwnerTable owners;
    owners.emplace(master_owner, "Master");
    if (const json::Value* tracks = member(document, "tracks"); tracks != nullptr && tracks->is_array()) {
        for (const json::Value& track : *tracks) {
            const json::Value* kind = member(track, "trackKind");
            if (is_text(kind, "instrument") || is_text(kind, "audio")) insert_owner(owners, track);
        }
    }
    for (const std::string_view list : {"folderBuses", "returnBuses"}) {
        const json::Value* buses = member(document, list);
        if (buses == nullptr || !buses->is_array()) continue;
        for (const json::Value& bus : *buses) insert_owner(owners, bus);
    }
    return owners;
}

// Why a port stays unmapped; code and message go unchanged into the diagnostic for that port.
struct Reason {
    MigrationCode code;
    std::string message;
};

// The endpoint a legacy hardware output describes, or why it describes none.
std::expected<MigratedOutputEndpoint, Reason> read_output_endpoint(const json::Value& endpoint) {
    const json::Value* kind = member(endpoint, "kind");
    if (is_text(kind, "stereo")) {
        const auto left = u16_member(endpoint, "left");
        const auto right = u16_member(endpoint, "right");
        // Channels 0 and 1 pass; 1 and 0, or 1 and 1, do not. endpoint_fits relies on this order
        // and checks just the right channel.
        if (!left || !right || *left >= *right) {
            return std::unexpected(
                Reason{MigrationCode::InvalidLegacyValue, "legacy stereo output channels are invalid or not in ascending order"});
        }
        return MigratedOutputEndpoint{.kind = MigratedOutputEndpoint::Kind::Stereo, .left = *left, .right = *right};
    }
    if (is_text(kind, "mono")) {
        const auto channel = u16_member(endpoint, "channel");
        if (!channel) {
            return std::unexpected(Reason{MigrationCode::InvalidLegacyValue, "legacy mono output channel is not a valid u16"});
        }
        return MigratedOutputEndpoint{.kind = MigratedOutputEndpoint::Kind::Mono, .channel = *channel};
    }
    return std::unexpected(Reason{MigrationCode::InvalidLegacyValue, "legacy output endpoint kind is missing or unsupported"});
}

// Channel numbers start at zero, so a right channel of 3 needs a device with at least 4 channels.
bool endpoint_fits(const MigratedOutputEndpoint& endpoint, std::uint16_t max_channels) {
    return endpoint.kind == MigratedOutputEndpoint::Kind::Mono ? endpoint.channel < max_channels
                                                               : endpoint.right < max_channels;
}

constexpr MigratedAudioPortLayout stereo{.kind = MigratedAudioPortLayout::Kind::Stereo};

// The layout an input of `channelCount` channels gets, or none.
std::optional<MigratedAudioPortLayout> input_layout(const json::Value* channel_count) {
    // An absent count means two channels, the same default migrate_input uses for its range check.
    if (channel_count == nullptr) return stereo;
    const auto count = non_negative_integer(*channel_count);
    // migrate_input tests the same range of 1 to 16, so a count accepted for a mapping has a
    // layout too.
    if (!count || *count == 0 || *count > 16) return std::nullopt;
    if (*count == 1) return MigratedAudioPortLayout{.kind = MigratedAudioPortLayout::Kind::Mono};
    if (*count == 2) return stereo;
    return MigratedAudioPortLayout{.kind = MigratedAudioPortLayout::Kind::Discrete,
                                   .channels = static_cast<std::uint32_t>(*count)};
}

// One run over one document. Both migrate steps add to result_ and take moves it out, so take is
// called last and once. The inventory is a borrowed span whose storage must outlive the run.
class Migration {
public:
    Migration(std::string identity, std::span<const ProjectMigrationDevice> inventory)
        : identity_(std::move(identity)), inventory_(inventory) {}

    // Gives each known owner in the old table a stereo port, plus a mapping if its endpoint and
    // the shared output device both check out. The settings come in as a separate value, so
    // pointers into them are unaffected when the document is changed at the end.
    void migrate_outputs(json::Value& document, const json::Value& engine_config) {
        const json::Value* config = engine_config.is_null() ? nullptr : &engine_config;
        // Stays empty for an absent or null device, which resolve_device treats as the system
        // default. Any other non-text value sets device_invalid instead and blocks every output
        // mapping.
        std::optional<std::string> device_name;
        bool device_invalid = false;
        if (const json::Value* device = config != nullptr ? member(*config, "outputDevice") : nullptr) {
            if (device->is_string()) {
                device_name = device->get<std::string>();
            } else if (!device->is_null()) {
                device_invalid = true;
            }
        }
        // Goes into the digest of every unresolved output port below, as one device setting serves
        // all owners.
        const json::Value device_provenance = legacy_field_provenance(config, "outputDevice", nullptr);
        // An absent or malformed table is replaced by this empty one, so the master still gets its
        // port and the loop has nothing to visit.
        static const json::Value no_outputs = json::Value::object();
        const json::Value* hardware = config != nullptr ? member(*config, "mixerHardwareOutputs") : nullptr;
        if (hardware == nullptr || !hardware->is_object()) hardware = &no_outputs;

        const OwnerTable owners = owner_table(document);
        std::map<std::string, std::string> owner_ports;
        // The master gets a port even when the old table does not name it. This digest records the
        // endpoint as missing, whereas the one in the loop takes in the value of the entry.
        if (!hardware->contains(master_owner)) {
            std::string port = std::string("legacy:v2:out:") +
                               unresolved_port_digest("output", identity_, master_owner, stereo, device_provenance,
                                                      json::Value{{"state", "missing"}});
            owner_ports.emplace(master_owner, port);
            result_.patch.output_ports.insert_or_assign(port, MigratedPortDescriptor{.label = "Main", .layout = stereo});
            result_.diagnostics.push_back(
                diagnostic(MigrationCode::MissingLegacyEndpoint, Scope::Output, std::string(master_owner), std::move(port),
                           "legacy master output had no explicit hardware endpoint; logical port remains unmapped"));
        }

        // The parsed object keeps its members in byte order of their keys.
        for (const auto& item : hardware->items()) {
            const std::string& owner = item.key();
            const json::Value& endpoint_value = item.value();
            const auto label = owners.find(owner);
            // Skipped before owner_ports is touched, so the new routing does not refer to such an
            // owner.
            if (label == owners.end()) {
                result_.diagnostics.push_back(diagnostic(MigrationCode::UnsupportedMixerOwner, Scope::Output, owner,
                                                         std::nullopt,
                                                         "legacy hardware output owner is stale or does not produce audio"));
                continue;
            }
            // The chain below sets exactly one of these two, which is why the code after it reads
            // reason unchecked when mapping is empty. The first failing test wins: a bad endpoint
            // on a missing device is reported as the bad endpoint.
            std::optional<Reason> reason;
            std::optional<MigratedOutputMapping> mapping;
            auto endpoint = read_output_endpoint(endpoint_value);
            if (!endpoint) {
                reason = std::move(endpoint.error());
            } else if (device_invalid) {
                reason = Reason{MigrationCode::InvalidLegacyValue, "legacy outputDevice must be a string or null"};
            } else if (auto device = resolve_device(device_name, ProjectMigrationDeviceDirection::Output, inventory_);
                       !device) {
                reason = Reason{device.error().code, std::move(device.error().message)};
            } else if (!endpoint_fits(*endpoint, (*device)->max_channels)) {
                reason = Reason{MigrationCode::EndpointOutOfRange,
                                "legacy output endpoint exceeds the resolved device channel capability"};
            } else {
                mapping = MigratedOutputMapping{.device_id = (*device)->id, .endpoint = *endpoint};
            }

            // A mapped port is named from the identity and the owner alone. For an unmapped one
            // the old device and endpoint values go into the digest as well.
            std::string port = mapping ? scoped_output_port_id(identity_, owner)
                                       : std::string("legacy:v2:out:") +
                                             unresolved_port_digest("output", identity_, owner, stereo, device_provenance,
                                                                    present_legacy_value(endpoint_value));
            owner_ports.insert_or_assign(owner, port);
            // The layout is stereo even for a mono endpoint, whose single channel is kept in the
            // mapping instead.
            result_.patch.output_ports.insert_or_assign(port,
                                                        MigratedPortDescriptor{.label = label->second, .layout = stereo});
            if (mapping) {
                result_.patch.outputs.insert_or_assign(port, std::move(*mapping));
            } else {
                result_.diagnostics.push_back(
                    diagnostic(reason->code, Scope::Output, owner, std::move(port), std::move(reason->message)));
            }
        }

        json::Value routing = json::Value::object();
        routing["outputs"] = owner_ports;
        // Replaces any existing value as a whole, after the owner table has been read from the
        // document.
        document["mixerRouting"] = std::move(routing);
    }

    // Replaces each audio-interface input with a reference to a logical port and leaves other
    // kinds of input alone. An error stops at the offending track, with the tracks before it
    // already rewritten.
    std::expected<void, std::string> migrate_inputs(json::Value& document) {
        const auto tracks = document.find("tracks");
        if (tracks == document.end() || !tracks->is_array()) return {};
        for (json::Value& track : *tracks) {
            if (!track.is_object()) continue;
            const auto input = track.find("mixerInput");
            if (input == track.end() || !is_text(member(*input, "kind"), "audioInterface")) continue;

            const json::Value* id = member(track, "id");
            // The port id and the diagnostics are both built on the track id, so a track without
            // one ends the migration.
            if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) {
                return std::unexpected(std::string("v10 audio-interface mixer input track is missing a stable id"));
            }
            const std::string track_id = id->get<std::string>();
            const json::Value* kind = member(track, "trackKind");
            if (!is_text(kind, "instrument") && !is_text(kind, "audio")) {
                result_.diagnostics.push_back(diagnostic(MigrationCode::UnsupportedMixerOwner, Scope::Input, track_id,
                                                         std::nullopt,
                                                         "legacy mixer input belongs to a track that has no audio input bus"));
                // Removes the member from the track, not the track from the array, so the outer
                // loop goes on undisturbed. The iterator must not be used after this.
                track.erase(input);
                continue;
            }
            // Two tracks with one id would ask for the same mapped port and overwrite each other's
            // entries. Just the tracks that reach this point are counted, so a repeated id on
            // other tracks is not noticed here.
            if (!input_owners_.insert(track_id).second) {
                return std::unexpected(quoted_device_message("duplicate track identity '", track_id,
                                                             "' cannot own multiple logical input ports"));
            }
            migrate_input(track, *input, track_id);
        }
        return {};
    }

    DeviceRoutingMigration take() { return std::move(result_); }

private:
    // Checks the old fields, then builds the port id, and overwrites the input after that, since
    // the id of an unmapped port is derived from those fields.
    void migrate_input(json::Value& track, json::Value& input, const std::string& track_id) {
        const json::Value* index_value = member(input, "channelIndex");
        const json::Value* count_value = member(input, "channelCount");
        const std::optional<MigratedAudioPortLayout> layout = input_layout(count_value);
        // Absent fields default to channel 0 and two channels. A field that is present but not a
        // non-negative integer leaves its optional empty and is refused below.
        const auto index = index_value != nullptr ? non_negative_integer(*index_value) : std::uint64_t{0};
        const auto count = count_value != nullptr ? non_negative_integer(*count_value) : std::uint64_t{2};
        const json::Value* device_value = member(input, "deviceName");
        const std::string_view range_text =
            "legacy input channel range is invalid or exceeds the resolved device capability";

        std::optional<Reason> reason;
        std::optional<MigratedInputMapping> mapping;
        if (!index || !count) {
            reason = Reason{MigrationCode::InvalidLegacyValue, "legacy input channel fields must be non-negative integers"};
        } else if (*index >= 65536 || *count < 1 || *count > 16) {
            reason = Reason{MigrationCode::EndpointOutOfRange, std::string(range_text)};
        } else if (device_value != nullptr && !device_value->is_null() && !device_value->is_string()) {
            reason = Reason{MigrationCode::InvalidLegacyValue, "legacy input deviceName must be a string or null"};
        } else {
            std::optional<std::string> name;
            if (device_value != nullptr && device_value->is_string()) name = device_value->get<std::string>();
            auto device = resolve_device(name, ProjectMigrationDeviceDirection::Input, inventory_);
            if (!device) {
                reason = Reason{device.error().code, std::move(device.error().message)};
            } else if ((*device)->max_channels < *index + *count) {
                reason = Reason{MigrationCode::EndpointOutOfRange, std::string(range_text)};
            } else {
                mapping = MigratedInputMapping{.device_id = (*device)->id,
                                               .channel_index = static_cast<std::uint16_t>(*index),
                                               .channel_count = static_cast<std::uint16_t>(*count)};
            }
        }

        std::string port;
        if (mapping) {
            port = scoped_input_port_id(identity_, track_id);
        } else {
            json::Value channels = json::Value::object();
            // The defaults passed here match those used for the range check above; a change to one
            // has to be made to the other.
            channels["channelIndex"] = legacy_field_provenance(&input, "channelIndex", 0);
            channels["channelCount"] = legacy_field_provenance(&input, "channelCount", 2);
            port = std::string("legacy:v2:in:") +
                   unresolved_port_digest("input", identity_, track_id, layout,
                                          legacy_field_provenance(&input, "deviceName", nullptr), std::move(channels));
        }
        // Overwrites the object that index_value, count_value and device_value point into, so none
        // of them may be read from here on.
        input = json::Value{{"kind", "inputPort"}, {"inputPortId", port}};
        // Without a layout the track still refers to the port and a diagnostic is added, but the
        // patch gets no descriptor. A mapping implies a layout, so a mapped port has a descriptor
        // as well.
        if (layout) {
            const json::Value* name = member(track, "name");
            std::string label = name != nullptr && name->is_string() ? name->get<std::string>() : track_id;
            label += " Input";
            result_.patch.input_ports.insert_or_assign(port, MigratedPortDescriptor{.label = std::move(label),
                                                                                     .layout = *layout});
        }
        if (mapping) {
            result_.patch.inputs.insert_or_assign(port, std::move(*mapping));
        } else {
            result_.diagnostics.push_back(
                diagnostic(reason->code, Scope::Input, track_id, std::move(port), std::move(reason->message)));
        }
    }

    std::string identity_;
    std::span<const ProjectMigrationDevice> inventory_;
    DeviceRoutingMigration result_;
    std::set<std::string> input_owners_;
};

} // namespace

// Needs exactly one inventory entry with the same name and direction. The returned pointer refers
// into the inventory, so it lives no longer than the storage behind the span.
std::expected<const ProjectMigrationDevice*, DeviceResolutionFailure> resolve_device(
    const std::optional<std::string>& name, ProjectMigrationDeviceDirection direction,
    std::span<const ProjectMigrationDevice> inventory) {
    if (!name || name->empty() || *name == system_default) {
        return std::unexpected(DeviceResolutionFailure{
            MigrationCode::SystemDefaultNotMapped, "legacy system-default device selection is intentionally left unmapped"});
    }
    const ProjectMigrationDevice* selected = nullptr;
    std::size_t matches = 0;
    // Remembered just to pick the error when nothing fits. An input and an output that share a
    // name do not make the choice ambiguous.
    bool other_direction = false;
    for (const ProjectMigrationDevice& device : inventory) {
        if (device.name != *name) continue;
        if (device.direction != direction) {
            other_direction = true;
            continue;
        }
        // Keeps the last match, which is used only if the count ends at one.
        selected = &device;
        ++matches;
    }
    if (matches == 0) {
        if (other_direction) {
            return std::unexpected(DeviceResolutionFailure{
                MigrationCode::DeviceWrongDirection,
                quoted_device_message("legacy device '", *name, "' exists only for the opposite direction")});
        }
        return std::unexpected(DeviceResolutionFailure{
            MigrationCode::DeviceMissing, quoted_device_message("legacy device '", *name, "' is not present in migration inventory")});
    }
    if (matches > 1) {
        return std::unexpected(DeviceResolutionFailure{
            MigrationCode::DeviceAmbiguous, quoted_device_message("legacy device name '", *name, "' matches multiple devices")});
    }
    const std::string& id = selected->id;
    // An empty id counts as blank too, because the search then finds nothing.
    const bool blank = id.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
    if (blank || id == system_default) {
        return std::unexpected(DeviceResolutionFailure{
            MigrationCode::DeviceMissing, quoted_device_message("legacy device '", *name, "' has no concrete device identity")});
    }
    return selected;
}

std::expected<DeviceRoutingMigration, std::string> migrate_raw(json::Value& document, std::string identity,
                                                               std::span<const ProjectMigrationDevice> inventory) {
    if (!document.is_object()) return std::unexpected(std::string("project document root must be a JSON object"));
    Migration migration(std::move(identity), inventory);
    // Stays null if the document has no such member, which migrate_outputs takes as no settings at
    // all.
    json::Value engine_config;
    if (const auto config = document.find("audioEngineConfig"); config != document.end()) {
        // Moved out before the erase, so the old values can still be read while the migrated
        // document no longer carries them.
        engine_config = std::move(*config);
        document.erase(config);
    }
    migration.migrate_outputs(document, engine_config);
    // The outputs are already rewritten by now, so an error from here leaves the document partly
    // migrated.
    if (auto inputs = migration.migrate_inputs(document); !inputs) return std::unexpected(std::move(inputs.error()));
    return migration.take();
}

} // namespace korvanel::persistence
