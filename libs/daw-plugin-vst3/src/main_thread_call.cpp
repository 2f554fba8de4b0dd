/*
 * Turns a failed wait for the main thread into the plug-in error handed to the caller. Controller
 * operations yield StateFailed and name the operation; host tasks yield Other. Both functions sort
 * the failure the same way: a refused dispatch is only returned, while a dropped job or a missing
 * reply is also written to stderr.
 */
#include "daw/plugin_vst3/main_thread_call.hpp"

#include <cstdio>
#include <string>

namespace daw::plugin_vst3 {

namespace {

void report_no_reply(std::string_view what, const MainThreadWaitFailure& failure) {
    // The line is built whole and written with one fputs; stdio locks the stream for each call, so
    // reports from several threads do not mix within a line.
    const std::string line = "[vst3] main-thread " + std::string(what) + " did not complete within " +
                             display_elapsed(failure.elapsed) + " (" + failure.text +
                             "); the GUI thread is blocked or the plugin is unresponsive\n";
    std::fputs(line.c_str(), stderr);
}

// An executor drops queued jobs only once its loop has ended (the
// application's exit): no thread is blocked, the job never ran.
void report_dropped(std::string_view what, const MainThreadWaitFailure& failure) {
    const std::string line = "[vst3] main-thread " + std::string(what) + " was dropped unrun after " +
                             display_elapsed(failure.elapsed) + " (" + failure.text +
                             "); the main loop ended before it could run\n";
    std::fputs(line.c_str(), stderr);
}

std::string dropped_text(std::string_view prefix, std::string_view what) {
    return std::string(prefix) + std::string(what) + " was dropped unrun: the main loop has ended";
}

} // namespace

plugin_api::PluginError controller_main_thread_error(std::string_view operation,
                                                     const MainThreadWaitFailure& failure) {
    using plugin_api::PluginErrorKind;
    if (failure.kind == MainThreadWaitFailure::Kind::DispatchRefused) {
        return {PluginErrorKind::StateFailed, "VST3 controller main-thread dispatch failed: " + failure.text};
    }
    if (failure.kind == MainThreadWaitFailure::Kind::Dropped) {
        report_dropped(operation, failure);
        return {PluginErrorKind::StateFailed, dropped_text("VST3 controller main-thread ", operation)};
    }
    // Whatever is neither refused nor dropped counts as a timeout. For operation "destroy" and 2.5
    // seconds the text ends in "destroy timed out after 2.5s".
    report_no_reply(operation, failure);
    return {PluginErrorKind::StateFailed, "VST3 controller main-thread " + std::string(operation) +
                                              " timed out after " + display_elapsed(failure.elapsed)};
}

plugin_api::PluginError host_main_thread_error(const MainThreadWaitFailure& failure) {
    using plugin_api::PluginErrorKind;
    if (failure.kind == MainThreadWaitFailure::Kind::DispatchRefused) {
        return {PluginErrorKind::Other, "VST3 main-thread dispatch failed: " + failure.text};
    }
    if (failure.kind == MainThreadWaitFailure::Kind::Dropped) {
        // No operation name reaches this function, so the reports use the fixed word "task".
        report_dropped("task", failure);
        return {PluginErrorKind::Other, dropped_text("VST3 main-thread ", "task")};
    }
    report_no_reply("task", failure);
    return {PluginErrorKind::Other, "VST3 main-thread task timed out after " + display_elapsed(failure.elapsed)};
}

} // namespace daw::plugin_vst3
