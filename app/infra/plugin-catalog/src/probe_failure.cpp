/*
 * Builds the failures a probe can end in and turns them into text. Each factory fills just the
 * fields its kind needs, and display() picks them up again by kind. The text is what a scan
 * reports for the bundle and stores as the error of its cache entry, so a change of wording also
 * shows beside older stored texts.
 */
#include "korvanel/plugin_catalog/probe_failure.hpp"

#include "korvanel/plugin_catalog/probe_envelope.hpp"

#include "daw/core/white_space.hpp"

#include <string>

namespace korvanel::plugin_catalog {

ProbeFailure ProbeFailure::executable(std::string system_error) {
    return {ProbeFailureKind::Executable, std::move(system_error)};
}
ProbeFailure ProbeFailure::spawn(std::string text) { return {ProbeFailureKind::Spawn, std::move(text)}; }
ProbeFailure ProbeFailure::wait(std::string system_error) { return {ProbeFailureKind::Wait, std::move(system_error)}; }
ProbeFailure ProbeFailure::pipe(std::string system_error) { return {ProbeFailureKind::Pipe, std::move(system_error)}; }
// The detail stays empty because the text for this kind is fixed; only the child's stderr is kept.
ProbeFailure ProbeFailure::cancelled(std::string stderr_text) {
    return {ProbeFailureKind::Cancelled, {}, std::move(stderr_text)};
}
// The time is how long the probe really ran, not the configured deadline. It shares number_ with
// the version found by protocol_version.
ProbeFailure ProbeFailure::timeout(std::string stderr_text, std::uint64_t elapsed_ms) {
    return {ProbeFailureKind::Timeout, {}, std::move(stderr_text), elapsed_ms};
}
ProbeFailure ProbeFailure::process_exit(std::string exit_description, std::string stderr_text) {
    return {ProbeFailureKind::ProcessExit, std::move(exit_description), std::move(stderr_text)};
}
ProbeFailure ProbeFailure::protocol_missing() { return {ProbeFailureKind::ProtocolMissing, {}}; }
ProbeFailure ProbeFailure::protocol_malformed(std::string reader_error) {
    return {ProbeFailureKind::ProtocolMalformed, std::move(reader_error)};
}
ProbeFailure ProbeFailure::protocol_marker(std::string found) {
    return {ProbeFailureKind::ProtocolMarker, std::move(found)};
}
ProbeFailure ProbeFailure::protocol_version(std::uint32_t found) {
    return {ProbeFailureKind::ProtocolVersion, {}, {}, found};
}
ProbeFailure ProbeFailure::scan_error(std::string message) { return {ProbeFailureKind::ScanError, std::move(message)}; }

// Most kinds return straight from the switch. Cancelled, Timeout and ProcessExit break out
// instead, because they alone carry stderr text to append. For example, a timeout after 15020 ms
// with stderr "boom" gives "[plugin-scan-probe:timeout] probe exceeded 15020 ms; stderr tail:
// boom".
std::string ProbeFailure::display() const {
    std::string text;
    switch (kind_) {
    case ProbeFailureKind::Executable: return "[plugin-scan-probe:executable] " + detail_;
    case ProbeFailureKind::Spawn: return "[plugin-scan-probe:spawn] " + detail_;
    case ProbeFailureKind::Wait: return "[plugin-scan-probe:wait] " + detail_;
    case ProbeFailureKind::Pipe: return "[plugin-scan-probe:pipe] " + detail_;
    case ProbeFailureKind::ProtocolMissing: return "[plugin-scan-probe:protocol-missing] envelope not found";
    case ProbeFailureKind::ProtocolMalformed: return "[plugin-scan-probe:protocol-malformed] " + detail_;
    case ProbeFailureKind::ProtocolMarker:
        return "[plugin-scan-probe:protocol-marker] expected " + std::string(kProbeMarker) + ", got " + detail_;
    case ProbeFailureKind::ProtocolVersion:
        return "[plugin-scan-probe:protocol-version] expected " + std::to_string(kProbeProtocolVersion) + ", got " +
               std::to_string(number_);
    case ProbeFailureKind::ScanError: return "[plugin-scan-probe:scan-error] " + detail_;
    case ProbeFailureKind::Cancelled: text = "[plugin-scan-probe:cancelled] scan cancelled"; break;
    case ProbeFailureKind::Timeout:
        text = "[plugin-scan-probe:timeout] probe exceeded " + std::to_string(number_) + " ms";
        break;
    case ProbeFailureKind::ProcessExit: text = "[plugin-scan-probe:process-exit] probe exited with " + detail_; break;
    }
    // Stderr made up of white space alone adds nothing, so the text never ends in an empty tail.
    if (const std::string_view tail = daw::core::trim_white_space(stderr_text_); !tail.empty()) {
        text += "; stderr tail: ";
        text += tail;
    }
    return text;
}

} // namespace korvanel::plugin_catalog
