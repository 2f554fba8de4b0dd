/*
 * Answers the web view's requests for the custom scheme. Each request is sorted by path: a call
 * with a raw body is read and passed to the callback, a held answer is given out and forgotten,
 * and the rest is looked up in the asset folder. hold_answer fills the map that answer empties,
 * with the token in the URL joining the two. The helpers at the top wrap a body, status and type
 * into a WebKit response.
 */
#include "resource_scheme.hpp"

#include "korvanel/shell_gtk/resource_path.hpp"

#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>

namespace korvanel::shell_gtk {
namespace {

constexpr std::string_view kAnswerPath = "/__korvanel/answer/";
constexpr std::string_view kCallPath = "/__korvanel/call/";

// Takes over the caller's reference to `body`, so callers must not use or release it afterwards.
// The stream holds its own reference, which keeps the data alive until WebKit has read it.
void finish(WebKitURISchemeRequest* request, GBytes* body, int status, std::string_view content_type) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string text) {
    // The text moves to the heap before its address is taken, because a short string keeps its
    // characters inside the object. GBytes deletes the whole string object, not just its buffer.
    auto* owned = new std::string(std::move(text));
    GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    finish(request, body, status, content_type);
}

void not_found(WebKitURISchemeRequest* request) { finish_text(request, 404, "text/plain", "not found\n"); }

// "{id}/{percent-encoded name}" of a call path.
std::optional<std::pair<std::uint64_t, std::string>> read_call_path(std::string_view rest) {
    const std::size_t slash = rest.find('/');
    // At most 16 digits are accepted, so the id cannot overflow 64 bits, and JavaScript's largest
    // exact integer still fits. "12/open%20file" gives 12 and "open file".
    if (slash == 0 || slash == std::string_view::npos || slash > 16) return std::nullopt;
    std::uint64_t id = 0;
    for (const char digit : rest.substr(0, slash)) {
        if (digit < '0' || digit > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    char* name = g_uri_unescape_string(std::string(rest.substr(slash + 1)).c_str(), nullptr);
    if (name == nullptr) return std::nullopt;
    std::pair<std::uint64_t, std::string> call{id, name};
    g_free(name);
    // The page numbers its calls from 1, so 0 is no call.
    if (id == 0 || call.second.empty()) return std::nullopt;
    return call;
}

// An absent body is an empty payload, while a failed read gives none. The stream reference belongs
// to this function and is released on both ways out.
std::optional<shell::BytesPayload> read_body(WebKitURISchemeRequest* request) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    shell::BytesPayload bytes;
    if (body == nullptr) return bytes;
    constexpr std::size_t kChunk = 1u << 20;
    for (;;) {
        const std::size_t had = bytes.size();
        bytes.resize(had + kChunk);
        gsize read = 0;
        const gboolean ok = g_input_stream_read_all(body, bytes.data() + had, kChunk, &read, nullptr, nullptr);
        bytes.resize(had + read);
        if (!ok) {
            g_object_unref(body);
            return std::nullopt;
        }
        // A full read stops short only at the end of the stream. A body of exactly 1 MiB takes a
        // second pass that reads 0 bytes.
        if (read < kChunk) break;
    }
    g_object_unref(body);
    return bytes;
}

} // namespace

ResourceScheme::ResourceScheme(std::filesystem::path asset_dir, std::string start_page, BytesCall on_call)
    : asset_dir_(std::move(asset_dir)), start_page_(std::move(start_page)), on_call_(std::move(on_call)),
      tokens_(std::random_device{}()) {}

std::string ResourceScheme::hold_answer(shell::BytesPayload bytes) {
    // The counter alone keeps tokens distinct, so the emplace below cannot meet an existing key
    // and drop the bytes.
    const std::string token = std::to_string(next_answer_++) + "-" + std::to_string(tokens_());
    held_.emplace(token, std::make_unique<shell::BytesPayload>(std::move(bytes)));
    return std::string(kPageOrigin) + std::string(kAnswerPath) + token;
}

void ResourceScheme::answer(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The path stays encoded here because read_call_path and resolve_resource each decode it once;
    // decoding twice would turn "%2541" into "A" instead of "%41".
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
    if (parsed == nullptr) return not_found(request);
    const char* host = g_uri_get_host(parsed);
    const bool ours = host != nullptr && std::string_view(host) == "localhost";
    // Copied, and the host compared, before the unref frees the strings they point to.
    const std::string path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    if (!ours) return not_found(request);

    // The two reserved prefixes are tested before the asset folder, so a file stored under such a
    // name is not served.
    if (path.starts_with(kCallPath)) {
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        auto call = read_call_path(std::string_view(path).substr(kCallPath.size()));
        if (method == nullptr || std::string_view(method) != "POST" || !call) return not_found(request);
        auto bytes = read_body(request);
        if (!bytes) return finish_text(request, 400, "text/plain", "unreadable body\n");
        // The request is finished before the callback runs, so the page's POST does not wait for
        // the command. The result reaches the page later, by its id.
        finish_text(request, 204, "text/plain", "");
        return on_call_(call->first, std::move(call->second), std::move(*bytes));
    }
    if (path.starts_with(kAnswerPath)) {
        const auto held = held_.find(std::string_view(path).substr(kAnswerPath.size()));
        if (held == held_.end()) return not_found(request);
        // Ownership passes from the map to the GBytes. Without the release, the erase would free
        // the buffer about to be sent. A second request for the token finds nothing and gets 404.
        shell::BytesPayload* bytes = held->second.release();
        held_.erase(held);
        GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                  [](gpointer data) { delete static_cast<shell::BytesPayload*>(data); },
                                                  bytes);
        return finish(request, body, 200, "application/octet-stream");
    }

    const auto file = resolve_resource(asset_dir_, path, start_page_);
    if (!file) {
        if (auto page = missing_start_page(asset_dir_, path, start_page_)) {
            return finish_text(request, 200, "text/html", std::move(*page));
        }
        return not_found(request);
    }
    std::ifstream in(*file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer directly and do not set its state, so this catches a
    // file that could not be opened. An empty file passes and is served empty.
    if (!in && !in.eof()) return not_found(request);
    finish_text(request, 200, resource_content_type(*file), std::move(content));
}

} // namespace korvanel::shell_gtk
