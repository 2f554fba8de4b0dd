/*
 * Converts an ARA archive between raw bytes and its stored form, which holds descriptive texts, a
 * byte count, a SHA-256 digest and base64 text. Both directions apply the same metadata rules and
 * the same size cap before touching the payload. Decoding then runs from cheap length comparisons
 * to the decode itself and ends with the digest, so bytes are returned only when each declared
 * value agrees with them. Failures come back as an error value whose kind decides which of its
 * other fields display() reads.
 */
#include "korvanel/persistence/ara_archive_codec.hpp"

#include "korvanel/persistence/sha256_hex.hpp"

#include "daw/core/base64.hpp"

#include <array>
#include <utility>

namespace korvanel::persistence {
namespace {

using Kind = AraArchiveCodecError::Kind;

// Returns the first rule broken, testing length, then emptiness, then NUL. A text of exactly the
// maximum size passes, and the size counts bytes rather than characters. The key goes into the
// error so that the message can name the field.
std::expected<void, AraArchiveCodecError> validate_field(std::string_view key, std::string_view text,
                                                         bool may_be_empty) {
    if (text.size() > max_ara_metadata_text_bytes) {
        return std::unexpected(AraArchiveCodecError{.kind = Kind::FieldTooLong, .field = std::string(key),
                                                    .actual = text.size(), .expected = max_ara_metadata_text_bytes});
    }
    if (!may_be_empty && text.empty()) {
        return std::unexpected(
            AraArchiveCodecError{.kind = Kind::InvalidField, .field = std::string(key), .reason = "must not be empty"});
    }
    if (text.find('\0') != std::string_view::npos) {
        return std::unexpected(AraArchiveCodecError{.kind = Kind::InvalidField, .field = std::string(key),
                                                    .reason = "must not contain NUL"});
    }
    return {};
}

// Shared by both directions, where a length equal to the maximum is still accepted.
AraArchiveCodecError too_large(std::uint64_t length) {
    return {.kind = Kind::ArchiveTooLarge, .actual = length, .expected = max_ara_archive_bytes};
}

// Folds only A to Z and does not consult the locale, which is enough for hex digits. Texts of
// different lengths are unequal at once, so the loop can index both by one position.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void append_number(std::string& out, std::uint64_t value) { out += std::to_string(value); }

} // namespace

std::string AraArchiveCodecError::display() const {
    // Each kind reads only the fields that its creator fills in: the length kinds use actual and
    // expected, the digest kind uses the two digest texts. A new kind without a case here would
    // give an empty message.
    std::string text;
    switch (kind) {
    case Kind::InvalidField:
        text = "ARA archive ";
        text += field;
        text += " ";
        text += reason;
        break;
    case Kind::FieldTooLong:
        text = "ARA archive ";
        text += field;
        text += " is ";
        append_number(text, actual);
        text += " bytes; maximum is ";
        append_number(text, expected);
        text += " bytes";
        break;
    case Kind::ArchiveTooLarge:
        text = "ARA archive is ";
        append_number(text, actual);
        text += " bytes; maximum is ";
        append_number(text, expected);
        text += " bytes";
        break;
    case Kind::Base64TooLong:
        text = "ARA archive base64 is ";
        append_number(text, actual);
        text += " bytes; maximum encoded length is ";
        append_number(text, expected);
        break;
    case Kind::Base64LengthMismatch:
        text = "ARA archive base64 length is ";
        append_number(text, actual);
        text += "; expected ";
        append_number(text, expected);
        break;
    case Kind::InvalidBase64: text = "ARA archive contains invalid base64"; break;
    case Kind::DecodedLengthMismatch:
        text = "ARA archive decoded length is ";
        append_number(text, actual);
        text += "; declared length is ";
        append_number(text, expected);
        break;
    case Kind::Sha256Mismatch:
        text = "ARA archive SHA-256 mismatch (declared ";
        text += declared_sha256;
        text += ", actual ";
        text += actual_sha256;
        text += ")";
        break;
    }
    return text;
}

std::expected<void, AraArchiveCodecError> validate_metadata(std::string_view factory_id,
                                                            std::string_view document_archive_id,
                                                            std::string_view plugin_name,
                                                            std::string_view manufacturer_name,
                                                            std::string_view information_url,
                                                            std::string_view plugin_version) {
    // The order matters twice: the first failing field is the one reported, and the loop below
    // tells the two mandatory ids from the optional texts by their position. A new optional text
    // belongs after the ids.
    const std::array<std::pair<std::string_view, std::string_view>, 6> fields{{
        {"factoryId", factory_id},
        {"documentArchiveId", document_archive_id},
        {"pluginName", plugin_name},
        {"manufacturerName", manufacturer_name},
        {"informationUrl", information_url},
        {"pluginVersion", plugin_version},
    }};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Only the two ids identify the archive; the descriptive texts may be empty.
        if (auto valid = validate_field(fields[i].first, fields[i].second, i >= 2); !valid) return valid;
    }
    return {};
}

