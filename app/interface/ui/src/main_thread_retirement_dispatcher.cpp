/*
 * Creates the plug-in retirement queue with a dispatcher built from the application handle.
 */
#include "korvanel/ui/main_thread_retirement_dispatcher.hpp"

namespace korvanel::ui {

std::shared_ptr<PluginRetirementQueue> build_queue(const shell::AppHandle& app) {
    return PluginRetirementQueue::create(std::make_shared<UiMainThreadRetirementDispatcher>(app));
}

} // namespace korvanel::ui
