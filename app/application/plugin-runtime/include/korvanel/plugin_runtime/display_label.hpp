#pragma once
// The label of a plug-in instance for the user: the bundle's own name, the
// last component of its path. Pure.

#include <string>
#include <string_view>

namespace korvanel::plugin_runtime {

// "/x/Foo.vst3" and "/x/Foo.vst3/" give "Foo.vst3"; a path without a last
// component ("", "/", one ending in "..") or one that is not valid UTF-8 gives
// the fallback.
[[nodiscard]] std::string display_label_for(std::string_view bundle_path, std::string_view fallback);

} // namespace korvanel::plugin_runtime
