#include "platform/sdl/x11_message_text.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "platform/sdl/x11_errors.h"
#include "platform/text_wrap.h"

namespace tessara {

namespace {
// The fonts SDL's box asks the X server for, in a fontset where the locale
// allows and as a single Latin-1 font otherwise.
constexpr char kBoxFontSet[] = "-*-*-medium-r-normal--*-120-*-*-*-*-*-*";
constexpr char kBoxFont[] = "-*-*-medium-r-normal--0-120-*-*-p-0-iso8859-1";
// Where neither font is there to measure: wider than any of their letters.
constexpr int kAssumedLetterWidth = 12;
// What the box adds around its text, with room to spare.
constexpr int kBoxPadding = 60;
// On Wayland the box is zenity's, in the desktop's own font, which this
// program cannot measure: a letter of it is taken as this many of the
// window's units (a common desktop font at 11 points averages under 8),
// and the icon and margins beside the text as the padding.
constexpr int kZenityLetterWidth = 9;
constexpr int kZenityPadding = 120;

// Characters outside ASCII measured as a wide letter: the fonts may not
// have them, and a line measured too wide only breaks sooner.
std::string AsAscii(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else if ((byte & 0xC0) != 0x80) {
      out += 'W';
    }
  }
  return out;
}

class BoxTextMeasure {
 public:
  explicit BoxTextMeasure(Display* display) : display_(display) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "");
    char** missing = nullptr;
    int missingCount = 0;
    char* fallback = nullptr;
    fontSet_ = XCreateFontSet(display_, kBoxFontSet, &missing, &missingCount, &fallback);
    if (missing) XFreeStringList(missing);
    std::setlocale(LC_ALL, before.c_str());
    if (!fontSet_) font_ = XLoadQueryFont(display_, kBoxFont);
  }
  BoxTextMeasure(const BoxTextMeasure&) = delete;
  BoxTextMeasure& operator=(const BoxTextMeasure&) = delete;
  ~BoxTextMeasure() {
    if (fontSet_) XFreeFontSet(display_, fontSet_);
    if (font_) XFreeFont(display_, font_);
  }

  int Width(const std::string& text) const {
    const std::string ascii = AsAscii(text);
    const int length = static_cast<int>(ascii.size());
    // The widest letter's width for every letter: the box's own font may
    // differ from the one measured here.
    int measured = length * kAssumedLetterWidth;
    if (fontSet_) {
      measured = XmbTextEscapement(fontSet_, ascii.c_str(), length);
    } else if (font_) {
      measured = XTextWidth(font_, ascii.c_str(), length);
    }
    return measured;
  }

 private:
  Display* display_;
  XFontSet fontSet_ = nullptr;
  XFontStruct* font_ = nullptr;
};

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string laidOut;
  for (const std::string& line : lines) {
    if (!laidOut.empty()) laidOut += '\n';
    laidOut += line;
  }
  return laidOut;
}

// zenity is told not to wrap, so its box is as wide as the longest line:
// on a narrow output (a small one at scale 2, say) the text and the box's
// button would run off both sides. The lines are broken for the window's
// width in the compositor's units, which are the box's too.
std::string LayOutForZenity(const std::string& message, SDL_Window* window) {
  int windowWidth = 0;
  int windowHeight = 0;
  SDL_GetWindowSize(window, &windowWidth, &windowHeight);
  if (windowWidth <= 0) return message;
  const int width = std::max(200, windowWidth * 4 / 5 - kZenityPadding);
  return JoinLines(WrapText(message, width, [](const std::string& text) {
    return static_cast<int>(AsAscii(text).size()) * kZenityLetterWidth;
  }));
}
}  // namespace

std::string LayOutForMessageBox(const std::string& message, SDL_Window* window) {
  const X11Handles x = X11HandlesOf(window);
  if (!x.display) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (window && driver && SDL_strcmp(driver, "wayland") == 0) {
      return LayOutForZenity(message, window);
    }
    return message;
  }
  const int screenWidth = DisplayWidth(x.display, DefaultScreen(x.display));
  const int width = std::max(200, screenWidth * 4 / 5 - kBoxPadding);
  const BoxTextMeasure measure(x.display);
  return JoinLines(
      WrapText(message, width, [&](const std::string& text) { return measure.Width(text); }));
}

}  // namespace tessara
