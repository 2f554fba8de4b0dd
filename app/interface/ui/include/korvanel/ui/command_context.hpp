#pragma once
// One command call as its adapter sees it: name, payload, reply and the
// application handle. The adapter takes its arguments once, in their declared
// order, with `take`, and answers through what `take` gives back:
//
//     call.take(args::required<std::string>("path"), args::state<Engine>("engine"))
//         .answer([](std::string path, Engine& engine) { return body(path, engine); });
//
// Payload arguments are members of the JSON payload object, keyed exactly; a
// payload that is not an object has no members, raw bytes fail every payload
// argument. Conversions are those of `daw::core::json` in argument mode. The
// first failing argument rejects the call with "invalid args `{key}` for
// command `{name}`: {why}" and nothing else runs; members no argument names are
// ignored. An adapter whose records refuse a key given twice calls
// `refuse_duplicate_keys` first: a payload repeating a key anywhere then fails
// its first payload argument with "duplicate field `{key}`". Registered state
// is found by type (its key appears only in the text of a missing state); the
// application handle is always there. The body's
// result answers the call: nothing or a void `expected` as null, a value as
// compact JSON, `RawBytes` as a binary answer, an error text as a JSON string,
// any other error as its JSON form. A call is answered once; a context
// dropped without an answer rejects it (see `shell::CommandReply`). A body
// that answers later (a wait on the engine worker) takes the reply alone.
// A context belongs to one thread at a time. While an `ArgumentListing` is
// open on a thread, `take` there only writes down the payload arguments it is
// given and rejects the call: that is how the command reference is checked
// against the adapters.

#include "korvanel/shell/app_handle.hpp"
#include "korvanel/shell/command_call.hpp"
#include "korvanel/shell/type_name.hpp"

#include "daw/core/json_fields.hpp"
#include "daw/core/json_parse.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvanel::ui {

namespace json = daw::core::json;

// A raw binary answer in place of JSON.
struct RawBytes {
    std::vector<std::uint8_t> bytes;
};

// Descriptions of the arguments an adapter takes.
namespace args {

template <typename T>
struct Required {
    using Value = T;
    std::string_view key;
};
template <typename T>
struct Optional {
    using Value = std::optional<T>;
    std::string_view key;
};
template <typename T>
struct State {
    using Value = std::shared_ptr<T>;
    std::string_view key;
};
struct App {
    using Value = shell::AppHandle;
};

// A payload member that must be there; JSON null is a type mismatch.
template <typename T>
constexpr Required<T> required(std::string_view key) {
    return {key};
}
// A payload member that may be missing; missing and JSON null are absent.
template <typename T>
constexpr Optional<T> optional(std::string_view key) {
    return {key};
}
// Registered state of type T, handed to the body as `T&`.
template <typename T>
constexpr State<T> state(std::string_view key) {
    return {key};
}
// The application handle, handed to the body as `shell::AppHandle`.
inline constexpr App app{};

} // namespace args

// A payload argument as an adapter declares it.
struct DeclaredArgument {
    std::string key;
    bool required = false;
    friend bool operator==(const DeclaredArgument&, const DeclaredArgument&) = default;
};

// Open on one thread, it collects the payload arguments of every `take` made
// there, and no body runs. Listings do not nest.
class ArgumentListing {
public:
    ArgumentListing();
    ~ArgumentListing();
    ArgumentListing(const ArgumentListing&) = delete;
    ArgumentListing& operator=(const ArgumentListing&) = delete;

    [[nodiscard]] const std::vector<DeclaredArgument>& arguments() const noexcept { return arguments_; }
    // The listing open on this thread, or null.
    [[nodiscard]] static ArgumentListing* current() noexcept;

    template <typename T>
    void note(const args::Required<T>& argument) {
        arguments_.push_back({std::string(argument.key), true});
    }
    template <typename T>
    void note(const args::Optional<T>& argument) {
        arguments_.push_back({std::string(argument.key), false});
    }
    template <typename T>
    void note(const args::State<T>&) {}
    void note(const args::App&) {}

private:
    std::vector<DeclaredArgument> arguments_;
};

template <typename... V>
class TakenArguments;

// Where one taken value waits for the others: a payload value in an
// optional, registered state as its pointer (null until taken), the handle as
// itself. No optional holds a shared_ptr, which g++ 12 warns, falsely, may be
// used uninitialised when moved out.
template <typename V>
V release_taken(std::optional<V>& slot) {
    return std::move(*slot);
}
template <typename V>
V release_taken(V& slot) {
    return std::move(slot);
}

