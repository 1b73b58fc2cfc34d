/*
 * Turns JSON text into a tree of values, then reads plain types, enumerations and records out of
 * that tree. parse runs RapidJSON's event reader over the text while TreeBuilder collects the
 * events into a Value and notes stream positions. The Decode functions, read_unsigned,
 * read_variant and read_record work on the finished tree and place their errors at the offsets
 * stored in it. An offset counts the bytes consumed up to the fault, and describe turns it into a
 * line and column, so describe needs the same text that was parsed.
 */
#include "support/json_reader.hpp"

#include <charconv>

#include <fmt/format.h>
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "support/log.hpp"
#include "support/unicode.hpp"

namespace marvolin::json {

namespace {

// Builds the value tree from the reader's events, noting where each value ends.
class TreeBuilder {
public:
    // The reader must advance this same stream object, since the offsets recorded here come from
    // asking it for its position during an event.
    explicit TreeBuilder(const rapidjson::MemoryStream& stream) : stream_(stream) {}

    bool Null() { return leaf(Value{}); }
    bool Bool(bool b) {
        Value v;
        v.kind = Value::Kind::boolean;
        v.boolean = b;
        return leaf(std::move(v));
    }
    bool Int(int i) { return Int64(i); }
    bool Uint(unsigned u) { return Uint64(u); }
    // Integers of zero and above, signed or not, end up as unsigned_int, so the kind negative
    // holds only values below zero and read_unsigned can refuse it without looking at the number.
    bool Int64(std::int64_t i) {
        if (i >= 0) {
            return Uint64(static_cast<std::uint64_t>(i));
        }
        Value v;
        v.kind = Value::Kind::negative;
        v.negative = i;
        return leaf(std::move(v));
    }
    bool Uint64(std::uint64_t u) {
        Value v;
        v.kind = Value::Kind::unsigned_int;
        v.unsigned_int = u;
        return leaf(std::move(v));
    }
    bool Double(double d) {
        Value v;
        v.kind = Value::Kind::floating;
        v.floating = d;
        return leaf(std::move(v));
    }
    // RapidJSON calls this only when told to pass numbers on as text, which parse does not ask
    // for.
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* s, rapidjson::SizeType len, bool) {
        if (!well_formed(s, len)) {
            return false;
        }
        Value v;
        v.kind = Value::Kind::string;
        v.string.assign(s, len);
        // The reader has already taken the closing quote when it reports a string, so the stream
        // position is the string's end as it stands.
        return leaf(std::move(v));
    }
    bool StartObject() { return open(Value::Kind::object); }
    bool Key(const char* s, rapidjson::SizeType len, bool) {
        if (!well_formed(s, len)) {
            return false;
        }
        // Moved only after well_formed has run, because lone_surrogate_end searches from the
        // previous event. The member's empty value is a slot that attach fills once the value has
        // been read.
        last_ = stream_.Tell();
        stack_.back().members.push_back(Value::Member{std::string(s, len), stream_.Tell(), {}});
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Value::Kind::array); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    Value take_root() { return std::move(root_); }
    const std::optional<Error>& own_error() const { return own_error_; }

    // The reader lets a lone low surrogate escape through as ill-formed UTF-8; every other
    // string it passes on is well formed.
    bool well_formed(const char* s, rapidjson::SizeType len) {
        if (is_valid_utf8(std::string_view(s, len))) {
            return true;
        }
        // The false that follows makes the reader stop with a general termination code, so the
        // real cause is kept here for parse to pick up.
        own_error_ = Error{"lone leading surrogate in hex escape", lone_surrogate_end()};
        return false;
    }

