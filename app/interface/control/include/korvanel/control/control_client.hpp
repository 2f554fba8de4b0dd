#pragma once
// A client of the control channel: connects to the socket, writes request
// lines and reads the lines that come back, each without its "\n". Used by
// `korvanel-ctl`, the tests and the benchmarks. One thread at a time.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::control {

class ControlClient {
public:
    // "cannot connect to {path}: {system text}" when nothing listens there.
    [[nodiscard]] static std::expected<ControlClient, std::string> connect(const std::filesystem::path& path);

    ControlClient(ControlClient&& other) noexcept;
    ControlClient& operator=(ControlClient&& other) noexcept;
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;
    ~ControlClient();

    // Writes `line` and the line break.
    [[nodiscard]] bool send_line(std::string_view line);
    // Writes `bytes` as they are.
    [[nodiscard]] bool send_bytes(std::string_view bytes);
    // The next line; nothing once the server has closed the connection.
    [[nodiscard]] std::optional<std::string> read_line();
    // Ends this side; the answers still owed keep coming.
    void finish_sending();

private:
    explicit ControlClient(int fd) : fd_(fd) {}

    int fd_ = -1;
    std::string buffer_;
};

} // namespace korvanel::control
