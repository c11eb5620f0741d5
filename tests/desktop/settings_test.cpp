/*
 * Pins the settings file and the rules of the Settings record: defaults, paths, exact bytes and
 * modes, lenient reading, wrapped errors, normalising and validating. The file tests work in a
 * temporary home and compare what SaveSettings wrote with the bytes on disk or with what
 * LoadSettings gives back. A save normalises a copy, validates it, writes a temporary file beside
 * the target and renames it into place, so a failure at one of these steps leaves the old file
 * whole. Loading normalises as well but does not validate. The last tests run Normalize and
 * Validate on records alone and hold the plain http rule against the headless configuration.
 */
#include "desktop/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "agent/config.h"
#include "base/core/joining_thread.h"
#include "base/core/platform.h"
#include "support/sample_settings.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::WorkingSettings;

// A home and configuration directory of the test's own.
class SettingsFileTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string Directory() const { return home_.File("config/quorel"); }
  [[nodiscard]] std::string File() const { return Directory() + "/config.json"; }
  // The name SaveSettings writes to before its rename. Tests put obstacles there and check that
  // nothing is left behind.
  [[nodiscard]] std::string Temporary() const { return File() + ".tmp"; }

  // Writes the text past SaveSettings, so tests can plant files a save would never produce. The
  // stream is a temporary that closes at the end of its statement, so the bytes are in the file on
  // return.
  void WriteConfig(const std::string& text) const {
    std::filesystem::create_directories(Directory());
    std::ofstream(File(), std::ios::binary) << text;
  }

  // Must stay above env_, whose initializer asks it for paths.
  TempDir home_;
  // HOME points into the temporary directory as well, so a fallback from XDG_CONFIG_HOME would not
  // reach the real home.
  const base::Environment env_{{"HOME", home_.Path()}, {"XDG_CONFIG_HOME", home_.File("config")}};
};

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so it shows up as a difference in content.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mask drops the file type and keeps the permission and special bits, so a regular file with
// st_mode 0100600 gives 0600.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Gives an empty string for success, which lets the tables below use "" for a valid record.
std::string MessageOf(const base::Status& status) {
  return status ? std::string() : status.error().Message();
}

TEST(DefaultSettingsTest, HoldsTheBuiltInValues) {
  const Settings settings = DefaultSettings();
  EXPECT_EQ(settings.server, kDefaultServer);
  EXPECT_EQ(settings.token, "");
  // Where the host name cannot be read the default is an empty name, and value_or gives the same
  // here.
  EXPECT_EQ(settings.name, base::HostName().value_or(""));
  EXPECT_EQ(settings.device_id, "");
  EXPECT_EQ(settings.priority, 50);
  EXPECT_EQ(settings.poll_interval, 2s);
  EXPECT_TRUE(settings.autostart);

  // The built-in server is acceptable on its own: only the token is missing.
  Settings completed = settings;
  completed.token = "t";
  // The default name may be empty on a machine without a host name, so it is set here to keep the
  // result independent of the machine.
  completed.name = "n";
  EXPECT_TRUE(completed.Ready()) << MessageOf(completed.Validate());
}

TEST_F(SettingsFileTest, PathsFollowTheConfigurationDirectory) {
  EXPECT_EQ(ConfigDirectory(env_).value(), home_.File("config") + "/quorel");
  EXPECT_EQ(ConfigPath(env_).value(), home_.File("config") + "/quorel/config.json");
}

TEST_F(SettingsFileTest, NoConfigurationDirectoryIsAWrappedError) {
  // With HOME empty and no XDG_CONFIG_HOME there is nothing to derive a directory from, and all
  // four entry points have to report it alike.
  const base::Environment no_home{{"HOME", ""}};
  for (const auto& error :
       {ConfigDirectory(no_home).error(), ConfigPath(no_home).error(), LoadSettings(no_home).error(),
        SaveSettings(no_home, WorkingSettings()).error()}) {
    SCOPED_TRACE(error.Message());
    EXPECT_TRUE(error.Message().starts_with("resolve config directory: ")) << error.Message();
    // The message must be longer than the prefix, so that the cause follows it.
    EXPECT_GT(error.Message().size(), std::string_view("resolve config directory: ").size());
  }
}

