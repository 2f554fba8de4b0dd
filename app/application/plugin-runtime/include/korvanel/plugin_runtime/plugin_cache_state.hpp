#pragma once
// The list of available plug-in classes behind its one mutex: filled from the
// cache file at start-up, replaced by every scan, changed by relocation and
// capability write-back, copied for the user interface. The lock is held for
// one pass over the list only, never across a file or probe operation. Any
// thread but the audio thread. `fill_from_cache_file` is start-up's step: the
// whole cache flattened, or, without a data folder, an empty list and
// "[plugin_cache] resolve path failed: {}" on standard error.

#include "korvanel/plugin_runtime/guarded_table.hpp"

#include "daw/plugin_api/plugin_info.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace korvanel::plugin_runtime {

class PluginCacheState {
public:
    using List = std::vector<daw::plugin_api::PluginInfo>;

    [[nodiscard]] List copy() const { return *available_.lock(); }
    void replace(List list) { *available_.lock() = std::move(list); }
    [[nodiscard]] GuardedTable<List>::Access<List> lock() { return available_.lock(); }
    [[nodiscard]] GuardedTable<List>::Access<const List> lock() const { return available_.lock(); }

private:
    GuardedTable<List> available_;
};

void fill_from_cache_file(PluginCacheState& cache_state,
                          const std::expected<std::filesystem::path, std::string>& data_dir);

} // namespace korvanel::plugin_runtime
