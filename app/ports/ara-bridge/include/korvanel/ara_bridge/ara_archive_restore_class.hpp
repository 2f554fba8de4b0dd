#pragma once
// The coarse class of what became of an archive handed to a new bridge. The
// VST3 layer's restore outcome has eight alternatives; they map in declaration
// order to Restored, NoArchive, NotRestored, Unsupported, Mismatch (factory and
// document archive id mismatch), Mismatch, Invalid (too large), Invalid
// (failed). The map takes the outcome by its alternative's position, so this
// module needs nothing of the VST3 layer. Pure, any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace korvanel::ara_bridge {

enum class AraArchiveRestoreClass : std::uint8_t {
    Restored = 0,
    NoArchive = 1,
    NotRestored = 2, // an archive was given but no restore took place
    Unsupported = 3,
    Mismatch = 4,    // another factory or an incompatible document archive id wrote it
    Invalid = 5,     // too large, invalid metadata, or the restore failed
};

// The class of a restore outcome: any variant of the eight alternatives above.
template <typename RestoreOutcome>
    requires(std::variant_size_v<RestoreOutcome> == 8)
[[nodiscard]] constexpr AraArchiveRestoreClass ara_archive_restore_class(const RestoreOutcome& outcome) noexcept {
    constexpr std::array<AraArchiveRestoreClass, 8> by_position{
        AraArchiveRestoreClass::Restored,    AraArchiveRestoreClass::NoArchive, AraArchiveRestoreClass::NotRestored,
        AraArchiveRestoreClass::Unsupported, AraArchiveRestoreClass::Mismatch,  AraArchiveRestoreClass::Mismatch,
        AraArchiveRestoreClass::Invalid,     AraArchiveRestoreClass::Invalid};
    const std::size_t position = outcome.index();
    return position < by_position.size() ? by_position[position] : AraArchiveRestoreClass::Invalid;
}

} // namespace korvanel::ara_bridge
