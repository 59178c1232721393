/*
 * Judges screen grabs and runs the program on an Xvfb server for the tests. The pixel checks walk
 * an Image, gather mismatches in Findings and return a text that is empty when the picture passes;
 * the fixture turns a non-empty text into a test failure with the grab saved to disk. The waiting
 * methods grab until a detector accepts the picture or the program ends, and hand back an empty
 * Image on failure, which the caller has to test for. SetUp has to bring the server up before a
 * launch, and TearDown collects its evidence before it ends the program and then the server.
 */
#include "tessara_session.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

namespace tessara::e2e {
namespace {

// Collects bad pixels, listing only the first few so a broken screen does not
// flood the log.
class Findings {
 public:
  explicit Findings(std::string what) : what_(std::move(what)) {}

  void add(int x, int y, const std::string& detail) {
    // The count goes on past the eighth pixel although the list stops there, so the report still
    // gives the full extent of the damage.
    if (count_++ < 8) list_ << "\n  (" << x << "," << y << ") " << detail;
  }
  // An empty result means the check passed; callers rely on that, so no heading may be returned
  // when nothing was found.
  std::string str() const {
    if (count_ == 0) return {};
    return what_ + ": " + std::to_string(count_) + " pixel(s)" + list_.str();
  }

 private:
  std::string what_;
  int count_ = 0;
  std::ostringstream list_;
};

bool near(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

// Antialiased yellow text over navy: red equals green, and blue falls from
// navy's 128 as they rise, by half as much for a plain linear blend and less
// for a gamma-aware one. White, grey or pale text does not fit.
bool on_caption_blend(Rgb p) {
  const int r = red(p);
  const int g = green(p);
  const int b = blue(p);
  const int a = (r + g) / 2;
  // For r = g = 128 this gives 128 * 127 / 255 = 63, so blue from 39 to 127 passes. A grey of 128
  // just misses with its blue of 128. At full yellow the linear value is 0 and blue may reach 64.
  const int linear_blue = 128 * (255 - a) / 255;
  return near(r, g, 24) && b >= linear_blue - 24 && b <= std::min(136, linear_blue + 64);
}

// Low byte first, whatever the byte order of the machine: 0x28 0x00 reads as 40. There is no
// bounds check, so the caller has to make sure that at + 1 lies inside the data.
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

}  // namespace

// ----------------------------------------------------------- animation

double white_fraction(const Image& img, Rect r) {
  // Both corners of a Rect are inclusive, here and in the other scans, so Rect{640, 0, 640, 480}
  // is one column of 481 pixels.
  long white = 0;
  long all = 0;
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      ++all;
      if (img.at(x, y) == kWhite) ++white;
    }
  }
  // A rectangle with x1 < x0 or y1 < y0 holds no pixels and yields 0 instead of a division by
  // zero.
  return all == 0 ? 0.0 : static_cast<double>(white) / static_cast<double>(all);
}

// Lines drawn in the palette's own black or white cannot be told from the background and are not
// counted, so the result is a lower bound.
int line_pixel_count(const Image& img, Rect r) {
  int n = 0;
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      const Rgb p = img.at(x, y);
      if (p != kWhite && p != kBlack) ++n;
    }
  }
  return n;
}

// Black and white are members, which lets lines_in_palette_colours pass the background without a
// test of its own.
const std::set<Rgb>& palette_colours() {
  static const std::set<Rgb> colours = {
      0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
      0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
  };
  return colours;
}

std::string lines_in_palette_colours(const Image& img) {
  Findings f("line pixel in none of the sixteen palette colours");
  // The scan takes in the spill strip as well as the area, so a stray colour there is reported
  // too.
  for (int y = kAnimationSpill.y0; y <= kAnimationSpill.y1; ++y) {
    for (int x = kAnimationSpill.x0; x <= kAnimationSpill.x1; ++x) {
      if (!palette_colours().contains(img.at(x, y))) f.add(x, y, hex(img.at(x, y)));
    }
  }
  return f.str();
}

// The root weave is a quarter white, a black window none: only the painted
// area is mostly white.
bool animation_showing(const Image& img) {
  // The empty test comes first so that a failed grab counts as "not showing" before any pixel is
  // read.
  return !img.empty() && white_fraction(img, kAnimationArea) > 0.6;
}

// The spill strip next to the area is left out; whether the window reaches
// under it is the window geometry's concern.
std::string black_outside_animation(const Image& img) {
  Findings f("not black outside the animation area");
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      if (kAnimationSpill.contains(x, y)) continue;
      if (img.at(x, y) != kBlack) f.add(x, y, hex(img.at(x, y)));
    }
  }
  return f.str();
}

