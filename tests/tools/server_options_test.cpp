/*
 * Checks how the sync server's command line becomes options, a usage error or a help text. Each
 * test passes arguments through Parse() and picks the expected alternative out of the returned
 * variant with std::get_if, which gives null for any other. ASSERT_NE then ends the test before
 * the null pointer is used. The pointer refers into `outcome`, so that variable has to outlive the
 * checks.
 */
#include "sync_server/server_options.h"

#include <gtest/gtest.h>

namespace quorel::tools {
namespace {

using std::chrono::seconds;

// Fixes the program name, which the usage text checked below repeats. `tokens_variable` stands for
// the value of QUOREL_SERVER_TOKENS, so no test has to change the real environment.
OptionsOutcome Parse(const std::vector<std::string>& args, std::string_view tokens_variable = "") {
  return ParseServerOptions("quorel-sync-server", args, tokens_variable);
}

TEST(ServerOptionsTest, DefaultsListenOnLoopback) {
  // A token is the one thing without a default, so it must be given even here.
  const auto outcome = Parse({"-token", "t"});
  const auto* options = std::get_if<ServerOptions>(&outcome);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->http.address, "127.0.0.1");
  EXPECT_EQ(options->http.port, 48419);
  // 58 MiB (58 * 1048576).
  EXPECT_EQ(options->http.body_limit, 60817408u);
  EXPECT_TRUE(options->tls_cert.empty());
  EXPECT_EQ(options->service.tokens, std::vector<std::string>{"t"});
  EXPECT_EQ(options->service.poll_timeout, seconds(25));
  EXPECT_EQ(options->service.store.priority_window, seconds(2));
  EXPECT_EQ(options->service.store.recent_window, seconds(60));
  EXPECT_TRUE(options->service.store.disabled.empty());
  // 720 hours are 30 days.
  EXPECT_EQ(options->service.store.forget_after, std::chrono::hours(720));
  EXPECT_EQ(options->service.store.max_devices, 1000u);
  // What a client without a token, or a slow or greedy one, may take.
  EXPECT_EQ(options->http.body_timeout, seconds(60));
  EXPECT_EQ(options->http.body_min_rate, 16u << 10);
  // Tied to body_limit instead of a number of its own: two bodies of the largest size fit at once,
  // 121634816 in all.
  EXPECT_EQ(options->http.bodies_in_flight_limit, 2 * options->http.body_limit);
  EXPECT_FALSE(options->http.header_check) << "set where the service exists";
}

TEST(ServerOptionsTest, ReadsEveryFlag) {
  // Covers both spellings of a flag, one dash with a separate value and two dashes with "=". The
  // last argument is a token variable that must have no effect, since -token is present.
  const auto outcome = Parse({"--listen=[::1]:0", "-token", "a, b,,c", "-disable", "x,y", "-tls-cert",
                              "c.pem", "-tls-key", "k.pem", "-poll-timeout", "5s", "-priority-window", "0s",
                              "-recent-window", "2m", "-forget-after", "24h", "-max-devices", "50"},
                             "ignored");
  const auto* options = std::get_if<ServerOptions>(&outcome);
  ASSERT_NE(options, nullptr);
  // The brackets only separate an IPv6 address from its port and are not part of the result.
  EXPECT_EQ(options->http.address, "::1");
  EXPECT_EQ(options->http.port, 0);
  // From "a, b,,c" the space before b is trimmed and the empty piece dropped.
  EXPECT_EQ(options->service.tokens, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(options->service.store.disabled, (std::set<std::string, std::less<>>{"x", "y"}));
  EXPECT_EQ(options->tls_cert, "c.pem");
  EXPECT_EQ(options->tls_key, "k.pem");
  EXPECT_EQ(options->service.poll_timeout, seconds(5));
  // Zero is accepted for this window, while the other durations must be above 0.
  EXPECT_EQ(options->service.store.priority_window, seconds(0));
  EXPECT_EQ(options->service.store.recent_window, seconds(120));
  EXPECT_EQ(options->service.store.forget_after, std::chrono::hours(24));
  EXPECT_EQ(options->service.store.max_devices, 50u);
}

// Repeated list flags add to each other instead of the last one winning. Tokens from the variable
// are a fallback, not an addition: with "one" in the variable and a, b and c from flags, "one"
// must not appear.
TEST(ServerOptionsTest, ListFlagsRepeatAndTokensComeFromTheVariableOnlyWithoutFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string variable;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {{}, "one,two", {"one", "two"}},
      {{"-token", "a", "--token=b,c"}, "one", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const auto outcome = Parse(c.args, c.variable);
    const auto* options = std::get_if<ServerOptions>(&outcome);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->service.tokens, c.tokens);
  }
  const auto outcome = Parse({"-token", "t", "-disable", "x", "-disable", "y,z"});
  const auto* options = std::get_if<ServerOptions>(&outcome);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->service.store.disabled, (std::set<std::string, std::less<>>{"x", "y", "z"}));
}

