#pragma once
// The descriptor file "mcp-bridge.json" in the application data folder: the
// descriptor pretty-printed (two-space indent, no final newline), written
// through a temporary file of mode 0600 renamed over the target, so no other
// user can read the token and no reader sees half a file. A descriptor is
// removed at stop only when it is this process's own, and at start-up as
// `cleanup_stale_descriptor` says; a file that stays is named in one
// diagnostic line. Callers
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

// Whether this instance holds the data folder's lock, or could not find out.
enum class DataFolderHold : bool { unknown, held };

// Start-up: removes the file in `data_dir` when it does not parse, names this
// process (a reused pid) or one that no longer runs, or when this instance
// holds the data folder, so no other running bridge can own the file (a line
// then names a process it named that still runs). Only a running process's
// file with the hold unknown is kept, with a line, and the answer is false:
// this instance must then write no descriptor of its own. "remove stale mcp
// descriptor: {}" on failure.
[[nodiscard]] std::expected<bool, std::string> cleanup_stale_descriptor(const std::filesystem::path& data_dir,
                                                                        DataFolderHold hold);

// Stop: removes the file only while it names this pid and port; failures ignored.
void remove_own_descriptor(const std::filesystem::path& path, std::uint32_t pid, std::uint16_t port);

// Creates `folder` and its missing parents, each new one with mode 0700;
// "create app data dir: {}" on failure.
[[nodiscard]] std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

} // namespace korvanel::mcp
