#pragma once
// The header bar of floating editor windows: a title and a learn and a clear
// button whose meaning belongs to the user interface. `install`, `set_state`
// and `uninstall` may be called from any thread: on the main thread the job
// runs at once, elsewhere it is posted and nobody waits (a refused post is
// dropped). Each job runs guarded: an exception ends only that job, with the
// line "[plugin-header] {job}: panic を捕捉しました (ヘッダなしで継続)" on
// standard error. A bar is installed once per instance until uninstalled;
// states for an instance without a bar are dropped. Button tags are 1, 2, 3 …
// for the life of the object and never reused, so a stale button never reaches
// another instance; a click emits "plugin:window-header-action" with the
// instance id and "learn" or "clear". A text holding a zero byte shows empty.
// One object serves the whole application; the tables are touched on the main
// thread only.

#include "korvanel/plugin_window/plugin_window_app.hpp"

#include "korvanel/engine_event/engine_event_sink.hpp"
#include "korvanel/engine_event/plugin_payloads.hpp"

#include "daw/core/json_fields.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvanel::plugin_window {

namespace json = daw::core::json;

// {"title", "learnTitle", "clearTitle", "learnActive", "clearEnabled"}, all required.
struct PluginHeaderState {
    std::string title;
    std::string learn_title;
    std::string clear_title;
    bool learn_active = false;
    bool clear_enabled = false;
    friend bool operator==(const PluginHeaderState&, const PluginHeaderState&) = default;
};
constexpr auto json_fields(json::Tag<PluginHeaderState>) {
    return json::fields<PluginHeaderState>(
        "struct PluginHeaderState", json::required("title", &PluginHeaderState::title),
        json::required("learnTitle", &PluginHeaderState::learn_title),
        json::required("clearTitle", &PluginHeaderState::clear_title),
        json::required("learnActive", &PluginHeaderState::learn_active),
        json::required("clearEnabled", &PluginHeaderState::clear_enabled));
}

class PluginWindowHeaders {
public:
    explicit PluginWindowHeaders(std::shared_ptr<engine_event::EngineEventSink> events);
    ~PluginWindowHeaders();

    // The bar of the window `label` for the instance.
    void install(const PluginWindowApp& app, std::string label, std::string instance_id);
    void set_state(const PluginWindowApp& app, std::string instance_id, PluginHeaderState state);
    // Removes the instance's bar and forgets its tags.
    void uninstall(const PluginWindowApp& app, std::string instance_id);

private:
    struct Tables;
    std::shared_ptr<Tables> tables_;
};

} // namespace korvanel::plugin_window
