/*
 * Fits a message to the image by trying font sizes downwards, each attempt wrapping and rendering
 * all its lines before anything is drawn. A font failure at any size tried ends the search with
 * false and leaves the image untouched. Drawing then only blends the masks that the last layout
 * already holds.
 */
#include "platform/failure_screen.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/text_wrap.h"

namespace tessara {

namespace {

constexpr Color kMessageColor = 0xE0E0E0;
constexpr double kLargestPoints = 18.0;
constexpr double kSmallestPoints = 6.0;

struct Layout {
  std::vector<CoverageMask> lines;
  int lineHeight = 0;
};

// The message at `points`, wrapped to `width`; nothing where the font fails.
std::optional<Layout> LayOut(WindowFont& font, const std::string& text, double points, int width) {
  bool failed = false;
  // The callback returns only a width, so `failed` remembers an error and widths of 0 follow until
  // the check after wrapping.
  const TextWidth widthOf = [&](const std::string& piece) {
    if (failed || piece.empty()) return 0;
    const auto measured = font.Width(piece, points);
    if (!measured) failed = true;
    return measured.value_or(0);
  };
  const std::vector<std::string> wrapped = WrapText(text, width, widthOf);
  if (failed) return std::nullopt;

  Layout layout;
  // One sample sets the height for every line, blank ones included, so the lines are evenly
  // spaced.
  const auto sample = font.Render("Tg", points);
  if (!sample) return std::nullopt;
  layout.lineHeight = sample->height;
  for (const std::string& line : wrapped) {
    if (line.empty()) {
      layout.lines.push_back(CoverageMask{});
      continue;
    }
    auto letters = font.Render(line, points);
    if (!letters) return std::nullopt;
    layout.lines.push_back(std::move(*letters));
  }
  return layout;
}

}  // namespace

bool DrawFailureScreen(Surface& image, WindowFont& font, const std::string& message) {
  const int margin = std::max(4, std::min(image.Width(), image.Height()) / 24);
  const int width = std::max(1, image.Width() - 2 * margin);
  const int height = std::max(1, image.Height() - 2 * margin);
  const std::string text = message + "\n\n" + kClickToClose;

  // Largest first: the first size at which every line fits is used; where
  // none fits, the smallest, cut off at the bottom.
  std::optional<Layout> layout;
  // The clamp keeps the start at 6 or more, so at least one layout is made. An image height of 480
  // starts at about 11.43 points and goes no lower than 6.43.
  for (double points = std::clamp(image.Height() / 42.0, kSmallestPoints, kLargestPoints);
       points >= kSmallestPoints; points -= 1.0) {
    layout = LayOut(font, text, points, width);
    if (!layout) return false;
    const auto textHeight = static_cast<int>(layout->lines.size()) * layout->lineHeight;
    if (textHeight <= height) break;
  }

  image.Fill(0);
  int y = margin;
  for (const CoverageMask& line : layout->lines) {
    if (!line.coverage.empty()) image.BlendMask(margin, y, line, kMessageColor);
    y += layout->lineHeight;
  }
  image.MarkAllChanged();
  return true;
}

}  // namespace tessara
