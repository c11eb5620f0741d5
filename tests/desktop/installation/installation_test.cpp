// The installation behaviours both layouts share, run against each: installing from outside,
// refreshing from inside, the leftover temporary file, failures, and the symlinked home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/core/environment.h"
#include "base/core/fs.h"
#include "desktop/installation/install_recorder.h"
#include "desktop/installation/linux_installation.h"
#include "desktop/installation/mac_installation.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using quorel::testing::TempDir;

// What differs between the platforms, as static functions that the shared tests call through their
// type parameter. Both layouts need the same names and signatures, or the typed tests do not
// compile.
struct MacLayout {
  static std::string Destination(const std::string& home) {
    return home + "/Applications/Quorel.app/Contents/MacOS/quorel-agent";
  }
  // The folder that FailuresStopBeforeAnythingStarts blocks by putting a file in its place.
  static std::string InstallFolder(const std::string& home) { return home + "/Applications"; }
  // The relaunch names the application bundle, not the executable inside it; open hands what
  // follows --args to the program.
  static std::vector<std::string> Relaunch(const std::string& home) {
    return {"open", "-g", home + "/Applications/Quorel.app", "--args", "--configure"};
  }
  // Files rewritten on every installation.
  static std::vector<std::string> Refreshed(const std::string& home) {
    return {home + "/Applications/Quorel.app/Contents/Info.plist",
            home + "/Applications/Quorel URL Handler.app/Contents/MacOS/quorel-url-handler",
            home + "/Applications/Quorel URL Handler.app/Contents/Info.plist"};
  }
  // The recorder's tools run nothing, so the tool paths are only names here, and this layout can
  // be tested on other systems too.
  static base::Result<Installation> Install(const base::Environment& environment, const InstallTools& tools,
                                            const std::string& running) {
    return MacInstallation(environment, tools, {.open = "open", .lsregister = "/nonexistent/lsregister"})
        .InstallDesktop(running);
  }
};

struct LinuxLayout {
  static std::string Destination(const std::string& home) { return home + "/.local/bin/quorel-agent"; }
  static std::string InstallFolder(const std::string& home) { return home + "/.local/bin"; }
  // No launcher is involved here: the installed executable is started directly, so its path is
  // also the first word of the command.
  static std::vector<std::string> Relaunch(const std::string& home) {
    return {Destination(home), "--configure"};
  }
  static std::vector<std::string> Refreshed(const std::string& home) {
    return {home + "/.local/share/applications/quorel-url-handler.desktop"};
  }
  static base::Result<Installation> Install(const base::Environment& environment, const InstallTools& tools,
                                            const std::string& running) {
    return LinuxInstallation(environment, tools).InstallDesktop(running);
  }
};

// Gives each test a home, a downloaded program outside it and a recorder in place of the real
// tools. The base class depends on the template parameter, so the tests have to reach its members
// through this.
template <class Layout>
class InstallationTest : public ::testing::Test {
 protected:
  InstallationTest() {
    // The home folder exists from the start, but nothing below it does; the installation has to
    // create its own folders.
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(temp_.File("downloads"));
    Write(download_, "the new build", 0755);
  }

  // ASSERT_TRUE returns from the enclosing function, so a helper that uses it has to return void.
  static void Write(const std::string& path, const std::string& content, mode_t mode) {
    std::filesystem::create_directories(base::DirName(path));
    ASSERT_TRUE(base::WriteFile(path, content, mode).has_value()) << path;
  }
  // The marker keeps a missing file apart from an empty one when a comparison fails.
  static std::string Read(const std::string& path) { return base::ReadFile(path).value_or("<missing>"); }

  base::Result<Installation> Install(const std::string& running) {
    // Tools() refers back to recorder_, so all calls within one test add to the same lists.
    return Layout::Install(environment_, recorder_.Tools(), running);
  }

  // The command line of each detached start.
  std::vector<std::vector<std::string>> StartedCommands() {
    std::vector<std::vector<std::string>> commands;
    for (const auto& start : recorder_.Starts()) {
      // The program comes first and its arguments follow, which is the form the Relaunch functions
      // return.
      std::vector<std::string> line{start.path};
      line.insert(line.end(), start.args.begin(), start.args.end());
      commands.push_back(std::move(line));
    }
    return commands;
  }

