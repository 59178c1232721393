#include "platform/text_wrap.h"

#include <cstddef>
#include <sstream>
#include <vector>

namespace tessara {

namespace {

// Length in bytes of the UTF-8 character that starts at `at`.
std::size_t CharacterLength(const std::string& text, std::size_t at) {
  std::size_t length = 1;
  while (at + length < text.size() &&
         (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

// The end of the longest start of `word` that fits `width`, never less
// than its first character. Widths grow with the text, so a binary search
// over the character boundaries finds it with a few measurements, even for
// a path thousands of characters long.
std::size_t LongestFittingStart(const std::string& word, int width, const TextWidth& widthOf) {
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < word.size(); at += CharacterLength(word, at)) {
    ends.push_back(at + CharacterLength(word, at));
  }
  std::size_t low = 0;  // ends[low] is known to fit, or is the first
  std::size_t high = ends.size();
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (widthOf(word.substr(0, ends[middle])) <= width) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return ends[low];
}

// Cuts `word` into pieces that fit, the last of which is left in `word`
// for the words that follow to join. A piece ends after a '/' where one
// fits, so that a path breaks between its directories.
void CutLongWord(std::string& word, int width, const TextWidth& widthOf,
                 std::vector<std::string>& lines) {
  while (widthOf(word) > width) {
    std::size_t fits = LongestFittingStart(word, width, widthOf);
    if (fits >= word.size()) return;
    if (const std::size_t slash = word.rfind('/', fits - 1);
        slash != std::string::npos && slash > 0) {
      fits = slash + 1;
    }
    lines.push_back(word.substr(0, fits));
    word.erase(0, fits);
  }
}

void WrapParagraph(const std::string& paragraph, int width, const TextWidth& widthOf,
                   std::vector<std::string>& lines) {
  // Split at single spaces, so that runs of spaces inside a line (in a
  // file's name, say) come out as they went in.
  std::istringstream words(paragraph);
  std::string line;
  bool first = true;
  for (std::string word; std::getline(words, word, ' ');) {
    if (!first) {
      const std::string joined = line + " " + word;
      if (widthOf(joined) <= width) {
        line = joined;
        continue;
      }
      lines.push_back(line);
    }
    CutLongWord(word, width, widthOf, lines);
    line = word;
    first = false;
  }
  lines.push_back(line);
}

}  // namespace

namespace {

std::string WithBytesVisible(const std::string& text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  const auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char lead = byteAt(at);
    // The length a sequence starting with `lead` has, and the smallest and
    // largest second byte it allows (no overlong forms, no surrogates,
    // nothing past U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    bool valid = length > 0 && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      const unsigned char next = byteAt(at + i);
      valid = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    }
    if (valid && length == 1 &&
        ((lead < 0x20 && (lead != '\n' || !keepLineBreaks)) || lead == 0x7F))
      valid = false;
    if (valid) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[lead >> 4];
    out += kDigits[lead & 0xF];
    ++at;
  }
  return out;
}

}  // namespace

std::string WithInvalidBytesVisible(const std::string& text) {
  return WithBytesVisible(text, true);
}

std::string WithControlCharactersVisible(const std::string& text) {
  return WithBytesVisible(text, false);
}

std::vector<std::string> WrapText(const std::string& text, int width, const TextWidth& widthOf) {
  std::vector<std::string> lines;
  std::istringstream paragraphs(text);
  for (std::string paragraph; std::getline(paragraphs, paragraph);) {
    WrapParagraph(paragraph, width, widthOf, lines);
  }
  return lines;
}

}  // namespace tessara
