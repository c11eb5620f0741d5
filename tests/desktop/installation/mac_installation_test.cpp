#include "desktop/installation/mac_installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/environment.h"
#include "base/core/fs.h"
#include "base/core/process.h"
#include "desktop/installation/install_recorder.h"
#include "fakes/raw_http_responder.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using quorel::testing::TempDir;

const std::string kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict>\n";

const std::string kBundleInfo = kPlistHead +
                                "<key>CFBundleName</key><string>Quorel</string>\n"
                                "<key>CFBundleDisplayName</key><string>Quorel</string>\n"
                                "<key>CFBundleIdentifier</key><string>com.glimvarde.quorel</string>\n"
                                "<key>CFBundleVersion</key><string>1</string>\n"
                                "<key>CFBundlePackageType</key><string>APPL</string>\n"
                                "<key>CFBundleExecutable</key><string>quorel-agent</string>\n"
                                "<key>LSUIElement</key><true/>\n"
                                "<key>NSLocalNetworkUsageDescription</key>"
                                "<string>Quorel 需要访问本地网络，以连接局域网中的同步服务器</string>\n"
                                "</dict></plist>\n";

const std::string kHandlerInfo =
    kPlistHead +
    "<key>CFBundleName</key><string>Quorel URL Handler</string>\n"
    "<key>CFBundleIdentifier</key><string>com.glimvarde.quorel.url-handler</string>\n"
    "<key>CFBundleVersion</key><string>1</string>\n"
    "<key>CFBundlePackageType</key><string>APPL</string>\n"
    "<key>CFBundleExecutable</key><string>quorel-url-handler</string>\n"
    "<key>LSBackgroundOnly</key><true/>\n"
    "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLName</key><string>Quorel configuration</string>"
    "<key>CFBundleURLSchemes</key><array><string>quorel</string></array></dict></array>\n"
    "</dict></plist>\n";

std::string LaunchAgent(const std::string& escaped_bundle) {
  return kPlistHead +
         "<key>Label</key><string>com.glimvarde.quorel</string>\n"
         "<key>AssociatedBundleIdentifiers</key><array><string>com.glimvarde.quorel</string></array>\n"
         "<key>ProgramArguments</key><array><string>/usr/bin/open</string><string>-g</string><string>" +
         escaped_bundle +
         "</string><string>--args</string><string>--background</string></array>\n"
         "<key>RunAtLoad</key><true/>\n"
         "</dict></plist>\n";
}

std::string HandlerScript(const std::string& quoted_bundle) {
  return "#!/bin/sh\n"
         "/usr/bin/open -g " +
         quoted_bundle +
         " --args --background\n"
         "i=0\n"
         "while [ $i -lt 20 ]; do\n"
         "  /usr/bin/curl -fsS 'http://127.0.0.1:48418/open?background=1' >/dev/null 2>&1 && exit 0\n"
         "  /bin/sleep 0.1\n"
         "  i=$((i + 1))\n"
         "done\n"
         "exit 1\n";
}