std::expected<std::string, AraArchiveCodecError> decode_archive(const AraDocumentArchive& archive) {
    if (auto valid = validate_metadata(archive.factory_id, archive.document_archive_id, archive.plugin_name,
                                       archive.manufacturer_name, archive.information_url, archive.plugin_version);
        !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    // Must come before the encoded length is computed from byte_length: the declared count comes
    // from the document and could be any 64-bit number, while the cap bounds the cast and the
    // arithmetic below.
    if (archive.byte_length > max_ara_archive_bytes) return std::unexpected(too_large(archive.byte_length));
    const std::size_t text_length = archive.data_base64.size();
    if (text_length > max_ara_archive_base64_chars) {
        return std::unexpected(AraArchiveCodecError{.kind = Kind::Base64TooLong, .actual = text_length,
                                                    .expected = max_ara_archive_base64_chars});
    }
    const std::size_t expected_length = daw::core::base64_encoded_length(static_cast<std::size_t>(archive.byte_length));
    // Compares the text with the length that the declared byte count calls for, so a truncated or
    // overlong text is refused before any decoding work is done.
    if (text_length != expected_length) {
        return std::unexpected(AraArchiveCodecError{.kind = Kind::Base64LengthMismatch, .actual = text_length,
                                                    .expected = expected_length});
    }
    auto bytes = daw::core::base64_decode_to_string(archive.data_base64);
    if (!bytes) return std::unexpected(AraArchiveCodecError{.kind = Kind::InvalidBase64});
    // Still needed after the length comparison, because padded base64 rounds up to groups: 10, 11
    // and 12 bytes all take 16 characters, so a declared 10 with 12 real bytes is caught only
    // here.
    if (bytes->size() != archive.byte_length) {
        return std::unexpected(AraArchiveCodecError{.kind = Kind::DecodedLengthMismatch, .actual = bytes->size(),
                                                    .expected = archive.byte_length});
    }
    std::string digest = sha256_hex(*bytes);
    // sha256_hex gives lower-case digits, while a stored digest may be upper case; both spellings
    // of the same digest are accepted.
    if (!equal_ignoring_ascii_case(digest, archive.sha256)) {
        return std::unexpected(AraArchiveCodecError{
            .kind = Kind::Sha256Mismatch, .declared_sha256 = archive.sha256, .actual_sha256 = std::move(digest)});
    }
    return std::move(*bytes);
}

// Consumes the metadata, moving its texts into the result once they have passed validation. Empty
// bytes are not refused here; only the upper size limit applies.
std::expected<AraDocumentArchive, AraArchiveCodecError> encode_archive(AraArchiveMetadata metadata,
                                                                       std::string_view bytes) {
    if (auto valid = validate_metadata(metadata.factory_id, metadata.document_archive_id, metadata.plugin_name,
                                       metadata.manufacturer_name, metadata.information_url, metadata.plugin_version);
        !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    if (bytes.size() > max_ara_archive_bytes) return std::unexpected(too_large(bytes.size()));
    // The count, the digest and the text all come from the same bytes, which is the agreement that
    // decode_archive tests. The metadata has no say in them.
    return AraDocumentArchive{
        .factory_id = std::move(metadata.factory_id),
        .document_archive_id = std::move(metadata.document_archive_id),
        .plugin_name = std::move(metadata.plugin_name),
        .manufacturer_name = std::move(metadata.manufacturer_name),
        .information_url = std::move(metadata.information_url),
        .plugin_version = std::move(metadata.plugin_version),
        .byte_length = bytes.size(),
        .sha256 = sha256_hex(bytes),
        .data_base64 = daw::core::base64_encode(bytes),
    };
}

} // namespace korvanel::persistence