    // Where the first escape of a lone low surrogate ends in the string just read: the string
    // starts at the first quote after the previous event.
    std::size_t lone_surrogate_end() const {
        std::string_view text(stream_.begin_,
                              static_cast<std::size_t>(stream_.end_ - stream_.begin_));
        // Only whitespace, a comma, a colon or an opening bracket can lie between the two events,
        // so the first quote found opens this string.
        std::size_t i = text.find('"', last_) + 1;
        while (i < text.size() && text[i] != '"') {
            if (text[i] != '\\') {
                ++i;
                continue;
            }
            if (text[i + 1] != 'u') {
                i += 2;
                continue;
            }
            // The reader has already checked the four hex digits, so they lie inside the text and
            // the conversion needs no error path.
            unsigned unit = 0;
            std::from_chars(text.data() + i + 2, text.data() + i + 6, unit, 16);
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return i + 6;
            }
            // A high surrogate reached this far only with its low half right behind it.
            i += unit >= 0xD800 && unit <= 0xDBFF ? 12 : 6;
        }
        return stream_.Tell();
    }

private:
    bool open(Value::Kind kind) {
        // With kMaxDepth at 128, 127 containers may be open at once: opening another finds a stack
        // size of 127, and 127 + 1 reaches the limit.
        if (static_cast<int>(stack_.size()) + 1 >= kMaxDepth) {
            // The reader reports brackets before it consumes them.
            own_error_ = Error{"recursion limit exceeded", stream_.Tell() + 1};
            return false;
        }
        Value v;
        v.kind = kind;
        stack_.push_back(std::move(v));
        last_ = stream_.Tell();
        return true;
    }
    bool close() {
        // The container must leave the stack before attach runs, since attach takes the top of the
        // stack to be the parent.
        Value v = std::move(stack_.back());
        stack_.pop_back();
        return attach(std::move(v), stream_.Tell() + 1);
    }
    bool leaf(Value v) { return attach(std::move(v), stream_.Tell()); }
    // A finished value becomes the root when nothing is open, the next item of an open array, or
    // the value of the member that Key added last to an open object.
    bool attach(Value v, std::size_t end) {
        v.end = end;
        last_ = end;
        if (stack_.empty()) {
            root_ = std::move(v);
        } else if (stack_.back().kind == Value::Kind::array) {
            stack_.back().items.push_back(std::move(v));
        } else {
            stack_.back().members.back().value = std::move(v);
        }
        return true;
    }

    const rapidjson::MemoryStream& stream_;
    // Containers still open, innermost last.
    std::vector<Value> stack_;
    Value root_;
    // Set when the builder itself stops the parse; it takes precedence over the reader's own code.
    std::optional<Error> own_error_;
    std::size_t last_ = 0;  // where the previous event left the stream
};

// The wording depends on the reader's code and on whether the text ran out, since one code serves
// both cases: a missing colon is an EOF error at the end of the text and "expected `:`" before it.
std::string_view syntax_message(rapidjson::ParseErrorCode code, bool at_end) {
    using namespace rapidjson;
    if (at_end) {
        switch (code) {
            case kParseErrorStringMissQuotationMark:
                return "EOF while parsing a string";
            case kParseErrorObjectMissName:
            case kParseErrorObjectMissColon:
            case kParseErrorObjectMissCommaOrCurlyBracket:
                return "EOF while parsing an object";
            case kParseErrorArrayMissCommaOrSquareBracket:
                return "EOF while parsing a list";
            default:
                return "EOF while parsing a value";
        }
    }
    switch (code) {
        case kParseErrorDocumentRootNotSingular:
            return "trailing characters";
        case kParseErrorObjectMissName:
            return "key must be a string";
        case kParseErrorObjectMissColon:
            return "expected `:`";
        case kParseErrorObjectMissCommaOrCurlyBracket:
            return "expected `,` or `}`";
        case kParseErrorArrayMissCommaOrSquareBracket:
            return "expected `,` or `]`";
        case kParseErrorStringUnicodeEscapeInvalidHex:
        case kParseErrorStringEscapeInvalid:
            return "invalid escape";
        case kParseErrorStringUnicodeSurrogateInvalid:
            return "lone leading surrogate in hex escape";
        // Before the end of the text the reader gives this code for a zero byte inside a string.
        // parse also passes it in for other raw control characters.
        case kParseErrorStringMissQuotationMark:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case kParseErrorStringInvalidEncoding:
            return "invalid unicode code point";
        case kParseErrorNumberTooBig:
            return "number out of range";
        case kParseErrorNumberMissFraction:
        case kParseErrorNumberMissExponent:
            return "invalid number";
        default:
            return "expected value";
    }
}

// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`.
std::string variant_list(std::initializer_list<std::string_view> names) {
    std::string out;
    if (names.size() == 1) {
        return fmt::format("`{}`", *names.begin());
    }
    if (names.size() == 2) {
        return fmt::format("`{}` or `{}`", *names.begin(), *(names.begin() + 1));
    }
    out = "one of ";
    bool first = true;
    for (auto n : names) {
        out += fmt::format("{}`{}`", first ? "" : ", ", n);
        first = false;
    }
    return out;
}

