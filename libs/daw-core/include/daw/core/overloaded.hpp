#pragma once

namespace daw::core {

// One visitor out of several lambdas, for `std::visit`.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

} // namespace daw::core