  // Declaration order matters: home_ and download_ are built from temp_, and destination_ and
  // environment_ from home_.
  TempDir temp_;
  // Characters that need escaping in property lists, shell words and desktop entries.
  const std::string home_ = temp_.File("h &<>\"' é $x\\y/home");
  const std::string download_ = temp_.File("downloads/quorel-agent");
  const std::string destination_ = Layout::Destination(home_);
  // A fixed environment keeps the result independent of the user who runs the tests.
  base::Environment environment_{{"HOME", home_}, {"PATH", "/usr/bin:/bin"}};
  InstallRecorder recorder_;
};

using Layouts = ::testing::Types<MacLayout, LinuxLayout>;
TYPED_TEST_SUITE(InstallationTest, Layouts);

TYPED_TEST(InstallationTest, FromOutsideReplacesTheCopyInOneStepAndRelaunches) {
  // An older program is already in place, so the test covers an update and not only a first
  // installation.
  this->Write(this->destination_, "the old build", 0755);
  // A link to the old file shows whether it was rewritten in place or replaced.
  const std::string old_link = this->temp_.File("old-link");
  ASSERT_EQ(::link(this->destination_.c_str(), old_link.c_str()), 0);

  auto installed = this->Install(this->download_);

  ASSERT_TRUE(installed.has_value()) << installed.error().Message();
  EXPECT_EQ(installed->executable, this->destination_);
  EXPECT_TRUE(installed->relaunched);
  EXPECT_EQ(this->Read(this->destination_), "the new build");
  EXPECT_EQ(ModeOf(this->destination_), 0755);
  // A rename puts a new file under the name, and the old one lives on through its second link. Had
  // the program been overwritten in place, this link would show "the new build".
  EXPECT_EQ(this->Read(old_link), "the old build");
  EXPECT_FALSE(Exists(this->destination_ + ".new"));
  // Exactly one start is expected, with the whole command line compared.
  EXPECT_EQ(this->StartedCommands(), std::vector<std::vector<std::string>>{TypeParam::Relaunch(this->home_)});
  ASSERT_EQ(this->recorder_.Starts().size(), 1U);
  // The relaunched copy gets the same environment, so it looks for the same home.
  EXPECT_EQ(this->recorder_.Starts()[0].env, this->environment_.Entries());
  for (const auto& file : TypeParam::Refreshed(this->home_)) EXPECT_TRUE(Exists(file)) << file;
}

TYPED_TEST(InstallationTest, FromInsideRewritesTheFilesOnly) {
  // The first installation creates the layout and accounts for the single start counted below.
  ASSERT_TRUE(this->Install(this->download_).has_value());
  // Known content shows afterwards whether each file was really written again, which mere
  // existence could not.
  for (const auto& file : TypeParam::Refreshed(this->home_)) this->Write(file, "stale", 0644);
  struct stat before {};
  ASSERT_EQ(::stat(this->destination_.c_str(), &before), 0);

  auto installed = this->Install(this->destination_);

  ASSERT_TRUE(installed.has_value()) << installed.error().Message();
  EXPECT_EQ(installed->executable, this->destination_);
  EXPECT_FALSE(installed->relaunched);
  EXPECT_EQ(this->recorder_.Starts().size(), 1U);  // only the first installation's
  struct stat after {};
  ASSERT_EQ(::stat(this->destination_.c_str(), &after), 0);
  // The same inode means that the running program was not replaced. If a start from the
  // destination counted as outside, every relaunched copy would install and relaunch once more.
  EXPECT_EQ(after.st_ino, before.st_ino);
  for (const auto& file : TypeParam::Refreshed(this->home_)) EXPECT_NE(this->Read(file), "stale") << file;
}

// The link lies outside the install folder, but what counts is the file it leads to, so nothing is
// copied or started again.
TYPED_TEST(InstallationTest, RunningThroughALinkIntoTheDestinationCountsAsInside) {
  ASSERT_TRUE(this->Install(this->download_).has_value());
  const std::string link = this->temp_.File("downloads/shortcut");
  std::filesystem::create_symlink(this->destination_, link);
  // The running path arrives resolved, as CurrentExecutable gives it.
  auto running = base::ResolvePath(link);
  ASSERT_TRUE(running.has_value());

  auto installed = this->Install(*running);

  ASSERT_TRUE(installed.has_value()) << installed.error().Message();
  EXPECT_FALSE(installed->relaunched);
  EXPECT_EQ(this->recorder_.Starts().size(), 1U);
}

