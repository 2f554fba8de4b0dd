#pragma once
// The plug-in runtime's tables, each with the mutex that guards it
// (`daw::core::Guarded`): reached only through an access that holds the mutex.
// Any thread except the audio thread; never hold an access across a wait for
// another thread.

#include "daw/core/guarded.hpp"

namespace korvanel::plugin_runtime {

template <typename Table>
using GuardedTable = daw::core::Guarded<Table>;

} // namespace korvanel::plugin_runtime
