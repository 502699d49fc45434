#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumetra::util {
namespace {

using namespace std::string_literals;

// Expected results are what Python's base64.b64decode(text) gives for the same bytes;
// nullopt where it raises binascii.Error.
struct DecodeCase {
  std::string text;
  std::optional<std::string> bytes;
};

const DecodeCase kDecodeCases[] = {
    {"", ""},
    {"Zm9vYmFy", "foobar"},
    {"Zm9vYg==", "foob"},
    {"Zm9vYmE=", "fooba"},
    {"AAAA", "\0\0\0"s},
    {"QU+/", "AO\xbf"},
    // missing or short padding
    {"QQ", std::nullopt},
    {"QQ=", std::nullopt},
    {"QUI", std::nullopt},
    {"QUJDRA", std::nullopt},
    // one character more than a whole group can never be valid
    {"Q", std::nullopt},
    {"QUJDR", std::nullopt},
    {"a===", std::nullopt},
    // surplus padding is ignored
    {"QQ===", "A"},
    {"QUI==", "AB"},
    {"QUJD====", "ABC"},
    {"====", ""},
    // padding that completes a group ends the text
    {"QQ==QUJD", "A"},
    {"QUJDRA==QUI=", "ABCD"},
    {"QUJ=D", "AB"},
    {"ab=c=", "i\xb7"},
    {"abc=d", "i\xb7"},
    {"QQ=x=", "A\x0c"},
    // padding before two characters of a group is skipped
    {"=QQ==", "A"},
    {"Q=Q==", "A"},
    {"QU=JD", "ABC"},
    {"Q=UJD", "ABC"},
    {"QUJD=QUJD", "ABCABC"},
    // a character of the alphabet restarts the padding count
    {"QQ=QQ==", "A\x04\x10"},
    {"QQ=QQQQ=", std::nullopt},
    {"QQ=QQQQ==", "A\x04\x10" "A"},
    // characters outside the alphabet are skipped, wherever they are
    {"Q Q\n=\t=", "A"},
    {"QUI=\n", "AB"},
    {"QQ*=*=", "A"},
    {"QUJ\0D"s, "ABC"},
    {"\xffQQ==", "A"},
    {"data:QUJD", "u\xabZABC"},
    // the URL-safe alphabet is not this one
    {"QU-_", std::nullopt},
    {"-_-_", ""},
};

TEST(Base64, DecodesLikePythonsLenientDecoder) {
  for (const auto& c : kDecodeCases) {
    EXPECT_EQ(base64_decode(c.text), c.bytes) << "input: " << c.text;
  }
}

TEST(Base64, EncodesWithPaddingOnOneLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"AO\xbf", "QU+/"},
      {"\0\0\0"s, "AAAA"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text);
  // no line breaks however long the input
  std::string expected;
  for (int i = 0; i < 33; ++i) expected += "eHh4";
  EXPECT_EQ(base64_encode(std::string(100, 'x')), expected + "eA==");
}

TEST(Base64, EveryByteValueSurvivesTheRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    const auto part = all.substr(all.size() - len);
    EXPECT_EQ(base64_decode(base64_encode(part)), part);
  }
}

}  // namespace
}  // namespace lumetra::util
