/*
 * Opens the main window, a menu bar above a WebKit view, and carries calls, answers and events
 * between its page and the application's services. A call arrives as a script message or, with
 * bytes, through the resource scheme; both meet in Window::call, and the outcome is posted to the
 * loop and run as a script in the page. Events go the other way: an emitter signals an eventfd,
 * and its watch sends the waiting events to the page as one script. attach must come before
 * open_main_window, because the window copies the services pointer when it is made; the menu may
 * be set before or after.
 */
#include "korvanel/shell_gtk/gtk_window_shell.hpp"

#include "gtk_menu_bar.hpp"
#include "page_bridge.hpp"
#include "resource_scheme.hpp"

#include "daw/core/file_descriptor.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace korvanel::shell_gtk {
namespace {

constexpr const char* kWindowTitle = "orvisk-daw";
constexpr std::string_view kPageAddressStart = "korvanel://localhost/";

// The slash after the host belongs to the prefix, so a host that merely begins with the same
// letters does not match.
bool ours(std::string_view uri) { return uri.starts_with(kPageAddressStart); }

// Frames the page makes itself (about:blank, srcdoc) share its origin.
bool allowed_navigation(std::string_view uri) {
    return ours(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

// The largest id a page's number holds exactly.
constexpr double kLargestCallId = 9007199254740991.0;

} // namespace

// All that belongs to one open window. GTK and WebKit callbacks hold its raw address, so it must
// stay in place; answers that may come late hold a weak pointer, which is why it is shared.
struct GtkWindowShell::Window : std::enable_shared_from_this<GtkWindowShell::Window> {
    Window(shell::EventLoop& loop_, shell::WindowServices* services_, const shell::AppContext& context)
        : loop(loop_), services(services_),
          scheme(context.asset_dir, context.start_page,
                 [this](std::uint64_t call_id, std::string name, shell::BytesPayload bytes) {
                     // Calls whose body is bytes come in through the scheme and join the script
                     // messages' path here.
                     call(call_id, std::move(name), shell::CommandPayload(std::move(bytes)));
                 }) {}

    ~Window() {
        // The watch goes first because its callback uses this object. The null checks matter:
        // open_main_window can fail at the eventfd and drop a window that is only partly set up.
        if (events_watch != 0) g_source_remove(events_watch);
        if (window != nullptr) gtk_widget_destroy(window);
        if (menu.accelerators != nullptr) g_object_unref(menu.accelerators);
        if (content != nullptr) g_object_unref(content);
        if (web_context != nullptr) g_object_unref(web_context);
    }

    // Starts the script and does not wait; with no callback given, its result and any error are
    // ignored.
    void run_script(const std::string& script) {
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    void answer(std::uint64_t call_id, shell::CommandOutcome outcome) {
        if (outcome.bytes) {
            // Bytes are not written into the script: the scheme holds them, and the script carries
            // what hold_answer returns for them.
            run_script(bytes_answer_script(call_id, scheme.hold_answer(std::move(*outcome.bytes))));
        } else {
            run_script(answer_script(call_id, outcome.resolved, outcome.json));
        }
    }

    // Rejects a call with the text as a JSON string, so a faulty call whose id is usable still
    // gets an answer.
    void refuse_call(std::uint64_t call_id, std::string_view text) {
        std::string json = "\"";
        json += text; // fixed texts of this file, with nothing to escape
        json += '"';
        run_script(answer_script(call_id, false, json));
    }

    // Whether the page shown now is one of ours; navigation elsewhere is refused
    // anyway, so this only holds against a gap there.
    bool from_our_page() const {
        const char* address = webkit_web_view_get_uri(view);
        if (address != nullptr && ours(address)) return true;
        std::fprintf(stderr, "[window] a call from %s refused\n", address == nullptr ? "no page" : address);
        return false;
    }

    // Reads id, name and args from the page's message. Without a usable id there is nothing to
    // answer to, so the message is dropped; once the id is known, a missing name or missing
    // arguments are refused by name. Each property read returns a reference that must be released
    // here.
    void received(JSCValue* message) {
        if (!from_our_page()) return;
        if (!jsc_value_is_object(message)) return;
        JSCValue* id_value = jsc_value_object_get_property(message, "id");
        const double id_number = jsc_value_is_number(id_value) ? jsc_value_to_double(id_value) : 0.0;
        g_object_unref(id_value);
        // Written as a condition that must hold, so NaN fails it too. 7 passes; 0, 2.5 and a
        // non-number, read as 0, do not. The range is checked before the cast because converting a
        // double that does not fit is undefined.
        if (!(id_number >= 1.0 && id_number <= kLargestCallId && std::floor(id_number) == id_number)) return;
        const auto call_id = static_cast<std::uint64_t>(id_number);

        JSCValue* name_value = jsc_value_object_get_property(message, "name");
        std::string name;
        if (jsc_value_is_string(name_value)) {
            char* text = jsc_value_to_string(name_value);
            name = text;
            g_free(text);
        }
        g_object_unref(name_value);
        if (name.empty()) return refuse_call(call_id, "a call needs a command name");

        JSCValue* args_value = jsc_value_object_get_property(message, "args");
        // Optional, so that an empty string is passed on as arguments while an absent or
        // non-string value is refused.
        std::optional<std::string> args;
        if (jsc_value_is_string(args_value)) {
            char* text = jsc_value_to_string(args_value);
            args = text;
            g_free(text);
        }
        g_object_unref(args_value);
        if (!args) return refuse_call(call_id, "a call needs its arguments as a JSON text");
        call(call_id, std::move(name), shell::CommandPayload(shell::JsonPayload{std::move(*args)}));
    }

    void call(std::uint64_t call_id, std::string name, shell::CommandPayload payload) {
        // Asked here as well because calls with bytes do not pass through received.
        if (!from_our_page()) return;
        if (services == nullptr) return refuse_call(call_id, "the window is not attached to an application");
        // The answer may come after the window is gone; the weak pointer then makes it a no-op.
        // The loop is held by plain pointer, so it must outlive any call still unanswered.
        std::weak_ptr<Window> weak = weak_from_this();
        shell::EventLoop* answer_loop = &loop;
        // The outcome is posted instead of used directly, so WebKit is touched on the loop thread
        // whichever thread the command finishes on.
        services->invoke(std::move(name), std::move(payload),
                         [weak, answer_loop, call_id](shell::CommandOutcome outcome) {
                             // Posting fails once the loop exits: the page is going too.
                             (void)answer_loop->post([weak, call_id, outcome = std::move(outcome)]() mutable {
                                 if (auto window = weak.lock()) window->answer(call_id, std::move(outcome));
                             });
                         });
    }

    void drain_events() {
        std::uint64_t count = 0;
        // The read resets the counter and comes before the queue is emptied. The other way round,
        // an event arriving between the last try_next and the read would lose its wake. The
        // descriptor is non-blocking, so a counter already at zero does not stall the loop.
        [[maybe_unused]] const ssize_t read = ::read(events_ready->get(), &count, sizeof count);
        std::vector<shell::Event> waiting;
        while (waiting.size() < kEventCapacity) {
            auto event = events->try_next();
            if (!event) break;
            waiting.push_back(std::move(*event));
        }
        // A full pass leaves the rest for the next turn, so the loop serves the window meanwhile.
        if (waiting.size() == kEventCapacity) wake_events(*events_ready);
        if (waiting.empty()) return;
        coalesce_meter_updates(waiting);
        run_script(events_script(waiting));
    }

    // Static and given the descriptor, because the emitters' callback calls it and may outlive the
    // window.
    static void wake_events(const daw::core::FileDescriptor& fd) {
        // An eventfd takes 8-byte writes and adds them up, so three wakes before a read leave 3
        // and cause one drain.
        const std::uint64_t one = 1;
        // Only a full counter fails, and a full counter wakes anyway.
        [[maybe_unused]] const ssize_t written = ::write(fd.get(), &one, sizeof one);
    }

    shell::EventLoop& loop;
    // Null when nothing was attached: calls are then refused and no events are subscribed.
    shell::WindowServices* services;
    ResourceScheme scheme;
    // The menu items' handlers point at this, so it lives in the window and not in the function
    // that builds the menu.
    MenuTargets targets;
    BuiltMenuBar menu;
    WebKitWebContext* web_context = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr; // the box of menu bar and view; one reference of ours
    WebKitWebView* view = nullptr;
    std::unique_ptr<shell::WindowEvents> events;
    std::shared_ptr<daw::core::FileDescriptor> events_ready; // shared with the emitters' callback
    // 0 while there is no watch.
    guint events_watch = 0;
};

namespace {

using Window = GtkWindowShell::Window;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer window) {
    static_cast<Window*>(window)->scheme.answer(request);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) {
    // The value is borrowed from the result, so received does not release it.
    static_cast<Window*>(window)->received(webkit_javascript_result_get_js_value(result));
}

// FALSE leaves the decision to WebKit, which lets the load go on; TRUE says it was made here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Must come before the cast below: a response decision is not a navigation decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A missing address becomes an empty one, which matches nothing allowed and is refused.
    const std::string_view address = uri == nullptr ? std::string_view() : std::string_view(uri);
    // A new window is refused whatever its address, even one of our own pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed_navigation(address)) return FALSE;
    std::fprintf(stderr, "[window] %s to %.*s refused\n",
                 type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "new window" : "navigation",
                 static_cast<int>(address.size()), address.data());
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Null tells WebKit that no view was made, so a script's request for a new window opens nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window) {
    // The application quits; the window goes with the shell.
    static_cast<Window*>(window)->targets.quit();
    return TRUE;
}

gboolean on_events_ready(gint, GIOCondition, gpointer window) {
    static_cast<Window*>(window)->drain_events();
    return G_SOURCE_CONTINUE;
}

// Replaces the whole menu. The old bar and accelerator group are let go before window.menu is
// overwritten, as it holds the pointers to them; the map of items changes along with the bar, so
// lookups do not reach destroyed widgets.
void show_menu(Window& window, BuiltMenuBar built) {
    if (window.menu.bar != nullptr) gtk_widget_destroy(window.menu.bar);
    if (window.menu.accelerators != nullptr) {
        gtk_window_remove_accel_group(GTK_WINDOW(window.window), window.menu.accelerators);
        g_object_unref(window.menu.accelerators);
    }
    window.menu = std::move(built);
    gtk_window_add_accel_group(GTK_WINDOW(window.window), window.menu.accelerators);
    gtk_box_pack_start(GTK_BOX(window.content), window.menu.bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(window.content), window.menu.bar, 0);
    // New widgets start hidden, and the window may already be on screen when a menu is set.
    gtk_widget_show_all(window.menu.bar);
}

} // namespace

GtkWindowShell::GtkWindowShell(shell::EventLoop& loop) : loop_(loop) {}

GtkWindowShell::~GtkWindowShell() = default;

// Keeps a pointer, so the services must outlive the shell and its window. A window already open
// keeps the value it was made with.
void GtkWindowShell::attach(shell::WindowServices& services) { services_ = &services; }

// Builds everything in a local Window and stores it in window_ at the very end, so a failure on
// the way frees the parts and leaves the shell able to try again.
std::expected<void, std::string> GtkWindowShell::open_main_window(const shell::AppContext& context) {
    if (window_) return std::unexpected(std::string("the main window is already open"));
    auto window = std::make_shared<Window>(loop_, services_, context);
    Window& w = *window;
    w.targets.clicked = [services = services_](std::string_view item_id) {
        if (services != nullptr) services->menu_item_clicked(item_id);
    };
    w.targets.quit = [services = services_] {
        if (services != nullptr) services->quit();
    };
    // Captures a plain pointer because the window owns this function: a shared one would form a
    // cycle and never be freed. The close request comes back as delete-event, so closing from the
    // menu ends in on_delete and quits, like the title bar's button.
    w.targets.close_window = [window = &w] { gtk_window_close(GTK_WINDOW(window->window)); };

    // An ephemeral context keeps cookies, caches and page storage off the disk.
    w.web_context = webkit_web_context_new_ephemeral();
    const std::string scheme(kSchemeName);
    webkit_web_context_register_uri_scheme(w.web_context, scheme.c_str(), on_scheme_request, &w, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(w.web_context);
    // WebKit then treats the scheme as it does https in its mixed-content checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());

    WebKitUserContentManager* content_manager = webkit_user_content_manager_new();
    // Limits the injected bridge script to pages under our address; the list must end with a null.
    const std::string origin_pattern = std::string(kPageAddressStart) + "*";
    const char* const allowed[] = {origin_pattern.c_str(), nullptr};
    const std::string script(bridge_script());
    // Injected at document start, so the bridge exists before the page's own scripts run, and in
    // the top frame only.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content_manager, user_script);
    webkit_user_script_unref(user_script);
    const std::string handler(kBridgeHandler);
    // Connected before the handler is registered, so no message can arrive without a receiver.
    g_signal_connect(content_manager, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_script_message),
                     &w);
    webkit_user_content_manager_register_script_message_handler(content_manager, handler.c_str());

    // Both properties can be given only at construction, which is why the context and the manager
    // are finished first.
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.web_context, "user-content-manager",
                                          content_manager, nullptr));
    g_object_unref(content_manager); // the view holds it
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), nullptr);

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), kWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(w.window), 1280, 800);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
    w.targets.window = GTK_WINDOW(w.window);
    w.targets.view = w.view;
    w.content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A new box has a floating reference, and this adds a second. The window takes the floating
    // one when the box is added, which leaves one reference each.
    g_object_ref(w.content);
    // Expands and fills, so the view gets the height the menu bar leaves.
    gtk_box_pack_end(GTK_BOX(w.content), GTK_WIDGET(w.view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), w.content);
    // A menu set before the window existed is shown now.
    if (menu_) show_menu(w, build_menu_bar(*menu_, w.targets));

    if (services_ != nullptr) {
        const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) return std::unexpected("main window events: " + std::string(std::strerror(errno)));
        // Shared with the callback below, so an emitter that fires late still writes to this open
        // descriptor and not to a reused number.
        w.events_ready = std::make_shared<daw::core::FileDescriptor>(fd);
        w.events = services_->subscribe_events(kEventCapacity,
                                               [ready = w.events_ready] { Window::wake_events(*ready); });
        w.events_watch = g_unix_fd_add(fd, G_IO_IN, on_events_ready, &w);
    }

    // Loaded last, when the scheme, the bridge and the event subscription are in place for the
    // page's first request.
    webkit_web_view_load_uri(w.view, (std::string(kPageAddressStart) + context.start_page).c_str());
    gtk_widget_show_all(w.window);
    window_ = std::move(window);
    return {};
}

std::expected<void, std::string> GtkWindowShell::set_menu(const shell::MenuBar& menu) {
    if (window_) show_menu(*window_, build_menu_bar(menu, window_->targets));
    // Remembered even when no window is open, for open_main_window to build from.
    menu_ = menu;
    return {};
}

std::optional<std::uint64_t> GtkWindowShell::main_window_x_id() const {
    if (!window_) return std::nullopt;
    GdkWindow* window = gtk_widget_get_window(window_->window);
    // None before the window is realized, and none on a backend other than X11, where there is no
    // such id.
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(window));
}

void GtkWindowShell::close_main_window() {
    // Asks for a close as the user would, which leads to quit; window_ stays set.
    if (window_) window_->targets.close_window();
}

// Acts as a click, so the item's id is reported through the same handler. Only custom items are in
// the map, at any submenu depth; a predefined item or an unknown id answers false.
bool GtkWindowShell::activate_menu_item(std::string_view item_id) {
    if (!window_) return false;
    const auto found = window_->menu.items.find(item_id);
    if (found == window_->menu.items.end()) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(found->second));
    return true;
}

} // namespace korvanel::shell_gtk
