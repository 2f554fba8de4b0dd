/*
 * Drains a subscription into a list that only grows, in order of arrival. `wait_for` hands out
 * each recorded event at most once, while `events` and `count` also see those already handed out.
 */
#include "korvanel/shell/event_recorder.hpp"

#include <algorithm>

namespace korvanel::shell {

void EventRecorder::take_arrived() {
    while (auto event = subscription_->try_next()) events_.push_back(std::move(*event));
}

std::optional<Event> EventRecorder::wait_for(std::string_view name, const PayloadPredicate& accept,
                                             std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto matches = [&](const Event& event) { return event.name == name && (!accept || accept(event.payload)); };
    for (;;) {
        take_arrived();
        // Marks match events by index, and new events start as not returned.
        returned_.resize(events_.size(), false);
        for (std::size_t i = 0; i < events_.size(); ++i) {
            if (!returned_[i] && matches(events_[i])) {
                returned_[i] = true;
                return events_[i];
            }
        }
        // Checked after the scan, so a zero timeout still finds an event that has already arrived.
        // Time is measured against a fixed deadline, so unrelated events do not lengthen the wait.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
        if (auto event = subscription_->next(left)) events_.push_back(std::move(*event));
    }
}

const std::vector<Event>& EventRecorder::events() {
    take_arrived();
    return events_;
}

std::size_t EventRecorder::count(std::string_view name) {
    take_arrived();
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const Event& event) { return event.name == name; }));
}

} // namespace korvanel::shell
