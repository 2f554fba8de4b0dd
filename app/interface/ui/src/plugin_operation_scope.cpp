/*
 * Decides whether two operations clash: they do when they share a key, or when either scope has no
 * keys.
 */
#include "korvanel/ui/plugin_operation_scope.hpp"

#include <algorithm>

namespace korvanel::ui {

bool PluginOperationScope::overlaps(const PluginOperationScope& other) const {
    if (keys.empty() || other.keys.empty()) return true;
    return std::ranges::any_of(keys, [&](const std::string& key) {
        return std::ranges::find(other.keys, key) != other.keys.end();
    });
}

} // namespace korvanel::ui
