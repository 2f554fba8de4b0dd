#pragma once
// Capturing the live archive of one ARA binding and committing it as the
// binding's last good archive (implemented by the runtime registry; the
// project-level capture before a save runs over it). A capture hands out a
// ticket; only the ticket of the latest capture, while the same bridge is
// still live, commits. `capture_archive` may block up to its timeout in the
// plug-in; callers are command threads, saves on the blocking pool and the
// autosave worker, never the audio thread. Failures are values.

#include "korvanel/ara_bridge/ara_bridge_archive.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace korvanel::ara_bridge {

// Proves that an archive came from the bridge that is still live. Neither
// counter is ever 0.
struct AraArchiveCommitTicket {
    std::uint64_t generation = 0; // the live bridge's generation at capture
    std::uint64_t sequence = 0;   // the capture counter

    bool operator==(const AraArchiveCommitTicket&) const = default;
};

// The outcomes, in declaration order of the variant below.
namespace ara_capture {
struct Captured { // a fresh archive; commit it with its ticket
    AraBridgeRawArchive archive{};
    AraArchiveCommitTicket ticket{};
    bool operator==(const Captured&) const = default;
};
// No fresh archive. `live_capture_failed`: a live bridge existed and its
// capture failed (false: there was no live bridge).
struct LastGood { // the binding's last good archive instead
    AraBridgeRawArchive archive{};
    bool live_capture_failed = false;
    bool operator==(const LastGood&) const = default;
};
struct Unavailable { // no archive at all
    std::string message{};
    bool live_capture_failed = false;
    bool operator==(const Unavailable&) const = default;
};
} // namespace ara_capture

using AraArchiveCaptureOutcome = std::variant<ara_capture::Captured, ara_capture::LastGood, ara_capture::Unavailable>;

class AraArchiveCapturePort {
public:
    virtual ~AraArchiveCapturePort() = default;

    [[nodiscard]] virtual AraArchiveCaptureOutcome capture_archive(std::string_view binding_id,
                                                                   std::chrono::milliseconds timeout) = 0;
    // Commits a captured archive as the binding's last good one, or says why not.
    [[nodiscard]] virtual std::expected<void, std::string> accept_archive(std::string_view binding_id,
                                                                          const AraArchiveCommitTicket& ticket,
                                                                          const AraBridgeRawArchive& archive) = 0;
};

} // namespace korvanel::ara_bridge
