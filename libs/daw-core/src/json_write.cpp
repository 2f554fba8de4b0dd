/*
 * Turns values into JSON text as they arrive, written either straight to a caller's string or
 * through a chunk that goes to a sink piece by piece. A stack of frames, one for each open
 * container, decides where commas, line breaks and indentation go and which call may come next.
 * The first failed write or refused number is kept in error_; later calls then add nothing and
 * finish() reports it. Calls must nest: a key before each member value, and each container closed
 * before finish().
 */
#include "daw/core/json_write.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/json_number_format.hpp"
#include "daw/core/number_display.hpp"

#include <charconv>
#include <cmath>

namespace daw::core::json {

namespace {

// Bytes collected before the project-file writer hands them to its sink.
constexpr std::size_t chunk_bytes = 64 * 1024;

// The bounds test makes a sequence cut off by the end of the text fail like any other bad one. The
// narrower limits are for the second byte, where some lead bytes allow less than 0x80 to 0xBF.
bool continuation(std::string_view text, std::size_t at, unsigned char low = 0x80, unsigned char high = 0xBF) {
    if (at >= text.size()) return false;
    const auto byte = static_cast<unsigned char>(text[at]);
    return byte >= low && byte <= high;
}

// Length of the well-formed UTF-8 sequence starting at `at`, 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // 0xC0 and 0xC1 are left out because they could only spell ASCII characters in an overlong
    // form.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(text, at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // encode a surrogate, U+D800 to U+DFFF.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(text, at + 1, low, high) && continuation(text, at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF.
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(text, at + 1, low, high) && continuation(text, at + 2) && continuation(text, at + 3) ? 4
                                                                                                                : 0;
    }
    return 0;
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
        static constexpr char hex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(escaped, sizeof escaped);
    }
    }
}

} // namespace

// Bytes that need no change are gathered into a run and copied with one append. run_start is the
// first byte not yet copied. For a"b the quote at 1 flushes a, writes \" and sets run_start to 2,
// and the last append brings b.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // A well-formed sequence stays in the run and is copied unchanged.
            if (const std::size_t length = utf8_sequence_length(text, i); length != 0) {
                i += length;
                continue;
            }
        }
        out.append(text.data() + run_start, i - run_start);
        if (c >= 0x80) {
            out += "\xEF\xBF\xBD"; // U+FFFD for a byte that starts no UTF-8 sequence
        } else {
            append_escape(out, c);
        }
        // Just one byte is passed over, so a cut-off sequence gets one replacement for each of its
        // bytes: E2 82 at the end of the text gives two.
        run_start = ++i;
    }
    out.append(text.data() + run_start, text.size() - run_start);
    out += '"';
}

// ---------------------------------------------------------------------------

JsonWriter::JsonWriter(std::string* out, BoundedProjectDocumentWriter* sink, bool pretty, NonFinite non_finite)
    : out_(out), sink_(sink), pretty_(pretty), non_finite_(non_finite) {
    frames_.reserve(16);
    if (sink_ != nullptr) {
        // The size is tested only after a value has been added, so a chunk grows past the limit;
        // the extra quarter keeps that from reallocating in the usual case.
        chunk_.reserve(chunk_bytes + chunk_bytes / 4);
        // From here on out_ points into this object itself. The factories return a prvalue, which
        // is built in place, so the pointer stays good.
        out_ = &chunk_;
    }
}

JsonWriter JsonWriter::compact(std::string& out) { return JsonWriter(&out, nullptr, false, NonFinite::write_null); }

JsonWriter JsonWriter::pretty(std::string& out) { return JsonWriter(&out, nullptr, true, NonFinite::write_null); }

// The one form that refuses NaN and infinity; the two string forms pass them on to
// append_json_number.
JsonWriter JsonWriter::project_file(BoundedProjectDocumentWriter& sink, JsonLayout layout) {
    return JsonWriter(nullptr, &sink, layout == JsonLayout::pretty, NonFinite::refuse);
}

// Writes what must stand in front of a value. A root value needs nothing, and for an object member
// key() has already written the comma and line break, so only array elements get them here.
void JsonWriter::before_value() {
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    if (frame.object) {
        if (!after_key_) fatal_invariant("JSON writer: an object member needs its key first");
        after_key_ = false;
        return;
    }
    if (!frame.empty) *out_ += ',';
    if (pretty_) {
        *out_ += '\n';
        out_->append(2 * frames_.size(), ' ');
    }
    frame.empty = false;
    ++frame.count;
}

void JsonWriter::open(bool object, char bracket) {
    if (error_) return;
    // Must run before the push, because it separates and counts the new container as an element of
    // its parent.
    before_value();
    *out_ += bracket;
    // key_start remembers how long key_path_ was, so the names of this object's members begin
    // there and can be cut off again.
    frames_.push_back(Frame{object, true, 0, static_cast<std::uint32_t>(key_path_.size())});
}

void JsonWriter::close(bool object, char bracket) {
    if (error_) return;
    // after_key_ is tested too, which catches an object closed between a key and its value.
    if (frames_.empty() || frames_.back().object != object || after_key_) {
        fatal_invariant("JSON writer: closing bracket does not match the open container");
    }
    const bool empty = frames_.back().empty;
    // Drops the last member name of this container; the name that led to the container stays for
    // the parent.
    key_path_.resize(frames_.back().key_start);
    frames_.pop_back();
    // The frame is already popped, so the bracket lines up with the parent's level. An empty
    // container stays on one line, as [] or {}.
    if (pretty_ && !empty) {
        *out_ += '\n';
        out_->append(2 * frames_.size(), ' ');
    }
    *out_ += bracket;
    maybe_flush();
}

