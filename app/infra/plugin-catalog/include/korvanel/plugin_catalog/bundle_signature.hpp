#pragma once
// What tells a scan that a bundle is unchanged: the modification time and size
// of the library the loader would open (so replacing that library inside an
// unchanged bundle folder changes the signature), or of the bundle path
// itself when it holds no such library (a single-file bundle). Links are
// followed. Calling thread only; a file system that cannot tell gives none.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvanel::plugin_catalog {

struct BundleSignature {
    std::uint64_t mtime_ms = 0; // milliseconds since the Unix epoch; 0 before it
    std::uint64_t size_bytes = 0;

    friend bool operator==(const BundleSignature&, const BundleSignature&) = default;
};

[[nodiscard]] std::optional<BundleSignature> bundle_signature(const std::filesystem::path& bundle_path);

} // namespace korvanel::plugin_catalog
