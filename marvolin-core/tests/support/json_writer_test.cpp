/*
 * Fixes the exact bytes the JSON writer emits for one document in both styles: keys in insertion
 * order, UTF-8 text unescaped, an empty array as [] even in pretty form. Text that is not UTF-8
 * must come back as an error value.
 */
#include "support/json_writer.hpp"

#include <gtest/gtest.h>

namespace marvolin::json {
namespace {

TEST(JsonWriter, PrettyAndCompactByteForms) {
    Json v;
    v["target_dir"] = "C:\\Bilder";
    v["server_name"] = "B\xc3\xbcro-PC";
    v["preferred_port"] = 8737;
    v["list"] = Json::array();
    v["ctl"] = std::string("\x01\x1f\b\n\"", 5);
    EXPECT_EQ(*write(v, Style::pretty),
              "{\n"
              "  \"target_dir\": \"C:\\\\Bilder\",\n"
              "  \"server_name\": \"B\xc3\xbcro-PC\",\n"
              "  \"preferred_port\": 8737,\n"
              "  \"list\": [],\n"
              "  \"ctl\": \"\\u0001\\u001f\\b\\n\\\"\"\n"
              "}");
    EXPECT_EQ(*write(v, Style::compact),
              R"({"target_dir":"C:\\Bilder","server_name":"Büro-PC","preferred_port":8737,)"
              R"("list":[],"ctl":"\u0001\u001f\b\n\""})");
}

TEST(JsonWriter, InvalidUtf8IsAnErrorNotAnException) {
    Json v = {{"path", "bad\xff"}};
    auto r = write(v, Style::pretty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::invalid_data);
}

}  // namespace
}  // namespace marvolin::json
