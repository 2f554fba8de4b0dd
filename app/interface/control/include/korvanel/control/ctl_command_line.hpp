#pragma once
// What `korvanel-ctl` does with its arguments:
//   korvanel-ctl [--socket PATH] call NAME [JSON | @FILE]   one call; prints the answer
//   korvanel-ctl [--socket PATH] events [PREFIX ...]         prints matching events as they come
//   korvanel-ctl [--socket PATH] commands                    every command name with its kind
// Without --socket it uses the path the application uses by default. Exit
// codes: 0 done, 1 the call was rejected (the rejection on standard error),
// 2 no connection (or it ended before the answer), 64 bad arguments.
// Runs on the calling thread; writes standard output and standard error.

#include <span>
#include <string_view>

namespace korvanel::control {

inline constexpr int kCtlRejected = 1;
inline constexpr int kCtlNoConnection = 2;
inline constexpr int kCtlUsage = 64;

int run_ctl(std::span<const std::string_view> arguments);

} // namespace korvanel::control
