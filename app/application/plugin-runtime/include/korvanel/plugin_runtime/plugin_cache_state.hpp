#pragma once
// The list of available plug-in classes behind its one mutex: filled from the
// cache file at start-up, replaced by every scan, changed by relocation and
// capability write-back, copied for the user interface. The lock is held for
// one pass over the list only, never across a file or probe operation. Any
// thread but the audio thread.

#include "korvanel/plugin_runtime/guarded_table.hpp"

#include "daw/plugin_api/plugin_info.hpp"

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

} // namespace korvanel::plugin_runtime