std::string four_fold_symmetry(const Image& img) {
  Findings f("not mirror-symmetric about x=320 / y=240");
  // The mirror of x is mx - x, which relies on the area starting at the origin. With mx = 640,
  // column 0 pairs with 640 and column 320 with itself.
  const int mx = kAnimationArea.x1;
  const int my = kAnimationArea.y1;
  for (int y = 0; y <= my; ++y) {
    for (int x = 0; x <= mx; ++x) {
      const Rgb p = img.at(x, y);
      const Rgb across = img.at(mx - x, y);
      const Rgb below = img.at(x, my - y);
      // The whole area is scanned, not a quarter, so both pixels of an unequal pair are reported
      // and the count is about twice the number of pairs. The vertical mirror is looked at only
      // when the horizontal one agrees, which keeps a pixel from being counted twice.
      if (p != across) {
        f.add(x, y,
              hex(p) + " but (" + std::to_string(mx - x) + "," + std::to_string(y) + ") is " +
                  hex(across));
      } else if (p != below) {
        f.add(x, y,
              hex(p) + " but (" + std::to_string(x) + "," + std::to_string(my - y) + ") is " +
                  hex(below));
      }
    }
  }
  return f.str();
}

// Exact comparison that stops at the first difference; both images have to cover the animation
// area.
bool area_differs(const Image& a, const Image& b) {
  for (int y = 0; y <= kAnimationArea.y1; ++y) {
    for (int x = 0; x <= kAnimationArea.x1; ++x) {
      if (a.at(x, y) != b.at(x, y)) return true;
    }
  }
  return false;
}

// ------------------------------------------------------- closing screen

Image top_left_tile(const Image& img) {
  Image tile(kTile, kTile);
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x) tile.set(x, y, img.at(x, y));
  }
  return tile;
}

int distinct_colours(const Image& img) {
  std::set<Rgb> seen;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) seen.insert(img.at(x, y));
  }
  return static_cast<int>(seen.size());
}

// A band in place and a patterned tile repeated to its neighbours: the
// animation's white canvas and thin lines never look like that.
bool closing_showing(const Image& img) {
  if (img.empty()) return false;
  // The corners lie clear of the caption, so plain navy can be demanded there, and most other
  // pictures are turned away before the tile is copied.
  for (auto [x, y] : {std::pair{kBand.x0, kBand.y0}, std::pair{kBand.x1, kBand.y0},
                      std::pair{kBand.x0, kBand.y1}, std::pair{kBand.x1, kBand.y1}}) {
    if (img.at(x, y) != kNavy) return false;
  }
  const Image tile = top_left_tile(img);
  // A tile of a single colour would repeat trivially, so a blank screen with the band on it is not
  // accepted.
  if (distinct_colours(tile) < 2) return false;
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x) {
      // Only the neighbours to the right and below are compared, so this can accept a screen whose
      // other tiles are not yet drawn; tiles_repeat covers the whole area.
      if (img.at(x + kTile, y) != tile.at(x, y) || img.at(x, y + kTile) != tile.at(x, y)) {
        return false;
      }
    }
  }
  return true;
}

std::string tiles_repeat(const Image& img) {
  Findings f("tile differs from the top-left tile");
  for (int y = kClosingArea.y0; y <= kClosingArea.y1; ++y) {
    for (int x = kClosingArea.x0; x <= kClosingArea.x1; ++x) {
      if (kBand.contains(x, y)) continue;
      // The reference comes from the same grab, so this proves repetition and not that the tile is
      // the right picture. With 32-pixel tiles, (70,33) is compared with (6,1) and reported as
      // cell 2,1.
      const Rgb want = img.at(x % kTile, y % kTile);
      if (img.at(x, y) != want) {
        f.add(x, y,
              hex(img.at(x, y)) + ", tile has " + hex(want) + " (cell " +
                  std::to_string(x / kTile) + "," + std::to_string(y / kTile) + ")");
      }
    }
  }
  return f.str();
}

std::string band_and_caption(const Image& img, int* caption_pixels, int* solid_yellow) {
  Findings f("band pixel neither navy nor antialiased yellow caption");
  *caption_pixels = 0;
  *solid_yellow = 0;
  for (int y = kBand.y0; y <= kBand.y1; ++y) {
    for (int x = kBand.x0; x <= kBand.x1; ++x) {
      const Rgb p = img.at(x, y);
      if (p == kNavy) continue;
      if (!on_caption_blend(p)) {
        f.add(x, y, hex(p));
        continue;
      }
      ++*caption_pixels;
      // The faint rim of a letter, such as (10,10,120), already counts as caption, so nearly full
      // yellow is counted separately to show that the strokes have a solid core. These pixels are
      // in both counts.
      if (red(p) >= 224 && green(p) >= 224 && blue(p) <= 32) ++*solid_yellow;
    }
  }
  return f.str();
}

