/*
 * Implements the application handle as a thin front over the shared core. Most calls pass straight
 * to the loop, event hub, task pool or window shell. The command and menu handlers are copied out
 * under their mutex and called after it is released, so a handler may itself replace handlers or
 * read the menu without deadlock.
 */
#include "korvanel/shell/app_handle.hpp"

#include "app_core.hpp"
#include "korvanel/shell/loop_call.hpp"

namespace korvanel::shell {

StateRegistry& AppHandle::registry() const { return core_->registry; }

std::expected<void, std::string> AppHandle::post(LoopJob job) const { return core_->loop->post(std::move(job)); }

bool AppHandle::is_loop_thread() const noexcept { return core_->loop->is_loop_thread(); }

EventLoop& AppHandle::event_loop() const noexcept { return *core_->loop; }

std::expected<std::size_t, std::string> AppHandle::emit(std::string_view name, std::string_view payload_json) const {
    return core_->events.emit(name, payload_json);
}

EventHub& AppHandle::events() const { return core_->events; }

void AppHandle::invoke(std::string name, CommandPayload payload, ReplySink reply) const {
    std::shared_ptr<CommandHandler> handler;
    {
        std::lock_guard lock(core_->handler_mutex);
        handler = core_->handler;
    }
    // The reply takes the name before the next line moves it into the call.
    CommandReply command_reply(name, std::move(reply));
    CommandCall call{std::move(name), std::move(payload), std::move(command_reply)};
    // A handler that returns true without answering still gets the caller a rejection, from the
    // reply's destructor, once the reply is dropped.
    if (handler && handler->handle(*this, call)) return;
    // Reached with no handler or one that declined the command; it does nothing if the reply was
    // already answered, since a sink is called at most once.
    call.reply.reject_text("Command " + call.name + " not found");
}

TaskPool& AppHandle::tasks() const { return core_->tasks; }

FolderResult AppHandle::app_data_dir() const { return core_->folders.data; }
FolderResult AppHandle::app_cache_dir() const { return core_->folders.cache; }
FolderResult AppHandle::resource_dir() const { return core_->folders.resources; }

std::expected<void, std::string> AppHandle::set_menu(MenuBar menu) const {
    // The shell shows it on the loop thread, where a windowed shell builds its
    // menu, and no lock is held while a caller elsewhere waits for that: a
    // click the loop thread delivers meanwhile takes the menu lock freely.
    // The caller's handle keeps the core alive until the job has ended.
    AppCore* core = core_.get();
    return call_on_loop(*this, [core, menu = std::move(menu)]() mutable -> std::expected<void, std::string> {
        // The menu is stored only after the shell has accepted it, so after a failure
        // `installed_menu` still returns the previous one.
        if (auto shown = core->windows->set_menu(menu); !shown) return shown;
        std::lock_guard lock(core->menu_mutex);
        core->menu = std::move(menu);
        return {};
    });
}

std::optional<MenuBar> AppHandle::installed_menu() const {
    std::lock_guard lock(core_->menu_mutex);
    return core_->menu;
}

void AppHandle::on_menu_event(MenuEventHandler handler) const {
    std::lock_guard lock(core_->menu_mutex);
    core_->menu_handler = std::move(handler);
}

void AppHandle::menu_item_clicked(std::string_view item_id) const {
    MenuEventHandler handler;
    {
        std::lock_guard lock(core_->menu_mutex);
        handler = core_->menu_handler;
    }
    if (handler) handler(*this, item_id);
}

// Reads the window shell directly without moving to the loop thread, unlike `set_menu`.
std::optional<std::uint64_t> AppHandle::main_window_x_id() const { return core_->windows->main_window_x_id(); }

void AppHandle::quit() const { core_->loop->quit(); }

// `App::run` calls these from the back, so the last one added stops first, after the task pool has
// shut down. It looks at the list again after each call, so an owner added by a running `stop` is
// called too.
void AppHandle::add_exit_owner(std::move_only_function<void()> stop) const {
    std::lock_guard lock(core_->owners_mutex);
    core_->exit_owners.push_back(std::move(stop));
}

} // namespace korvanel::shell
