/*
 * Parses command-line arguments into variables that the caller owns and renders the matching help
 * text. The add_* calls record a name, a typed pointer and the default as text, so a variable must
 * hold its default before it is added and must outlive parsing. parse then finds each named flag
 * and has set_value convert the text according to the pointer's type. Variables are written as the
 * arguments are read, so those set before a malformed argument keep their new values.
 */
#include "base/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/go_text.h"

namespace quorel::base {
namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Setting bit 0x20 lowers 'A' to 'Z' and leaves digits alone. Other characters may change too, but
// none of them turns into a letter, so comparing the result with letters is sound.
char lower(char c) { return static_cast<char>(c | 0x20); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Underscores may only separate digits, or follow a base prefix, never end the number.
bool underscores_ok(std::string_view text) {
  // `saw` is the kind of the previous character: '^' for none, '0' for a digit or base prefix, '_'
  // for an underscore, '!' for anything else. "0x_1F" passes because the prefix counts as a digit;
  // "1__2" fails at its second underscore.
  char saw = '^';
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (lower(text[1]) == 'b' || lower(text[1]) == 'o' || lower(text[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// The magnitude of an unsigned literal with a base prefix; errors as parse_int_literal.
Result<std::uint64_t> parse_magnitude(std::string_view text) {
  if (text.empty()) return fail(std::string(kParseError));
  const std::string_view whole = text;
  unsigned base = 10;
  // A leading zero selects the base, and without a marker it means octal: "017" is 15. A marker
  // needs a character after it, so "0x" is read as octal and fails on 'x'. A lone "0" leaves no
  // digits and gives 0.
  if (text[0] == '0') {
    const char marker = text.size() >= 3 ? lower(text[1]) : '\0';
    base = marker == 'b' ? 2 : marker == 'x' ? 16 : 8;
    text.remove_prefix(marker == 'b' || marker == 'o' || marker == 'x' ? 2 : 1);
  }
  std::uint64_t value = 0;
  bool underscores = false;
  for (const char c : text) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      digit = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return fail(std::string(kParseError));
    }
    if (digit >= base) return fail(std::string(kParseError));
    // Tests value * base + digit against the maximum without computing it, since the product could
    // wrap. In base 10, 1844674407370955161 may still take a 5 but not a 6.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
      return fail(std::string(kRangeError));
    value = value * base + digit;
  }
  // The check needs the whole literal, because `text` has lost the prefix that permits an
  // underscore right after it.
  if (underscores && !underscores_ok(whole)) return fail(std::string(kParseError));
  return value;
}

// Merges several lambdas into one callable, so that std::visit picks the one matching the pointer
// type held.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

Result<std::int64_t> parse_int_literal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  auto magnitude = parse_magnitude(text);
  if (!magnitude) return fail(magnitude.error());
  // A negative number may have a magnitude of exactly 2^63, a positive one must stay below it.
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  if (negative) {
    if (*magnitude > limit) return fail(std::string(kRangeError));
    // Negating as unsigned avoids signed overflow: a magnitude of 2^63 becomes the smallest
    // int64_t, which has no positive counterpart.
    return static_cast<std::int64_t>(std::uint64_t{0} - *magnitude);
  }
  if (*magnitude >= limit) return fail(std::string(kRangeError));
  return static_cast<std::int64_t>(*magnitude);
}

Result<bool> parse_bool_literal(std::string_view text) {
  static constexpr std::string_view truths[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view falsehoods[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(truths, text) != std::end(truths)) return true;
  if (std::ranges::find(falsehoods, text) != std::end(falsehoods)) return false;
  return fail(std::string(kParseError));
}

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

// `hide_default` only keeps the current value out of the help text; the variable still holds it.
void FlagSet::add_string(std::string_view name, std::string* target, std::string_view usage,
                         bool hide_default) {
  add(name, target, usage, target->empty() || hide_default ? std::string() : go_quote(*target));
}

void FlagSet::add_int(std::string_view name, std::int64_t* target, std::string_view usage) {
  add(name, target, usage, *target == 0 ? std::string() : std::to_string(*target));
}

void FlagSet::add_duration(std::string_view name, Duration* target, std::string_view usage) {
  add(name, target, usage, target->count() == 0 ? std::string() : format_duration(*target));
}

void FlagSet::add_bool(std::string_view name, bool* target, std::string_view usage) {
  add(name, target, usage, *target ? "true" : "");
}

// Each use of the flag appends to the vector, so entries it already holds stay in front.
void FlagSet::add_string_list(std::string_view name, std::vector<std::string>* target,
                              std::string_view usage) {
  add(name, target, usage, std::string());
}

void FlagSet::add(std::string_view name, Target target, std::string_view usage, std::string default_text) {
  flags_.push_back(Flag{std::string(name), target, std::string(usage), std::move(default_text)});
}

// With a name added twice the first entry wins, while usage() lists both.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  auto it = std::ranges::find(flags_, name, &Flag::name);
  return it == flags_.end() ? nullptr : &*it;
}

// Assigns only after the conversion succeeded, so a rejected text leaves the variable as it was.
Status FlagSet::set_value(const Flag& flag, std::string_view text) {
  return std::visit(Overloaded{
                        [&](std::string* target) -> Status {
                          *target = std::string(text);
                          return {};
                        },
                        [&](std::int64_t* target) -> Status {
                          auto value = parse_int_literal(text);
                          if (!value) return fail(value.error());
                          *target = *value;
                          return {};
                        },
                        [&](Duration* target) -> Status {
                          auto value = parse_duration(text);
                          if (!value) return fail(std::string(kParseError));
                          *target = *value;
                          return {};
                        },
                        [&](bool* target) -> Status {
                          auto value = parse_bool_literal(text);
                          if (!value) return fail(value.error());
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

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args) {
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    // An empty argument or a lone "-" counts as positional and ends the flags, like any word
    // without a dash.
    if (arg.size() < 2 || arg[0] != '-') break;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    ++next;
    // `next` has already moved past "--", so the terminator is not among the remaining arguments.
    if (arg.size() == 2 && dashes == 2) break;
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return Malformed{fmt::format("bad flag syntax: {}", arg)};
    std::optional<std::string_view> value;
    // Only the first '=' splits: "-a=b=c" gives `a` the value "b=c". "-a=" gives an empty value,
    // which differs from no value at all.
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    Flag* flag = find(name);
    if (flag == nullptr) {
      // Tested after the lookup, so a registered "h" or "help" takes precedence over the built-in
      // request.
      if (name == "h" || name == "help") return HelpRequested{};
      return Malformed{fmt::format("flag provided but not defined: -{}", name)};
    }
    // A boolean does not consume the next argument: "-v false" sets `v` to true and leaves "false"
    // as the first positional one.
    if (std::holds_alternative<bool*>(flag->target)) {
      // A bare flag passes "true", which parses, so a failure means that `value` is present and
      // can be dereferenced below.
      if (!set_value(*flag, value.value_or("true"))) {
        return Malformed{
            fmt::format("invalid boolean value {} for -{}: {}", go_quote(*value), name, kParseError)};
      }
      continue;
    }
    if (!value) {
      if (next == args.size()) return Malformed{fmt::format("flag needs an argument: -{}", name)};
      // The next argument is taken whatever it looks like, so "-n -5" gives `n` the text "-5".
      value = args[next++];
    }
    if (auto set = set_value(*flag, *value); !set) {
      return Malformed{
          fmt::format("invalid value {} for flag -{}: {}", go_quote(*value), name, set.error().message())};
    }
  }
  return Parsed{std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(next), args.end())};
}

std::string FlagSet::entry(const Flag& flag) {
  std::string line = "  -" + flag.name;
  // Indexed like Target.
  static constexpr std::string_view type_words[] = {" string", " int", " duration", "", " value"};
  line += type_words[flag.target.index()];
  // A one-letter boolean keeps its usage on the same line.
  line += line.size() <= 4 ? "\t" : "\n    \t";
  for (const char c : flag.usage) {
    line += c;
    if (c == '\n') line += "    \t";
  }
  if (!flag.default_text.empty()) line += " (default " + flag.default_text + ")";
  return line + "\n";
}

std::string FlagSet::usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::ranges::sort(sorted, {}, &Flag::name);
  std::string text = fmt::format("Usage of {}:\n", program_);
  for (const Flag* flag : sorted) text += entry(*flag);
  return text;
}

}  // namespace quorel::base
