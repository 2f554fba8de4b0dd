#pragma once
// ARA document archives between their bytes and the record a project stores:
// metadata texts of at most 65535 bytes without NUL, archives of at most
// 64 MiB, and an exact match of declared length, Base64 length and SHA-256
// digest. Length checks run before anything is decoded, so an oversized or
// inconsistent archive is refused without allocating its bytes. Every failure
// is an `AraArchiveCodecError` value; nothing is logged. Pure, any thread.

#include "korvanel/project/ara_extension_binding.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvanel::persistence {

using project::AraDocumentArchive;

inline constexpr std::size_t max_ara_metadata_text_bytes = 0xFFFF;
inline constexpr std::uint64_t max_ara_archive_bytes = 0x4000000;        // 64 MiB
inline constexpr std::uint64_t max_ara_archive_base64_chars = 0x5555558; // padded Base64 of 64 MiB

struct AraArchiveMetadata {
    std::string factory_id{};
    std::string document_archive_id{};
    std::string plugin_name{};
    std::string manufacturer_name{};
    std::string information_url{};
    std::string plugin_version{};

    bool operator==(const AraArchiveMetadata&) const = default;
};

struct AraArchiveCodecError {
    enum class Kind : std::uint8_t {
        InvalidField,
        FieldTooLong,
        ArchiveTooLarge,
        Base64TooLong,
        Base64LengthMismatch,
        InvalidBase64,
        DecodedLengthMismatch,
        Sha256Mismatch,
    };
    Kind kind = Kind::InvalidField;
    std::string field{};    // InvalidField, FieldTooLong: the JSON key
    std::string reason{};   // InvalidField: "must not be empty" / "must not contain NUL"
    std::uint64_t actual = 0;   // the length found
    std::uint64_t expected = 0; // the limit or the length wanted
    std::string declared_sha256{};
    std::string actual_sha256{};

    bool operator==(const AraArchiveCodecError&) const = default;

    [[nodiscard]] std::string display() const;
};

// The six texts in the order "factoryId", "documentArchiveId", "pluginName",
// "manufacturerName", "informationUrl", "pluginVersion"; the first failure.
[[nodiscard]] std::expected<void, AraArchiveCodecError> validate_metadata(
    std::string_view factory_id, std::string_view document_archive_id, std::string_view plugin_name,
    std::string_view manufacturer_name, std::string_view information_url, std::string_view plugin_version);

// The archive bytes, once every length and the digest (in any letter case) match.
[[nodiscard]] std::expected<std::string, AraArchiveCodecError> decode_archive(const AraDocumentArchive& archive);

// A new record holding the metadata, the length, the lower-case digest and the
// padded Base64 of `bytes`.
[[nodiscard]] std::expected<AraDocumentArchive, AraArchiveCodecError> encode_archive(AraArchiveMetadata metadata,
                                                                                     std::string_view bytes);

} // namespace korvanel::persistence
