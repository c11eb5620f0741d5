// The command line as any argument vector gives it (arguments are the input cut at NUL bytes).
// Parsing ends in exactly one outcome: the arguments left are a tail of the vector that starts
// at a non-flag (or after "--"); help is asked for only with -h or -help; an error is one line.
// Every set of values a parse leaves is given back by a command line built from those values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/core/time.h"
#include "base/formats/flags.h"
#include "fuzz/fuzz_check.h"

namespace quorel::fuzz {
namespace {

struct Values {
  std::string server = "https://sync.example";
  std::string token;
  std::int64_t priority = 0;
  base::Duration interval = std::chrono::seconds(2);
  bool headless = false;
  std::vector<std::string> tags;

  friend bool operator==(const Values&, const Values&) = default;
};

base::FlagSet Define(Values& values) {
  base::FlagSet flags("quorel-agent");
  flags.AddString("server", &values.server, "Quorel server URL");
  flags.AddString("token", &values.token, "shared access token", /*hide_default=*/true);
  flags.AddInt("priority", &values.priority, "device priority; higher wins");
  flags.AddDuration("poll-interval", &values.interval, "clipboard fallback polling interval");
  flags.AddBool("headless", &values.headless, "run without the desktop tray");
  flags.AddStringList("tag", &values.tags, "a tag; may be given again");
  return flags;
}

bool AsksForHelp(std::string_view arg) {
  if (!arg.starts_with('-')) return false;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  arg = arg.substr(0, arg.find('='));
  return arg == "h" || arg == "help";
}

// Flags that set `values`, in both spellings the parser takes.
std::vector<std::string> CommandLine(const Values& values) {
  std::vector<std::string> args = {"-server=" + values.server,
                                   "--token",
                                   values.token,
                                   "-priority=" + std::to_string(values.priority),
                                   "--poll-interval=" + base::FormatDuration(values.interval),
                                   values.headless ? "-headless" : "-headless=false"};
  for (const std::string& tag : values.tags) {
    args.push_back("-tag");
    args.push_back(tag);
  }
  args.push_back("--");
  return args;
}

void CheckParsed(const std::vector<std::string>& args, const base::FlagSet::Parsed& parsed,
                 const Values& values) {
  const auto& rest = parsed.rest;
  Require(rest.size() <= args.size() && std::equal(rest.begin(), rest.end(), args.end() - rest.size()),
          "the arguments left are a tail");
  const std::size_t used = args.size() - rest.size();
  const bool stopped_by_dashes = used > 0 && args[used - 1] == "--";
  Require(rest.empty() || stopped_by_dashes || rest.front().size() < 2 || rest.front().front() != '-',
          "parsing stops at a non-flag");

  Values again;
  auto flags = Define(again);
  const auto outcome = flags.Parse(CommandLine(values));
  Require(std::holds_alternative<base::FlagSet::Parsed>(outcome) && again == values,
          "the values parsed are given back by their command line");
}

}  // namespace
}  // namespace quorel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorel;
  using namespace quorel::fuzz;
  const std::vector<std::string> args = SplitAtNul(AsText(data, size));
  Values values;
  auto flags = Define(values);
  const auto outcome = flags.Parse(args);
  if (const auto* parsed = std::get_if<base::FlagSet::Parsed>(&outcome)) {
    CheckParsed(args, *parsed, values);
  } else if (std::holds_alternative<base::FlagSet::HelpRequested>(outcome)) {
    Require(std::ranges::any_of(args, AsksForHelp), "help is asked for only by -h or -help");
  } else {
    const auto& message = std::get<base::FlagSet::Malformed>(outcome).message;
    Require(!message.empty() && message.find('\n') == std::string::npos, "an error is one line");
  }
  Require(flags.Usage().starts_with("Usage of quorel-agent:\n"), "the usage listing starts with its title");
  return 0;
}
