/*
 * Pins a typed JSON reader: which texts it accepts, and the exact message and position for those
 * it refuses. Specialisations of Decode describe a sample enum and a sample record, and read turns
 * text into them, while parse gives the untyped value. The refusals go through one table, whose
 * texts are read as the sample record.
 */
#include "support/json_reader.hpp"

#include <gtest/gtest.h>

namespace marvolin::json {

enum class Shade { light, dark };

template <>
struct Decode<Shade> {
    static Parsed<Shade> from(const Value& v) {
        // The names must stand in the order of the enumerators, as this list is all that ties a
        // text to a value.
        return read_enum<Shade>(v, {"light", "dark"}, "Shade");
    }
};

namespace {

struct Sample {
    std::string name;
    std::optional<std::string> note;
    std::uint16_t port = 8737;
    Shade shade = Shade::light;
};

}  // namespace

// A specialisation cannot stand inside the unnamed namespace, as its template lives outside it;
// hence the namespace is closed here and opened again below.
template <>
struct Decode<Sample> {
    static Parsed<Sample> from(const Value& v) {
        // The order of the fields is also their order in the array form. A missing required field
        // is an error, an optional one may be absent or null, and a defaulted one keeps the
        // member's initial value when absent but refuses null.
        return read_record<Sample>(
            v, "Sample",
            {required("name", &Sample::name), optional("note", &Sample::note),
             defaulted("port", &Sample::port), defaulted("shade", &Sample::shade)});
    }
};

namespace {

std::string error_of(std::string_view text) {
    auto r = read<Sample>(text);
    EXPECT_FALSE(r.has_value()) << text;
    // Returning here keeps error() from being called on a result that holds a value, and lets the
    // table loop go on.
    if (r) {
        return {};
    }
    EXPECT_EQ(r.error().kind, IoKind::invalid_data);
    return r.error().message;
}

TEST(JsonReader, ReadsRecordsAsObjectsOrArrays) {
    // The unknown field x is skipped with everything nested in it, and white space may surround
    // the record.
    auto full =
        read<Sample>(R"( {"name":"a","note":"n","port":1,"shade":"dark","x":[1,{"y":null}]} )"
                     "\r\n\t");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->name, "a");
    EXPECT_EQ(full->note, "n");
    EXPECT_EQ(full->port, 1);
    EXPECT_EQ(full->shade, Shade::dark);

    auto defaults = read<Sample>(R"({"name":"a","note":null})");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->note, std::nullopt);
    EXPECT_EQ(defaults->port, 8737);
    EXPECT_EQ(defaults->shade, Shade::light);

    // An array may stop before the defaulted fields, but not before the optional one: ["a"] is
    // refused in the table below.
    auto array = read<Sample>(R"(["a",null])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->port, 8737);

    auto variant_object = read<Sample>(R"({"name":"a","shade":{"dark":null}})");
    ASSERT_TRUE(variant_object);
    EXPECT_EQ(variant_object->shade, Shade::dark);

    auto escapes = read<Sample>(R"({"n\u0061me":"C:\\Bilder \u00fc\ud83d\ude00"})");
    ASSERT_TRUE(escapes);
    EXPECT_EQ(escapes->name, "C:\\Bilder \xc3\xbc\xf0\x9f\x98\x80");
}

TEST(JsonReader, RefusesWithMessageAndPosition) {
    // Columns count from 1, and a refused value is reported at its last character: 65536 fills
    // columns 20 to 24, so the error says 24. A missing field is reported at the closing brace.
    // The text ending in a NUL gets an explicit length of 13, as the literal alone would stop
    // before it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
        {"{\"name\":\"a\"}\n{}", "trailing characters at line 2 column 1"},
        {std::string_view("{\"name\":\"a\"}\0", 13), "trailing characters at line 1 column 13"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"note":"n"})", "missing field `name` at line 1 column 12"},
        {R"([])", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
        {R"(["a"])", "invalid length 1, expected struct Sample with 4 elements at line 1 column 5"},
        {R"(["a",null,1,"dark",5])", "trailing characters at line 1 column 20"},
        {R"(5)", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {R"({"name":7})", "invalid type: integer `7`, expected a string at line 1 column 9"},
        {R"({"name":"a","port":65536})",
         "invalid value: integer `65536`, expected u16 at line 1 column 24"},
        {R"({"name":"a","port":-1})",
         "invalid value: integer `-1`, expected u16 at line 1 column 21"},
        {R"({"name":"a","port":1.0})",
         "invalid type: floating point `1.0`, expected u16 at line 1 column 22"},
        {R"({"name":"a","port":null})", "invalid type: null, expected u16 at line 1 column 23"},
        {R"({"name":"a","shade":"Dark"})",
         "unknown variant `Dark`, expected `light` or `dark` at line 1 column 26"},
        {R"({"name":"a","shade":{"dark":1}})",
         "invalid type: integer `1`, expected unit variant at line 1 column 29"},
        {R"({"name":"a","x":[1,}})", "expected value at line 1 column 20"},
        {"{\"name\":\"\xff\"}", "invalid unicode code point at line 1 column 10"},
        {"{\"name\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {R"({"name":"a\qb"})", "invalid escape at line 1 column 11"},
        {R"({"name":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 15"},
        {R"({"\uDFFF":"a"})", "lone leading surrogate in hex escape at line 1 column 8"},
        {R"({"name":"a\n\uD83D\uDE00\uDC00"})",
         "lone leading surrogate in hex escape at line 1 column 30"},
        {R"({"name":"a","port":0e40})",
         "invalid type: floating point `0.0`, expected u16 at line 1 column 23"},
    };
    for (auto [text, message] : cases) {
        EXPECT_EQ(error_of(text), message) << text;
    }
}

TEST(JsonReader, LongNumbersReadAsPlainFloats) {
    auto long_mantissa = parse(std::string(100, '7') + "e200");
    ASSERT_TRUE(long_mantissa);
    EXPECT_EQ(long_mantissa->kind, Value::Kind::floating);
    // A hundred sevens are about 7.78e99, and e200 lifts that to 7.78e299, still within a double.
    // Dividing by the expected value makes the tolerance relative; an absolute 1e-12 would mean
    // nothing at this size.
    EXPECT_NEAR(long_mantissa->floating / 7.777777777777777e299, 1.0, 1e-12);
}

TEST(JsonReader, NestingLimitIs128Levels) {
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    // 127 open brackets pass and the 128th is refused as it opens, hence column 128. The 100000
    // levels below must likewise end in an error instead of using up the stack.
    EXPECT_TRUE(parse(nested(127)));
    auto deep = parse(nested(128));
    ASSERT_FALSE(deep);
    EXPECT_EQ(describe(deep.error(), nested(128)), "recursion limit exceeded at line 1 column 128");
    EXPECT_FALSE(parse(nested(100000)));
}

}  // namespace
}  // namespace marvolin::json
