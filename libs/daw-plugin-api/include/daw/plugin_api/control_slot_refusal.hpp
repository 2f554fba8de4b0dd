#pragma once
// Why a chain or node slot refuses to lend a plug-in instance to the control
// worker or to take it back. A lent instance is the worker's, which calls its
// state operations (VST3 lets them run beside processing), while the slot goes
// on processing it through a plain pointer, so a state transfer never takes a
// plug-in out of the sound; the slot lets go of that pointer when the instance
// comes back or when the lend is ended, and the worker frees nothing before.
// The control port reports refusal r as error code r + 1. A refused restore
// hands the instance back with the reason.

#include <cstdint>
#include <memory>

#include "daw/plugin_api/plugin_instance.hpp"

namespace daw::plugin_api {

enum class ControlSlotRefusal : std::uint8_t {
    NotFound = 0, // no slot at that index
    Busy = 1,     // detach only: the slot is already lent or holds no instance
    Stale = 2,    // restore only: not lent under this token, or already holds an instance
};

struct ControlRestoreRefused {
    ControlSlotRefusal reason = ControlSlotRefusal::NotFound;
    std::unique_ptr<PluginInstance> instance; // untouched, back with the caller
};

} // namespace daw::plugin_api
