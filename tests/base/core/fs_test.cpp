/*
 * Checks the path helpers as pure text functions and the file helpers on a real temporary
 * directory. The path and user directory tests run tables of input and expected result, with the
 * environment passed in rather than read from the process. The file tests share a fixture that
 * fixes the umask, and they check content, permission bits and the exact error text. The
 * replacement tests look at what is left on disk, on success and on failure: the target, the
 * temporary and any links to them.
 */
#include "base/core/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "base/core/joining_thread.h"
#include "base/core/unique_fd.h"
#include "support/test_support.h"

namespace quorel::base {
namespace {

using quorel::testing::TempDir;

struct PathCase {
  std::string_view input;
  std::string_view expected;
};

// A ".." removes the name before it; with none left it is kept in a relative path and dropped at
// the root. In "abc/def/../../../ghi/jkl/../../../mno" two of the first three ".." remove def and
// abc and the third stays, then ghi and jkl go the same way and another ".." stays, giving
// "../../mno". Names such as "..." and "..x" are ordinary.
TEST(PathTest, CleanResolvesLexically) {
  const PathCase cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"abc/", "abc"},
      {"./", "."},
      {"../", ".."},
      {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///abc", "/abc"},
      {"//abc//", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"/..", "/"},
      {"/../abc", "/abc"},
      {".../..x/..", "..."},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(CleanPath(c.input), c.expected);
  }
}

// Leading empty elements must be skipped before joining, or {"", "a"} would turn into the rooted
// "/a". The joined text is then cleaned as a whole: "a/b" and "../../../xyz" give
// "a/b/../../../xyz", hence "../xyz". With nothing but empty elements the result is "", not the
// "." that CleanPath gives for empty input.
TEST(PathTest, JoinSkipsLeadingEmptyElementsAndCleans) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    std::string_view expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"", ""}, ""},
      {{"a"}, "a"},
      {{"a", "b", "c"}, "a/b/c"},
      {{"a", "b/c"}, "a/b/c"},
      {{"a/b", "c"}, "a/b/c"},
      {{"a/b", "/c"}, "a/b/c"},
      {{"a/b", "../../../xyz"}, "../xyz"},
      {{"", "a"}, "a"},
      {{"a", ""}, "a"},
      {{"", "/a"}, "/a"},
      {{"/", "a"}, "/a"},
      {{"/", "a/b"}, "/a/b"},
      {{"/", ""}, "/"},
      {{"//", "a"}, "/a"},
      {{"/home/u", ".config", "quorel", "config.json"}, "/home/u/.config/quorel/config.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(JoinPath(c.elements), c.expected);
  }
}

// The two treat a trailing slash differently. BaseName ignores it, so "x/" gives "x", while
// DirName cuts after the last slash and cleans the rest, so "/a/b/" gives "/a/b" and "a/../b/c"
// goes through "a/../b" to "b".
TEST(PathTest, BaseAndDir) {
  const PathCase bases[] = {
      {"", "."},      {".", "."},         {"/.", "."},      {"/", "/"},       {"////", "/"},      {"x/", "x"},
      {"abc", "abc"}, {"abc/def", "def"}, {"a/b/.x", ".x"}, {"a/b/c.", "c."}, {"a/b/c.x", "c.x"},
  };
  for (const PathCase& c : bases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(BaseName(c.input), c.expected);
  }
  const PathCase dirs[] = {
      {"", "."},         {".", "."},         {"/.", "/"},       {"/", "/"},         {"////", "/"},
      {"/foo", "/"},     {"x/", "x"},        {"abc", "."},      {"abc/def", "abc"}, {"a/b/.x", "a/b"},
      {"a/b/c.", "a/b"}, {"a/b/c.x", "a/b"}, {"/a/b/", "/a/b"}, {"a/../b/c", "b"},
  };
  for (const PathCase& c : dirs) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DirName(c.input), c.expected);
  }
}

