#pragma once
// The "korvanel" URI scheme of the main window's web view: pages and their
// files come only from the asset folder (see resource_path.hpp; anything else
// answers 404, and a missing start page a one-line page naming the folder),
// raw-bytes answers are served once each from memory under
// "korvanel://localhost/__korvanel/answer/{token}", so the page receives them
// as an ArrayBuffer without passing through a script, and calls with raw
// bytes arrive as POST requests to "korvanel://localhost/__korvanel/call/{id}/{name}"
// whose body is the payload (answered 204 at once; the call's answer comes as
// any other). Loop thread.

#include "korvanel/shell/command_call.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace korvanel::shell_gtk {

inline constexpr std::string_view kSchemeName = "korvanel";
inline constexpr std::string_view kPageOrigin = "korvanel://localhost";

class ResourceScheme {
public:
    using BytesCall = std::function<void(std::uint64_t call_id, std::string name, shell::BytesPayload bytes)>;

    ResourceScheme(std::filesystem::path asset_dir, std::string start_page, BytesCall on_call);

    void answer(WebKitURISchemeRequest* request);
    // The URL the bytes are served from, once.
    [[nodiscard]] std::string hold_answer(shell::BytesPayload bytes);

private:
    std::filesystem::path asset_dir_;
    std::string start_page_;
    BytesCall on_call_;
    std::map<std::string, std::unique_ptr<shell::BytesPayload>, std::less<>> held_;
    std::mt19937_64 tokens_;
    std::uint64_t next_answer_ = 1;
};

} // namespace korvanel::shell_gtk
