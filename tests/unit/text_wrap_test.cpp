// Breaking the failure message into lines: every character is one pixel
// wide here, so a line's width is its number of characters.
#include "platform/text_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessara {
namespace {

int CharacterCount(const std::string& text) {
  int count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

TEST(WrapText, BreaksBetweenWordsAtNewlinesAndInsideWordsTooLongForALine) {
  struct Case {
    const char* what;
    const char* text;
    int width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"fits", "cannot open", 20, {"cannot open"}},
      {"breaks between words", "aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
      {"a newline always breaks; an empty paragraph is an empty line",
       "a\n\nb",
       20,
       {"a", "", "b"}},
      {"a long path is cut and the rest joins the next word",
       "x /aaaaaaaaaa y",
       4,
       {"x", "/aaa", "aaaa", "aaa", "y"}},
      {"a path breaks after its slashes where a piece fits",
       "/home/user/tessara",
       8,
       {"/home/", "user/", "tessara"}},
      {"runs of spaces inside a line are kept", "\"odd  name\" is", 20, {"\"odd  name\" is"}},
      {"a UTF-8 character is never split",
       "\xC3\xA9\xC3\xA9\xC3\xA9",
       2,
       {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
      {"a character wider than the line gets one of its own", "ab", 0, {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapText(c.text, c.width, CharacterCount), c.lines) << c.what;
  }
}

}  // namespace
}  // namespace tessara