void JsonWriter::begin_object() { open(true, '{'); }
void JsonWriter::end_object() { close(true, '}'); }
void JsonWriter::begin_array() { open(false, '['); }
void JsonWriter::end_array() { close(false, ']'); }

void JsonWriter::key(std::string_view name) {
    if (error_) return;
    if (frames_.empty() || !frames_.back().object || after_key_) {
        fatal_invariant("JSON writer: a key outside an object or without a value");
    }
    Frame& frame = frames_.back();
    if (!frame.empty) *out_ += ',';
    if (pretty_) {
        *out_ += '\n';
        out_->append(2 * frames_.size(), ' ');
    }
    frame.empty = false;
    ++frame.count;
    append_json_string(*out_, name);
    *out_ += pretty_ ? ": " : ":";
    after_key_ = true;
    // Replaces the name of the previous member: with key_start 6, "tracksname" is cut to "tracks"
    // and becomes "tracksgainDb".
    key_path_.resize(frame.key_start);
    key_path_ += name;
}

void JsonWriter::null() {
    if (error_) return;
    before_value();
    *out_ += "null";
    maybe_flush();
}

void JsonWriter::boolean(bool value) {
    if (error_) return;
    before_value();
    *out_ += value ? "true" : "false";
    maybe_flush();
}

void JsonWriter::string(std::string_view text) {
    if (error_) return;
    before_value();
    append_json_string(*out_, text);
    maybe_flush();
}

void JsonWriter::number(double value) {
    if (error_) return;
    // The refusal comes before before_value(), so no separator is written and the array count does
    // not yet include this element; field_path() relies on that.
    if (!std::isfinite(value) && non_finite_ == NonFinite::refuse) return refuse_non_finite(display_number(value));
    before_value();
    append_json_number(*out_, value);
    maybe_flush();
}

void JsonWriter::number(float value) {
    if (error_) return;
    if (!std::isfinite(value) && non_finite_ == NonFinite::refuse) return refuse_non_finite(display_number(value));
    before_value();
    append_json_number(*out_, value);
    maybe_flush();
}

void JsonWriter::signed_integer(std::int64_t value) {
    if (error_) return;
    before_value();
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its error code can be ignored.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out_->append(buffer, end);
    maybe_flush();
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    if (error_) return;
    before_value();
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out_->append(buffer, end);
    maybe_flush();
}

// Walks the tree by recursion, one call level for each level of nesting, using the same calls as
// any other user of the writer. After an error the walk goes on, but each call returns at once.
void JsonWriter::tree(const Value& value) {
    using Kind = Value::value_t;
    switch (value.type()) {
    case Kind::boolean: boolean(value.get<bool>()); return;
    case Kind::number_integer: signed_integer(value.get<std::int64_t>()); return;
    case Kind::number_unsigned: unsigned_integer(value.get<std::uint64_t>()); return;
    case Kind::number_float: number(value.get<double>()); return;
    case Kind::string: string(value.get_ref<const std::string&>()); return;
    case Kind::array:
        begin_array();
        for (const Value& element : value.get_ref<const Value::array_t&>()) tree(element);
        end_array();
        return;
    case Kind::object:
        begin_object();
        for (const auto& [name, member] : value.get_ref<const Value::object_t&>()) {
            key(name);
            tree(member);
        }
        end_object();
        return;
    // Binary and discarded values have no JSON form, so they are written as null.
    case Kind::null:
    case Kind::binary:
    case Kind::discarded: null(); return;
    }
}

// The path is empty when the refused number is the root value, hence the two wordings.
void JsonWriter::refuse_non_finite(std::string_view shown) {
    const std::string path = field_path();
    const std::string subject = path.empty() ? "Project document value" : "Project document field `" + path + "`";
    error_ = DocumentWriteError{subject + " is not a finite number (" + std::string(shown) + ")"};
}

// "tracks[2].gainDb": the keys of the open objects and the positions in the
// open arrays, down to the value being written.
std::string JsonWriter::field_path() const {
    std::string path;
    for (std::size_t level = 0; level < frames_.size(); ++level) {
        const Frame& frame = frames_[level];
        if (frame.object) {
            // A member name ends where the names of the next frame begin; the innermost one runs
            // to the end of key_path_.
            const std::size_t end = level + 1 < frames_.size() ? frames_[level + 1].key_start : key_path_.size();
            if (!path.empty()) path += '.';
            path.append(key_path_, frame.key_start, end - frame.key_start);
        } else {
            // A container that is open inside the array has already been counted, so one is taken
            // off: count 3 gives tracks[2]. A refused number has not been counted yet, so in [1,
            // NaN] the count of 1 is its position.
            const std::uint32_t position = frame.count - (level + 1 < frames_.size() ? 1 : 0);
            path += '[' + std::to_string(position) + ']';
        }
    }
    return path;
}

// Called after whole values and closing brackets, so a long string goes into the chunk complete,
// whatever its size.
void JsonWriter::maybe_flush() {
    if (sink_ != nullptr && chunk_.size() >= chunk_bytes) flush();
}

void JsonWriter::flush() {
    if (chunk_.empty() || error_) return;
    auto written = sink_->write(chunk_);
    if (!written) {
        error_ = std::move(written.error());
        return;
    }
    chunk_.clear();
}

std::expected<void, DocumentWriteError> JsonWriter::finish() {
    // After an error, open and close calls are ignored and the frames may be left unbalanced, so
    // the check applies only to a run without errors.
    if (!error_ && !frames_.empty()) fatal_invariant("JSON writer: finished with an open container");
    // Hands over the rest that never filled a chunk. It comes before the error test because this
    // last write can fail as well.
    if (sink_ != nullptr) flush();
    if (error_) return std::unexpected(*error_);
    return {};
}

} // namespace daw::core::json
