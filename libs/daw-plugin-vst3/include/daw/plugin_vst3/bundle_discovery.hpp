#pragma once
// Finds VST3 bundles in a folder tree: entries, folders or files, named UTF-8
// "*.vst3" (case-sensitive); bundles and "*.app", "*.framework", "*.bundle"
// folders are not entered. Links are followed, but never onto a folder already
// on the current descent path. Unreadable parts are skipped silently; a bundle
// reached by two paths is listed twice. Calling thread only.

#include <filesystem>
#include <vector>

namespace daw::plugin_vst3 {

// Appends the bundles under `root` to `bundles` in listing order.
void collect_vst3_bundles(const std::filesystem::path& root, std::vector<std::filesystem::path>& bundles);

} // namespace daw::plugin_vst3
