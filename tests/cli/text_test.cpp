// Text as the tool passes it on: UTF-8 checks, the Windows-1252 reading,
// cells quoted in messages, and text made fit for XML.
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvcli {
namespace {

TEST(Text, Utf8IsCheckedStrictly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // two, three and four bytes
      {"\xEF\xBF\xBE", true},                               // U+FFFE is UTF-8 (XML refuses it)
      {"caf\xE9", false},                                   // Latin-1 byte
      {"\xC3", false},                                      // cut sequence
      {"\xC0\xAF", false},                                  // overlong '/'
      {"\xE0\x80\xAF", false},                              // overlong, three bytes
      {"\xED\xA0\x80", false},                              // surrogate
      {"\xF4\x90\x80\x80", false},                          // above U+10FFFF
      {"\x80", false},                                      // lone continuation byte
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_utf8(text), ok) << text;
}

TEST(Text, Windows1252ReadingCoversEveryByte) {
  EXPECT_EQ(windows_1252_to_utf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(windows_1252_to_utf8("\x80\x9F\xFF"), "\xE2\x82\xAC\xC5\xB8\xC3\xBF");  // euro, Y diaeresis, y diaeresis
  EXPECT_EQ(windows_1252_to_utf8("\x81"), "\xC2\x81");  // undefined there: the control of that number
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_TRUE(is_utf8(windows_1252_to_utf8(all)));
  EXPECT_EQ(as_utf8("caf\xC3\xA9"), "caf\xC3\xA9");  // UTF-8 stays as it is
  EXPECT_EQ(as_utf8("caf\xE9"), "caf\xC3\xA9");
}

TEST(Text, QuotedTextIsEscapedAndCutByCharacters) {
  std::string e45, e37;
  for (int i = 0; i < 45; ++i) e45 += "\xC3\xA9";
  for (int i = 0; i < 37; ++i) e37 += "\xC3\xA9";
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"oops", 40, "\"oops\""},
      {e45, 40, "\"" + e37 + "...\""},                       // cut after 37 characters, not bytes
      {e37 + "\xC3\xA9\xC3\xA9\xC3\xA9", 40, "\"" + e37 + "\xC3\xA9\xC3\xA9\xC3\xA9\""},  // 40 fit
      {"a\tb\nc\rd\x1B[0m\x7F", 40, "\"a\\tb\\nc\\rd\\x1B[0m\\x7F\""},
      {"\xFF\xC3(", 40, "\"\\xFF\\xC3(\""},                    // stray bytes, one escape each
      {"\xC2\x9B", 40, "\"\\u009B\""},                          // a C1 control character
      {std::string(39, 'x') + "\x01\x02", 40, "\"" + std::string(37, 'x') + "...\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in, c.max), c.out) << c.in;
  EXPECT_EQ(printable("a\x01" "b"), "a\\x01b");
}

TEST(Text, XmlGetsOnlyTheCharactersItAllows) {
  EXPECT_EQ(xml_allowed("a\tb\nc"), "a\tb\nc");
  EXPECT_EQ(xml_allowed("a\x01" "b\rc"), "a b c");
  EXPECT_EQ(xml_allowed("x\xEF\xBF\xBEy\xEF\xBF\xBF"), "x\xEF\xBF\xBDy\xEF\xBF\xBD");  // U+FFFE, U+FFFF
  EXPECT_EQ(xml_allowed("caf\xE9"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(xml_allowed("\xE2\x82\xAC\xF0\x9F\x98\x80"), "\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace mvcli
