// The strict reader behind every JSON state file and request body: exactly one value, records
// as objects or as arrays of their field values, duplicate known keys refused, and every error
// placed at a line and column.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace marvolin::json {

// A parsed value with the byte offset just past it, so that shape errors found after parsing
// still point where the reader stood.
struct Value {
    enum class Kind { null, boolean, negative, unsigned_int, floating, string, array, object };
    struct Member;

    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t negative = 0;  // integers below zero
    std::uint64_t unsigned_int = 0;
    double floating = 0;
    std::string string;
    std::vector<Value> items;
    std::vector<Member> members;  // in document order, duplicates kept
    std::size_t end = 0;
};

struct Value::Member {
    std::string key;
    std::size_t key_end = 0;
    Value value;
};

// A fault at a byte offset; the line and column are added when it becomes text.
struct Error {
    std::string message;
    std::size_t offset = 0;
};

template <class T>
using Parsed = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

Parsed<Value> parse(std::string_view text);

// "<message> at line L column C".
std::string describe(const Error& error, std::string_view text);

// How serde-style messages name a value: "integer `5`", "string \"x\"", "map".
std::string unexpected(const Value& v);
Error invalid_type(const Value& v, std::string_view expected);

// Decode<T>::from reads a T from a value. Specialised below for the plain types; records
// specialise it with read_record, enumerations with read_enum.
template <class T, class = void>
struct Decode;

template <>
struct Decode<std::string> {
    static Parsed<std::string> from(const Value& v);
};
template <>
struct Decode<bool> {
    static Parsed<bool> from(const Value& v);
};
template <>
struct Decode<std::filesystem::path> {
    static Parsed<std::filesystem::path> from(const Value& v);
};

// Strict unsigned integers: no sign, no fraction, in range.
Parsed<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view expected);

template <class T>
struct Decode<T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                  !std::is_same_v<T, bool>>> {
    static Parsed<T> from(const Value& v) {
        constexpr std::string_view names[] = {"u8", "u16", "u32", "u64"};
        constexpr std::size_t index = sizeof(T) == 1   ? 0
                                      : sizeof(T) == 2 ? 1
                                      : sizeof(T) == 4 ? 2
                                                       : 3;
        auto r = read_unsigned(v, std::numeric_limits<T>::max(), names[index]);
        if (!r) {
            return tl::make_unexpected(r.error());
        }
        return static_cast<T>(*r);
    }
};

template <class T>
struct Decode<std::optional<T>> {
    static Parsed<std::optional<T>> from(const Value& v) {
        if (v.kind == Value::Kind::null) {
            return std::optional<T>{};
        }
        auto r = Decode<T>::from(v);
        if (!r) {
            return tl::make_unexpected(r.error());
        }
        return std::optional<T>(std::move(*r));
    }
};

template <class T>
struct Decode<std::vector<T>> {
    static Parsed<std::vector<T>> from(const Value& v) {
        if (v.kind != Value::Kind::array) {
            return tl::make_unexpected(invalid_type(v, "a sequence"));
        }
        std::vector<T> out;
        out.reserve(v.items.size());
        for (const Value& item : v.items) {
            auto r = Decode<T>::from(item);
            if (!r) {
                return tl::make_unexpected(r.error());
            }
            out.push_back(std::move(*r));
        }
        return out;
    }
};

// Enumerations: a string naming the variant, or an object with that one key and null.
Parsed<std::size_t> read_variant(const Value& v, std::initializer_list<std::string_view> names,
                                 std::string_view enum_name);

// The same as a value of E, whose enumerators are NAMES in declaration order.
template <class E>
Parsed<E> read_enum(const Value& v, std::initializer_list<std::string_view> names,
                    std::string_view enum_name) {
    auto index = read_variant(v, names, enum_name);
    if (!index) {
        return tl::make_unexpected(index.error());
    }
    return static_cast<E>(*index);
}

// One field of a record, in declaration order.
enum class Presence {
    required,   // absent key: "missing field"; array too short: "invalid length"
    optional,   // absent key or null: no value; array too short: "invalid length"
    defaulted,  // absent key or short array: the record's default stays
};

template <class R>
struct Field {
    std::string_view key;
    Presence presence;
    std::function<Status(const Value&, R&)> read;
};

template <class R, class M>
Field<R> field(std::string_view key, Presence presence, M R::*member) {
    return Field<R>{key, presence, [member](const Value& v, R& record) -> Status {
                        auto r = Decode<M>::from(v);
                        if (!r) {
                            return tl::make_unexpected(r.error());
                        }
                        record.*member = std::move(*r);
                        return {};
                    }};
}
template <class R, class M>
Field<R> required(std::string_view key, M R::*member) {
    return field(key, Presence::required, member);
}
template <class R, class M>
Field<R> optional(std::string_view key, M R::*member) {
    return field(key, Presence::optional, member);
}
template <class R, class M>
Field<R> defaulted(std::string_view key, M R::*member) {
    return field(key, Presence::defaulted, member);
}

namespace detail {
// Type-erased record reading; FIELD_READ reads field i into the record under construction.
struct FieldInfo {
    std::string_view key;
    Presence presence;
};
Status read_record(const Value& v, std::string_view struct_name, std::span<const FieldInfo> fields,
                   const std::function<Status(std::size_t, const Value&)>& field_read);
}  // namespace detail

// Reads a record from an object or an array of its field values. Fields that are absent keep
// what INITIAL holds, which is where defaults come from.
template <class R>
Parsed<R> read_record(const Value& v, std::string_view struct_name,
                      const std::vector<Field<R>>& fields, R initial = R{}) {
    std::vector<detail::FieldInfo> infos;
    infos.reserve(fields.size());
    for (const auto& f : fields) {
        infos.push_back({f.key, f.presence});
    }
    auto status = detail::read_record(
        v, struct_name, infos,
        [&](std::size_t i, const Value& value) { return fields[i].read(value, initial); });
    if (!status) {
        return tl::make_unexpected(status.error());
    }
    return initial;
}

// Parses TEXT as one T; errors become I/O errors of kind invalid data.
template <class T>
Result<T> read(std::string_view text) {
    auto value = parse(text);
    if (!value) {
        return fail(IoError::invalid_data(describe(value.error(), text)));
    }
    auto r = Decode<T>::from(*value);
    if (!r) {
        return fail(IoError::invalid_data(describe(r.error(), text)));
    }
    return std::move(*r);
}

}  // namespace marvolin::json
