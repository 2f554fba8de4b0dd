#pragma once
// Finds VST3 bundles under one folder tree: every entry, folder or file, whose
// name is UTF-8 ending in ".vst3" (case-sensitive). Bundles are not entered;
// neither are folders named "*.app", "*.framework" or "*.bundle". Folders are
// followed through symbolic links, except a folder that is already on the
// current descent path, so a link to a parent ends instead of recursing. The
// same bundle reached by two paths is listed twice. Unreadable folders and
// entries are skipped without a report. Runs on the calling thread.

#include <filesystem>
#include <vector>

namespace daw::plugin_vst3 {

// Appends the bundles under `root` to `bundles` in listing order.
void collect_vst3_bundles(const std::filesystem::path& root, std::vector<std::filesystem::path>& bundles);

} // namespace daw::plugin_vst3
