/*
 * Reads one recent project through a record reader, asking for the path before the label, and
 * leaves the final result or error to `finish`.
 */
#include "korvanel/menu/menu_state.hpp"

namespace korvanel::menu {

json::ReadResult<RecentItem> read_json(json::Tag<RecentItem>, const json::Value& value,
                                       const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct RecentItem");
    r.expect_fewer_elements();
    RecentItem item;
    item.path = r.required<std::string>("path");
    item.label = r.required<std::string>("label");
    return r.finish(std::move(item));
}

} // namespace korvanel::menu
