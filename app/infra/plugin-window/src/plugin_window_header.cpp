/*
 * Puts a header bar with Learn and Clear actions on plug-in windows and turns clicks on it into
 * engine events. Install, state changes and removal run as guarded jobs on the main thread, at
 * once or posted. They share one set of tables, which maps an instance to its window and a click
 * tag to its instance and action. A state change needs an installed bar, and removal also forgets
 * the tags, so later clicks have no effect.
 */
#include "korvanel/plugin_window/plugin_window_header.hpp"

#include "korvanel/engine_event/plugin_event.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace korvanel::plugin_window {

using engine_event::PluginHeaderAction;

struct PluginWindowHeaders::Tables {
    std::shared_ptr<engine_event::EngineEventSink> events;
    // Touched on the main thread only, guarded all the same; never held
    // across a call of the window host.
    std::mutex mutex;
    std::unordered_map<std::string, std::string> labels; // instance id -> label of the window with its bar
    // Click tag -> the instance and the action its button stands for.
    std::unordered_map<std::int64_t, std::pair<std::string, PluginHeaderAction>> tags;
    std::int64_t last_tag = 0;

    std::int64_t allocate(const std::string& instance_id, PluginHeaderAction action) {
        std::lock_guard lock(mutex);
        // Counts up from 1 and reuses no number, so a late click on a removed bar finds nothing
        // rather than another instance's action. The first install gets 1 for Learn and 2 for
        // Clear, the next one 3 and 4.
        const std::int64_t tag = ++last_tag;
        tags.insert_or_assign(tag, std::pair{instance_id, action});
        return tag;
    }

    void clicked(std::int64_t tag) {
        // Copied out under the lock, so that the event is emitted without holding it and a sink
        // that comes back into these tables cannot deadlock.
        std::optional<std::pair<std::string, PluginHeaderAction>> found;
        {
            std::lock_guard lock(mutex);
            if (const auto tagged = tags.find(tag); tagged != tags.end()) found = tagged->second;
        }
        if (!found || !events) return;
        events->emit(engine_event::EngineEvent::Plugin{engine_event::PluginEvent::WindowHeaderAction{
            engine_event::PluginWindowHeaderActionPayload{std::move(found->first), found->second}}});
    }
};

namespace {

// A text the bar cannot show whole (it holds a zero byte) shows empty.
std::string shown(std::string text) { return text.find('\0') == std::string::npos ? std::move(text) : std::string(); }

// Whatever the job throws ends here with a log line, so a header that fails does not unwind into
// the window operation or the main thread's dispatching.
template <class Job>
void guard_native(const char* label, Job& job) {
    try {
        job();
    } catch (...) {
        std::fprintf(stderr, "[plugin-header] %s: panic を捕捉しました (ヘッダなしで継続)\n", label);
    }
}

// At once on the main thread, else posted without waiting.
template <class Job>
void on_main_thread(const PluginWindowApp& app, const char* label, Job job) {
    auto guarded = [label, job = std::move(job)]() mutable { guard_native(label, job); };
    if (app.is_main_thread()) {
        guarded();
    } else {
        (void)app.post(std::move(guarded));
    }
}

} // namespace

PluginWindowHeaders::PluginWindowHeaders(std::shared_ptr<engine_event::EngineEventSink> events)
    : tables_(std::make_shared<Tables>()) {
    tables_->events = std::move(events);
}

// Posted jobs hold their own share of the tables and stay valid. Click callbacks hold only a weak
// one and do nothing once the last share has gone.
PluginWindowHeaders::~PluginWindowHeaders() = default;

void PluginWindowHeaders::install(const PluginWindowApp& app, std::string label, std::string instance_id) {
    on_main_thread(app, "install", [app, tables = tables_, label = std::move(label), instance_id = std::move(instance_id)] {
        {
            std::lock_guard lock(tables->mutex);
            // A second install for the same instance changes nothing. The lock may be dropped
            // between this check and the insert below because these jobs run on the main thread,
            // one after the other.
            if (tables->labels.contains(instance_id)) return;
        }
        PluginWindowHost& host = app.host();
        if (!host.has_window(label)) return;
        const HeaderBarTags tags{tables->allocate(instance_id, PluginHeaderAction::Learn),
                                 tables->allocate(instance_id, PluginHeaderAction::Clear)};
        // The callback takes a weak share, so a window that keeps it does not keep the tables
        // alive.
        auto installed = host.install_header_bar(label, tags, [weak = std::weak_ptr<Tables>(tables)](std::int64_t tag) {
            if (const auto clicked = weak.lock()) clicked->clicked(tag);
        });
        if (!installed) return;
        // Recorded only after the bar exists, so set_state and uninstall do not address a window
        // whose install failed.
        std::lock_guard lock(tables->mutex);
        tables->labels.insert_or_assign(instance_id, label);
    });
}

void PluginWindowHeaders::set_state(const PluginWindowApp& app, std::string instance_id, PluginHeaderState state) {
    on_main_thread(app, "set_state", [app, tables = tables_, instance_id = std::move(instance_id),
                                      state = std::move(state)]() mutable {
        std::string label;
        {
            std::lock_guard lock(tables->mutex);
            const auto found = tables->labels.find(instance_id);
            // A state that comes before the bar is installed is dropped, not kept for later.
            if (found == tables->labels.end()) return;
            label = found->second;
        }
        app.host().show_header_bar(label, HeaderBarLook{shown(std::move(state.title)), shown(std::move(state.learn_title)),
                                                        shown(std::move(state.clear_title)), state.learn_active,
                                                        state.clear_enabled});
    });
}

void PluginWindowHeaders::uninstall(const PluginWindowApp& app, std::string instance_id) {
    on_main_thread(app, "uninstall", [app, tables = tables_, instance_id = std::move(instance_id)] {
        std::optional<std::string> label;
        {
            std::lock_guard lock(tables->mutex);
            if (const auto found = tables->labels.find(instance_id); found != tables->labels.end()) {
                label = std::move(found->second);
                tables->labels.erase(found);
            }
            // Erased even when no label was found, which covers an install that allocated its tags
            // and then failed.
            std::erase_if(tables->tags, [&](const auto& tagged) { return tagged.second.first == instance_id; });
        }
        if (label) app.host().remove_header_bar(*label);
    });
}

} // namespace korvanel::plugin_window
