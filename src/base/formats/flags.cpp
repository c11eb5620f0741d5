/*
 * Turns command-line arguments into values stored through registered pointers, and prints the list
 * of flags. Registration ties a name to a caller's variable and fixes its default text at that
 * moment; Parse looks names up in the same list and SetValue converts by the variable's type. The
 * result of Parse tells apart success with the leftover arguments, a request for help and a
 * malformed command line. The variables must live at least until Parse returns.
 */
#include "base/formats/flags.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/core/quote.h"
#include "base/core/time.h"
#include "base/formats/duration.h"
#include "base/formats/number_parsing.h"

namespace quorel::base {
namespace {

// Gathers the call operators of its bases into one overload set, which lets std::visit choose a
// lambda by pointer type.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Apple clang before 17 deduces no template arguments for aggregates.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// An argument as an error message shows it: as given, or quoted when it holds a control
// character, so that the message stays one line and sends no control codes to the terminal.
std::string Shown(std::string_view arg) {
  // Without the cast, bytes of non-ASCII text would be negative where char is signed and would
  // count as control characters.
  const bool plain =
      std::ranges::none_of(arg, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  return plain ? std::string(arg) : QuoteText(arg);
}

}  // namespace

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

// A default that is empty or hidden is recorded as empty text, for which Entry prints no "(default
// ...)" part.
void FlagSet::AddString(std::string_view name, std::string* target, std::string_view usage,
                        bool hide_default) {
  Add(name, target, usage, target->empty() || hide_default ? std::string() : QuoteText(*target));
}

// A default of 0 is left out of the help text.
void FlagSet::AddInt(std::string_view name, std::int64_t* target, std::string_view usage) {
  Add(name, target, usage, *target == 0 ? std::string() : std::to_string(*target));
}

void FlagSet::AddDuration(std::string_view name, Duration* target, std::string_view usage) {
  Add(name, target, usage, target->count() == 0 ? std::string() : FormatDuration(*target));
}

void FlagSet::AddBool(std::string_view name, bool* target, std::string_view usage) {
  Add(name, target, usage, *target ? "true" : "");
}

// Repeated flags accumulate in order, after whatever the vector held before parsing.
void FlagSet::AddStringList(std::string_view name, std::vector<std::string>* target, std::string_view usage) {
  Add(name, target, usage, std::string());
}

void FlagSet::Add(std::string_view name, Target target, std::string_view usage, std::string default_text) {
  flags_.push_back(Flag{std::string(name), target, std::string(usage), std::move(default_text)});
}

// Returns the first match, so a second flag registered under the same name is listed but not set.
FlagSet::Flag* FlagSet::Find(std::string_view name) {
  auto it = std::ranges::find(flags_, name, &Flag::name);
  return it == flags_.end() ? nullptr : &*it;
}

// On failure the variable keeps its previous value, because the assignment follows the check.
Status FlagSet::SetValue(const Flag& flag, std::string_view text) {
  return std::visit(Overloaded{
                        [&](std::string* target) -> Status {
                          *target = std::string(text);
                          return {};
                        },
                        [&](std::int64_t* target) -> Status {
                          auto value = ParseIntLiteral(text);
                          if (!value) return Fail(value.error());
                          *target = *value;
                          return {};
                        },
                        [&](Duration* target) -> Status {
                          auto value = ParseDuration(text);
                          if (!value) return Fail(std::string(kParseErrorText));
                          *target = *value;
                          return {};
                        },
                        [&](bool* target) -> Status {
                          auto value = ParseBoolLiteral(text);
                          if (!value) return Fail(value.error());
                          *target = *value;
                          return {};
                        },
                        [&](std::vector<std::string>* target) -> Status {
                          target->emplace_back(text);
                          return {};
                        },
                    },
                    flag.target);
}

// Reading stops at the first argument that is not a flag, so flags after a positional argument are
// returned with it.
FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    ++next;
    if (arg.size() == 2 && dashes == 2) break;
    std::string_view name = arg.substr(dashes);
    // Refuses forms without a usable name, such as "---x" and "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return Malformed{fmt::format("bad flag syntax: {}", Shown(arg))};
    std::optional<std::string_view> value;
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      // Must run before `name` is shortened, since the value is cut from its tail. "-a=" yields an
      // empty but present value.
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    Flag* flag = Find(name);
    if (flag == nullptr) {
      // Help is recognised only when no flag of that name is registered.
      if (name == "h" || name == "help") return HelpRequested{};
      // The name is unchecked input here, hence Shown. It appears with one dash even if typed with
      // two.
      return Malformed{fmt::format("flag provided but not defined: {}", Shown("-" + std::string(name)))};
    }
    if (std::holds_alternative<bool*>(flag->target)) {
      // The fallback "true" is a valid literal, so on failure `value` is set and *value may be
      // read.
      if (!SetValue(*flag, value.value_or("true"))) {
        return Malformed{
            fmt::format("invalid boolean value {} for -{}: {}", QuoteText(*value), name, kParseErrorText)};
      }
      // Skips the code that would take the next argument: a boolean's value can be given only as
      // "-v=false".
      continue;
    }
    if (!value) {
      if (next == args.size()) return Malformed{fmt::format("flag needs an argument: -{}", name)};
      value = args[next++];
    }
    // By now `name` has matched a registered flag and is printed as it is; the value comes from
    // the user and is quoted.
    if (auto set = SetValue(*flag, *value); !set) {
      return Malformed{
          fmt::format("invalid value {} for flag -{}: {}", QuoteText(*value), name, set.error().Message())};
    }
  }
  return Parsed{std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(next), args.end())};
}

std::string FlagSet::Entry(const Flag& flag) {
  // For a boolean `v` this is "  -v", four characters, and no type word follows, so its usage
  // starts after a tab.
  std::string line = "  -" + flag.name;
  // Indexed like Target.
  static constexpr std::string_view kTypeWords[] = {" string", " int", " duration", "", " value"};
  line += kTypeWords[flag.target.index()];
  // A one-letter boolean keeps its usage on the same line.
  line += line.size() <= 4 ? "\t" : "\n    \t";
  for (const char c : flag.usage) {
    line += c;
    // Indents continuation lines to the column where the usage text starts.
    if (c == '\n') line += "    \t";
  }
  if (!flag.default_text.empty()) line += " (default " + flag.default_text + ")";
  return line + "\n";
}

std::string FlagSet::Usage() const {
  // Sorting pointers leaves flags_ in registration order and avoids copying the entries.
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::ranges::sort(sorted, {}, &Flag::name);
  std::string text = fmt::format("Usage of {}:\n", program_);
  for (const Flag* flag : sorted) text += Entry(*flag);
  return text;
}

}  // namespace quorel::base
