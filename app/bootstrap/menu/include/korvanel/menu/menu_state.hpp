#pragma once
// What the menu shows that the user interface sets at run time: the language
// code and the recent projects, in `MenuModel`, guarded by `MenuState`'s one
// mutex (the registered state of the menu). A `RecentItem` is read from an
// object with the strings "path" and "label" (other keys ignored) or from an
// array of exactly two strings, path first; anything else fails with the JSON
// reader's text, and a key given twice fails with "duplicate field `{}`" when
// the text is parsed with `DuplicateKeys::refuse`. Items are neither checked
// nor de-duplicated. Any thread.

#include "daw/core/json_read.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvanel::menu {

namespace json = daw::core::json;

struct RecentItem {
    std::string path;  // part of the item's id and the payload of its click
    std::string label; // the text shown
    friend bool operator==(const RecentItem&, const RecentItem&) = default;
};

json::ReadResult<RecentItem> read_json(json::Tag<RecentItem>, const json::Value& value,
                                       const json::ReadContext& context);

struct MenuModel {
    // Only the exact text "en" selects English; stored as sent.
    std::string language = "en";
    std::vector<RecentItem> recent;
    friend bool operator==(const MenuModel&, const MenuModel&) = default;
};

class MenuState {
public:
    // Runs `use` with the model while holding the lock.
    template <typename Use>
    decltype(auto) locked(Use&& use) {
        std::lock_guard lock(mutex_);
        return std::forward<Use>(use)(model_);
    }

private:
    std::mutex mutex_;
    MenuModel model_;
};

} // namespace korvanel::menu
