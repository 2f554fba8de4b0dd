#pragma once

#include "daw/plugin_vst3/abi/base.hpp"

#include <string>

namespace daw::plugin_vst3 {

// `text` followed by the plug-in's result code, as failures are reported.
inline std::string with_result(std::string text, abi::tresult result) {
    text += " (tresult=";
    text += std::to_string(result);
    text += ')';
    return text;
}

} // namespace daw::plugin_vst3
