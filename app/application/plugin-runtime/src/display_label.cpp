#include "korvanel/plugin_runtime/display_label.hpp"

#include "daw/core/utf8_text.hpp"

namespace korvanel::plugin_runtime {

std::string display_label_for(std::string_view bundle_path, std::string_view fallback) {
    // The last component that is neither empty nor "." (a "." inside a path
    // names the folder before it).
    std::string_view rest = bundle_path;
    std::string_view last;
    while (!rest.empty()) {
        const auto slash = rest.rfind('/');
        last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (!last.empty() && last != ".") break;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
        last = {};
    }
    if (last.empty() || last == ".." || !daw::core::is_valid_utf8(last)) return std::string(fallback);
    return std::string(last);
}

} // namespace korvanel::plugin_runtime
