#pragma once
// One ARA document archive in memory: the six texts naming the factory and
// plug-in that wrote it, and the bytes in one shared immutable buffer. The
// buffer is the string the project file's codec decodes into and the VST3
// layer's archives hold, so an archive moves between them and is copied
// between the registry, plans and capture results without copying its bytes.
// Plain values, any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace korvanel::ara_bridge {

struct AraBridgeArchiveMetadata {
    std::string factory_id{};
    std::string document_archive_id{};
    std::string plug_in_name{};
    std::string manufacturer_name{};
    std::string information_url{};
    std::string plug_in_version{};

    bool operator==(const AraBridgeArchiveMetadata&) const = default;
};

using AraBridgeArchiveBytes = std::shared_ptr<const std::string>;

struct AraBridgeRawArchive {
    AraBridgeArchiveMetadata metadata{};
    AraBridgeArchiveBytes bytes{}; // null reads as no bytes

    // Takes the bytes into a new shared buffer without copying them.
    [[nodiscard]] static AraBridgeRawArchive from_bytes(AraBridgeArchiveMetadata metadata, std::string bytes) {
        return {std::move(metadata), std::make_shared<const std::string>(std::move(bytes))};
    }

    [[nodiscard]] std::string_view view() const noexcept { return bytes ? std::string_view{*bytes} : std::string_view{}; }
    // The size every archive budget counts.
    [[nodiscard]] std::uint64_t size() const noexcept { return bytes ? bytes->size() : 0; }

    // Equal metadata and equal byte contents; one shared buffer is equal
    // without reading it, which keeps comparing plans cheap.
    friend bool operator==(const AraBridgeRawArchive& a, const AraBridgeRawArchive& b) noexcept {
        return a.metadata == b.metadata && (a.bytes == b.bytes || a.view() == b.view());
    }
};

} // namespace korvanel::ara_bridge