// Reads a property list with Python's plistlib and prints `expression` of its dictionary `d`,
// a list of texts, each followed by a NUL byte.
std::vector<std::string> ParsedPlist(const std::string& path, const std::string& expression) {
  base::ProcessSpec command;
  command.path = "python3";
  command.args = {"-c",
                  "import plistlib, sys\n"
                  "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                  "sys.stdout.buffer.write(b''.join(str(v).encode() + b'\\0' for v in " +
                      expression + "))\n",
                  path};
  auto output = base::RunProcess(base::Context::Background(), command);
  EXPECT_TRUE(output.has_value()) << path << ": " << output.error().Message();
  const std::string printed = output.value_or("");
  std::vector<std::string> values;
  std::string_view rest = printed;
  while (!rest.empty()) {
    values.emplace_back(rest.substr(0, rest.find('\0')));
    rest.remove_prefix(values.back().size() + 1);
  }
  return values;
}

class MacInstallationTest : public ::testing::Test {
 protected:
  MacInstallationTest() { std::filesystem::create_directories(home_); }

  MacInstallation Installation(std::string lsregister = "/nonexistent/lsregister") {
    return MacInstallation(environment_, recorder_.Tools(),
                           {.open = "open", .lsregister = std::move(lsregister)});
  }
  static std::string Read(const std::string& path) { return base::ReadFile(path).value_or("<missing>"); }

  TempDir temp_;
  // Every character that property lists and shell words escape, and a non-ASCII one.
  const std::string home_ = temp_.File("a & b <c> \"d\" 'e' é/home");
  const std::string bundle_ = home_ + "/Applications/Quorel.app";
  const std::string executable_ = bundle_ + "/Contents/MacOS/quorel-agent";
  const std::string handler_ = home_ + "/Applications/Quorel URL Handler.app";
  const std::string launch_agent_ = home_ + "/Library/LaunchAgents/com.glimvarde.quorel.plist";
  base::Environment environment_{{"HOME", home_}};
  InstallRecorder recorder_;
};

TEST_F(MacInstallationTest, BundleFilesAreWrittenExactly) {
  ASSERT_TRUE(base::WriteFile(temp_.File("build"), "binary", 0755).has_value());
  ASSERT_TRUE(Installation().InstallDesktop(temp_.File("build")).has_value());

  EXPECT_EQ(Read(bundle_ + "/Contents/Info.plist"), kBundleInfo);
  EXPECT_EQ(ModeOf(bundle_ + "/Contents/Info.plist"), 0644);
  EXPECT_EQ(Read(handler_ + "/Contents/Info.plist"), kHandlerInfo);
  EXPECT_EQ(ModeOf(handler_ + "/Contents/Info.plist"), 0644);
  const std::string quoted =
      "'" + temp_.Path() + "/a & b <c> \"d\" '\\''e'\\'' é/home/Applications/Quorel.app'";
  const std::string script = Read(handler_ + "/Contents/MacOS/quorel-url-handler");
  EXPECT_EQ(script, HandlerScript(quoted));
  // The format is 209 bytes with two two-byte placeholders.
  EXPECT_EQ(script.size(), 209U - 4U + quoted.size() + 5U);
  EXPECT_EQ(ModeOf(handler_ + "/Contents/MacOS/quorel-url-handler"), 0755);
  for (const auto& directory :
       {home_ + "/Applications", bundle_ + "/Contents/MacOS", handler_ + "/Contents/MacOS"})
    EXPECT_EQ(ModeOf(directory), 0755) << directory;
}

TEST_F(MacInstallationTest, PropertyListsReadBackWithARealParser) {
  ASSERT_TRUE(Installation().InstallDesktop(executable_).has_value());
  ASSERT_TRUE(Installation().SetAutostart(true, executable_).has_value());

  EXPECT_EQ(ParsedPlist(launch_agent_, "d['ProgramArguments']"),
            (std::vector<std::string>{"/usr/bin/open", "-g", bundle_, "--args", "--background"}));
  EXPECT_EQ(
      ParsedPlist(launch_agent_, "[d['Label'], *d['AssociatedBundleIdentifiers'], d['RunAtLoad'], len(d)]"),
      (std::vector<std::string>{"com.glimvarde.quorel", "com.glimvarde.quorel", "True", "4"}));
  EXPECT_EQ(ParsedPlist(bundle_ + "/Contents/Info.plist",
                        "[d['CFBundleIdentifier'], d['CFBundleExecutable'], d['LSUIElement'], "
                        "d['NSLocalNetworkUsageDescription'], len(d)]"),
            (std::vector<std::string>{"com.glimvarde.quorel", "quorel-agent", "True",
                                      "Quorel 需要访问本地网络，以连接局域网中的同步服务器", "8"}));
  EXPECT_EQ(
      ParsedPlist(
          handler_ + "/Contents/Info.plist",
          "[d['CFBundleExecutable'], d['LSBackgroundOnly'], d['CFBundleURLTypes'][0]['CFBundleURLName'], "
          "*d['CFBundleURLTypes'][0]['CFBundleURLSchemes']]"),
      (std::vector<std::string>{"quorel-url-handler", "True", "Quorel configuration", "quorel"}));
}

TEST_F(MacInstallationTest, AutostartFileFollowsTheSetting) {
  const std::string escaped =
      temp_.Path() + "/a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos; é/home/Applications/Quorel.app";
  ASSERT_FALSE(Exists(home_ + "/Library"));

  ASSERT_TRUE(Installation().SetAutostart(true, executable_).has_value());
  EXPECT_EQ(Read(launch_agent_), LaunchAgent(escaped));
  EXPECT_EQ(LaunchAgent("%s").size(), 522U);
  EXPECT_EQ(ModeOf(launch_agent_), 0644);
  EXPECT_EQ(ModeOf(home_ + "/Library/LaunchAgents"), 0755);

  ASSERT_TRUE(base::RemoveFile(launch_agent_).has_value());
  ASSERT_TRUE(base::WriteFile(launch_agent_, "old", 0600).has_value());
  ASSERT_TRUE(Installation().SetAutostart(true, executable_).has_value());
  EXPECT_EQ(Read(launch_agent_), LaunchAgent(escaped));
  EXPECT_EQ(ModeOf(launch_agent_), 0600);  // an existing file keeps its mode

  ASSERT_TRUE(Installation().SetAutostart(false, executable_).has_value());
  EXPECT_FALSE(Exists(launch_agent_));
  ASSERT_TRUE(Installation().SetAutostart(false, executable_).has_value());
  EXPECT_FALSE(Exists(launch_agent_));
  EXPECT_TRUE(recorder_.Runs().empty());
  EXPECT_TRUE(recorder_.Starts().empty());
}

TEST_F(MacInstallationTest, DisablingWithoutAFileCreatesNothing) {
  ASSERT_TRUE(Installation().SetAutostart(false, executable_).has_value());
  EXPECT_FALSE(Exists(home_ + "/Library"));
}

TEST_F(MacInstallationTest, NoHomeIsAnErrorEverywhere) {
  environment_.Set("HOME", "");
  EXPECT_EQ(Installation().InstallDesktop(executable_).error().Message(), "$HOME is not defined");
  EXPECT_EQ(Installation().SetAutostart(true, executable_).error().Message(), "$HOME is not defined");
  EXPECT_EQ(Installation().SetAutostart(false, executable_).error().Message(), "$HOME is not defined");
  EXPECT_EQ(Installation().InstallMacUrlHandler(bundle_).error().Message(), "$HOME is not defined");
}

TEST_F(MacInstallationTest, HandlerIsRegisteredOnlyWhenTheToolExists) {
  ASSERT_TRUE(Installation().InstallMacUrlHandler(bundle_).has_value());
  EXPECT_TRUE(recorder_.Runs().empty());

  const std::string lsregister = temp_.File("lsregister");
  ASSERT_TRUE(base::WriteFile(lsregister, "", 0755).has_value());
  ASSERT_TRUE(Installation(lsregister).InstallMacUrlHandler(bundle_).has_value());
  ASSERT_EQ(recorder_.Runs().size(), 1U);
  EXPECT_EQ(recorder_.Runs()[0].path, lsregister);
  EXPECT_EQ(recorder_.Runs()[0].args, (std::vector<std::string>{"-f", handler_}));
}

TEST_F(MacInstallationTest, FailedRegistrationIsIgnored) {
  const std::string lsregister = temp_.File("lsregister");
  ASSERT_TRUE(base::WriteFile(lsregister, "", 0755).has_value());
  // The real runner, over a file that is no program.
  const MacInstallation installation(environment_, SystemInstallTools(), {.lsregister = lsregister});
  EXPECT_TRUE(installation.InstallMacUrlHandler(bundle_).has_value());
}

TEST(XmlEscapeTest, EscapesTheFiveCharactersAmpersandFirst) {
  EXPECT_EQ(XmlEscape("plain /path é"), "plain /path é");
  EXPECT_EQ(XmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(XmlEscape("&amp;"), "&amp;amp;");
}

TEST(ShellQuoteTest, GivesOneSingleQuotedWord) {
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(ShellQuote("a b$c\"d\\e"), "'a b$c\"d\\e'");
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

// The handler script, run with its tools pointed at shims in the test's folder: `open` records
// its arguments, `curl` counts its attempts and runs the real curl without any proxy.
class HandlerScriptTest : public MacInstallationTest {
 protected:
  HandlerScriptTest() {
    EXPECT_TRUE(Installation().InstallMacUrlHandler(bundle_).has_value());
    script_ = Read(handler_ + "/Contents/MacOS/quorel-url-handler");
    WriteShim("open", "printf '%s\\n' \"$@\" > '" + temp_.File("open.args") + "'\n");
    WriteShim("curl", "printf x >> '" + temp_.File("curl.attempts") + "'\nexec curl --noproxy '*' \"$@\"\n");
  }

  void WriteShim(const std::string& name, const std::string& body) {
    ASSERT_TRUE(base::WriteFile(temp_.File(name), "#!/bin/sh\n" + body, 0755).has_value());
  }

  // Runs a copy of the script with the shims and `port` in place of the system's tools and port.
  base::Result<std::string> RunScript(std::uint16_t port) {
    std::string copy = script_;
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"/usr/bin/open", temp_.File("open")},
                                                          {"/usr/bin/curl", temp_.File("curl")},
                                                          {":48418/", ":" + std::to_string(port) + "/"}}) {
      const std::size_t at = copy.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) copy.replace(at, from.size(), to);
    }
    EXPECT_TRUE(base::WriteFile(temp_.File("handler"), copy, 0755).has_value());
    base::ProcessSpec command;
    command.path = temp_.File("handler");
    return base::RunProcess(base::Context::Background(), command);
  }

  std::string script_;
};

