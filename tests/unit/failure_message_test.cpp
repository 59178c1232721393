// What the user is told when the program fails: a file's name and a reason
// from outside shown with every control character visible, and running out
// of memory told in the program's own words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <string>

#include "test_support.h"

namespace tessara {
namespace {

std::string FailureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const ProgramFailed& failure) {
    return failure.what();
  }
  return "no failure";
}

// A name may hold a line break or an escape sequence; shown as they are,
// they would forge a line of the message or drive the terminal.
TEST(Fail, ShowsTheControlCharactersOfANameAndAReasonButKeepsItsOwnWords) {
  MemoryPlatform platform(64, 48);
  EXPECT_EQ(
      FailureOf([&] { platform.Fail("load the picture", "/tmp/a\nb\x1B[2J.ico", "bad\nbyte"); }),
      "Tessara cannot load the picture \"/tmp/a\\x0Ab\\x1B[2J.ico\": bad\\x0Abyte");
  // Through a real file: the directory's name holds a line break.
  testing::TempDir dir;
  const std::string missing = dir.String() + "/new\nline/tessara.ico";
  const std::uint8_t bytes[] = {1};
  EXPECT_EQ(FailureOf([&] { platform.WriteFileInPlace(missing, bytes); }),
            "Tessara cannot open for writing the file \"" + dir.String() +
                "/new\\x0Aline/tessara.ico\": No such file or directory");
}

struct NewHandlerRestored : ::testing::Test {
  std::new_handler before = std::get_new_handler();
  ~NewHandlerRestored() override { std::set_new_handler(before); }
};

// The handler is what operator new calls when the system has no memory to
// give; called as operator new would call it, the first time it ends the
// program through Fail, and once the memory set aside is spent it writes
// its message itself and ends with status 1.
TEST_F(NewHandlerRestored, RunningOutOfMemoryFailsInTheProgramsOwnWords) {
  EXPECT_EXIT(
      {
        MemoryPlatform platform(64, 48);
        platform.FailWhenOutOfMemory();
        const std::string first = FailureOf([] { std::get_new_handler()(); });
        if (first != "Tessara cannot go on: out of memory") ::_exit(3);
        std::get_new_handler()();
        ::_exit(4);
      },
      ::testing::ExitedWithCode(1), "^tessara: Tessara cannot go on: out of memory\n$");
}

}  // namespace
}  // namespace tessara
