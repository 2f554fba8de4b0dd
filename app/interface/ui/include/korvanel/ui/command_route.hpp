#pragma once
// The routes of the command surface: each command name with its kind (where
// it runs), the family of commands it belongs to, and its adapter (none: the
// command is known but its body has not been built, and the call is rejected
// with "command {} is not implemented yet"). A `RouteTable` finds a route by
// exact byte comparison among the routes of the name's length only: no
// hashing, no copy, no allocation; a length no route has is refused before any
// byte is compared. Constant values built at compile time; any thread.

#include "korvanel/ui/plugin_operation_scope.hpp"

#include "korvanel/shell/command_call.hpp"
#include "korvanel/shell/task_pool.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace korvanel::ui {

class CommandContext;

// Takes the call's arguments, runs the body and answers through the context.
using CommandAdapter = void (*)(CommandContext& call);

// The scope of a plug-in operation, read from its payload when it is sent (on
// the serial command thread); it must not wait for anything but brief locks.
using PluginOperationScopeOf = PluginOperationScope (*)(const shell::AppHandle& app,
                                                        const shell::CommandPayload& payload);

enum class CommandKind : std::uint8_t {
    Sync,       // runs in arrival order on the serial command thread
    Async,      // runs as a task of the task pool
    Dispatcher, // answered by the dispatcher itself, on the loop thread
};

// Where a call runs when its kind's place would keep others waiting.
enum class Placement : std::uint8_t {
    ByKind,
    // A dispatcher command whose body walks or hashes files: the whole call
    // runs as a task of the pool, never on the loop thread.
    TaskPool,
    // A synchronous command that only completes an entry of a table: it runs
    // at once on the calling thread, never queued behind other synchronous
    // commands.
    AtOnce,
    // A command that creates, removes, reorders or bypasses live plug-in
    // instances, reads or writes their state, configures their ARA bindings,
    // or tears down what they hang on: it takes its place in the order of the
    // synchronous commands, then runs on the plug-in operation lanes (the
    // route's `scope_of` says which tracks and instances it works on), after
    // the operations sent before it on the same track or instance and beside
    // those of other tracks, so a plug-in that takes seconds to load or to
    // answer holds up only the plug-in operations of its own track.
    PluginOperations,
};

// Which part of the back end does a command's work.
enum class CommandFamily : std::uint8_t {
    Dispatcher,
    Transport,
    MidiAndRecording,
    PluginInstance,
    PluginCatalog,
    AudioClip,
    Library,
    ProjectMedia,
    TrackMixer,
    ProjectAndRecovery,
    Preferences,
    Autosave,
    ProjectSave,
    ProjectInstall,
    McpBridge,
    NativeMenu,
    MidiFile,
    AudioAnalysis,
    Thumbnails,
    AraBridgeMedia,
    EngineRuntime,
    AudioMedia,
    PluginRuntime,
    MixerAndMixdown,
};

struct CommandRoute {
    std::string_view name;
    CommandKind kind;
    CommandFamily family;
    CommandAdapter adapter = nullptr;
    // What an asynchronous command's task does when the application quits.
    shell::AtExit at_exit = shell::AtExit::Cancel;
    Placement placement = Placement::ByKind;
    // For `PluginOperations`; none: the command spans every track.
    PluginOperationScopeOf scope_of = nullptr;
};

class RouteTable {
public:
    static constexpr std::size_t max_name_length = 64;

    // `routes` holds each name once, every name 1 to `max_name_length` bytes
    // long, ordered by length (`by_name_length`).
    constexpr explicit RouteTable(std::span<const CommandRoute> routes) : routes_(routes) {
        for (const CommandRoute& route : routes) ++bucket_start_[route.name.size() + 1];
        for (std::size_t length = 1; length < bucket_start_.size(); ++length) {
            bucket_start_[length] += bucket_start_[length - 1];
        }
    }

    // The route of exactly this name, or null.
    [[nodiscard]] const CommandRoute* find(std::string_view name) const noexcept {
        for (const CommandRoute& route : candidates(name.size())) {
            if (std::memcmp(route.name.data(), name.data(), name.size()) == 0) return &route;
        }
        return nullptr;
    }

    // The routes a name of `length` bytes is compared with.
    [[nodiscard]] constexpr std::span<const CommandRoute> candidates(std::size_t length) const noexcept {
        if (length > max_name_length) return {};
        return routes_.subspan(bucket_start_[length], bucket_start_[length + 1] - bucket_start_[length]);
    }

    [[nodiscard]] constexpr std::span<const CommandRoute> routes() const noexcept { return routes_; }

private:
    std::span<const CommandRoute> routes_;
    // Routes of length n are [bucket_start_[n], bucket_start_[n + 1]).
    std::array<std::uint16_t, max_name_length + 2> bucket_start_{};
};

// The routes ordered by name length, each length in table order.
template <std::size_t N>
constexpr std::array<CommandRoute, N> by_name_length(const std::array<CommandRoute, N>& routes) {
    std::array<CommandRoute, N> sorted{};
    std::size_t next = 0;
    for (std::size_t length = 0; length <= RouteTable::max_name_length; ++length) {
        for (const CommandRoute& route : routes) {
            if (route.name.size() == length) sorted[next++] = route;
        }
    }
    return sorted;
}

} // namespace korvanel::ui
