// Writing a file in place and reading it back: what the system's answer is
// for the places that cannot take the icon or give it back, that nothing but
// a regular file of that name is ever written or read, and that a directory
// swapped for a link after it was first used redirects neither.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "test_support.h"

namespace tessara {
namespace {

namespace fs = std::filesystem;

// What lies at a path, to tell whether a refused write touched it.
std::string WhatIsAt(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return "nothing";
  if (fs::is_symlink(status)) return "a link to " + fs::read_symlink(path).string();
  if (!fs::is_regular_file(status)) return "something else";
  const auto bytes = testing::ReadFile(path);
  return "a file of " + std::to_string(bytes.size()) + " bytes";
}

TEST(WriteBytesInPlace, ReportsWhatTheSystemSaysForPlacesThatCannotTakeTheFile) {
  struct Case {
    const char* what;
    // Returns the path to write; may leave a file elsewhere in `dir` that
    // the write must not touch ("target").
    std::function<std::string(const fs::path& dir)> prepare;
    const char* operation;
    const char* reason;
  };
  const Case cases[] = {
      {"a directory of that name",
       [](const auto& dir) {
         fs::create_directory(dir / "tessara.ico");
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
       "open for writing", "is not a regular file"},
      {"a link to a file of someone else's",
       [](const auto& dir) {
         std::ofstream(dir / "target") << "not an icon";
         fs::create_symlink(dir / "target", dir / "tessara.ico");
         return (dir / "tessara.ico").string();
       },
       "open for writing", "is a symbolic link"},
      // Following it would create the file it names.
      {"a dangling link",
       [](const auto& dir) {
         fs::create_symlink(dir / "target", dir / "tessara.ico");
         return (dir / "tessara.ico").string();
       },
       "open for writing", "is a symbolic link"},
      {"a link to a device",
       [](const auto& dir) {
         fs::create_symlink("/dev/null", dir / "tessara.ico");
         return (dir / "tessara.ico").string();
       },
       "open for writing", "is a symbolic link"},
      {"a device", [](const auto&) { return std::string("/dev/null"); }, "open for writing",
       "is not a regular file"},
      {"a directory that does not exist",
       [](const auto& dir) { return (dir / "missing" / "tessara.ico").string(); },
       "open for writing", "No such file or directory"},
  };
  const std::array<std::uint8_t, 766> bytes{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string path = c.prepare(dir.Path());
    const std::string targetBefore = WhatIsAt(dir.Path() / "target");
    const auto written = WriteBytesInPlace(path, bytes);
    ASSERT_FALSE(written.has_value()) << "reported as written";
    EXPECT_EQ(written.error().operation, c.operation);
    EXPECT_EQ(written.error().reason, c.reason);
    EXPECT_EQ(WhatIsAt(dir.Path() / "target"), targetBefore) << "the link's target was touched";
  }
}

// A FIFO that someone reads opens; it is refused all the same, before a
// byte reaches the reader.
TEST(WriteBytesInPlace, RefusesAFifoOrASocketThatCouldBeWrittenTo) {
  testing::TempDir dir(testing::TempDir::Place::kShortPath);
  const std::array<std::uint8_t, 766> bytes{};

  const std::string fifo = (dir.Path() / "fifo.ico").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto written = WriteBytesInPlace(fifo, bytes);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().reason, "is not a regular file");
  char got[8];
  EXPECT_LE(::read(reader, got, sizeof got), 0) << "bytes reached the FIFO's reader";
  ::close(reader);

  const std::string socketPath = (dir.Path() / "socket.ico").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  written = WriteBytesInPlace(socketPath, bytes);
  ::close(listener);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().reason, "is not a regular file");
}

// The second write of a file cut short by the size limit is the one that
// fails.
TEST(WriteBytesInPlace, AWriteCutShortByTheFileSizeLimitFails) {
  testing::TempDir dir;
  const std::array<std::uint8_t, 766> bytes{};
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 500;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto written = WriteBytesInPlace((dir.Path() / "tessara.ico").string(), bytes);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().operation, "write");
  EXPECT_EQ(written.error().reason, "File too large");
}

