#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Strict reading of JSON documents that other programs write. The JSON library alone would
// skip a byte-order mark and could be steered into comments; here a document is exactly one
// value of standard JSON in UTF-8, with only blanks, tabs, line feeds and carriage returns
// around it.
namespace vantrix::core {

// Objects keep their keys in byte order of their UTF-8 text.
using JsonDocument = nlohmann::json;

// Nesting deeper than this is refused: real documents are shallow, and writing a deeper
// one back would recurse without bound.
inline constexpr std::size_t kMaxJsonDepth = 512;

struct JsonReadError {
    enum class Kind { not_json, too_deep } kind;
    std::string cause;  // the reader's description, which names the place of the fault
};

// One JSON value (and nothing after it but white space, no comments) read in a single pass
// whose cost grows with the text alone: the library's filtering parser, which a depth check
// would need, looks through the whole parent again each time an object inside it ends, and
// its ordered objects look through every member for each new key. Nesting deeper than
// `max_depth` containers is refused while reading, before anything recursive sees the value.
// A key given twice keeps its first place and takes its last value, as the library's reader
// does. `J` is nlohmann::json or nlohmann::ordered_json.
template <typename J>
std::expected<J, JsonReadError> read_json(std::string_view text, std::size_t max_depth);

// The document, or the reader's cause (which names the place of the fault).
std::expected<JsonDocument, std::string> parse_strict_json(std::string_view text);

struct TextFileError {
    enum class Kind { missing, unreadable, not_utf8 } kind;
    std::string cause;  // "... (os error N)", or what is wrong with the text
};

// Documents larger than this are refused unread: real ones are a few kilobytes, and a link to
// an endless device must not exhaust the program.
inline constexpr std::size_t kMaxJsonFileBytes = 8 * 1024 * 1024;

// A whole regular file of at most kMaxJsonFileBytes as UTF-8 text. A named pipe, a device or
// a folder is unreadable, and the open never waits.
std::expected<std::string, TextFileError> read_utf8_file(const std::filesystem::path& path);

namespace json_detail {

// nlohmann::ordered_json's objects: a list of members in their order.
template <typename Object>
concept MemberList = requires { typename Object::Container; };

// Finds an ordered object's members by key: a few are looked through, many through a sorted
// index of their places, made once they are many. Objects that are maps find keys themselves.
template <typename Object>
struct MemberIndex {};

template <MemberList Object>
struct MemberIndex<Object> {
    using List = typename Object::Container;
    static constexpr std::size_t kScanMembers = 16;
    struct ByKey {
        using is_transparent = void;
        const List* members = nullptr;
        std::string_view at(std::size_t i) const { return (*members)[i].first; }
        bool operator()(std::size_t a, std::size_t b) const { return at(a) < at(b); }
        bool operator()(std::size_t a, std::string_view k) const { return at(a) < k; }
        bool operator()(std::string_view k, std::size_t b) const { return k < at(b); }
    };
    std::unique_ptr<std::set<std::size_t, ByKey>> sorted;

    std::optional<std::size_t> find(const List& list, std::string_view key) {
        if (!sorted) {
            if (list.size() < kScanMembers) {
                for (std::size_t i = 0; i < list.size(); ++i)
                    if (list[i].first == key) return i;
                return std::nullopt;
            }
            // The members so far are distinct: each was looked for before it was added.
            sorted = std::make_unique<std::set<std::size_t, ByKey>>(ByKey{&list});
            for (std::size_t i = 0; i < list.size(); ++i) sorted->insert(i);
        }
        const auto it = sorted->find(key);
        if (it == sorted->end()) return std::nullopt;
        return *it;
    }
    void added(std::size_t place) {
        if (sorted) sorted->insert(place);
    }
};

// Builds the value from the reader's events. Containers being filled stay at fixed places:
// a container's parent gets no new member until the container is closed.
template <typename J>
class ValueBuilder {
public:
    using string_t = typename J::string_t;
    using object_t = typename J::object_t;

    explicit ValueBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    bool null() { return place(J(nullptr)) != nullptr; }
    bool boolean(bool v) { return place(J(v)) != nullptr; }
    bool number_integer(typename J::number_integer_t v) { return place(J(v)) != nullptr; }
    bool number_unsigned(typename J::number_unsigned_t v) { return place(J(v)) != nullptr; }
    bool number_float(typename J::number_float_t v, const string_t&) { return place(J(v)) != nullptr; }
    bool string(string_t& v) { return place(J(std::move(v))) != nullptr; }
    bool binary(typename J::binary_t&) { return false; }  // JSON text holds none
    bool start_object(std::size_t) { return open(J::object()); }
    bool start_array(std::size_t) { return open(J::array()); }
    bool key(string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        error_ = e.what();
        return false;
    }

    bool too_deep() const { return too_deep_; }
    const std::string& error() const { return error_; }
    J take() { return std::move(root_); }

private:
    struct Open {
        J* value;
        MemberIndex<object_t> index;
    };

    bool open(J container) {
        if (open_.size() >= max_depth_) {
            too_deep_ = true;
            return false;
        }
        J* placed = place(std::move(container));
        open_.push_back(Open{placed, {}});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    J* place(J v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Open& top = open_.back();
        if (top.value->is_array()) {
            auto& items = top.value->template get_ref<typename J::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        auto& members = top.value->template get_ref<object_t&>();
        if constexpr (MemberList<object_t>) {
            typename object_t::Container& list = members;
            if (const auto at = top.index.find(list, key_)) {
                list[*at].second = std::move(v);
                return &list[*at].second;
            }
            list.emplace_back(std::move(key_), std::move(v));
            top.index.added(list.size() - 1);
            return &list.back().second;
        } else {
            return &members.insert_or_assign(std::move(key_), std::move(v)).first->second;
        }
    }

    std::size_t max_depth_;
    J root_;
    std::vector<Open> open_;
    string_t key_;
    bool too_deep_ = false;
    std::string error_;
};

}  // namespace json_detail

template <typename J>
std::expected<J, JsonReadError> read_json(std::string_view text, std::size_t max_depth) {
    json_detail::ValueBuilder<J> builder(max_depth);
    const bool read = J::sax_parse(text.begin(), text.end(), &builder, J::input_format_t::json, true, false);
    if (builder.too_deep())
        return std::unexpected(JsonReadError{JsonReadError::Kind::too_deep,
                                             "nesting deeper than " + std::to_string(max_depth) + " levels"});
    if (!read) return std::unexpected(JsonReadError{JsonReadError::Kind::not_json, builder.error()});
    return builder.take();
}

}  // namespace vantrix::core
