#pragma once
// The owned values of an ARA document archive: the metadata naming the factory
// that wrote it, an archive (that metadata and the bytes), the archive
// compatibility of an opened factory, and the outcomes of storing and
// restoring. Every text that reaches the shim passes `validate` first, which
// answers the first failing check as a text. An archive is immutable and its
// bytes are one shared buffer, so later layers share it instead of copying.
// Plain values, any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace daw::plugin_vst3 {

// The most an archive may hold when it is stored or restored (64 MiB); a larger
// requested maximum is lowered to it.
inline constexpr std::uint64_t kAraArchiveMaxBytes = 67'108'864;

// The bytes of an archive as the plug-in wrote them. A string, because the
// project file's codec decodes archives into one: its result moves in without
// a copy, and `std::string_view` reads it back for encoding.
using AraArchiveBytes = std::shared_ptr<const std::string>;

struct AraArchiveMetadata {
    std::string factory_id{};          // "factory ID": not empty, no NUL
    std::string document_archive_id{}; // "document archive ID": not empty, no NUL
    std::string plug_in_name{};        // "plug-in name": no NUL
    std::string manufacturer_name{};   // "manufacturer name": no NUL
    std::string information_url{};     // "information URL": no NUL
    std::string plug_in_version{};     // "plug-in version": no NUL

    // The fields in the order above; a text of blanks counts as present.
    [[nodiscard]] std::expected<void, std::string> validate() const;

    bool operator==(const AraArchiveMetadata&) const = default;
};

class AraArchive {
public:
    // The archive, or the metadata's error text (both inputs are then
    // dropped). Null bytes count as an empty archive.
    [[nodiscard]] static std::expected<AraArchive, std::string> create(AraArchiveMetadata metadata,
                                                                       AraArchiveBytes bytes);

    [[nodiscard]] const AraArchiveMetadata& metadata() const noexcept { return metadata_; }
    [[nodiscard]] std::string_view bytes() const noexcept { return *bytes_; }
    // The buffer itself, never null, for a holder that keeps the bytes without copying them.
    [[nodiscard]] const AraArchiveBytes& shared_bytes() const noexcept { return bytes_; }

    // Equal metadata and equal bytes.
    friend bool operator==(const AraArchive& a, const AraArchive& b) noexcept {
        return a.metadata_ == b.metadata_ && *a.bytes_ == *b.bytes_;
    }

private:
    AraArchive(AraArchiveMetadata metadata, AraArchiveBytes bytes) noexcept
        : metadata_(std::move(metadata)), bytes_(std::move(bytes)) {}

    AraArchiveMetadata metadata_;
    AraArchiveBytes bytes_;
};

// The archive metadata of an opened factory and the older document archive
// IDs whose archives it still reads.
struct AraFactoryArchiveCompatibility {
    AraArchiveMetadata metadata{};
    std::vector<std::string> compatible_document_archive_ids{};

    // The metadata, then every compatible ID in list order (not empty, no NUL).
    [[nodiscard]] std::expected<void, std::string> validate() const;

    bool operator==(const AraFactoryArchiveCompatibility&) const = default;
};

// The outcomes below are variants whose alternatives keep the declaration
// order of their namespace: `index()` is the position.
namespace ara_store {
struct Stored { // the plug-in wrote an archive within the limit
    AraArchive archive;
    bool operator==(const Stored&) const = default;
};
struct Unsupported { // the plug-in offers no archive storing
    bool operator==(const Unsupported&) const = default;
};
struct TooLarge { // the archive would exceed the limit
    std::uint64_t limit = 0;
    bool operator==(const TooLarge&) const = default;
};
struct Failed { // any other failure
    bool operator==(const Failed&) const = default;
};
} // namespace ara_store

namespace ara_restore {
struct Restored { // the archive was restored into the document
    bool operator==(const Restored&) const = default;
};
struct NoArchive { // there was no archive to restore
    bool operator==(const NoArchive&) const = default;
};
struct NotRestored { // an archive was given but the bridge ended up without restoring it
    bool operator==(const NotRestored&) const = default;
};
struct Unsupported { // the plug-in cannot restore archives
    bool operator==(const Unsupported&) const = default;
};
struct FactoryMismatch { // another factory wrote the archive
    std::string archive_factory_id{};
    std::string session_factory_id{};
    bool operator==(const FactoryMismatch&) const = default;
};
struct ArchiveIdIncompatible { // the factory reads neither this document archive ID nor it as compatible
    std::string archive_document_archive_id{};
    std::string session_document_archive_id{};
    bool operator==(const ArchiveIdIncompatible&) const = default;
};
struct TooLarge { // the archive exceeds the limit
    std::uint64_t byte_count = 0;
    std::uint64_t limit = 0;
    bool operator==(const TooLarge&) const = default;
};
struct Failed { // invalid archive metadata, or any other failure
    bool operator==(const Failed&) const = default;
};
} // namespace ara_restore

using AraArchiveStoreOutcome =
    std::variant<ara_store::Stored, ara_store::Unsupported, ara_store::TooLarge, ara_store::Failed>;

using AraArchiveRestoreOutcome =
    std::variant<ara_restore::Restored, ara_restore::NoArchive, ara_restore::NotRestored, ara_restore::Unsupported,
                 ara_restore::FactoryMismatch, ara_restore::ArchiveIdIncompatible, ara_restore::TooLarge,
                 ara_restore::Failed>;

} // namespace daw::plugin_vst3
