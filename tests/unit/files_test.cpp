// Writing a file in place: what the system's answer is for the places that
// cannot take the icon.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <functional>

#include "test_support.h"

namespace tessara {
namespace {

TEST(WriteBytesInPlace, ReportsWhatTheSystemSaysForPlacesThatCannotTakeTheFile) {
  struct Case {
    const char* what;
    std::function<std::string(const std::filesystem::path& dir)> prepare;  // returns the path
    const char* operation;
    const char* reason;
  };
  const Case cases[] = {
      {"a directory of that name",
       [](const auto& dir) {
         std::filesystem::create_directory(dir / "tessara.ico");
         return (dir / "tessara.ico").string();
       },
       "open for writing", "Is a directory"},
      // Without a reader the open would block for ever; it must fail at once.
      {"a FIFO nobody reads",
       [](const auto& dir) {
         const auto path = (dir / "tessara.ico").string();
         ::mkfifo(path.c_str(), 0644);
         return path;
       },
       "open for writing", "No such device or address"},
      {"a full device", [](const auto&) { return std::string("/dev/full"); }, "write",
       "No space left on device"},
      {"a directory that does not exist",
       [](const auto& dir) { return (dir / "missing" / "tessara.ico").string(); },
       "open for writing", "No such file or directory"},
  };
  const std::array<std::uint8_t, 766> bytes{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const auto error = WriteBytesInPlace(c.prepare(dir.Path()), bytes);
    ASSERT_TRUE(error.has_value()) << "reported as written";
    EXPECT_EQ(error->operation, c.operation);
    EXPECT_EQ(error->reason, c.reason);
  }
}

}  // namespace
}  // namespace tessara
