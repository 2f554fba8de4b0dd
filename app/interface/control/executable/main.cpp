// The `korvanel-ctl` executable: drives a running back end over its control socket.

#include "korvanel/control/ctl_command_line.hpp"

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return korvanel::control::run_ctl(arguments);
}
