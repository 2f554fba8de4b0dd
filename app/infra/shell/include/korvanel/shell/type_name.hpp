#pragma once
// The readable, namespace-qualified name of a type ("korvanel::recovery::
// RecoverySessionState"), taken from the compiler's function signature at
// compile time. Used in the registry's messages; pure, any thread.

#include <string_view>

// At global scope on purpose: g++ prints type names relative to the namespace
// of the function, so only a global function shows every name in full.
template <class T>
[[nodiscard]] constexpr std::string_view korvanel_type_signature() noexcept {
    return __PRETTY_FUNCTION__;
}

namespace korvanel::shell {

template <class T>
[[nodiscard]] constexpr std::string_view type_name() noexcept {
    // g++ spells it "... korvanel_type_signature() [with T = NAME; std::string_view = ...]".
    constexpr std::string_view signature = korvanel_type_signature<T>();
    constexpr std::string_view marker = "T = ";
    constexpr std::size_t start = signature.find(marker) + marker.size();
    constexpr std::size_t end = signature.find_first_of(";]", start);
    return signature.substr(start, end - start);
}

} // namespace korvanel::shell
