// Breaking the failure message into lines: every character is one pixel
// wide here, so a line's width is its number of characters.
#include "platform/text_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessara {
namespace {

// Checks how text is broken into lines and how bytes that cannot be shown are written out, from
// tables of input and expected output. WrapText takes its width measure as an argument, so this
// counter stands in for a font and keeps the expected lines exact. It counts the bytes that do not
// have the form 10xxxxxx, which in UTF-8 only continue a character: C3 A9 counts as one.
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
  // With width 4, the eleven-character path is cut into 4, 4 and 3; "aaa y" would need 5, so "y"
  // gets its own line. With width 8, "/home/us" would fit, but the break after the slash wins.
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

TEST(WithInvalidBytesVisible, WritesEveryByteThatIsNoTextAsItsHexValue) {
  struct Case {
    const char* what;
    // A std::string, since the last case holds a zero byte, at which a plain C string would end.
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"valid UTF-8 and a newline stay", "/tmp/\xC3\xA9t\xC3\xA9 \xE6\xBC\xA2\xF0\x9F\x8D\x92\n.",
       "/tmp/\xC3\xA9t\xC3\xA9 \xE6\xBC\xA2\xF0\x9F\x8D\x92\n."},
      {"a lone Latin-1 byte", "/tmp/caf\xE9/x", "/tmp/caf\\xE9/x"},
      {"a sequence cut short at the end", "a\xE6\xBC", "a\\xE6\\xBC"},
      {"an overlong form and a surrogate", "\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80"},
      {"control characters", std::string("a\tb\x1B[2Jc\x7F") + '\0', "a\\x09b\\x1B[2Jc\\x7F\\x00"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithInvalidBytesVisible(c.text), c.shown) << c.what;
}

// For a file's name, whose line breaks are not the program's, the newline
// shows too; the rest is as above.
TEST(WithControlCharactersVisible, WritesTheNewlineAsItsHexValueToo) {
  // The E9 before the slash starts no valid sequence and is escaped, while the pair C3 A9 stays.
  EXPECT_EQ(WithControlCharactersVisible("/tmp/a\nb\r\tc\xE9/\xC3\xA9\n"),
            "/tmp/a\\x0Ab\\x0D\\x09c\\xE9/\xC3\xA9\\x0A");
}

}  // namespace
}  // namespace tessara
