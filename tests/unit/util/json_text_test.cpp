/*
 * Pins the JSON reader and writers to exact text. parse turns text into a value, dumps_file writes
 * it indented, dumps_api writes it on one line, and dump_file_pieces hands the indented text to a
 * callback. Nesting is limited both when reading, where parse gives an empty result, and when
 * writing, where the writers throw. The JsonMap tests cover the object type underneath, which
 * keeps keys in insertion order while it grows and loses entries.
 */
#include "util/json_text.hpp"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumetra::util {
namespace {

// Expected texts are what Python's json.dumps(value, indent=2) and
// json.dumps(value) (ensure_ascii on) produce for the same value.
struct TextCase {
  const char* input;  // JSON text parsed into the value
  const char* file;
  const char* api;
};

// Each row sits on an edge of the format. 1e15 is written out in full while 1e16 gets an exponent,
// and 0.0001 stays plain while 0.00001 becomes 1e-05. DEL is escaped although it is ASCII, and a
// character beyond the BMP becomes a surrogate pair. The last row holds the smallest signed and
// the largest unsigned 64-bit integer, which a detour through double would round.
const TextCase kCases[] = {
    {"{}", "{}", "{}"},
    {"[]", "[]", "[]"},
    {R"({"b": 1, "a": [true, false, null]})",
     "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    false,\n    null\n  ]\n}",
     R"({"b": 1, "a": [true, false, null]})"},
    {R"({"e": {}, "l": [], "n": {"x": [{}]}})",
     "{\n  \"e\": {},\n  \"l\": [],\n  \"n\": {\n    \"x\": [\n      {}\n    ]\n  }\n}",
     R"({"e": {}, "l": [], "n": {"x": [{}]}})"},
    {R"(["caf\u00e9", "😀", "tab\tquote\"back\\slash\u007f\u0001"])",
     "[\n  \"caf\\u00e9\",\n  \"\\ud83d\\ude00\",\n  \"tab\\tquote\\\"back\\\\slash\\u007f\\u0001\"\n]",
     R"(["caf\u00e9", "\ud83d\ude00", "tab\tquote\"back\\slash\u007f\u0001"])"},
    {"[1.0, 0.5, 1e16, 1e15, 0.0001, 0.00001, -2.5e-7, 123456789.125, 3.0e300]",
     "[\n  1.0,\n  0.5,\n  1e+16,\n  1000000000000000.0,\n  0.0001,\n  1e-05,\n  -2.5e-07,\n"
     "  123456789.125,\n  3e+300\n]",
     "[1.0, 0.5, 1e+16, 1000000000000000.0, 0.0001, 1e-05, -2.5e-07, 123456789.125, 3e+300]"},
    {"[-9223372036854775808, 18446744073709551615, 0]",
     "[\n  -9223372036854775808,\n  18446744073709551615,\n  0\n]",
     "[-9223372036854775808, 18446744073709551615, 0]"},
};

TEST(JsonText, MatchesPythonForFilesAndAnswers) {
  for (const auto& c : kCases) {
    auto value = parse(c.input);
    // Fatal on purpose, since the next two checks dereference value.
    ASSERT_TRUE(value) << c.input;
    EXPECT_EQ(dumps_file(*value), c.file) << c.input;
    EXPECT_EQ(dumps_api(*value), c.api) << c.input;
  }
}

TEST(JsonText, KeepsKeyOrderAndLastDuplicateWins) {
  auto value = parse(R"({"z": 1, "a": 2, "z": 3})");
  ASSERT_TRUE(value);
  // z keeps the place of its first appearance but takes the later value, 3.
  EXPECT_EQ(dumps_api(*value), R"({"z": 3, "a": 2})");
}

TEST(JsonText, InvalidUtf8BecomesReplacementCharacter) {
  // The literal is split after \xff because the hex escape would otherwise take in the b. The
  // stray byte gives one replacement character, and the cut-off sequence e2 82 gives one for each
  // of its two bytes.
  Json value = std::string("a\xff" "b\xe2\x82");
  EXPECT_EQ(dumps_api(value), R"("a\ufffdb\ufffd\ufffd")");
}

TEST(JsonText, NonFiniteNumbersWriteAsNullSoTheTextReadsBack) {
  Json value = Json::array({std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::infinity(), 1.5});
  EXPECT_EQ(dumps_api(value), "[null, null, 1.5]");
  // A bare NaN or Infinity is not JSON, so writing null is what lets parse accept the text again.
  EXPECT_TRUE(parse(dumps_file(value)));
}

