#pragma once
// The one command handler of the application. `handle` matches the name in
// its route table (an unknown name is not taken, and the shell answers
// "Command {} not found"); a known name without an adapter is rejected at once
// with "command {} is not implemented yet". Otherwise the whole call moves to
// where its kind runs: synchronous commands to the serial command thread in
// arrival order, asynchronous ones into a task of the pool (their argument
// errors arrive from there), and the commands the dispatcher answers itself to
// the loop thread (in place when the caller is the loop thread), except those
// whose bodies walk or hash files, which run as tasks of the pool; a command
// placed `AtOnce` runs in place on the calling thread, and one placed
// `PluginOperations` passes the serial command thread in arrival order, where
// its scope is read, and then runs on the plug-in operation lanes. A call that
// cannot be queued is rejected with the queue's text; an adapter that throws
// writes one line to standard error and its call ends without an answer.
// `handle` may be called from any thread and takes no lock of its own.

#include "korvanel/ui/command_route.hpp"
#include "korvanel/ui/serial_command_thread.hpp"
#include "korvanel/ui/plugin_operation_lanes.hpp"

#include "korvanel/shell/command_call.hpp"

namespace korvanel::ui {

class CommandDispatcher final : public shell::CommandHandler {
public:
    // `routes` must outlive the dispatcher.
    explicit CommandDispatcher(const RouteTable& routes);

    bool handle(const shell::AppHandle& app, shell::CommandCall& call) override;

    // At exit: the synchronous command running ends, the queued ones are
    // dropped (each answers "command {} ended without an answer").
    void stop() { commands_.stop(); }

private:
    const RouteTable& routes_;
    SerialCommandThread commands_;
    PluginOperationLanes plugin_operations_;
};

} // namespace korvanel::ui