// A whole number printed without a point gets one, so that 5.0 does not read as an integer in a
// message. The n in the search leaves inf and nan as they are.
std::string format_float(double d) {
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) {
        s += ".0";
    }
    return s;
}

}  // namespace

Parsed<Value> parse(std::string_view text) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    TreeBuilder builder(stream);
    rapidjson::Reader reader;
    // No record holds a float, so the full-precision number path (and its tables) stays off.
    constexpr unsigned flags =
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
    // Iterative mode keeps nesting off the call stack. The encoding flag makes the reader refuse
    // malformed raw UTF-8, which leaves only escapes for well_formed to catch.
    rapidjson::ParseResult ok = reader.Parse<flags>(stream, builder);
    if (!ok) {
        if (builder.own_error()) {
            return tl::make_unexpected(*builder.own_error());
        }
        bool at_end = ok.Offset() >= text.size();
        // The offending byte is counted too: in [1 2] the reader stops at offset 3, so the error
        // carries 4. At the end there is no such byte, and empty text gives 0.
        std::size_t consumed = at_end ? text.size() : ok.Offset() + 1;
        std::string_view message = syntax_message(ok.Code(), at_end);
        // The parser files a raw control character in a string under bad escapes; the byte at
        // the error tells them apart (a bad escape stops at its backslash).
        if (ok.Code() == rapidjson::kParseErrorStringEscapeInvalid && !at_end &&
            static_cast<unsigned char>(text[ok.Offset()]) < 0x20) {
            message = syntax_message(rapidjson::kParseErrorStringMissQuotationMark, false);
        }
        return tl::make_unexpected(Error{std::string(message), consumed});
    }
    // The stream reads a zero byte as the end of input; a zero byte is never whitespace.
    if (stream.Tell() < text.size()) {
        return tl::make_unexpected(Error{"trailing characters", stream.Tell() + 1});
    }
    return builder.take_root();
}

std::string describe(const Error& error, std::string_view text) {
    std::size_t consumed = std::min(error.offset, text.size());
    std::string_view before = text.substr(0, consumed);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t last_newline = before.rfind('\n');
    std::size_t column =
        last_newline == std::string_view::npos ? consumed : consumed - last_newline - 1;
    return fmt::format("{} at line {} column {}", error.message, line, column);
}

std::string unexpected(const Value& v) {
    switch (v.kind) {
        case Value::Kind::null:
            return "null";
        case Value::Kind::boolean:
            return fmt::format("boolean `{}`", v.boolean);
        case Value::Kind::negative:
            return fmt::format("integer `{}`", v.negative);
        case Value::Kind::unsigned_int:
            return fmt::format("integer `{}`", v.unsigned_int);
        case Value::Kind::floating:
            return fmt::format("floating point `{}`", format_float(v.floating));
        case Value::Kind::string:
            return "string " + log::quoted(v.string);
        case Value::Kind::array:
            return "sequence";
        case Value::Kind::object:
            return "map";
    }
    return "value";
}

// The offset is the end of the whole value, so a misplaced object or array is reported at its
// closing bracket.
Error invalid_type(const Value& v, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", unexpected(v), expected), v.end};
}

Parsed<std::string> Decode<std::string>::from(const Value& v) {
    if (v.kind != Value::Kind::string) {
        return tl::make_unexpected(invalid_type(v, "a string"));
    }
    return v.string;
}

Parsed<bool> Decode<bool>::from(const Value& v) {
    if (v.kind != Value::Kind::boolean) {
        return tl::make_unexpected(invalid_type(v, "a boolean"));
    }
    return v.boolean;
}

Result<void> Encode<std::filesystem::path>::into(const std::filesystem::path& v, Json& out) {
    const std::string& bytes = v.native();
    // Checked before the path enters the tree. Otherwise the bad bytes would surface only when the
    // tree is dumped, as a general error from write or as replacement characters from
    // write_replacing.
    if (!is_valid_utf8(bytes)) {
        return fail(IoError::invalid_data("path contains invalid UTF-8 characters"));
    }
    out = bytes;
    return {};
}

Parsed<std::filesystem::path> Decode<std::filesystem::path>::from(const Value& v) {
    if (v.kind != Value::Kind::string) {
        return tl::make_unexpected(invalid_type(v, "path string"));
    }
    return std::filesystem::path(v.string);
}

