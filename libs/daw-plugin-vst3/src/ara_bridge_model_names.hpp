#pragma once
// The eight names of a bridge document spec as the NUL-terminated strings
// the shim's bridge model points to, each refused with its own text when it
// holds a NUL. Pure; any thread.

#include "daw/plugin_vst3/ara/ara_vst3_shim.h"
#include "daw/plugin_vst3/ara/document_spec.hpp"

#include <expected>
#include <string>

namespace daw::plugin_vst3 {

// Points the model's names into the spec's strings (valid while the spec
// lives unchanged); on a refusal the model keeps the names it had.
[[nodiscard]] std::expected<void, std::string> set_bridge_model_names(const AraBridgeDocumentSpec& spec,
                                                                      DawPluginVst3AraBridgeModel& model);

} // namespace daw::plugin_vst3
