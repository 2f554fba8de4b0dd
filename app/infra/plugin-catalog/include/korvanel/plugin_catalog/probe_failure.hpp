#pragma once
// Why one probe run produced no plug-in list: twelve kinds, each with the
// display text that callers keep as the failure reason. For a cancelled,
// timed-out or ended child the trimmed standard error text, when any is
// left, follows as "; stderr tail: {}". Plain value, any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvanel::plugin_catalog {

enum class ProbeFailureKind : std::uint8_t {
    Executable,
    Spawn,
    Wait,
    Pipe,
    Cancelled,
    Timeout,
    ProcessExit,
    ProtocolMissing,
    ProtocolMalformed,
    ProtocolMarker,
    ProtocolVersion,
    ScanError,
};

class ProbeFailure {
public:
    [[nodiscard]] static ProbeFailure executable(std::string system_error);
    [[nodiscard]] static ProbeFailure spawn(std::string text);
    [[nodiscard]] static ProbeFailure wait(std::string system_error);
    [[nodiscard]] static ProbeFailure pipe(std::string system_error);
    [[nodiscard]] static ProbeFailure cancelled(std::string stderr_text);
    [[nodiscard]] static ProbeFailure timeout(std::string stderr_text, std::uint64_t elapsed_ms);
    [[nodiscard]] static ProbeFailure process_exit(std::string exit_description, std::string stderr_text);
    [[nodiscard]] static ProbeFailure protocol_missing();
    [[nodiscard]] static ProbeFailure protocol_malformed(std::string reader_error);
    [[nodiscard]] static ProbeFailure protocol_marker(std::string found);
    [[nodiscard]] static ProbeFailure protocol_version(std::uint32_t found);
    [[nodiscard]] static ProbeFailure scan_error(std::string message);

    [[nodiscard]] ProbeFailureKind kind() const noexcept { return kind_; }
    // The carried text: the system error, exit description, reader error,
    // marker found or the child's message; empty for the kinds without one.
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    // The child's standard error (Cancelled, Timeout, ProcessExit), untrimmed.
    [[nodiscard]] const std::string& stderr_text() const noexcept { return stderr_text_; }
    // Elapsed milliseconds (Timeout) or the version found (ProtocolVersion).
    [[nodiscard]] std::uint64_t number() const noexcept { return number_; }

    // "[plugin-scan-probe:cancelled] scan cancelled", ...
    [[nodiscard]] std::string display() const;

    friend bool operator==(const ProbeFailure&, const ProbeFailure&) = default;

private:
    ProbeFailure(ProbeFailureKind kind, std::string detail, std::string stderr_text = {}, std::uint64_t number = 0)
        : kind_(kind), detail_(std::move(detail)), stderr_text_(std::move(stderr_text)), number_(number) {}

    ProbeFailureKind kind_;
    std::string detail_;
    std::string stderr_text_;
    std::uint64_t number_;
};

} // namespace korvanel::plugin_catalog