TYPED_TEST(InstallationTest, HomeReachedThroughALinkStillCountsAsInside) {
  const std::string linked_home = this->temp_.File("linked-home");
  std::filesystem::create_symlink(this->home_, linked_home);
  // Only the variable changes: home_ and destination_ keep the direct path to the same folder.
  this->environment_.Set("HOME", linked_home);
  auto first = this->Install(this->download_);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_TRUE(first->relaunched);
  // The relaunched copy finds itself under the resolved home.
  auto running = base::ResolvePath(first->executable);
  ASSERT_TRUE(running.has_value());
  // Guards the premise of the test: the two paths must differ as text although they name one file,
  // or the comparison under test would not be exercised.
  ASSERT_NE(*running, first->executable);

  auto second = this->Install(*running);

  ASSERT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_FALSE(second->relaunched);
  // The result keeps the spelling of HOME, not the resolved path the process was running from.
  EXPECT_EQ(second->executable, TypeParam::Destination(linked_home));
  EXPECT_EQ(this->recorder_.Starts().size(), 1U);
}

TYPED_TEST(InstallationTest, LeftoverTemporaryFileIsReplaced) {
  // Much longer than the new program's 13 bytes: if the leftover were opened without being
  // emptied, its tail would end up in the installed file.
  this->Write(this->destination_ + ".new", std::string(4096, 'x'), 0755);

  ASSERT_TRUE(this->Install(this->download_).has_value());

  EXPECT_EQ(this->Read(this->destination_), "the new build");
  EXPECT_EQ(ModeOf(this->destination_), 0755);
  EXPECT_FALSE(Exists(this->destination_ + ".new"));
}

TYPED_TEST(InstallationTest, FailuresStopBeforeAnythingStarts) {
  // One way to fail: arrange prepares the home or the environment, running is the path passed as
  // the current program, and error_holds is a part of the expected message.
  struct Case {
    const char* name;
    std::function<void(base::Environment& environment, const std::string& home)> arrange;
    std::string running;
    const char* error_holds;
  };
  const std::vector<Case> cases = {
      {"install folder not writable",
       [](base::Environment&, const std::string& home) {
         // The parent has to exist first: for one layout it is the home itself, for the other the
         // .local folder inside it.
         std::filesystem::create_directories(base::DirName(TypeParam::InstallFolder(home)));
         ASSERT_TRUE(base::WriteFile(TypeParam::InstallFolder(home), "a file in the way", 0644).has_value());
       },
       this->download_, "not a directory"},
      {"no home", [](base::Environment& environment, const std::string&) { environment.Set("HOME", ""); },
       this->download_, "$HOME is not defined"},
      {"running file gone", [](base::Environment&, const std::string&) {},
       this->temp_.File("downloads/missing"), "no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts every case from an empty home, because the file that blocks the folder in the first
    // case would also stop the later ones.
    std::filesystem::remove_all(this->home_);
    std::filesystem::create_directories(this->home_);
    // Undoes the empty HOME of the "no home" case for the one after it.
    this->environment_.Set("HOME", this->home_);
    c.arrange(this->environment_, this->home_);

    auto installed = this->Install(c.running);

    ASSERT_FALSE(installed.has_value());
    // Only a part is compared, since the full messages contain paths that differ between layouts
    // and runs.
    EXPECT_NE(installed.error().Message().find(c.error_holds), std::string::npos)
        << installed.error().Message();
    // The recorder is shared by all cases, so an empty list shows that no case so far has started
    // anything.
    EXPECT_TRUE(this->recorder_.Starts().empty());
    EXPECT_FALSE(Exists(this->destination_ + ".new"));
  }
}

TYPED_TEST(InstallationTest, RelaunchThatCannotStartIsTheError) {
  this->recorder_.FailStarts("exec: \"open\": executable file not found in $PATH");

  auto installed = this->Install(this->download_);

  ASSERT_FALSE(installed.has_value());
  // The start's error comes back word for word, without a prefix.
  EXPECT_EQ(installed.error().Message(), "exec: \"open\": executable file not found in $PATH");
  // The relaunch is the last step, so the new program is already in place and stays there when the
  // start fails.
  EXPECT_EQ(this->Read(this->destination_), "the new build");
}

}  // namespace
}  // namespace quorel::desktop