// An integer that does not fit is an invalid value, anything else an invalid type. With a max of
// 255 and "u8" expected, 300 and -1 give "invalid value", while 1.0 gives "invalid type" although
// it is whole. The range check is what lets Decode narrow the result without losing bits.
Parsed<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view expected) {
    if (v.kind == Value::Kind::unsigned_int) {
        if (v.unsigned_int > max) {
            return tl::make_unexpected(Error{
                fmt::format("invalid value: integer `{}`, expected {}", v.unsigned_int, expected),
                v.end});
        }
        return v.unsigned_int;
    }
    if (v.kind == Value::Kind::negative) {
        return tl::make_unexpected(Error{
            fmt::format("invalid value: integer `{}`, expected {}", v.negative, expected), v.end});
    }
    return tl::make_unexpected(invalid_type(v, expected));
}

// Returns the position of the name in names, which read_enum casts straight to the enumerator, so
// reordering either list alone changes what is read.
Parsed<std::size_t> read_variant(const Value& v, std::initializer_list<std::string_view> names,
                                 std::string_view enum_name) {
    auto find = [&](const std::string& name, std::size_t end) -> Parsed<std::size_t> {
        std::size_t i = 0;
        for (auto n : names) {
            if (n == name) {
                return i;
            }
            ++i;
        }
        return tl::make_unexpected(
            Error{fmt::format("unknown variant {}, expected {}", fmt::format("`{}`", name),
                              variant_list(names)),
                  end});
    };
    if (v.kind == Value::Kind::string) {
        return find(v.string, v.end);
    }
    // The checks follow document order: the first key, its value, then a second key. An object
    // with no members falls through to "expected value".
    if (v.kind == Value::Kind::object && !v.members.empty()) {
        const auto& first = v.members.front();
        auto index = find(first.key, first.key_end);
        if (!index) {
            return index;
        }
        if (first.value.kind != Value::Kind::null) {
            return tl::make_unexpected(invalid_type(first.value, "unit variant"));
        }
        if (v.members.size() > 1) {
            return tl::make_unexpected(Error{
                fmt::format("expected a single key for enum {}", enum_name), v.members[1].key_end});
        }
        return index;
    }
    return tl::make_unexpected(Error{"expected value", v.end});
}

namespace detail {

// Matches values to fields by key or by position and leaves storing them to field_read, so one
// untemplated body serves every record type. The first error ends the read, with earlier fields
// already stored.
Status read_record(const Value& v, std::string_view struct_name, std::span<const FieldInfo> fields,
                   const std::function<Status(std::size_t, const Value&)>& field_read) {
    if (v.kind == Value::Kind::object) {
        // Marks the table fields met so far, which exposes both a repeated key and a missing one.
        // Unknown keys never reach it, so they may repeat.
        std::vector<bool> seen(fields.size(), false);
        for (const auto& member : v.members) {
            auto it = std::find_if(fields.begin(), fields.end(),
                                   [&](const FieldInfo& f) { return f.key == member.key; });
            if (it == fields.end()) {
                continue;  // unknown keys are skipped; the parse already checked their value
            }
            std::size_t i = static_cast<std::size_t>(it - fields.begin());
            if (seen[i]) {
                return tl::make_unexpected(
                    Error{fmt::format("duplicate field `{}`", member.key), member.key_end});
            }
            seen[i] = true;
            if (auto r = field_read(i, member.value); !r) {
                return r;
            }
        }
        // Only required fields are reported as absent, the first in table order. The others keep
        // what the record already held.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].presence == Presence::required) {
                return tl::make_unexpected(
                    Error{fmt::format("missing field `{}`", fields[i].key), v.end});
            }
        }
        return {};
    }
    if (v.kind == Value::Kind::array) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= v.items.size()) {
                if (fields[i].presence != Presence::defaulted) {
                    return tl::make_unexpected(
                        Error{fmt::format("invalid length {}, expected struct {} with {} elements",
                                          v.items.size(), struct_name, fields.size()),
                              v.end});
                }
                // The loop goes on because a later field may not be defaulted. With three fields
                // and two items, a defaulted third passes, while an optional third gives "invalid
                // length 2".
                continue;
            }
            if (auto r = field_read(i, v.items[i]); !r) {
                return r;
            }
        }
        // Checked after the fields, so a bad field value is reported before surplus items are.
        if (v.items.size() > fields.size()) {
            return tl::make_unexpected(Error{"trailing characters", v.items[fields.size()].end});
        }
        return {};
    }
    return tl::make_unexpected(invalid_type(v, fmt::format("struct {}", struct_name)));
}

}  // namespace detail

}  // namespace marvolin::json