std::string black_outside(const Image& img, Rect keep) {
  // The size in the heading is right for a rectangle that starts at the origin: x1 = 639 is named
  // as 640.
  Findings f("not black outside " + std::to_string(keep.x1 + 1) + "x" +
             std::to_string(keep.y1 + 1));
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      if (!keep.contains(x, y) && img.at(x, y) != kBlack) f.add(x, y, hex(img.at(x, y)));
    }
  }
  return f.str();
}

// ------------------------------------------------------------- icon file

std::optional<std::vector<std::uint32_t>> decode_icon_file(const std::vector<std::uint8_t>& b,
                                                           std::string* why) {
  // Sets the reason and gives the empty result in one step; *why is left alone on success.
  auto fail = [why](std::string m) {
    *why = std::move(m);
    return std::nullopt;
  };
  if (b.size() != kIconFileSize) return fail("size " + std::to_string(b.size()));
  const std::size_t image = u32(b, 18);
  // The parts are a 40-byte header, 16 palette entries of 4 bytes, 32 rows of 16 colour bytes and
  // 32 rows of 4 mask bytes, 744 in all. Demanding that they end exactly at the end of the file
  // keeps the unchecked reads below within bounds.
  if (image + 40 + 64 + 512 + 128 != b.size()) {
    return fail("picture at offset " + std::to_string(image) + " does not fill the file");
  }
  // The header's height is 64 because an icon counts the colour rows and the mask rows together.
  if (u32(b, image) != 40 || u32(b, image + 4) != 32 || u32(b, image + 8) != 64 ||
      u16(b, image + 14) != 4) {
    return fail("bitmap header is not 32x(2*32) at 4 bpp");
  }
  const std::size_t palette = image + 40;
  const std::size_t colours = palette + 64;
  const std::size_t mask = colours + 512;
  std::vector<std::uint32_t> argb(kTile * kTile);
  for (int y = 0; y < kTile; ++y) {
    const int row = kTile - 1 - y;  // rows are stored bottom-up
    for (int x = 0; x < kTile; ++x) {
      // Two pixels share a byte, the left one in the high half. For x = 5, y = 0 the row is 31,
      // the byte is 31 * 16 + 2 = 498 and the index is its low half.
      const std::uint8_t packed = b[colours + static_cast<std::size_t>(row * 16 + x / 2)];
      const int index = x % 2 == 0 ? packed >> 4 : packed & 0x0F;
      const std::size_t entry = palette + static_cast<std::size_t>(index) * 4;
      // Palette entries are stored blue, green, red, so the bytes are swapped into 0xRRGGBB.
      const std::uint32_t rgb = static_cast<std::uint32_t>(b[entry + 2]) << 16 |
                                static_cast<std::uint32_t>(b[entry + 1]) << 8 | b[entry];
      const std::uint8_t bits = b[mask + static_cast<std::size_t>(row * 4 + x / 8)];
      // The leftmost pixel is the highest bit, and a set bit means transparent: x = 10 is bit 5 of
      // the row's second byte.
      const bool transparent = (bits >> (7 - x % 8)) & 1;
      // A transparent pixel keeps its palette colour under alpha 0, so colours can be compared
      // without regard to the mask.
      argb[static_cast<std::size_t>(y * kTile + x)] = (transparent ? 0u : 0xFF000000u) | rgb;
    }
  }
  return argb;
}

// -------------------------------------------------------------- fixture

void TessaraSession::SetUp() {
  const std::string problem = xvfb_.start(1024, 768);
  ASSERT_EQ(problem, "") << "could not start Xvfb";
  // The program states "no decorations" through this atom only if it
  // already exists; a real desktop always has it, a bare Xvfb does not.
  intern_atom(dpy(), "_MOTIF_WM_HINTS");
}

void TessaraSession::TearDown() {
  if (HasFailure()) {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so there may be no connection
    // to grab from.
    if (dpy() != nullptr) {
      grab_screen(dpy()).write_ppm(program_.root() / "screen-at-teardown.ppm");
    }
    program_.keep();
    std::cerr << "[ e2e ] kept " << program_.root().string() << " (program copy, stderr, grabs)\n"
              << "[ e2e ] program stderr:\n"
              << program_.stderr_text() << "\n";
  }
  // The program goes first; stopping the server under it would make it lose its display while
  // still running.
  program_.kill_now();
  xvfb_.stop();
}

void TessaraSession::launch() {
  const std::string problem = program_.start(xvfb_.name(), fast_render_env());
  // A fatal assertion only leaves this method, so a test has to wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(problem, "") << "could not launch " << TESSARA_EXE;
}

// The given map replaces fast_render_env() and is not added to it; a test that still wants those
// settings has to include them.
void TessaraSession::launch_with_env(const std::map<std::string, std::string>& env) {
  const std::string problem = program_.start(xvfb_.name(), env);
  ASSERT_EQ(problem, "") << "could not launch " << TESSARA_EXE;
}

