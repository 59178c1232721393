#include "message_box_check.h"

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace tessara::e2e {

namespace {
bool Light(Rgb p) { return Red(p) > 200 && Green(p) > 200 && Blue(p) > 200; }
bool Dark(Rgb p) { return Red(p) < 90 && Green(p) < 90 && Blue(p) < 90; }

// A box is at least this wide and tall in physical pixels; a line of a top
// bar's white text has far fewer light pixels in a row.
constexpr int kLeastWidth = 400;
constexpr int kLeastHeight = 100;
}  // namespace

std::optional<MessageBoxOnScreen> FindMessageBox(const Image& img) {
  if (img.Empty()) return std::nullopt;
  // The longest run of rows, each with kLeastWidth light pixels or more.
  int bestTop = 0, bestHeight = 0, runTop = 0, run = 0;
  for (int y = 0; y < img.Height(); ++y) {
    int light = 0;
    for (int x = 0; x < img.Width(); ++x) light += Light(img.At(x, y)) ? 1 : 0;
    if (light >= kLeastWidth) {
      if (run == 0) runTop = y;
      if (++run > bestHeight) {
        bestHeight = run;
        bestTop = runTop;
      }
    } else {
      run = 0;
    }
  }
  if (bestHeight < kLeastHeight) return std::nullopt;
  // In that band, the widest run of columns that are light in half their
  // rows or more: the text and the button leave most of each column light.
  int bestLeft = 0, bestWidth = 0;
  run = 0;
  for (int x = 0; x < img.Width(); ++x) {
    int light = 0;
    for (int y = bestTop; y < bestTop + bestHeight; ++y) light += Light(img.At(x, y)) ? 1 : 0;
    if (light * 2 >= bestHeight) {
      if (++run > bestWidth) {
        bestWidth = run;
        bestLeft = x - run + 1;
      }
    } else {
      run = 0;
    }
  }
  if (bestWidth < kLeastWidth) return std::nullopt;
  MessageBoxOnScreen box;
  box.face = {bestLeft, bestTop, bestLeft + bestWidth - 1, bestTop + bestHeight - 1};
  std::vector<int> darkInRow(box.face.y1 - box.face.y0 + 1, 0);
  for (int y = box.face.y0; y <= box.face.y1; ++y) {
    for (int x = box.face.x0; x <= box.face.x1; ++x) {
      const Rgb p = img.At(x, y);
      if (Light(p)) ++box.light;
      if (Dark(p)) ++darkInRow[y - box.face.y0];
    }
    box.dark += darkInRow[y - box.face.y0];
  }
  // The button's label is the lowest run of rows with dark pixels: the
  // button's light padding parts it from the text above, however many lines
  // a long file name breaks the text into.
  int labelBottom = box.face.y1;
  while (labelBottom >= box.face.y0 && darkInRow[labelBottom - box.face.y0] == 0) --labelBottom;
  int labelTop = labelBottom;
  while (labelTop > box.face.y0 && darkInRow[labelTop - 1 - box.face.y0] > 0) --labelTop;
  long labelDark = 0, sumX = 0, sumY = 0;
  for (int y = labelTop; y <= labelBottom && labelBottom >= box.face.y0; ++y) {
    for (int x = box.face.x0; x <= box.face.x1; ++x) {
      if (!Dark(img.At(x, y))) continue;
      ++labelDark;
      sumX += x;
      sumY += y;
    }
  }
  // A label of a few letters that reaches into the lowest third; a stray
  // pixel or two is none.
  if (labelDark >= 20 && labelBottom >= bestTop + bestHeight * 2 / 3) {
    box.buttonX = static_cast<int>(sumX / labelDark);
    box.buttonY = static_cast<int>(sumY / labelDark);
  }
  return box;
}

std::string FailureLine(const std::string& stderrText) {
  std::istringstream lines(stderrText);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("tessara: ", 0) == 0) return line;
  }
  return "";
}

void FailureBoxSession::MakeTheIconFileUnwritable() {
  std::filesystem::create_directory(program_.IconPath());
}

void FailureBoxSession::ExpectTheBoxSeenAndAnswered() {
  std::optional<MessageBoxOnScreen> box;
  // A box with its text and its button; a box still drawing itself, or
  // one behind a black window, has not.
  const Image shot = WaitFor(
      [&](const Image& img) {
        box = FindMessageBox(img);
        return box && box->dark > 300 && box->buttonX.has_value();
      },
      "message box with its text and its button");
  ASSERT_FALSE(shot.Empty());
  std::cout << "[ box ] face " << box->face.x1 - box->face.x0 + 1 << "x"
            << box->face.y1 - box->face.y0 + 1 << " at " << box->face.x0 << "," << box->face.y0
            << ": " << box->light << " light pixels, " << box->dark << " of text\n";
  // Whole on the screen: a box wider than the output runs off both sides,
  // its text cut and its button out of reach.
  if (box->face.x0 == 0 || box->face.x1 == shot.Width() - 1) {
    FailWithGrab("the message box runs off the screen's sides", shot, "box");
  }
  ASSERT_TRUE(program_.Running()) << "did not wait for the box: " << program_.Outcome()->Describe();

  const std::string said = FailureLine(program_.StderrText());
  EXPECT_NE(said.find(program_.IconPath().string()), std::string::npos) << said;
  EXPECT_NE(said.find("Is a directory"), std::string::npos) << said;

  ASSERT_EQ(Screen().Click(*box->buttonX, *box->buttonY), "");
  const auto status = program_.WaitForExit();
  if (!status) {
    // The screenshot the click was aimed on, to see where it went.
    FailWithGrab("a click on the box's button at " + std::to_string(*box->buttonX) + "," +
                     std::to_string(*box->buttonY) + " did not end the program",
                 shot, "box-clicked");
    return;
  }
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();
  ExpectNothingLeft();
}

}  // namespace tessara::e2e