// The XDG variable wins over HOME and works without it. An empty variable counts as unset, but a
// relative XDG path is an error even when HOME could serve as a fallback.
TEST(UserDirsTest, FollowTheEnvironment) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> xdg_config;
    std::optional<std::string> xdg_cache;
    std::string config;  // a result, or "error: <text>"
    std::string cache;
  };
  const Case cases[] = {
      {"/h", std::nullopt, std::nullopt, "/h/.config", "/h/.cache"},
      {"/h", "", "", "/h/.config", "/h/.cache"},
      {"/h", "/x/conf", "/x/cache", "/x/conf", "/x/cache"},
      {std::nullopt, "/x/conf", "/x/cache", "/x/conf", "/x/cache"},
      {"/h", "relative", "./c", "error: path in $XDG_CONFIG_HOME is relative",
       "error: path in $XDG_CACHE_HOME is relative"},
      {std::nullopt, std::nullopt, std::nullopt, "error: neither $XDG_CONFIG_HOME nor $HOME are defined",
       "error: neither $XDG_CACHE_HOME nor $HOME are defined"},
      {"", "", "", "error: neither $XDG_CONFIG_HOME nor $HOME are defined",
       "error: neither $XDG_CACHE_HOME nor $HOME are defined"},
  };
  // Folds value and error into one string, so that a table row can expect either.
  auto text = [](const Result<std::string>& r) { return r ? *r : "error: " + r.error().Message(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Environment environment;
    // A nullopt leaves the variable out altogether, which keeps the unset rows distinct from those
    // with an empty string.
    if (c.home) environment.Set("HOME", *c.home);
    if (c.xdg_config) environment.Set("XDG_CONFIG_HOME", *c.xdg_config);
    if (c.xdg_cache) environment.Set("XDG_CACHE_HOME", *c.xdg_cache);
    EXPECT_EQ(text(UserConfigDir(environment)), c.config);
    EXPECT_EQ(text(UserCacheDir(environment)), c.cache);
  }
}

TEST(UserDirsTest, HomeAndTemporaryDirectory) {
  const Environment someone{{"HOME", "/home/someone"}, {"TMPDIR", "/var/tmp/x"}};
  ASSERT_TRUE(HomeDir(someone).has_value());
  EXPECT_EQ(*HomeDir(someone), "/home/someone");
  EXPECT_EQ(TempDirectory(someone), "/var/tmp/x");

  const Environment empty_home{{"HOME", ""}};
  ASSERT_FALSE(HomeDir(empty_home).has_value());
  EXPECT_EQ(HomeDir(empty_home).error().Message(), "$HOME is not defined");
  // Unlike the home directory, the temporary directory has a fallback, so an unset or empty TMPDIR
  // is no error.
  EXPECT_EQ(TempDirectory(Environment{}), "/tmp");
  EXPECT_EQ(TempDirectory(Environment{{"TMPDIR", ""}}), "/tmp");
}

