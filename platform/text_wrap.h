// Breaking a message into lines that fit a given width, for showing it in
// the window. Knows nothing of fonts: the caller says how wide a piece of
// text is.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tessara {

// Width in pixels of `text` as it will be drawn.
using TextWidth = std::function<int(const std::string& text)>;

// Lines of `text` no wider than `width` where possible: a '\n' always
// breaks (an empty paragraph gives an empty line), lines break between
// words, and a word too long for a line of its own (a long path) is cut
// between characters. A single character wider than `width` gets a line of
// its own. Spaces at a break are dropped; UTF-8 sequences are never split.
std::vector<std::string> WrapText(const std::string& text, int width, const TextWidth& widthOf);

// `text` with every byte that is not part of valid UTF-8, and every control
// character but '\n', written as \xNN: a file's name may hold any bytes,
// and a message must show the name that is really there.
std::string WithInvalidBytesVisible(const std::string& text);

// `text` with every control character, '\n' too, and every byte that is not
// part of valid UTF-8 written as \xNN: for a file's name or a reason from
// outside, whose line breaks are not the program's.
std::string WithControlCharactersVisible(const std::string& text);

}  // namespace tessara
