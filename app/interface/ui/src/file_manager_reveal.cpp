/*
 * Tries two ways to show a path, in order: a synchronous D-Bus call on a private connection, then
 * a child process started on the parent folder. reveal_in_file_manager makes the path absolute
 * first, and both the URI and the folder come from that one result. The helpers keep no state
 * between calls. A pid comes back from the second way alone, and its receiver must hand it to
 * reap_child, or the finished child stays a zombie.
 */
#include "file_manager_reveal.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

extern char** environ;

namespace korvanel::ui {
namespace {

constexpr int kBusCallTimeoutMs = 5000;

// One deleter serves four GLib types: overload resolution picks the matching release call.
// unique_ptr never calls its deleter on null, so an unset pointer needs no check.
struct GLibFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
    void operator()(GDBusConnection* connection) const noexcept { g_object_unref(connection); }
    void operator()(GVariant* variant) const noexcept { g_variant_unref(variant); }
    void operator()(gchar* text) const noexcept { g_free(text); }
};
using GErrorPtr = std::unique_ptr<GError, GLibFree>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, GLibFree>;
using VariantPtr = std::unique_ptr<GVariant, GLibFree>;
using TextPtr = std::unique_ptr<gchar, GLibFree>;

// A connection of its own, so no connection outlives the call.
bool show_items_on_bus(const char* uri) {
    // GLib wants the error slot null on entry. The slot can be shared by the three calls because a
    // failed one returns before the next begins.
    GError* raw = nullptr;
    TextPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!address) return false;
    ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    error.reset(raw);
    if (!connection) return false;
    // The ^as in the format reads a null-terminated array, so the trailing nullptr marks its end.
    // The variant built from it is floating, and the call consumes it.
    const gchar* uris[] = {uri, nullptr};
    VariantPtr reply(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &raw));
    // Takes ownership of a failure before the function returns, so the error is freed. A null
    // reply covers a missing service, a refused call and a timeout alike.
    error.reset(raw);
    (void)g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return reply != nullptr;
}

std::expected<pid_t, std::string> spawn_gio_open(const std::filesystem::path& folder) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default
    // explicitly.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The child would otherwise inherit the calling thread's signal mask; an empty set unblocks
    // everything.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the two sets stored above have no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // argv needs writable char pointers, so the words live in local strings that outlast the spawn
    // call.
    std::string program = "gio";
    std::string verb = "open";
    std::string target = folder.native();
    char* argv[] = {program.data(), verb.data(), target.data(), nullptr};
    pid_t child = 0;
    const int failed = posix_spawnp(&child, "gio", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (failed != 0) return std::unexpected(std::generic_category().message(failed));
    return child;
}

} // namespace

std::expected<std::optional<pid_t>, std::string> reveal_in_file_manager(const std::filesystem::path& path) {
    std::error_code ignored;
    // Absolute and without "." or "..": the parent is a folder, never an option.
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored).lexically_normal();
    // An empty result means the path could not be made absolute. Joining to the root turns a/b
    // into /a/b, while a path that is already absolute replaces the root and stays as it was.
    if (absolute.empty()) absolute = std::filesystem::path("/") / path;
    // A trailing slash leaves an empty file name. /music/takes/ becomes /music/takes, so the
    // parent taken below is /music and not the folder itself.
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    GError* raw = nullptr;
    TextPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
    GErrorPtr error(raw);
    // A path that cannot be turned into a URI skips the bus and goes on to the folder.
    if (uri && show_items_on_bus(uri.get())) return std::nullopt;
    auto folder = absolute.parent_path();
    if (folder.empty()) folder = "/";
    auto child = spawn_gio_open(folder);
    if (!child) return std::unexpected(child.error());
    return *child;
}

// A signal can interrupt the wait, which is then repeated. Any other failure, such as a pid that
// is no longer a child, ends the loop.
void reap_child(pid_t child) noexcept {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace korvanel::ui