// True when `text` is `prefix`, one or more decimal digits, then `suffix`.
bool Numbered(std::string_view text, std::string_view prefix, std::string_view suffix = "") {
  // The size check demands at least one digit and keeps prefix and suffix from overlapping, so the
  // subtraction below cannot wrap around.
  if (!text.starts_with(prefix) || !text.ends_with(suffix) || text.size() <= prefix.size() + suffix.size()) {
    return false;
  }
  const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type, so the result
// compares directly with values like 0600. If stat fails, the test is marked failed and the zeroed
// struct yields 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Fixes the umask at 022 so that expected modes do not depend on the environment the tests run in.
// The umask belongs to the whole process, so the destructor must put the old one back for later
// tests.
class FileTest : public ::testing::Test {
 protected:
  FileTest() : previous_umask_(::umask(022)) {}
  ~FileTest() override { ::umask(previous_umask_); }

  TempDir dir_;

 private:
  mode_t previous_umask_;
};

TEST_F(FileTest, MakeDirsCreatesMissingLevelsOnly) {
  ASSERT_TRUE(MakeDirs(dir_.File("keep"), 0755).has_value());
  const std::string nested = dir_.File("keep/a/b/c");
  // Only a, b and c are missing, so only they get 0700; the trailing slash must not count as one
  // more level.
  ASSERT_TRUE(MakeDirs(nested + "/", 0700).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(ModeOf(dir_.File("keep/a")), 0700U);
  EXPECT_EQ(ModeOf(nested), 0700U);
  EXPECT_EQ(ModeOf(dir_.File("keep")), 0755U) << "an existing directory keeps its mode";
  EXPECT_TRUE(MakeDirs(nested, 0700).has_value()) << "existing is fine";
  // The last element is ".", yet the directory d before it must still be made.
  EXPECT_TRUE(MakeDirs(dir_.File("keep/a/./d/."), 0700).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("keep/a/d")));
}

TEST_F(FileTest, MakeDirsRefusesAFileInTheWay) {
  const std::string file = dir_.File("file");
  ASSERT_TRUE(WriteFile(file, "x", 0600).has_value());
  // However deep the target lies below the file, the error names the file that blocks the way, not
  // the target asked for.
  for (const std::string& target : {file, file + "/sub", file + "/sub/deeper"}) {
    SCOPED_TRACE(target);
    auto made = MakeDirs(target, 0700);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().Message(), "mkdir " + file + ": not a directory");
  }
}

TEST_F(FileTest, WriteAndReadRoundTrip) {
  std::string binary(1 << 20, '\0');
  // 31 and 256 share no factor, so every 256 bytes run through all byte values, zero included.
  // Code that stopped at a zero byte or changed line ends would fail here.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 31 % 256);
  for (const std::string& data : {std::string(), std::string("text\n"), binary}) {
    SCOPED_TRACE(data.size());
    const std::string path = dir_.File("data");
    ASSERT_TRUE(WriteFile(path, data, 0600).has_value());
    auto read = ReadFile(path);
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    EXPECT_TRUE(*read == data);
  }
}

TEST_F(FileTest, WriteFileSetsModeOnCreateAndTruncates) {
  // Both writers must keep the same contract on mode and truncation, so they run through the same
  // steps, each on its own file.
  for (const auto write : {&WriteFile, &WriteFileDurably}) {
    const std::string path = dir_.File(write == &WriteFile ? "settings" : "durable settings");
    SCOPED_TRACE(path);
    ASSERT_TRUE(write(path, "a much longer first version", 0600).has_value());
    EXPECT_EQ(ModeOf(path), 0600U);
    // Shorter content shows truncation: without it the file would read "shorth longer first
    // version". The different mode shows that the argument matters only on creation.
    ASSERT_TRUE(write(path, "short", 0644).has_value());
    EXPECT_EQ(*ReadFile(path), "short");
    EXPECT_EQ(ModeOf(path), 0600U) << "an existing file keeps its mode";
    const std::string executable = path + " tool";
    ASSERT_TRUE(write(executable, "#!", 0755).has_value());
    EXPECT_EQ(ModeOf(executable), 0755U);
  }
}

TEST_F(FileTest, ErrorsNameTheOperationAndPath) {
  const std::string missing = dir_.File("missing/file");
  auto written = WriteFile(missing, "x", 0600);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Message(), "open " + missing + ": no such file or directory");
  auto read = ReadFile(missing);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Message(), "open " + missing + ": no such file or directory");
  auto directory = ReadFile(dir_.Path());
  ASSERT_FALSE(directory.has_value());
  // A directory can be opened for reading, so the failure comes from the read; opening it for
  // writing already fails, hence "open" in the last case.
  EXPECT_EQ(directory.error().Message(), "read " + dir_.Path() + ": is a directory");
  auto into_directory = WriteFile(dir_.Path(), "x", 0600);
  ASSERT_FALSE(into_directory.has_value());
  EXPECT_EQ(into_directory.error().Message(), "open " + dir_.Path() + ": is a directory");
}

