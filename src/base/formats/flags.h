// A command-line flag set, with the syntax and usage listing users of the agent know:
// -name and --name are the same flag; value flags take -name=value or -name value; booleans
// take -name or -name=value; parsing stops before the first non-flag argument ("-" alone
// counts as one) and after "--"; -h, -help, --h and --help ask for the usage listing unless a
// flag of that name is defined.
//
// Values are written straight into variables the caller owns (they must outlive the set); the
// value a variable holds when its flag is defined is the flag's default. The set itself prints
// nothing: Parse() reports what happened and the caller decides what to write and how to exit.
//
// Threading: a FlagSet is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/core/error.h"
#include "base/core/time.h"

namespace quorel::base {

class FlagSet {
 public:
  // `program` is the invocation name shown in the first line of the usage listing.
  explicit FlagSet(std::string program);

  // Names must be unique and must not begin with "-" or contain "=". With `hide_default` the
  // usage listing never shows the flag's default (for secrets taken from the environment).
  void AddString(std::string_view name, std::string* target, std::string_view usage,
                 bool hide_default = false);
  void AddInt(std::string_view name, std::int64_t* target, std::string_view usage);
  void AddDuration(std::string_view name, Duration* target, std::string_view usage);
  void AddBool(std::string_view name, bool* target, std::string_view usage);
  // A flag that may be given many times: each value is appended to `target`, which should be
  // empty when the flag is defined (its listing shows the type "value" and no default).
  void AddStringList(std::string_view name, std::vector<std::string>* target, std::string_view usage);

  struct Parsed {
    std::vector<std::string> rest;  // the arguments after the flags
  };
  struct HelpRequested {};
  struct Malformed {
    std::string message;  // one line naming the flag, without a line feed
  };
  using Outcome = std::variant<Parsed, HelpRequested, Malformed>;

  // Parses the arguments that follow the program name. Variables of flags given before an
  // error keep the values already set.
  [[nodiscard]] Outcome Parse(const std::vector<std::string>& args);

  // "Usage of <program>:\n" then one entry per flag in byte order of the names.
  [[nodiscard]] std::string Usage() const;

 private:
  using Target = std::variant<std::string*, std::int64_t*, Duration*, bool*, std::vector<std::string>*>;
  struct Flag {
    std::string name;
    Target target;
    std::string usage;
    std::string default_text;  // the default as printed; empty when it is not shown
  };

  void Add(std::string_view name, Target target, std::string_view usage, std::string default_text);
  [[nodiscard]] Flag* Find(std::string_view name);
  // Sets a value flag from text; the error is the parser's reason ("parse error", ...).
  [[nodiscard]] static Status SetValue(const Flag& flag, std::string_view text);
  [[nodiscard]] static std::string Entry(const Flag& flag);

  std::string program_;
  std::vector<Flag> flags_;
};

}  // namespace quorel::base
