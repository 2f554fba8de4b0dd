/*
 * Reads the moduleinfo.json of a VST3 bundle and turns its class list into plug-in descriptions,
 * working from the text alone. Each candidate file passes a type and size check, a UTF-8 check, a
 * cleaning pass for line comments and trailing commas, and a strict parse, before its tree is
 * copied into a ModuleInfo. A failure at one of these steps gives no value instead of a partial
 * result, and the loader moves on to the next place. The cleaning pass decodes code points, so the
 * UTF-8 check has to come before it. A separate step then keeps the audio effect classes and marks
 * those that share a name with an ARA factory class.
 */
#include "daw/plugin_vst3/module_info.hpp"

#include "daw/plugin_vst3/abi/factory.hpp"
#include "daw/plugin_vst3/class_description.hpp"

#include "utf8_text.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

namespace daw::plugin_vst3 {

namespace {

using Json = nlohmann::json;

// Wider than the four white space characters of JSON: it also takes the Unicode ones, such as the
// no-break space 0xA0. It only helps to decide whether a comma is a trailing one.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Builds the document tree and refuses a key that an object already holds.
class StrictTreeBuilder final : public nlohmann::json_sax<Json> {
public:
    // Complete only after a parse that succeeded; a refused document can leave it half built.
    Json root;