TEST(ReadBytes, ReadsOnlyARegularFileOfAtMostTheSizeAsked) {
  struct Case {
    const char* what;
    // Returns the path to read; may leave a file elsewhere in `dir`
    // ("target") that the read must not reach.
    std::function<std::string(const fs::path& dir)> prepare;
    const char* reason;  // "" where the read succeeds
  };
  const auto file = [](const fs::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path.string();
  };
  const Case cases[] = {
      {"a file of the largest size", [&](const auto& dir) { return file(dir / "a.ico", 10); }, ""},
      {"an empty file", [&](const auto& dir) { return file(dir / "a.ico", 0); }, ""},
      {"a file one byte too large", [&](const auto& dir) { return file(dir / "a.ico", 11); },
       "the file is larger than 10 bytes"},
      {"a link to a file",
       [&](const auto& dir) {
         file(dir / "target", 5);
         fs::create_symlink(dir / "target", dir / "a.ico");
         return (dir / "a.ico").string();
       },
       "is a symbolic link"},
      {"a dangling link",
       [](const auto& dir) {
         fs::create_symlink(dir / "target", dir / "a.ico");
         return (dir / "a.ico").string();
       },
       "is a symbolic link"},
      {"a link to a device",
       [](const auto& dir) {
         fs::create_symlink("/dev/null", dir / "a.ico");
         return (dir / "a.ico").string();
       },
       "is a symbolic link"},
      {"a device by name", [](const auto&) { return std::string("/dev/zero"); },
       "is not a regular file"},
      // Nobody writes to it: a read that waited would wait for ever.
      {"a FIFO",
       [](const auto& dir) {
         ::mkfifo((dir / "a.ico").c_str(), 0644);
         return (dir / "a.ico").string();
       },
       "is not a regular file"},
      {"a directory",
       [](const auto& dir) {
         fs::create_directory(dir / "a.ico");
         return (dir / "a.ico").string();
       },
       "is not a regular file"},
      {"a directory's own name", [](const auto& dir) { return (dir / "").string(); },
       "Is a directory"},
      {"nothing", [](const auto& dir) { return (dir / "a.ico").string(); },
       "No such file or directory"},
      {"a directory that does not exist",
       [](const auto& dir) { return (dir / "missing" / "a.ico").string(); },
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string path = c.prepare(dir.Path());
    const auto bytes = ReadBytes(path, 10);
    if (*c.reason == '\0') {
      ASSERT_TRUE(bytes) << bytes.error().reason;
      EXPECT_EQ(bytes->size(), fs::file_size(path));
    } else {
      ASSERT_FALSE(bytes) << "read " << bytes->size() << " bytes";
      EXPECT_EQ(bytes.error().reason, c.reason);
    }
  }
}

// The directory is held from its first use: moved away and replaced by a
// link to another, the file is still written into and read from it.
TEST(HeldDirectory, ADirectorySwappedForALinkRedirectsNeitherTheWriteNorTheRead) {
  testing::TempDir dir;
  const fs::path program = dir.Path() / "program";
  const fs::path elsewhere = dir.Path() / "elsewhere";
  fs::create_directory(program);
  fs::create_directory(elsewhere);
  const std::string icon = (program / "tessara.ico").string();
  const std::array<std::uint8_t, 3> first{1, 2, 3};
  ASSERT_TRUE(WriteBytesInPlace(icon, first));

  fs::rename(program, dir.Path() / "moved");
  fs::create_symlink(elsewhere, program);
  std::ofstream(elsewhere / "tessara.ico") << "someone else's";
  const std::array<std::uint8_t, 2> second{9, 9};
  ASSERT_TRUE(WriteBytesInPlace(icon, second));

  EXPECT_EQ(testing::ReadFile(dir.Path() / "moved" / "tessara.ico"),
            (std::vector<std::uint8_t>{9, 9, 3}));
  EXPECT_EQ(WhatIsAt(elsewhere / "tessara.ico"), "a file of 14 bytes");
  const auto read = ReadBytes(icon);
  ASSERT_TRUE(read) << read.error().reason;
  EXPECT_EQ(*read, (std::vector<std::uint8_t>{9, 9, 3}));
}

}  // namespace
}  // namespace tessara
