// The closing screen on the in-memory platform: the tiling sweep, the band
// and caption, and how clicks at every moment of the animation end the
// program.
#include <gtest/gtest.h>

#include <optional>

#include "icon/icon_image.h"
#include "icon/present_icon.h"
#include "platform/palette.h"
#include "test_support.h"

namespace tessara {
namespace {

using testing::ProgramRun;

// Drives the closing screen on an in-memory platform and compares the finished picture pixel by
// pixel. Two tests call PresentIcon directly; the others run the whole program through ProgramRun,
// with hooks on pumps and refreshes that queue clicks or sample state, so hooks must be set before
// RunToEnd. ExpectClosingScreen works out each expected colour from its coordinates and asks
// CaptionCovers about the letters. The colour 0x010203 is none of the icon's sixteen, so a pixel
// that still holds it was not drawn.
constexpr Color kUntouched = 0x010203;
const Image kIcon = IconPicture();

// Column and row count tiles, not pixels: column 19, row 14 covers x 608 to 639 and y 448 to 479,
// the last tile of the area.
bool TileIsIcon(const Surface& screen, int column, int row) {
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (screen.Pixel(column * 32 + x, row * 32 + y) != kIcon.At(x, y)) return false;
  return true;
}

TEST(PresentIcon, TilesTheAreaOneTileARefreshInRowOrder) {
  testing::TempDir dir;
  // The 640 by 480 area takes 20 by 15 tiles, 300 in all; the extra 60 columns and 40 rows would
  // show a tile drawn outside it.
  MemoryPlatform platform(700, 520);
  platform.SetProgramDirectory(dir.String());
  platform.SetPictureLoader(testing::ReadIconFile);
  IconState icon;
  // IconMake has to come first, since it writes the icon file and sets the path that PresentIcon
  // loads from.
  IconMake(platform, icon);
  platform.BackingImage().Fill(kUntouched);

  int badRefreshes = 0;
  platform.onRefresh = [&] {
    // After the kth refresh exactly the first k tiles, in row order, are there.
    const long k = platform.RefreshCount();
    for (int tile = 0; tile < 300; ++tile) {
      const bool shown = TileIsIcon(platform.BackingImage(), tile % 20, tile / 20);
      const bool untouched =
          platform.BackingImage().Pixel(tile % 20 * 32 + 5, tile / 20 * 32 + 5) == kUntouched;
      // With k = 21, tiles 0 to 20 must match the icon in full, while tile 21 is probed only at
      // (37,37), which must still hold the fill colour. Returning at the first bad tile counts a
      // refresh once at most.
      if (tile < k ? !shown : (!untouched && tile != 0)) {
        ++badRefreshes;
        return;
      }
    }
  };
  const long waitsBefore = platform.RefreshWaitCount();
  PresentIcon(platform, icon);
  EXPECT_EQ(platform.RefreshCount(), 300);
  EXPECT_EQ(badRefreshes, 0);
  EXPECT_EQ(platform.RefreshWaitCount(), waitsBefore) << "the sweep must not wait for the display";

  const Surface& screen = platform.BackingImage();
  for (int y = 0; y < 520; ++y)
    for (int x = 0; x < 700; ++x) {
      // The modulo repeats the icon from the origin, so (33,70) must equal icon pixel (1,6), while
      // x = 640 or y = 480 already lies outside the tiles.
      const Color expected = x < 640 && y < 480 ? kIcon.At(x % 32, y % 32) : kUntouched;
      ASSERT_EQ(screen.Pixel(x, y), expected) << x << "," << y;
    }
}

TEST(PresentIcon, EndsTheProgramNamingAFileItCannotLoad) {
  MemoryPlatform platform(700, 520);
  platform.SetPictureLoader(testing::ReadIconFile);
  // Filled by hand instead of by IconMake, which would write a real file and replace this path.
  IconState icon{"/nonexistent/", "/nonexistent/tessara.ico", {}};
  try {
    PresentIcon(platform, icon);
    FAIL() << "a missing icon file was drawn";
  } catch (const ProgramFailed& failure) {
    EXPECT_NE(std::string(failure.what()).find("/nonexistent/tessara.ico"), std::string::npos);
  }
}

// The caption as the in-memory platform draws it: 48 points make a 64-pixel
// line, each letter a solid block 30 pixels wide in a 32-pixel cell, rows 12
// to 51 of the line; the space stays empty.
bool CaptionCovers(int x, int y) {
  constexpr char kText[] = "Tessara Ending";
  const int column = x - 84, row = y - 216;
  // Negative columns must leave here: column -40 would give letter -1 and read before the start of
  // the text.
  if (column < 0 || row < 12 || row > 51) return false;
  const int letter = column / 32, within = column % 32;
  // The length test must precede the index. For x = 150, column 66 gives letter 2 and offset 2,
  // which is covered; x from 308 to 339 is letter 7, the space, and stays band colour.
  return letter < static_cast<int>(sizeof kText - 1) && kText[letter] != ' ' && within >= 1 &&
         within <= 30;
}

// What the closing screen must look like, whenever the click came: the
// tiles, the navy band with the caption in yellow from (84,216), and black
// outside the area. The block face draws every letter alike, so the words
// themselves are read from what the program asked to be drawn: the one
// caption, whole inside the band.
void ExpectClosingScreen(MemoryPlatform& platform) {
  ASSERT_EQ(platform.TextDrawn().size(), 1u) << "texts drawn";
  const DrawnText& caption = platform.TextDrawn()[0];
  EXPECT_EQ(caption.text, "Tessara Ending");
  EXPECT_EQ(caption.points, 48.0);
  EXPECT_EQ(caption.color, PaletteColor(kYellow));
  EXPECT_EQ(caption.x, 84);
  EXPECT_EQ(caption.y, 216);
  EXPECT_LE(caption.x + caption.width - 1, 575) << "the caption runs past the band's right end";
  EXPECT_LE(caption.y + caption.height - 1, 295) << "the caption runs below the band";

  const Surface& screen = platform.BackingImage();
  for (int y = 0; y < screen.Height(); ++y) {
    for (int x = 0; x < screen.Width(); ++x) {
      Color expected = 0;
      if (CaptionCovers(x, y)) {
        expected = PaletteColor(kYellow);
      } else if (x >= 64 && x <= 575 && y >= 216 && y <= 295) {
        expected = PaletteColor(kNavy);
      } else if (x < 640 && y < 480) {
        expected = kIcon.At(x % 32, y % 32);
      }
      ASSERT_EQ(screen.Pixel(x, y), expected) << "at " << x << "," << y;
    }
  }
}

struct ClickCase {
  const char* when;
  // Whether a click should be made at this PumpEvents, from the animation state.
  bool (*now)(const AnimationState&);
};

// No single field identifies a moment. Hold and wipe both use WipeCounter, so WipeLeft tells them
// apart, and the pause is recognised by Step 4001 with the counter still at 0.
const ClickCase kClickMoments[] = {
    {"a drawing step", [](const AnimationState& a) { return a.Step == 500; }},
    {"the one-second pause",
     [](const AnimationState& a) { return a.Step == 4001 && a.WipeCounter == 0; }},
    {"the hold phase",
     [](const AnimationState& a) { return a.WipeCounter == 100 && a.WipeLeft == 0; }},
    {"the opening wipe",
     [](const AnimationState& a) { return a.WipeCounter == 200 && a.WipeLeft != 0; }},
};

TEST(ClosingScreen, AClickAtAnyMomentShowsItForFiveSecondsAndEnds) {
  for (const ClickCase& moment : kClickMoments) {
    SCOPED_TRACE(moment.when);
    ProgramRun run;
    std::optional<double> clickedAt;
    run.platform.onPump = [&] {
      if (!clickedAt && moment.now(run.window.Animation())) {
        clickedAt = run.platform.Clock();
        run.platform.QueueClick();
      }
      if (run.platform.PumpCount() > 100000) throw std::runtime_error("no click came");
    };
    EXPECT_EQ(run.RunToEnd(), 0);
    ASSERT_TRUE(clickedAt);
    EXPECT_NEAR(run.platform.Clock() - *clickedAt, 5.0, 0.01);
    ExpectClosingScreen(run.platform);
  }
}

TEST(ClosingScreen, ASecondClickDuringTheFiveSecondsEndsAtOnce) {
  ProgramRun run;
  run.platform.ScheduleClickAtPump(10);
  run.platform.onPump = [&] {
    if (run.platform.PumpCount() == 20) run.platform.QueueClick();
  };
  double clickClock = 0;
  run.platform.onRefresh = [&] { clickClock = run.platform.Clock(); };
  EXPECT_EQ(run.RunToEnd(), 0);
  EXPECT_EQ(run.platform.PumpCount(), 20);
  EXPECT_LT(run.platform.Clock() - clickClock, 0.1);
  ExpectClosingScreen(run.platform);
}

TEST(ClosingScreen, AClickDuringTheTilingEndsAsSoonAsThePauseBegins) {
  ProgramRun run;
  run.platform.ScheduleClickAtPump(10);
  run.platform.onRefresh = [&] {
    if (run.platform.RefreshCount() == 100) run.platform.QueueClick();
  };
  const double before = run.platform.Clock();
  EXPECT_EQ(run.RunToEnd(), 0);
  EXPECT_EQ(run.platform.RefreshCount(), 300) << "the tiling was cut short";
  EXPECT_EQ(run.platform.PumpCount(), 11) << "the held click should end the first pause check";
  EXPECT_LT(run.platform.Clock() - before, 0.01);
  ExpectClosingScreen(run.platform);
}

TEST(StartUp, AClickMadeDuringStartUpArrivesAtTheFirstDrawingStepAfterTheWhiteFill) {
  ProgramRun run;
  run.platform.ScheduleClickAtPump(1);
  bool areaWasWhiteAndBare = false;
  run.platform.onPump = [&] {
    if (run.platform.PumpCount() != 1) return;
    const Surface& screen = run.platform.BackingImage();
    areaWasWhiteAndBare = run.window.Animation().Step == 1;
    for (int y = 0; y <= 480; ++y)
      for (int x = 0; x <= 640; ++x)
        areaWasWhiteAndBare &= screen.Pixel(x, y) == PaletteColor(kWhite);
  };
  EXPECT_EQ(run.RunToEnd(), 0);
  EXPECT_TRUE(run.platform.ShownWindow());
  EXPECT_TRUE(areaWasWhiteAndBare);
  EXPECT_EQ(run.platform.WindowIcon(), run.directory.String() + "/tessara.ico");
  ExpectClosingScreen(run.platform);
}

TEST(StartUp, AnIconFileThatCannotBeWrittenEndsTheProgramBeforeTheAnimation) {
  ProgramRun run;
  // A directory under the icon's name makes the write fail, and the zero pump count then shows
  // that no drawing step was reached.
  std::filesystem::create_directory(run.directory.Path() / "tessara.ico");
  EXPECT_THROW(run.RunToEnd(), ProgramFailed);
  EXPECT_EQ(run.platform.PumpCount(), 0);
}

}  // namespace
}  // namespace tessara
