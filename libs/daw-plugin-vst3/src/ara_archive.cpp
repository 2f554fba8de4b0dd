/*
 * Checks the texts that describe an ARA document archive and builds an archive only once they
 * pass. `create` runs the metadata check before it looks at the bytes, and the factory
 * compatibility check applies the same metadata rules before it goes through its own list of IDs.
 */
#include "daw/plugin_vst3/ara/archive.hpp"

#include "ara_value_text.hpp"

namespace daw::plugin_vst3 {

std::expected<void, std::string> AraArchiveMetadata::validate() const {
    const AraTextField fields[] = {
        {"factory ID", factory_id, AraTextPresence::NotEmpty},
        {"document archive ID", document_archive_id, AraTextPresence::NotEmpty},
        {"plug-in name", plug_in_name, AraTextPresence::Optional},
        {"manufacturer name", manufacturer_name, AraTextPresence::Optional},
        {"information URL", information_url, AraTextPresence::Optional},
        {"plug-in version", plug_in_version, AraTextPresence::Optional},
    };
    return check_ara_texts(fields);
}

std::expected<AraArchive, std::string> AraArchive::create(AraArchiveMetadata metadata, AraArchiveBytes bytes) {
    if (auto valid = metadata.validate(); !valid) return std::unexpected(std::move(valid.error()));
    // A null byte pointer becomes a shared empty string, so an archive made here never holds a
    // null one.
    if (!bytes) bytes = std::make_shared<const std::string>();
    return AraArchive(std::move(metadata), std::move(bytes));
}

std::expected<void, std::string> AraFactoryArchiveCompatibility::validate() const {
    if (auto valid = metadata.validate(); !valid) return valid;
    // An empty list passes; the first ID that fails ends the check with its error.
    for (const std::string& id : compatible_document_archive_ids) {
        if (auto checked = check_ara_text("compatible document archive ID", id, AraTextPresence::NotEmpty); !checked) {
            return checked;
        }
    }
    return {};
}

} // namespace daw::plugin_vst3
