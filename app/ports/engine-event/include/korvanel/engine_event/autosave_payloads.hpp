#pragma once
// What the user interface hears of an autosave that could not be written
// ("autosave:write-failed"): the project's autosave id and the store's text.
// Written as compact JSON {"projectId", "message"}. Plain value, any thread.

#include "daw/core/json_fields.hpp"

#include <string>

namespace korvanel::engine_event {

namespace json = daw::core::json;

struct AutosaveWriteFailure {
    std::string project_id; // the document id autosaves are stored under
    std::string message;

    friend bool operator==(const AutosaveWriteFailure&, const AutosaveWriteFailure&) = default;
};

constexpr auto json_fields(json::Tag<AutosaveWriteFailure>) {
    using F = AutosaveWriteFailure;
    return json::fields<F>("struct AutosaveWriteFailure", json::required("projectId", &F::project_id),
                           json::required("message", &F::message));
}

} // namespace korvanel::engine_event