TEST_F(SettingsFileTest, MissingFileGivesTheDefaultsAndCreatesNothing) {
  const auto loaded = LoadSettings(env_);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(*loaded, DefaultSettings());
  // Loading must not create even the configuration directory.
  EXPECT_FALSE(std::filesystem::exists(home_.File("config")));
}

TEST_F(SettingsFileTest, SavedFileHasTheExactLayoutAndModes) {
  Settings settings = DefaultSettings();
  settings.token = "tok";
  settings.name = "my-mac";
  ASSERT_TRUE(SaveSettings(env_, settings));

  // The layout is fixed byte for byte: member order, two-space indent, final newline. pollInterval
  // is a count of nanoseconds, so 2 s is written as 2000000000.
  const std::string expected = std::string("{\n  \"server\": \"") + std::string(kDefaultServer) +
                               "\",\n"
                               "  \"token\": \"tok\",\n"
                               "  \"name\": \"my-mac\",\n"
                               "  \"deviceId\": \"\",\n"
                               "  \"priority\": 50,\n"
                               "  \"pollInterval\": 2000000000,\n"
                               "  \"autostart\": true\n"
                               "}\n";
  EXPECT_EQ(ReadAll(File()), expected);
  EXPECT_EQ(ModeOf(File()), 0600);
  // The save created this directory itself; one that already exists keeps its mode, as a later
  // test shows.
  EXPECT_EQ(ModeOf(Directory()), 0700);
  EXPECT_FALSE(std::filesystem::exists(Temporary()));
}

// The passphrase is the last member, kept as typed, and only there when set: the files of
// devices without one stay exactly as they were.
TEST_F(SettingsFileTest, PassphraseIsWrittenLastAndOnlyWhenSet) {
  Settings settings = WorkingSettings();
  // The outer spaces belong to the passphrase and must survive, unlike those around the token or
  // the name, which a save trims.
  settings.passphrase = " two <words> ";
  ASSERT_TRUE(SaveSettings(env_, settings));
  const std::string text = ReadAll(File());
  EXPECT_TRUE(text.ends_with(",\n  \"passphrase\": \" two \\u003cwords\\u003e \"\n}\n")) << text;
  EXPECT_TRUE(text.starts_with("{\n  \"server\": ")) << text;
  EXPECT_EQ(LoadSettings(env_)->passphrase, " two <words> ");

  // Clearing the value has to remove the member from the file again, not leave it there empty.
  settings.passphrase.clear();
  ASSERT_TRUE(SaveSettings(env_, settings));
  EXPECT_EQ(ReadAll(File()).find("passphrase"), std::string::npos);
  EXPECT_EQ(LoadSettings(env_).value(), settings);
  EXPECT_EQ(ModeOf(File()), 0600);
}

TEST_F(SettingsFileTest, SavedTextsAreEscapedAndNormalised) {
  Settings settings = WorkingSettings();
  settings.server = "  https://h/api//  ";
  // The newline at the end is trimmed with the spaces, while the quote, the backslash, the angle
  // brackets and the ampersand inside are escaped.
  settings.token = " a\"b\\c<d>&e\n ";
  // The two Unicode line separators are written as escapes. The byte 0xff is not valid UTF-8 and
  // is replaced by U+FFFD.
  settings.name = "x\u2028y\u2029z \xff";
  // The ideographic and the no-break space count as white space, so "id" is all that remains.
  settings.device_id = "\u3000id\u00a0";
  settings.priority = -7;
  // Zero stands for unset and becomes 2 s. That has to happen before validation, which refuses a
  // zero interval.
  settings.poll_interval = 0ns;
  settings.autostart = false;
  ASSERT_TRUE(SaveSettings(env_, settings));

  EXPECT_EQ(ReadAll(File()),
            "{\n"
            "  \"server\": \"https://h/api\",\n"
            "  \"token\": \"a\\\"b\\\\c\\u003cd\\u003e\\u0026e\",\n"
            "  \"name\": \"x\\u2028y\\u2029z \\ufffd\",\n"
            "  \"deviceId\": \"id\",\n"
            "  \"priority\": -7,\n"
            "  \"pollInterval\": 2000000000,\n"
            "  \"autostart\": false\n"
            "}\n");
  // The caller's record is a copy and keeps its values.
  EXPECT_EQ(settings.server, "  https://h/api//  ");
}

