#include "platform/text_wrap.h"

#include <cstddef>
#include <sstream>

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

// Cuts `word` into pieces that fit, the last of which is left in `word`
// for the words that follow to join.
void CutLongWord(std::string& word, int width, const TextWidth& widthOf,
                 std::vector<std::string>& lines) {
  while (widthOf(word) > width) {
    std::size_t fits = CharacterLength(word, 0);
    for (std::size_t next = fits; next < word.size(); next += CharacterLength(word, next)) {
      const std::size_t longer = next + CharacterLength(word, next);
      if (widthOf(word.substr(0, longer)) > width) break;
      fits = longer;
    }
    if (fits >= word.size()) return;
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

std::vector<std::string> WrapText(const std::string& text, int width, const TextWidth& widthOf) {
  std::vector<std::string> lines;
  std::istringstream paragraphs(text);
  for (std::string paragraph; std::getline(paragraphs, paragraph);) {
    WrapParagraph(paragraph, width, widthOf, lines);
  }
  return lines;
}

}  // namespace tessara