Image TessaraSession::wait_for_animation() {
  Image img;
  const bool up = wait_until([&] {
    img = grab_screen(dpy());
    return animation_showing(img) || !program_.running();
  });
  // The wait also succeeds when the program ends, so the picture is judged once more. A last grab
  // that shows the animation is accepted even if the program has ended since.
  if (!up || !animation_showing(img)) {
    fail_with_grab(program_.running()
                       ? "animation did not appear"
                       : "program ended before animating: " + program_.exit_status()->describe(),
                   img, "no-animation");
    return {};
  }
  return img;
}

Image TessaraSession::wait_for_closing(Clock::time_point* seen_at, Clock::time_point* missed_at) {
  Image img;
  // If the very first grab shows the closing screen, this start of the wait is what *missed_at
  // reports.
  Clock::time_point grab_began = Clock::now();
  const bool up = wait_until([&] {
    const auto began = Clock::now();
    img = grab_screen(dpy());
    *seen_at = Clock::now();
    const bool showing = closing_showing(img);
    // Moves on only for grabs that missed. If one begun at 100 ms misses and the next, begun at
    // 150 ms, is done at 190 ms and shows the screen, the result is 100 and 190, and the screen
    // came up between them.
    if (!showing) grab_began = began;
    return showing || !program_.running();
  });
  if (missed_at != nullptr) *missed_at = grab_began;
  if (!up || !closing_showing(img)) {
    fail_with_grab(program_.running() ? "closing screen did not appear"
                                      : "program ended without a closing screen: " +
                                            program_.exit_status()->describe(),
                   img, "no-closing-screen");
    return {};
  }
  return img;
}

std::optional<Window> TessaraSession::expect_one_window_over_the_screen() {
  const auto windows = program_windows(dpy(), program_.pid());
  EXPECT_EQ(windows.size(), 1u) << "viewable top-level windows of the program";
  // ASSERT macros cannot be used in a function that returns a value, hence the explicit returns. A
  // wrong position or size is recorded as a failure, but the window is still returned.
  if (windows.size() != 1) return std::nullopt;
  const auto g = window_geometry(dpy(), windows[0]);
  EXPECT_TRUE(g.has_value());
  if (!g) return std::nullopt;
  EXPECT_EQ(g->x, 0);
  EXPECT_EQ(g->y, 0);
  EXPECT_EQ(g->width, xvfb_.width());
  EXPECT_EQ(g->height, xvfb_.height());
  return windows[0];
}

void TessaraSession::expect_band_with_caption(const Image& img) {
  int caption = 0;
  int solid = 0;
  expect_clean(band_and_caption(img, &caption, &solid), img, "band");
  // "Tessara Ending" in any readable size covers several hundred pixels.
  EXPECT_GE(caption, 300) << "caption pixels in the band";
  // Guards against a caption that is nothing but pale edges: 400 blended pixels with 20 solid ones
  // pass the line above and fail here.
  EXPECT_GE(solid, 50) << "solid yellow caption pixels";
}

std::string TessaraSession::check_with_regrab(const Image& img,
                                              const std::function<std::string(const Image&)>& check,
                                              Image* failing, int* forgiven) {
  // A good first grab returns without the program being stopped, so its timing is disturbed only
  // when something looks wrong.
  if (check(img).empty()) return {};
  // Held still, the program sends nothing more, and once the server has
  // worked through what it did send the screen shows one whole present: a
  // grab torn between two rectangles passes then, a wrong frame does not.
  const bool held = program_.pid() > 0 && ::kill(program_.pid(), SIGSTOP) == 0;
  if (held) pause_for(milliseconds{30});
  Image again = grab_screen(dpy());
  // Resumed before the check runs, so the program stands still no longer than the pause and the
  // grab take.
  if (held) ::kill(program_.pid(), SIGCONT);
  std::string problem = check(again);
  if (problem.empty()) {
    ++*forgiven;
    // The check runs on the first grab a second time just for the log, so it has to give the same
    // answer when repeated.
    std::cout << "[ grab ] forgiven, the next was exact: " << check(img).substr(0, 60) << "\n";
    return {};
  }
  *failing = std::move(again);
  return "on two grabs in a row: " + problem;
}

void TessaraSession::fail_with_grab(const std::string& problems, const Image& img,
                                    const std::string& name) {
  std::string where;
  if (!img.empty()) {
    const auto path = program_.root() / (name + ".ppm");
    // The path is named only if the file was written; the failure itself is recorded either way.
    if (img.write_ppm(path)) where = "\n  grab saved to " + path.string();
  }
  // This failure is not fatal: the test goes on unless the caller returns.
  ADD_FAILURE() << problems << where;
}

}  // namespace tessara::e2e