TEST_F(SettingsFileTest, SaveThenLoadGivesTheNormalisedRecord) {
  Settings settings = WorkingSettings();
  settings.server = "https://h/x/";
  settings.device_id = "dev-1";
  // This priority and the 60 s below are the highest values a save accepts.
  settings.priority = 10000;
  settings.poll_interval = 60s;
  settings.autostart = false;
  ASSERT_TRUE(SaveSettings(env_, settings));
  settings.Normalize();
  EXPECT_EQ(LoadSettings(env_).value(), settings);
}

TEST_F(SettingsFileTest, ExistingDirectoryKeepsItsModeAndOldFilesGetTheFileMode) {
  WriteConfig("{}");
  std::filesystem::permissions(Directory(), std::filesystem::perms(0755));
  std::filesystem::permissions(File(), std::filesystem::perms(0644));
  // Imitates a temporary file left by an interrupted save, with a wider mode. The rename carries
  // the temporary file's mode over to the target, so the 0644 must not survive.
  std::ofstream(Temporary()) << "stale";
  std::filesystem::permissions(Temporary(), std::filesystem::perms(0644));

  ASSERT_TRUE(SaveSettings(env_, WorkingSettings()));
  // A directory the user already had is left at 0755; the file inside is still narrowed to 0600.
  EXPECT_EQ(ModeOf(Directory()), 0755);
  EXPECT_EQ(ModeOf(File()), 0600);
  EXPECT_FALSE(std::filesystem::exists(Temporary()));
}

TEST_F(SettingsFileTest, InvalidSettingsWriteNothing) {
  Settings settings = WorkingSettings();
  settings.name = "   ";
  // The name is only spaces and so counts as absent.
  EXPECT_EQ(MessageOf(SaveSettings(env_, settings)), kNameRequiredMessage);
  // Not even the directory exists, so validation comes before the first change on disk.
  EXPECT_FALSE(std::filesystem::exists(home_.File("config")));
}

TEST_F(SettingsFileTest, FailedRenameLeavesNoTemporaryFile) {
  // A non-empty directory in the file's place cannot be replaced by a rename.
  std::filesystem::create_directories(File() + "/inside");
  const auto saved = SaveSettings(env_, WorkingSettings());
  ASSERT_FALSE(saved);
  // The error names both paths in the order of the rename, followed by the system's reason.
  EXPECT_TRUE(saved.error().Message().starts_with("rename " + Temporary() + " " + File() + ": "))
      << saved.error().Message();
  EXPECT_FALSE(std::filesystem::exists(Temporary()));
  // The obstacle itself must be left untouched.
  EXPECT_TRUE(std::filesystem::is_directory(File() + "/inside"));
}

TEST_F(SettingsFileTest, FailedWriteKeepsThePreviousFile) {
  ASSERT_TRUE(SaveSettings(env_, WorkingSettings()));
  const std::string before = ReadAll(File());
  // A non-empty directory under the temporary name can neither be opened for writing nor removed
  // as a file, so the save fails before it reaches the rename.
  std::filesystem::create_directories(Temporary() + "/inside");

  Settings changed = WorkingSettings();
  changed.token = "other";
  EXPECT_FALSE(SaveSettings(env_, changed));
  EXPECT_EQ(ReadAll(File()), before);

  // With the obstacle gone the same record saves, so the failure has left nothing that blocks a
  // later save.
  std::filesystem::remove_all(Temporary());
  ASSERT_TRUE(SaveSettings(env_, changed));
  EXPECT_EQ(LoadSettings(env_).value().token, "other");
}