TEST_F(FileTest, CreateTempFileMakesNewPrivateFiles) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto path = CreateTempFile(dir_.Path(), "probe-");
    ASSERT_TRUE(path.has_value()) << path.error().Message();
    EXPECT_TRUE(Numbered(*path, dir_.Path() + "/probe-")) << *path;
    EXPECT_EQ(ModeOf(*path), 0600U);
    EXPECT_EQ(std::filesystem::file_size(*path), 0U);
    // insert reports false for a path seen before, so a repeated name fails the test.
    EXPECT_TRUE(seen.insert(*path).second);
  }
  // The trailing slash must not end up doubled in the returned path.
  auto in_temp = CreateTempFile(dir_.Path() + "/", "t");
  ASSERT_TRUE(in_temp.has_value());
  EXPECT_TRUE(Numbered(*in_temp, dir_.Path() + "/t")) << *in_temp;
}

TEST_F(FileTest, CreateTempFileErrors) {
  auto missing = CreateTempFile(dir_.File("missing"), "probe-");
  ASSERT_FALSE(missing.has_value());
  // The digits differ from run to run, so the message is matched around them.
  EXPECT_TRUE(Numbered(missing.error().Message(), "open " + dir_.Path() + "/missing/probe-",
                       ": no such file or directory"))
      << missing.error().Message();
  // With a separator let through, "../escape" would create the file outside the given directory.
  auto separator = CreateTempFile(dir_.Path(), "../escape");
  ASSERT_FALSE(separator.has_value());
  EXPECT_EQ(separator.error().Message(), "createtemp ../escape: pattern contains path separator");
}

TEST_F(FileTest, ReplaceFileSwapsInANewFileWithTheGivenMode) {
  const std::string path = dir_.File("settings");
  const std::string temporary = path + ".tmp";
  ASSERT_TRUE(WriteFile(path, "the old record", 0644).has_value());
  // A link to the old file shows whether it was rewritten in place or replaced.
  const std::string old_link = dir_.File("old-link");
  std::filesystem::create_hard_link(path, old_link);
  // A leftover of an earlier attempt, of a wider mode and longer content.
  ASSERT_TRUE(WriteFile(temporary, std::string(4096, 'x'), 0666).has_value());

  // The leftover must contribute neither its 4096 bytes nor its mode: the result is exactly "new"
  // with 0600.
  ASSERT_TRUE(ReplaceFile(path, temporary, "new", 0600).has_value());

  EXPECT_EQ(ReadFile(path).value_or(""), "new");
  EXPECT_EQ(ModeOf(path), 0600U);
  // The hard link still leads to the old inode, so old content here proves that the path was
  // switched to another file; a rewrite in place would show "new".
  EXPECT_EQ(ReadFile(old_link).value_or(""), "the old record");
  EXPECT_FALSE(std::filesystem::exists(temporary));

  // The umask applies, as to any file made; the content may come from a writer.
  const std::string tool = dir_.File("tool");
  // A writer fills the already open descriptor and reports failure through its Status, which makes
  // ReplaceFile give up.
  const ContentWriter copy = [](int fd, const std::string&) -> Status {
    if (WriteAll(fd, "#!") != 0) return Fail("write failed");
    return {};
  };
  ASSERT_TRUE(ReplaceFile(tool, tool + ".new", 0777, copy).has_value());
  EXPECT_EQ(ReadFile(tool).value_or(""), "#!");
  // 0777 without the umask's 022 leaves 0755.
  EXPECT_EQ(ModeOf(tool), 0755U);
}

TEST_F(FileTest, ReplaceFileNeverWritesThroughALinkInTheTemporarysPlace) {
  const std::string path = dir_.File("id");
  const std::string elsewhere = dir_.File("elsewhere");
  ASSERT_TRUE(WriteFile(elsewhere, "keep", 0600).has_value());
  // Opening the temporary through this link would put "new" into `elsewhere`, so the link itself
  // has to go before anything is written.
  std::filesystem::create_symlink(elsewhere, path + ".tmp");

  ASSERT_TRUE(ReplaceFile(path, path + ".tmp", "new", 0600).has_value());

  EXPECT_EQ(ReadFile(path).value_or(""), "new");
  EXPECT_EQ(ReadFile(elsewhere).value_or(""), "keep");
  // is_symlink looks at the link itself, whereas exists would follow it to its target.
  EXPECT_FALSE(std::filesystem::is_symlink(path + ".tmp"));
}