TEST_F(HandlerScriptTest, PassesTheShellChecks) {
  for (const auto& check : {std::vector<std::string>{"sh", "-n"}, std::vector<std::string>{"shellcheck"}}) {
    base::ProcessSpec command;
    command.path = check[0];
    command.args = {check.begin() + 1, check.end()};
    command.args.push_back(handler_ + "/Contents/MacOS/quorel-url-handler");
    auto result = base::RunProcess(base::Context::Background(), command);
    EXPECT_TRUE(result.has_value()) << check[0] << ": " << result.error().Message() << "\n" << script_;
  }
}

TEST_F(HandlerScriptTest, EndsAtTheFirstAnswer) {
  const quorel::testing::RawHttpResponder server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  const std::string url = server.Url();
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));

  auto result = RunScript(port);

  EXPECT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(Read(temp_.File("curl.attempts")), "x");
  EXPECT_EQ(server.Answered(), 1U);
  EXPECT_EQ(Read(temp_.File("open.args")), "-g\n" + bundle_ + "\n--args\n--background\n");
}

TEST_F(HandlerScriptTest, GivesUpAfterTwentyRefusedAttempts) {
  // A port that was free a moment ago refuses connections.
  std::uint16_t port = 0;
  {
    const quorel::testing::RawHttpResponder closed("");
    port = static_cast<std::uint16_t>(std::stoi(closed.Url().substr(closed.Url().rfind(':') + 1)));
  }

  auto result = RunScript(port);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "exit status 1");
  EXPECT_EQ(Read(temp_.File("curl.attempts")), std::string(20, 'x'));
}

}  // namespace
}  // namespace quorel::desktop