    // The value handlers pass through add, which returns true to let the parse go on; a handler
    // that returns false stops it and makes sax_parse return false.
    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    // JSON text has no binary values, so there is nothing to accept here.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    // The parser reports a key only inside an object, so open_ is not empty and its last entry is
    // that object. With {"CID": 1, "CID": 2} the second key stops the parse; without the test the
    // later value would silently replace the first.
    bool key(string_t& key) override {
        if (open_.back()->contains(key)) return false;
        key_ = std::move(key);
        return true;
    }
    // Turns a syntax error into a false result of sax_parse instead of an exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Stores a value in the innermost open container, or as the root, and returns where it now
    // lives. The address stays good while that value is open: its parent gets no further element
    // until the child is closed, so a growing array moves only children whose pointers are already
    // popped.
    Json* place(Json value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        // The container is stored as soon as it opens, so keys read inside it may overwrite key_
        // without harm.
        return &(container[key_] = std::move(value));
    }
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json value) {
        open_.push_back(place(std::move(value)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    // The path of open containers from the root to the innermost, as pointers into root.
    std::vector<Json*> open_;
    std::string key_;
};

// A string member: absent gives the fallback, any other type fails.
bool read_text(const Json& object, const char* key, std::string& out, bool required) {
    const auto found = object.find(key);
    if (found == object.end()) return !required;
    // A member that is present but null fails here too; only a missing one counts as absent.
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

// A class needs its CID and Category; the other members may be missing and then keep their
// defaults. On failure out can be partly filled, which is harmless because read_tree drops the
// whole result.
bool read_class(const Json& value, ModuleInfoClass& out) {
    if (!value.is_object()) return false;
    if (!read_text(value, "CID", out.cid, true) || !read_text(value, "Category", out.category, true) ||
        !read_text(value, "Name", out.name, false) || !read_text(value, "Vendor", out.vendor, false) ||
        !read_text(value, "Version", out.version, false)) {
        return false;
    }
    if (const auto subs = value.find("Sub Categories"); subs != value.end()) {
        if (!subs->is_array()) return false;
        for (const Json& sub : *subs) {
            if (!sub.is_string()) return false;
            out.sub_categories.push_back(sub.get<std::string>());
        }
    }
    return true;
}

// One malformed class rejects the whole document. Missing sections are accepted here; a document
// without classes is turned down later by read_module_info_text.
std::optional<ModuleInfo> read_tree(const Json& root) {
    if (!root.is_object()) return std::nullopt;
    ModuleInfo info;
    if (const auto factory = root.find("Factory Info"); factory != root.end()) {
        if (!factory->is_object() || !read_text(*factory, "Vendor", info.factory_info.vendor, false)) {
            return std::nullopt;
        }
    }
    if (const auto classes = root.find("Classes"); classes != root.end()) {
        if (!classes->is_array()) return std::nullopt;
        for (const Json& value : *classes) {
            if (!read_class(value, info.classes.emplace_back())) return std::nullopt;
        }
    }
    return info;
}

// The whole file when it is a regular file of at most the size limit; a file
// that grows past the limit while being read counts as too large.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the check for a
    // regular file then refuses the pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content;
    struct stat info {};
    // Asks the open descriptor, not the path, so the checks apply to the very file that is read
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<unsigned long long>(info.st_size) <= kModuleInfoMaxBytes) {
        // One byte more than the limit: filling it proves that the file is too large, without
        // reading the rest.
        std::string bytes(kModuleInfoMaxBytes + 1, '\0');
        std::size_t filled = 0;
        bool failed = false;
        while (filled < bytes.size()) {
            // A read may deliver less than asked for, so the loop goes on until end of file or a
            // full buffer.
            const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        if (!failed && filled <= kModuleInfoMaxBytes) {
            bytes.resize(filled);
            content = std::move(bytes);
        }
    }
    ::close(fd);
    return content;
}

} // namespace

// Copies the text in one pass and leaves string contents untouched, so a // or a comma inside
// quotes survives. For example, [1, 2, ] // x becomes [1, 2 ] with the white space kept.
std::string clean_module_info_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    bool escape = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            out += c;
            // The character after a backslash never ends the string: \" continues it, while in \\"
            // the second backslash is the escaped one and the quote closes.
            if (escape) {
                escape = false;
            } else if (c == '\\') {
                escape = true;
            } else if (c == '"') {
                in_string = false;
            }
            ++i;
        } else if (c == '"') {
            out += c;
            in_string = true;
            ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            const std::size_t line_end = text.find('\n', i);
            // Stops at the newline, which the next round copies, so line structure is kept.
            i = line_end == std::string_view::npos ? text.size() : line_end;
        } else if (c == ',') {
            std::size_t after = i + 1;
            // Looks ahead over white space; after moves only past white space and so ends on the
            // first other character, or at the end of the text.
            for (std::size_t next = after; const auto code = next_code_point(text, next);) {
                if (!is_white_space(*code)) break;
                after = next;
            }
            const bool closes = after < text.size() && (text[after] == '}' || text[after] == ']');
            if (!closes) out += ',';
            out.append(text.substr(i + 1, after - i - 1));
            i = after;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Expects valid UTF-8, because the cleaning pass decodes it. An empty class list counts as
// failure, which lets load_module_info try its next candidate.
std::optional<ModuleInfo> read_module_info_text(std::string_view text) {
    const std::string cleaned = clean_module_info_text(text);
    StrictTreeBuilder builder;
    bool parsed = false;
    try {
        // The last argument asks for a strict parse, in which anything but white space after the
        // root value is an error.
        parsed = Json::sax_parse(cleaned, &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const Json::exception&) {
        parsed = false;
    }
    if (!parsed) return std::nullopt;
    auto info = read_tree(builder.root);
    if (!info || info->classes.empty()) return std::nullopt;
    return info;
}

// The first candidate that yields at least one class wins, with the Resources folder tried first.
std::optional<ModuleInfo> load_module_info(const std::filesystem::path& bundle_path) {
    for (const auto& candidate : {bundle_path / "Contents" / "Resources" / "moduleinfo.json",
                                  bundle_path / "Contents" / "moduleinfo.json"}) {
        const std::optional<std::string> text = read_small_regular_file(candidate);
        if (!text || !is_valid_utf8(*text)) continue;
        if (auto info = read_module_info_text(*text)) return info;
    }
    return std::nullopt;
}

} // namespace daw::plugin_vst3

namespace daw::plugin_vst3 {

// Collects the ARA names in a pass of their own, because an ARA factory class may be listed after
// the effect class it belongs to.
std::vector<plugin_api::PluginInfo> plugin_infos_from_module_info(const ModuleInfo& module_info,
                                                                  const std::filesystem::path& bundle_path) {
    std::set<std::string> ara_names;
    for (const ModuleInfoClass& entry : module_info.classes) {
        if (entry.category == abi::kAraMainFactoryClass) ara_names.insert(entry.name);
    }
    const std::string path_text = lossy_utf8(bundle_path.native());
    std::vector<plugin_api::PluginInfo> infos;
    for (const ModuleInfoClass& entry : module_info.classes) {
        // Matches the class name anywhere in the category, unlike the exact comparison for ARA
        // above.
        if (entry.category.find(abi::kVstAudioEffectClass) == std::string::npos) continue;
        std::string class_id = entry.cid;
        // Upper-cases ASCII letters only, independent of the locale, so ab12 and AB12 give the
        // same identifier.
        for (char& c : class_id) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        std::string category;
        for (std::size_t i = 0; i < entry.sub_categories.size(); ++i) {
            if (i != 0) category += '|';
            category += entry.sub_categories[i];
        }
        plugin_api::PluginInfo& info = infos.emplace_back();
        info.identifier = plugin_api::PluginIdentifier::vst3(path_text, std::move(class_id));
        info.name = entry.name;
        info.vendor = entry.vendor.empty() ? module_info.factory_info.vendor : entry.vendor;
        info.version = entry.version;
        // Has to run before the next line moves category away.
        info.is_instrument = category_is_instrument(category);
        info.category = std::move(category);
        info.capabilities.ara = ara_names.contains(entry.name);
    }
    return infos;
}

} // namespace daw::plugin_vst3