class CommandContext {
public:
    CommandContext(shell::AppHandle app, shell::CommandCall call);
    CommandContext(CommandContext&&) noexcept = default;
    CommandContext& operator=(CommandContext&&) = delete;
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;
    ~CommandContext() = default;

    [[nodiscard]] std::string_view name() const noexcept { return call_.name; }
    [[nodiscard]] const shell::AppHandle& app() const noexcept { return app_; }
    [[nodiscard]] const shell::CommandPayload& payload() const noexcept { return call_.payload; }

    // Before `take`: the payload is parsed refusing repeated keys.
    CommandContext& refuse_duplicate_keys() noexcept {
        parse_options_.duplicate_keys = json::DuplicateKeys::refuse;
        return *this;
    }

    // Takes the arguments in the order given; once per call.
    template <typename... Arguments>
    [[nodiscard]] TakenArguments<typename Arguments::Value...> take(const Arguments&... arguments);

    void resolve_json(std::string json_value) { call_.reply.resolve(std::move(json_value)); }
    void resolve_bytes(std::vector<std::uint8_t> bytes) { call_.reply.resolve_bytes(std::move(bytes)); }
    void reject_text(std::string_view text) { call_.reply.reject_text(text); }
    void reject_json(std::string json_value) { call_.reply.reject(std::move(json_value)); }

    // Answers with a body's result (see the header).
    template <typename R>
    void answer(R&& result);


private:
    template <typename... V>
    friend class TakenArguments;

    // The payload member named `key`: null when there is none, or why the
    // payload cannot be read.
    std::expected<const json::Value*, std::string> member(std::string_view key);
    void fail(std::string_view key, std::string_view why);

    template <typename T>
    std::optional<T> take_one(const args::Required<T>& argument);
    template <typename T>
    std::optional<std::optional<T>> take_one(const args::Optional<T>& argument);
    template <typename T>
    std::shared_ptr<T> take_one(const args::State<T>& argument);
    shell::AppHandle take_one(const args::App&) { return app_; }

    // What stands in the slot of an argument not taken after a failure.
    template <typename T>
    static std::optional<T> skipped(const args::Required<T>&) { return std::nullopt; }
    template <typename T>
    static std::optional<std::optional<T>> skipped(const args::Optional<T>&) { return std::nullopt; }
    template <typename T>
    static std::shared_ptr<T> skipped(const args::State<T>&) { return nullptr; }
    shell::AppHandle skipped(const args::App&) const { return app_; }

    template <typename T>
    void resolve_value(T&& value);
    template <typename E>
    void reject_error(const E& error);

    shell::AppHandle app_;
    shell::CommandCall call_;
    json::ParseOptions parse_options_;
    std::optional<json::Value> payload_;       // parsed on first use
    std::optional<std::string> payload_error_; // why the payload does not parse
    std::optional<std::string> failure_;       // the first failing argument
};

template <typename T>
struct IsSharedState : std::false_type {};
template <typename T>
struct IsSharedState<std::shared_ptr<T>> : std::true_type {};

template <typename... V>
class TakenArguments {
public:
    TakenArguments(CommandContext& call, std::optional<std::tuple<V...>> values)
        : call_(&call), values_(std::move(values)) {}

    // Runs `body` with the values and answers with its result; when an
    // argument failed the call is already rejected and nothing runs.
    template <typename Body>
    void answer(Body&& body) && {
        if (!values_) return;
        finish(*call_, std::forward<Body>(body), std::move(*values_));
    }

    // The same, with the body run as a task of the pool: for bodies that walk
    // or hash files while the caller is a thread that must not wait. The call
    // moves into the task; a pool that refuses the task rejects with its text.
    template <typename Body>
    void answer_on_pool(Body body) && {
        if (!values_) return;
        auto moved = std::make_shared<CommandContext>(std::move(*call_));
        auto queued = moved->app().tasks().spawn(
            [moved, body = std::move(body), values = std::move(*values_)](const shell::TaskToken&) mutable {
                finish(*moved, std::move(body), std::move(values));
            });
        if (!queued) moved->reject_text(queued.error());
    }

