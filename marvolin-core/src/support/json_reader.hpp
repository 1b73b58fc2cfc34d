// The strict reader behind every JSON state file and request body: exactly one value, records
// as objects or as arrays of their field values, duplicate known keys refused, and every error
// placed at a line and column. A record's field table also writes it, so that a state file is
// read and written from one list of its fields.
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
#include "support/json_writer.hpp"

namespace marvolin::json {

// Arrays and objects nested this many levels deep are refused ("recursion limit exceeded").
inline constexpr int kMaxDepth = 128;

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

// Encode<T>::into writes a T as the JSON value OUT. Specialised below for the plain types;
// records specialise it with write_record.
template <class T, class = void>
struct Encode;

template <>
struct Encode<std::string> {
    static Result<void> into(const std::string& v, Json& out) {
        out = v;
        return {};
    }
};
template <>
struct Encode<bool> {
    static Result<void> into(bool v, Json& out) {
        out = v;
        return {};
    }
};
template <class T>
struct Encode<T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                  !std::is_same_v<T, bool>>> {
    static Result<void> into(T v, Json& out) {
        out = v;
        return {};
    }
};
// A path whose bytes are not UTF-8 cannot be written.
template <>
struct Encode<std::filesystem::path> {
    static Result<void> into(const std::filesystem::path& v, Json& out);
};
// ITEMS as an array.
template <class T>
Result<void> write_list(std::span<const T> items, Json& out) {
    out = Json::array();
    for (const T& item : items) {
        Json written;
        if (auto done = Encode<T>::into(item, written); !done) {
            return done;
        }
        out.push_back(std::move(written));
    }
    return {};
}
template <class T>
struct Encode<std::vector<T>> {
    static Result<void> into(const std::vector<T>& v, Json& out) {
        return write_list(std::span<const T>(v), out);
    }
};

template <class T>
concept Encodable = requires(const T& v, Json& out) {
    Encode<T>::into(v, out);
};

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
    // Adds the field to OBJECT; an optional without a value is left out.
    std::function<Result<void>(const R&, Json& object)> write;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class M>
Result<void> write_member(const M& value, std::string_view key, Json& object) {
    if constexpr (IsOptional<M>::value) {
        if (!value) {
            return {};
        }
        return write_member(*value, key, object);
    } else if constexpr (Encodable<M>) {
        return Encode<M>::into(value, object[std::string(key)]);
    } else {
        return fail(IoError::other("field " + std::string(key) + " cannot be written"));
    }
}

}  // namespace detail

// A field at MEMBER of the record, or at MEMBER of the record's part PART (a record that
// keeps a part of its fields in a member of their own).
template <class R, class M>
Field<R> field(std::string_view key, Presence presence, M R::*member) {
    return Field<R>{key, presence,
                    [member](const Value& v, R& record) -> Status {
                        auto r = Decode<M>::from(v);
                        if (!r) {
                            return tl::make_unexpected(r.error());
                        }
                        record.*member = std::move(*r);
                        return {};
                    },
                    [member, key](const R& record, Json& object) {
                        return detail::write_member(record.*member, key, object);
                    }};
}
template <class R, class P, class M>
Field<R> field(std::string_view key, Presence presence, P R::*part, M P::*member) {
    return Field<R>{key, presence,
                    [part, member](const Value& v, R& record) -> Status {
                        auto r = Decode<M>::from(v);
                        if (!r) {
                            return tl::make_unexpected(r.error());
                        }
                        (record.*part).*member = std::move(*r);
                        return {};
                    },
                    [part, member, key](const R& record, Json& object) {
                        return detail::write_member((record.*part).*member, key, object);
                    }};
}
template <class R, class M>
Field<R> required(std::string_view key, M R::*member) {
    return field(key, Presence::required, member);
}
template <class R, class P, class M>
Field<R> required(std::string_view key, P R::*part, M P::*member) {
    return field(key, Presence::required, part, member);
}
template <class R, class M>
Field<R> optional(std::string_view key, M R::*member) {
    return field(key, Presence::optional, member);
}
template <class R, class P, class M>
Field<R> optional(std::string_view key, P R::*part, M P::*member) {
    return field(key, Presence::optional, part, member);
}
template <class R, class M>
Field<R> defaulted(std::string_view key, M R::*member) {
    return field(key, Presence::defaulted, member);
}
template <class R, class P, class M>
Field<R> defaulted(std::string_view key, P R::*part, M P::*member) {
    return field(key, Presence::defaulted, part, member);
}

// RECORD as an object of its fields in table order.
template <class R>
Result<void> write_record(const R& record, const std::vector<Field<R>>& fields, Json& out) {
    out = Json::object();
    for (const auto& f : fields) {
        if (auto done = f.write(record, out); !done) {
            return done;
        }
    }
    return {};
}

// VALUE as the JSON value it writes.
template <Encodable T>
Result<Json> to_json(const T& value) {
    Json out;
    if (auto done = Encode<T>::into(value, out); !done) {
        return fail(done.error());
    }
    return out;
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
