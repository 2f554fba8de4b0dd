/*
 * Builds the record of a plug-in that failed recovery, with a label a person can read. The label
 * joins the slot's position with the plug-in's display name, or with its file name when no usable
 * display name was saved.
 */
#include "korvanel/recovery/make_broken_plugin_ref.hpp"

#include <algorithm>
#include <cctype>

namespace korvanel::recovery {
namespace {

bool is_blank(std::string_view text) {
    // The cast matters: `isspace` is undefined for negative values, which a plain char can hold in
    // UTF-8 text. Empty text counts as blank.
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// The bundle's own name: the path's last component, trailing slashes ignored.
std::string_view bundle_name(std::string_view path) {
    // "/a/Echo.vst3/" is cut to "Echo.vst3".
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    const auto last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    // A path with no real last component, such as "/" or "..", is shown whole.
    if (last.empty() || last == "." || last == "..") return path;
    return last;
}

} // namespace

BrokenPluginRef make_broken_plugin_ref(std::string_view owner_id, std::string_view slot_label,
                                       const project::TrackPlugin& slot, BrokenPluginFailureKind kind, std::string message) {
    const std::string_view name = slot.display_name && !is_blank(*slot.display_name)
                                      ? std::string_view(*slot.display_name)
                                      : bundle_name(slot.identifier.path);
    // For slot "fx-0" and name "Echo" the label reads "fx-0: Echo".
    std::string label(slot_label);
    label += ": ";
    label += name;
    return {slot.id, std::string(owner_id), slot.identifier, std::move(label), kind, std::move(message)};
}

} // namespace korvanel::recovery