    // Runs `body(reply, values...)` with the call's reply moved out of the
    // context: the body answers it, now or later from any thread, without
    // keeping the call's payload alive.
    template <typename Body>
    void answer_later(Body&& body) && {
        if (!values_) return;
        std::apply([&](auto&... value) { std::invoke(body, std::move(call_->call_.reply), unwrap(value)...); },
                   *values_);
    }

private:
    template <typename T>
    static decltype(auto) unwrap(T& value) {
        if constexpr (IsSharedState<T>::value) {
            return *value;
        } else {
            return std::move(value);
        }
    }

    template <typename Body>
    static void finish(CommandContext& call, Body&& body, std::tuple<V...>&& values) {
        auto run = [&]() -> decltype(auto) {
            return std::apply([&](auto&... value) -> decltype(auto) { return std::invoke(body, unwrap(value)...); },
                              values);
        };
        if constexpr (std::is_void_v<decltype(run())>) {
            run();
            call.resolve_json("null");
        } else {
            call.answer(run());
        }
    }

    CommandContext* call_;
    std::optional<std::tuple<V...>> values_;
};

// ---------------------------------------------------------------------------

template <typename... Arguments>
TakenArguments<typename Arguments::Value...> CommandContext::take(const Arguments&... arguments) {
    if (ArgumentListing* listing = ArgumentListing::current()) {
        (listing->note(arguments), ...);
        reject_text("arguments listed");
        return {*this, std::nullopt};
    }
    // Braced initialisation takes them left to right; after the first failure
    // the others are not looked at.
    std::tuple<decltype(take_one(arguments))...> taken{(failure_ ? skipped(arguments) : take_one(arguments))...};
    if (failure_) {
        reject_text(*failure_);
        return {*this, std::nullopt};
    }
    return {*this, std::apply([](auto&... slot) { return std::tuple<typename Arguments::Value...>(release_taken(slot)...); },
                              taken)};
}

template <typename T>
std::optional<T> CommandContext::take_one(const args::Required<T>& argument) {
    const auto found = member(argument.key);
    if (!found) {
        fail(argument.key, found.error());
        return std::nullopt;
    }
    if (*found == nullptr) {
        fail(argument.key, "command " + call_.name + " missing required key " + std::string(argument.key));
        return std::nullopt;
    }
    auto value = json::read<T>(**found, json::ReadContext{json::ReadMode::argument});
    if (!value) {
        fail(argument.key, value.error().located());
        return std::nullopt;
    }
    return std::move(*value);
}

template <typename T>
std::optional<std::optional<T>> CommandContext::take_one(const args::Optional<T>& argument) {
    const auto found = member(argument.key);
    if (!found) {
        fail(argument.key, found.error());
        return std::nullopt;
    }
    // Built in place: moving an empty std::optional<bool> in makes g++ 12 warn,
    // falsely, that its value may be uninitialised.
    if (*found == nullptr || (*found)->is_null()) return std::optional<std::optional<T>>(std::in_place);
    auto value = json::read<T>(**found, json::ReadContext{json::ReadMode::argument});
    if (!value) {
        fail(argument.key, value.error().located());
        return std::nullopt;
    }
    return std::optional<T>(std::move(*value));
}

template <typename T>
std::shared_ptr<T> CommandContext::take_one(const args::State<T>& argument) {
    auto state = app_.try_state<T>();
    if (!state) fail(argument.key, "registered state " + std::string(shell::type_name<T>()) + " is missing");
    return state;
}

template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <typename R>
void CommandContext::answer(R&& result) {
    using Result = std::remove_cvref_t<R>;
    if constexpr (IsExpected<Result>::value) {
        if (!result) return reject_error(result.error());
        if constexpr (std::is_void_v<typename Result::value_type>) {
            resolve_json("null");
        } else {
            resolve_value(*std::forward<R>(result));
        }
    } else {
        resolve_value(std::forward<R>(result));
    }
}

template <typename T>
void CommandContext::resolve_value(T&& value) {
    if constexpr (std::same_as<std::remove_cvref_t<T>, RawBytes>) {
        resolve_bytes(std::move(value.bytes));
    } else {
        resolve_json(json::to_compact_json(value));
    }
}

template <typename E>
void CommandContext::reject_error(const E& error) {
    if constexpr (std::is_convertible_v<const E&, std::string_view>) {
        reject_text(error);
    } else {
        reject_json(json::to_compact_json(error));
    }
}

} // namespace korvanel::ui