TEST(ServerOptionsTest, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Most rows give a valid token so that only the fault under test can be reported. " , " counts
  // as no token, since its pieces are empty once trimmed. The limits are tried just outside their
  // range: 31s against a maximum of 30s, and port 65536 against 65535. "-bogus" comes without a
  // token, so an unknown flag must be reported ahead of the missing token.
  const Case cases[] = {
      {{}, "no access token: give -token or set QUOREL_SERVER_TOKENS"},
      {{"-token", " , "}, "no access token: give -token or set QUOREL_SERVER_TOKENS"},
      {{"-token", "t", "-tls-cert", "c.pem"}, "-tls-cert and -tls-key must be given together"},
      {{"-token", "t", "-poll-timeout", "31s"}, "-poll-timeout must be above 0 and at most 30s"},
      {{"-token", "t", "-poll-timeout", "0s"}, "-poll-timeout must be above 0 and at most 30s"},
      {{"-token", "t", "-priority-window", "-1s"}, "-priority-window must not be negative"},
      {{"-token", "t", "-recent-window", "0s"}, "-recent-window must be above 0"},
      {{"-token", "t", "-forget-after", "0s"}, "-forget-after must be above 0"},
      {{"-token", "t", "-max-devices", "0"}, "-max-devices must be above 0"},
      {{"-token", "t", "-listen", "127.0.0.1"}, "-listen: \"127.0.0.1\" is not address:port"},
      {{"-token", "t", "-listen", ":80"}, "-listen: \":80\" has no address (such as 127.0.0.1)"},
      {{"-token", "t", "-listen", "127.0.0.1:65536"}, "-listen: \"127.0.0.1:65536\" has no valid port"},
      {{"-token", "t", "extra"}, "unexpected argument \"extra\""},
      {{"-bogus"}, "flag provided but not defined: -bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto outcome = Parse(c.args);
    const auto* error = std::get_if<UsageError>(&outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, c.message);
    // Every refusal carries the usage text as well, whatever the message.
    EXPECT_TRUE(error->usage.starts_with("Usage of quorel-sync-server:\n"));
  }
}

TEST(ServerOptionsTest, HelpSaysStateIsLostAndNeverShowsTokens) {
  // -help wins although the rest of the command line would be valid. Both tokens contain "secret",
  // so the single search at the end covers the flag and the variable.
  const auto outcome = Parse({"-token", "flag-secret", "-help"}, "variable-secret");
  const auto* help = std::get_if<HelpText>(&outcome);
  ASSERT_NE(help, nullptr);
  EXPECT_NE(help->text.find("lives in memory only and is lost when the server stops or restarts"),
            std::string::npos);
  EXPECT_NE(help->text.find("  -priority-window duration\n"), std::string::npos);
  EXPECT_NE(help->text.find("  -token value\n"), std::string::npos);
  // The same default that the first test expects for poll_timeout.
  EXPECT_NE(help->text.find("(default 25s)"), std::string::npos);
  EXPECT_EQ(help->text.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace quorel::tools