TEST(JsonText, RejectsMalformedText) {
  for (const char* bad : {"", "{", "{'a': 1}", "[1,]", "nul"}) EXPECT_FALSE(parse(bad)) << bad;
}

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonText, NestingDepthIsLimitedWhenReading) {
  EXPECT_TRUE(parse(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parse(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(parse(nested(100000)));
  // objects count like arrays; brackets inside strings and escaped quotes do not count
  std::string objects;
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) objects += "{\"k\": ";
  objects += "1" + std::string(kMaxJsonDepth, '}');
  EXPECT_TRUE(parse(objects));
  // objects already stands exactly at the limit, so one array around it is a level too many: both
  // kinds of bracket share one count.
  EXPECT_FALSE(parse("[" + objects + "]"));
  const std::string brackets_in_text = "[\"" + std::string(2000, '[') + "\\\"{{\"]";
  ASSERT_TRUE(parse(brackets_in_text));
  // 2000 brackets, one quote and two braces make 2003 characters; the backslash that escapes the
  // quote is gone after parsing.
  EXPECT_EQ((*parse(brackets_in_text))[0].get<std::string>().size(), 2003u);
  // the scan alone, on text that is not valid JSON
  EXPECT_TRUE(within_depth("]]]]][[", 2));
  EXPECT_FALSE(within_depth("[[[", 2));
  EXPECT_TRUE(within_depth("\"[[[\\", 2));  // an unterminated string ends the scan
}

TEST(JsonText, WritersRefuseValuesDeeperThanTheLimit) {
  Json deep = Json::array();
  // The empty array is level one, and kMaxWriteDepth - 1 wraps bring it exactly to the limit.
  // Moving hands the nest on rather than copying it in each round.
  for (std::size_t i = 0; i < kMaxWriteDepth - 1; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(dumps_api(deep), nested(kMaxWriteDepth));
  EXPECT_NO_THROW(dumps_file(deep));
  deep = Json::array({std::move(deep)});
  EXPECT_THROW(dumps_api(deep), std::length_error);
  EXPECT_THROW(dumps_file(deep), std::length_error);
}

TEST(JsonText, FileTextInPiecesIsTheSameText) {
  Json games = Json::array();
  for (int i = 0; i < 4000; ++i)
    games.push_back(Json{{"id", "snes-" + std::to_string(i)}, {"title", "Gämé \"" + std::to_string(i)},
                         {"tags", Json::array({1.5, nullptr, true})}});
  const Json value = Json{{"systems", Json::array()}, {"games", games}};
  std::vector<std::string> pieces;
  dump_file_pieces(value, [&](std::string_view piece) { pieces.emplace_back(piece); });
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  EXPECT_EQ(joined, dumps_file(value));
  EXPECT_GT(pieces.size(), 1u);  // the text is larger than a piece: it was not held whole
  for (const auto& piece : pieces) EXPECT_LT(piece.size(), 300'000u);

  // a small value comes in one piece, an empty container too
  pieces.clear();
  dump_file_pieces(Json::object(), [&](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_EQ(pieces, std::vector<std::string>{"{}"});
}

TEST(JsonMap, GrowingMovesValuesInsteadOfCopyingThem) {
  Json object = Json::object();
  object["games"] = Json::array({1, 2, 3});
  // A Json value holds its array through a pointer. Moving the value therefore keeps the array's
  // address, while a copy would allocate a new one, which the comparison after the loop would
  // reveal.
  const auto* games = &object["games"].get_ref<const Json::array_t&>();
  for (int i = 0; i < 100; ++i) {
    object["key" + std::to_string(i)] = i;  // many times past the entries' room
    // A const entry can't be moved from, so this goes through the copying insert and grows the
    // object by another route than operator[].
    const Json::object_t::value_type other("other" + std::to_string(i), i);
    object.get_ref<Json::object_t&>().insert(other);
  }
  // the same array, moved along as the entries grew, never copied
  EXPECT_EQ(&object["games"].get_ref<const Json::array_t&>(), games);
  EXPECT_EQ(object["games"], Json::array({1, 2, 3}));
  EXPECT_EQ(object["key99"], 99);
  EXPECT_EQ(object["other0"], 0);
  // games, 100 key entries and 100 other entries.
  EXPECT_EQ(object.size(), 201u);
}

TEST(JsonMap, LookupsStayCorrectAcrossGrowthAndErase) {
  Json map = Json::object();
  for (int i = 0; i < 1000; ++i) map["k" + std::to_string(i)] = i;
  map.erase("k3");
  map.erase("k500");
  map["k3"] = -3;
  EXPECT_FALSE(map.contains("k500"));
  EXPECT_EQ(map.at("k3"), -3);
  EXPECT_EQ(map.at("k999"), 999);
  // 1000 keys, less two erased, plus k3 added again.
  EXPECT_EQ(map.size(), 999u);
  EXPECT_EQ(map.begin().key(), "k0");
  EXPECT_EQ((--map.end()).key(), "k3");  // re-added keys go to the end
  // The copy must own its entries and its lookup state: clearing it may not disturb map.
  Json copy = map;
  copy.clear();
  EXPECT_FALSE(copy.contains("k1"));
  EXPECT_TRUE(map.contains("k1"));
}

}  // namespace
}  // namespace lumetra::util
