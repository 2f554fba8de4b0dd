#pragma once
// The descriptor file "mcp-bridge.json" in the application data folder: the
// descriptor pretty-printed (two-space indent, no final newline), written
// through a temporary file of mode 0600 renamed over the target, so no other
// user can read the token and no reader sees half a file. A descriptor is
// removed only when it is this process's own, or when the process it names
// has ended; a live process's file is left with one diagnostic line. Callers
// serialise the writes of one folder (the bridge state's lock).

#include "korvanel/mcp/mcp_bridge_records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::mcp {

inline constexpr std::string_view kDescriptorFileName = "mcp-bridge.json";

[[nodiscard]] std::string descriptor_text(const McpBridgeDescriptor& descriptor);

// "write mcp descriptor: {}" on failure.
[[nodiscard]] std::expected<void, std::string> write_descriptor(const std::filesystem::path& path,
                                                                const McpBridgeDescriptor& descriptor);

// Start-up: removes the file in `data_dir` when it does not parse or names a
// process that no longer runs; "remove stale mcp descriptor: {}" on failure.
[[nodiscard]] std::expected<void, std::string> cleanup_stale_descriptor(const std::filesystem::path& data_dir);

// Stop: removes the file only while it names this pid and port; failures ignored.
void remove_own_descriptor(const std::filesystem::path& path, std::uint32_t pid, std::uint16_t port);

// Creates `folder` and its missing parents, each new one with mode 0700;
// "create app data dir: {}" on failure.
[[nodiscard]] std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

} // namespace korvanel::mcp
