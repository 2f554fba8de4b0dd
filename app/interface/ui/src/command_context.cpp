/*
 * Keeps what the command adapters read from: the argument listing open on the current thread, and
 * the payload of one call, which is parsed on the first lookup and reused after that.
 */
#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui {
namespace {
// One listing at a time per thread: the destructor resets this to null, not to an earlier listing.
thread_local ArgumentListing* open_listing = nullptr;
} // namespace

ArgumentListing::ArgumentListing() { open_listing = this; }

ArgumentListing::~ArgumentListing() { open_listing = nullptr; }

ArgumentListing* ArgumentListing::current() noexcept { return open_listing; }

CommandContext::CommandContext(shell::AppHandle app, shell::CommandCall call)
    : app_(std::move(app)), call_(std::move(call)) {}

std::expected<const json::Value*, std::string> CommandContext::member(std::string_view key) {
    const auto* text = std::get_if<shell::JsonPayload>(&call_.payload);
    if (text == nullptr) {
        return std::unexpected("command " + call_.name + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload");
    }
    // A parse error is stored as well, so later lookups repeat it without parsing again.
    if (!payload_ && !payload_error_) {
        // The toolkit's parser bounds the nesting, so no payload can exhaust the stack.
        auto parsed = json::parse(text->text, parse_options_);
        if (parsed) {
            payload_ = std::move(*parsed);
        } else {
            payload_error_ = std::move(parsed.error().message);
        }
    }
    if (payload_error_) return std::unexpected(*payload_error_);
    // Valid JSON that is no object, such as 5, counts as lacking every key. A key that holds JSON
    // null differs: its pointer is not null.
    if (!payload_->is_object()) return nullptr;
    const auto& members = payload_->get_ref<const json::Value::object_t&>();
    const auto found = members.find(key);
    return found == members.end() ? nullptr : &found->second;
}

void CommandContext::fail(std::string_view key, std::string_view why) {
    failure_ = "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + std::string(why);
}

} // namespace korvanel::ui