// Fails the replacement at two stages, while writing the content and at the final rename. Either
// way the error is passed on, the temporary is removed and whatever stood at the path stays.
TEST_F(FileTest, FailedReplaceKeepsTheOldFileAndNoTemporary) {
  const std::string path = dir_.File("settings");
  const std::string temporary = path + ".tmp";
  const ContentWriter failing = [](int, const std::string& file) -> Status {
    return Fail("write " + file + ": no space left on device");
  };
  const ContentWriter writing = [](int fd, const std::string&) -> Status {
    if (WriteAll(fd, "new") != 0) return Fail("write failed");
    return {};
  };
  const auto old_file = [&] { ASSERT_TRUE(WriteFile(path, "old", 0600).has_value()); };
  // A non-empty directory in the file's place cannot be replaced by a rename.
  const auto directory = [&] { std::filesystem::create_directories(path + "/inside"); };
  const struct {
    const char* name;
    std::function<void()> arrange;
    const ContentWriter& writer;
    std::string error;
  } cases[] = {
      {"the content cannot be written", old_file, failing,
       "write " + temporary + ": no space left on device"},
      {"the rename fails", directory, writing, "rename " + temporary + " " + path + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves a plain file at the path, where the second needs to create a
    // directory.
    std::filesystem::remove_all(path);
    c.arrange();

    auto replaced = ReplaceFile(path, temporary, 0600, c.writer);

    ASSERT_FALSE(replaced.has_value());
    // Only the start is compared, because the rename case leaves the system's own reason open.
    EXPECT_TRUE(replaced.error().Message().starts_with(c.error)) << replaced.error().Message();
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside") || ReadFile(path).value_or("") == "old");
  }
  // The temporary is opened first, so the error names it and not the target.
  auto missing = ReplaceFile(dir_.File("missing/file"), dir_.File("missing/file.tmp"), "x", 0600);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "open " + dir_.File("missing/file.tmp") + ": no such file or directory");
}

TEST(WriteAllTest, WritesEverythingOrTellsTheError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // Far more than a pipe holds, so that the reader and the writer take turns.
  std::string data(1 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 65536-byte buffer, so a lost or
  // swapped block would show up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  int written = -1;
  // Writing needs its own thread: the data exceeds the pipe's capacity, so WriteAll blocks until
  // this thread reads. Closing the write end afterwards gives the read loop its end of file;
  // without that it would wait forever.
  JoiningThread writer([&] {
    written = WriteAll(write_end.Get(), data);
    write_end.Reset();
  });
  std::string received;
  char buffer[65536];
  for (ssize_t n; (n = ::read(read_end.Get(), buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  // `written` is a plain int set by the other thread, so it may be read only after the join.
  writer.Join();
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(received == data);

  // The read end is not open for writing, and WriteAll returns the errno value itself, with 0 for
  // success.
  EXPECT_EQ(WriteAll(read_end.Get(), "x"), EBADF);
  EXPECT_EQ(WriteAll(read_end.Get(), ""), 0) << "nothing to write is not a write";
}

TEST_F(FileTest, RemoveFile) {
  const std::string path = dir_.File("gone");
  ASSERT_TRUE(WriteFile(path, "x", 0600).has_value());
  EXPECT_TRUE(RemoveFile(path).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  // By default a file that is already gone counts as removed; passing false turns the same
  // situation into an error.
  EXPECT_TRUE(RemoveFile(path).has_value());
  auto strict = RemoveFile(path, false);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().Message(), "remove " + path + ": no such file or directory");
}

}  // namespace
}  // namespace quorel::base