TEST_F(SettingsFileTest, ReadingIsLenient) {
  const Settings defaults = DefaultSettings();
  struct Case {
    std::string text;
    // Edits a copy of the defaults into the expected record, so a row names just what its text
    // changes. A plain function pointer is enough, as the lambdas capture nothing.
    void (*expect)(Settings&);
  };
  // Member names match in any case, unknown members are passed over, and null leaves the default.
  // The last of several equal names wins, even when their case differs: "token":"a","Token":"b"
  // gives "b". An interval of 0 becomes the default 2 s, but -5 stays -5 ns, because loading
  // normalises without checking ranges. A file holding just null reads as the defaults.
  const Case cases[] = {
      {R"({"token":"t"})", [](Settings& s) { s.token = "t"; }},
      {R"({"Token":"t","SERVER":"https://a"})",
       [](Settings& s) {
         s.token = "t";
         s.server = "https://a";
       }},
      {R"({"autostart":false,"deviceid":" d ","PollInterval":500000000,"priority":-3})",
       [](Settings& s) {
         s.autostart = false;
         s.device_id = "d";
         s.poll_interval = 500ms;
         s.priority = -3;
       }},
      {R"({"colour":"red","nested":{"a":[1,{"b":null}]},"token":"t"})", [](Settings& s) { s.token = "t"; }},
      {R"({"server":null,"token":null,"priority":null,"pollInterval":null,"autostart":null})",
       [](Settings&) {}},
      {R"({"priority":1,"priority":2,"token":"a","Token":"b"})",
       [](Settings& s) {
         s.priority = 2;
         s.token = "b";
       }},
      {R"({"pollInterval":0})", [](Settings&) {}},
      {R"({"pollInterval":-5})", [](Settings& s) { s.poll_interval = -5ns; }},
      {"{\"server\":\"  https://h/api/  \"}", [](Settings& s) { s.server = "https://h/api"; }},
      {R"( {"name":"\u003cme\u003e"} )", [](Settings& s) { s.name = "<me>"; }},
      {"null", [](Settings&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteConfig(c.text);
    const auto loaded = LoadSettings(env_);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    Settings expected = defaults;
    c.expect(expected);
    EXPECT_EQ(*loaded, expected);
  }
}

TEST_F(SettingsFileTest, DecodingErrorsAreWrapped) {
  // Numbers must be written as plain integers: 1e9 and 1.0 are refused although their values are
  // whole. 9223372036854775808 is one above the largest signed 64-bit integer, and
  // -9223372036854775809 one below the smallest. An empty file is an error, unlike an absent one,
  // and so is anything after the first object.
  const std::string cases[] = {
      "",
      "   ",
      "{",
      "[]",
      R"({"pollInterval":"2s"})",
      R"({"pollInterval":2.5})",
      R"({"pollInterval":1e9})",
      R"({"priority":1.0})",
      R"({"priority":9223372036854775808})",
      R"({"priority":-9223372036854775809})",
      R"({"server":5})",
      R"({"token":true})",
      R"({"autostart":"yes"})",
      R"({"token":"t"} {})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    WriteConfig(text);
    const auto loaded = LoadSettings(env_);
    ASSERT_FALSE(loaded);
    const std::string& message = loaded.error().Message();
    EXPECT_TRUE(message.starts_with("read desktop configuration: ")) << message;
    // As with the directory errors, the cause has to follow the prefix.
    EXPECT_GT(message.size(), std::string_view("read desktop configuration: ").size());
  }
}

// Pause and direction are written only when used, after the seven members, so the file of a
// client that never used them is the one such a client always wrote.
TEST_F(SettingsFileTest, PauseAndDirectionFilesReadAndWriteBack) {
  // Stops before the closing brace, so a row can add members or just close the object.
  const std::string seven =
      "{\n"
      "  \"server\": \"https://sync.example\",\n"
      "  \"token\": \"token-1\",\n"
      "  \"name\": \"laptop\",\n"
      "  \"deviceId\": \"device-1\",\n"
      "  \"priority\": 50,\n"
      "  \"pollInterval\": 2000000000,\n"
      "  \"autostart\": true";
  struct Case {
    std::string label;
    std::optional<std::string> file;  // nullopt: no file
    std::optional<Settings> loaded;   // nullopt: a decoding error
    std::string written;              // the file SaveSettings writes for `loaded`
  };
  // Builds the expected record from the working settings, which hold the same seven values as the
  // text above.
  auto with = [](bool paused, agent::SyncDirection direction) {
    Settings settings = WorkingSettings();
    settings.paused = paused;
    settings.direction = direction;
    return settings;
  };
  using agent::SyncDirection;
  // A row gives the file, the record it loads as and the file written back. Writing brings any
  // accepted spelling to one form: the compact "direction" then "Paused" comes back indented, with
  // paused first. Values equal to the defaults are dropped, and so are unknown members. Direction
  // values must match exactly, so "SEND" and "" are errors, though the member name itself may vary
  // in case.
  const Case cases[] = {
      {"never used", seven + "\n}\n", with(false, SyncDirection::kBoth), seven + "\n}\n"},
      {"paused", seven + ",\n  \"paused\": true\n}\n", with(true, SyncDirection::kBoth),
       seven + ",\n  \"paused\": true\n}\n"},
      {"send only", seven + ",\n  \"direction\": \"send\"\n}\n", with(false, SyncDirection::kSendOnly),
       seven + ",\n  \"direction\": \"send\"\n}\n"},
      {"receive only and paused", seven + ",\"direction\":\"receive\",\"Paused\":true}",
       with(true, SyncDirection::kReceiveOnly),
       seven + ",\n  \"paused\": true,\n  \"direction\": \"receive\"\n}\n"},
      {"both named and not paused", seven + ",\"paused\":false,\"direction\":\"both\"}",
       with(false, SyncDirection::kBoth), seven + "\n}\n"},
      {"null leaves the defaults", seven + ",\"paused\":null,\"direction\":null}",
       with(false, SyncDirection::kBoth), seven + "\n}\n"},
      // What a later client may add is passed over, as older clients pass over these two.
      {"unknown members", seven + ",\"direction\":\"send\",\"theme\":\"dark\",\"extra\":{\"a\":[1]}}",
       with(false, SyncDirection::kSendOnly), seven + ",\n  \"direction\": \"send\"\n}\n"},
      {"unknown direction", seven + ",\"direction\":\"sideways\"}", std::nullopt, ""},
      {"direction in capitals", seven + ",\"direction\":\"SEND\"}", std::nullopt, ""},
      {"empty direction", seven + ",\"direction\":\"\"}", std::nullopt, ""},
      {"direction not a string", seven + ",\"direction\":1}", std::nullopt, ""},
      {"paused not a boolean", seven + ",\"paused\":\"yes\"}", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row starts without a directory, so no file of the row before can pass for this one's.
    std::filesystem::remove_all(home_.File("config"));
    if (c.file) WriteConfig(*c.file);
    const auto loaded = LoadSettings(env_);
    if (!c.loaded) {
      ASSERT_FALSE(loaded);
      EXPECT_TRUE(loaded.error().Message().starts_with("read desktop configuration: "))
          << loaded.error().Message();
      // A file that cannot be decoded is neither replaced nor removed, so what the user wrote is
      // still there to correct.
      EXPECT_EQ(ReadAll(File()), *c.file) << "the file is left as it is";
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ(*loaded, *c.loaded);
    // Saves what was loaded, not the expected record, so the row covers the full way from file to
    // file.
    ASSERT_TRUE(SaveSettings(env_, *loaded));
    EXPECT_EQ(ReadAll(File()), c.written);
  }
  std::filesystem::remove_all(home_.File("config"));
  EXPECT_EQ(LoadSettings(env_).value(), DefaultSettings()) << "no file: not paused, both ways";
  EXPECT_FALSE(DefaultSettings().paused);
  EXPECT_EQ(DefaultSettings().direction, agent::SyncDirection::kBoth);
}

TEST_F(SettingsFileTest, AnUnknownDirectionIsNamedWithTheAcceptedOnes) {
  WriteConfig(R"({"token":"t","direction":"sideways"})");
  const auto loaded = LoadSettings(env_);
  ASSERT_FALSE(loaded);
  // The whole message is fixed: it names the member, the accepted values and the value found.
  EXPECT_EQ(loaded.error().Message(),
            "read desktop configuration: json: field direction: sync direction must be \"both\", \"send\" or "
            "\"receive\", not \"sideways\"");
}

TEST_F(SettingsFileTest, UnreadableFileIsTheSystemsError) {
  // A directory where the file should be exists but cannot be read as one, whatever rights the
  // test runs with.
  std::filesystem::create_directories(File());
  const auto loaded = LoadSettings(env_);
  ASSERT_FALSE(loaded);
  // A failed read must not look like a decoding error: the prefix is absent, and the path is named
  // instead.
  EXPECT_FALSE(loaded.error().Message().starts_with("read desktop configuration"))
      << loaded.error().Message();
  EXPECT_NE(loaded.error().Message().find(File()), std::string::npos) << loaded.error().Message();
}

TEST_F(SettingsFileTest, DanglingLinkReadsAsMissing) {
  std::filesystem::create_directories(Directory());
  // The link exists but its target does not, so opening it reports "not found", the same as no
  // file at all.
  std::filesystem::create_symlink(home_.File("nowhere"), File());
  EXPECT_EQ(LoadSettings(env_).value(), DefaultSettings());
}

TEST_F(SettingsFileTest, RacingSavesAlwaysLeaveOneWholeRecord) {
  constexpr int kWriters = 4;
  constexpr int kSavesEach = 40;
  std::vector<Settings> records;
  for (int i = 0; i < kWriters; ++i) {
    Settings settings = WorkingSettings();
    // Records of different lengths, so a mixed file could not pass for one of them.
    settings.token = std::string(static_cast<std::size_t>(1 + i * 97), static_cast<char>('a' + i));
    settings.priority = i;
    records.push_back(settings);
  }
  // The file has to exist before the reader starts: without it LoadSettings gives the defaults,
  // which are none of the records and would count as a failure.
  ASSERT_TRUE(SaveSettings(env_, records[0]));

  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  base::JoiningThread reader([&] {
    while (writing.load()) {
      const auto loaded = LoadSettings(env_);
      // A load that fails and a record that nobody wrote count alike: at no moment may the reader
      // find a partial or mixed file.
      if (!loaded || std::find(records.begin(), records.end(), *loaded) == records.end()) ++failures;
    }
  });
  {
    // The writers are joined when this vector is destroyed at the end of the block, so the reader
    // is stopped only after all 160 saves.
    std::vector<base::JoiningThread> writers;
    for (int i = 0; i < kWriters; ++i) {
      // i is copied, because the loop changes it while the threads run.
      writers.emplace_back([&, i] {
        for (int n = 0; n < kSavesEach; ++n) {
          // Every save has to succeed, although all writers aim at the same file and the same
          // temporary name.
          if (!SaveSettings(env_, records[static_cast<std::size_t>(i)])) ++failures;
        }
      });
    }
  }
  writing.store(false);
  // Joined before the checks, so that the failure count is final.
  reader.Join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_NE(std::find(records.begin(), records.end(), LoadSettings(env_).value()), records.end());
  EXPECT_FALSE(std::filesystem::exists(Temporary()));
}

TEST(NormalizeTest, TrimsAndCompletes) {
  // poll_interval is not set here; after normalising it must be 2 s.
  Settings settings;
  settings.server = "\t https://h/api// \u3000";
  settings.token = "\u00a0tok\u2028";
  settings.name = " name with spaces ";
  settings.device_id = "\n id \r";
  // Out of range on purpose: Normalize leaves the value alone, and refusing it is left to
  // Validate.
  settings.priority = -20000;
  settings.autostart = true;
  settings.Normalize();
  EXPECT_EQ(settings.server, "https://h/api");
  EXPECT_EQ(settings.token, "tok");
  EXPECT_EQ(settings.name, "name with spaces");
  EXPECT_EQ(settings.device_id, "id");
  EXPECT_EQ(settings.poll_interval, 2s);
  EXPECT_EQ(settings.priority, -20000);
  EXPECT_TRUE(settings.autostart);

  const struct {
    std::string server;
    std::string normalized;
    base::Duration interval;
    base::Duration normalized_interval;
  } cases[] = {
      {"///", "", -1ns, -1ns},
      {"https://h", "https://h", 1ns, 1ns},
      // White space bared by the slashes goes too, and the slashes it bares in turn.
      {" https://h/ x / ", "https://h/ x", std::chrono::hours(1000), std::chrono::hours(1000)},
      {"https://h/api/ \t/ / ", "https://h/api", 0ns, 2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    Settings s;
    s.server = c.server;
    s.poll_interval = c.interval;
    s.Normalize();
    EXPECT_EQ(s.server, c.normalized);
    EXPECT_EQ(s.poll_interval, c.normalized_interval);
    // Normalising must settle in one pass, because records are normalised both on saving and on
    // loading and would otherwise drift from one to the next.
    const Settings once = s;
    s.Normalize();
    EXPECT_EQ(s, once) << "a second pass changed the record";
  }
}

TEST(ValidateTest, EveryRuleInOrder) {
  struct Case {
    std::string label;
    void (*change)(Settings&);
    std::string_view message;  // empty: valid
  };
  // Each row makes one change to a valid record; the rows with two faults fix which one is
  // reported, for instance the server before the token. Both ranges include their ends: -10000 to
  // 10000, and 250 ms to 60 s, where a single nanosecond beyond is refused. Text of nothing but
  // white space, Unicode spaces included, counts as empty even without normalising first.
  const Case cases[] = {
      {"valid", [](Settings&) {}, ""},
      {"empty server", [](Settings& s) { s.server = ""; }, kServerRequiredMessage},
      {"three spaces", [](Settings& s) { s.server = "   "; }, kServerRequiredMessage},
      {"ideographic space", [](Settings& s) { s.server = "\u3000"; }, kServerRequiredMessage},
      {"empty token", [](Settings& s) { s.token = ""; }, kTokenRequiredMessage},
      {"blank token", [](Settings& s) { s.token = " \t"; }, kTokenRequiredMessage},
      {"empty name", [](Settings& s) { s.name = ""; }, kNameRequiredMessage},
      {"blank name", [](Settings& s) { s.name = "\u00a0"; }, kNameRequiredMessage},
      {"priority -10000", [](Settings& s) { s.priority = -10000; }, ""},
      {"priority 10000", [](Settings& s) { s.priority = 10000; }, ""},
      {"priority 10001", [](Settings& s) { s.priority = 10001; }, kPriorityRangeMessage},
      {"priority -10001", [](Settings& s) { s.priority = -10001; }, kPriorityRangeMessage},
      {"interval 250ms", [](Settings& s) { s.poll_interval = 250ms; }, ""},
      {"interval 60s", [](Settings& s) { s.poll_interval = 60s; }, ""},
      {"interval 250ms-1ns", [](Settings& s) { s.poll_interval = 250ms - 1ns; }, kPollIntervalRangeMessage},
      {"interval 60s+1ns", [](Settings& s) { s.poll_interval = 60s + 1ns; }, kPollIntervalRangeMessage},
      {"interval negative", [](Settings& s) { s.poll_interval = -1s; }, kPollIntervalRangeMessage},
      {"interval zero", [](Settings& s) { s.poll_interval = 0s; }, kPollIntervalRangeMessage},
      {"token before priority",
       [](Settings& s) {
         s.token = "";
         s.priority = 20000;
       },
       kTokenRequiredMessage},
      {"server before token",
       [](Settings& s) {
         s.server = "ftp://h";
         s.token = "";
       },
       kServerInsecureMessage},
      {"name before interval",
       [](Settings& s) {
         s.name = "";
         s.poll_interval = 0s;
       },
       kNameRequiredMessage},
      {"device id and autostart are free",
       [](Settings& s) {
         s.device_id = " ";
         s.autostart = false;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Settings settings = WorkingSettings();
    c.change(settings);
    EXPECT_EQ(MessageOf(settings.Validate()), c.message);
    // Ready() has to agree with Validate() in every row, so a caller may use either to decide
    // whether the record is complete.
    EXPECT_EQ(settings.Ready(), c.message.empty());
  }
}

TEST(ValidateTest, ServerAddresses) {
  // An address that cannot be used is reported as malformed: no scheme or host, user information,
  // a query or fragment with content, a bad port or escape. One that parses but is neither https
  // nor loopback http is insecure; "//h" has a host but no scheme and falls there. The scheme may
  // be in any case, but plain http needs "localhost" in small letters, ::1, or a 127 address in
  // four plain parts, so "127.1" and "0127.0.0.1" are refused.
  const struct {
    std::string server;
    std::string_view message;  // empty: valid
  } cases[] = {
      {"https://h", ""},
      {"HTTPS://h", ""},
      {"hTTpS://H.example.COM/api", ""},
      {"https://h:8443/x/y", ""},
      {"https://h:", ""},
      {"https://h?", ""},
      {"https://h#", ""},
      {"https://h/api/", ""},
      {"https://127.0.0.1", ""},
      {"https://[2001:db8::1]:443", ""},
      {"http://localhost:8080", ""},
      {"http://localhost", ""},
      {"HTTP://localhost", ""},
      {"http://127.0.0.1", ""},
      {"http://127.9.9.9:1", ""},
      {"http://[::1]:9000", ""},
      {"http://[::ffff:127.0.0.1]", ""},
      {"h", kServerMalformedMessage},
      {"sync.example.com", kServerMalformedMessage},
      {"localhost:8080", kServerMalformedMessage},
      {"https:h", kServerMalformedMessage},
      {"https://", kServerMalformedMessage},
      {"https:///path", kServerMalformedMessage},
      {"https://:8443", kServerMalformedMessage},
      {"https://user:pass@h", kServerMalformedMessage},
      {"https://user@h", kServerMalformedMessage},
      {"https://@h", kServerMalformedMessage},
      {"https://h?x=1", kServerMalformedMessage},
      {"https://h#top", kServerMalformedMessage},
      {"https://h:abc", kServerMalformedMessage},
      {"https://h:8080abc", kServerMalformedMessage},
      {"https://h:abc/def", kServerMalformedMessage},
      {"https://h/%zz", kServerMalformedMessage},
      {" https://h", kServerMalformedMessage},
      {"https://h ", kServerMalformedMessage},
      {"https://h\n", kServerMalformedMessage},
      {"1https://h", kServerMalformedMessage},
      {"//h", kServerInsecureMessage},
      {"http://h", kServerInsecureMessage},
      {"ftp://h", kServerInsecureMessage},
      {"http://LOCALHOST", kServerInsecureMessage},
      {"http://localhost.", kServerInsecureMessage},
      {"http://%6cocalhost", kServerInsecureMessage},
      {"http://192.168.1.2", kServerInsecureMessage},
      {"http://127.1", kServerInsecureMessage},
      {"http://0127.0.0.1", kServerInsecureMessage},
      {"http://[::2]", kServerInsecureMessage},
      {"https+x://localhost", kServerInsecureMessage},
      {"ws://localhost", kServerInsecureMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    Settings settings = WorkingSettings();
    settings.server = c.server;
    EXPECT_EQ(MessageOf(settings.Validate()), c.message);
  }
}

// Headless configuration and the settings form apply one rule for plain http, so an address
// gets the same verdict from both.
TEST(PlainHttpTest, HeadlessConfigurationAndSettingsAgree) {
  // Hosts are judged as written: a percent-encoded host is refused rather than decoded first, as
  // is any other spelling that a later step might resolve to loopback.
  const struct {
    std::string server;
    bool allowed;
  } cases[] = {
      {"https://sync.example.com", true},
      {"HTTPS://sync.example.com/api", true},
      {"http://localhost:8080", true},
      {"HTTP://localhost", true},
      {"http://127.0.0.1", true},
      {"http://127.9.9.9:1/base", true},
      {"http://[::1]:9000", true},
      {"http://[::ffff:127.0.0.1]", true},
      {"http://%6cocalhost", false},
      {"http://%6C%6F%63%61%6C%68%6F%73%74:8080", false},
      {"http://%31%32%37.0.0.1", false},
      {"http://127.0.0.%31", false},
      {"http://LOCALHOST", false},
      {"http://localhost.", false},
      {"http://localhost.evil.example", false},
      {"http://192.168.1.2", false},
      {"http://127.1", false},
      {"http://0127.0.0.1", false},
      {"http://[::2]", false},
      {"http://sync.example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    // The other arguments are fixed and complete and the environment is empty, so the server alone
    // decides the outcome.
    const agent::ConfigOutcome headless = agent::ParseConfig(
        "quorel-agent", {"--server", c.server, "--token", "t", "--id", "i"}, base::Environment{});
    if (c.allowed) {
      EXPECT_TRUE(std::holds_alternative<agent::Config>(headless));
    } else {
      // get_if gives null when the variant holds a configuration instead of an error, so the
      // assertion comes before the pointer is used.
      const auto* refusal = std::get_if<base::Error>(&headless);
      ASSERT_NE(refusal, nullptr);
      // The two sides word their refusals differently, so the test compares the verdicts and
      // checks each text on its own.
      EXPECT_TRUE(
          refusal->Message().starts_with("refusing to send the access token over plain http to host "))
          << refusal->Message();
    }
    Settings settings = WorkingSettings();
    settings.server = c.server;
    // The plain http message is required by name; a refusal for some other reason, such as a
    // malformed address, would not count as agreement.
    EXPECT_EQ(MessageOf(settings.Validate()), c.allowed ? "" : kServerInsecureMessage);
  }
}

}  // namespace
}  // namespace quorel::desktop
