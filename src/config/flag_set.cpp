// Option definitions, the option syntax and the usage listing of FlagSet.
#include "config/flag_set.h"

#include <algorithm>
#include <ostream>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "config/flag_values.h"

namespace bridge::config {
namespace {

// How the listing shows an option of each kind: the kind word, the default text that counts as
// "no default", and whether the default is quoted.
struct KindInfo {
  // An empty word means no value name is printed, which is how a switch differs from the other
  // kinds. zero is compared with Flag::defaultText as text, so it has to be spelled the way
  // boolVar() and int64Var() write their defaults.
  std::string_view word;
  std::string_view zero;
  bool quoted;
};

// The pointer only carries the type and is not dereferenced. The last branch takes every remaining
// type, so a new alternative in Target would be listed as a string until it gets its own branch.
template <class T>
KindInfo kindOf(T*) {
  if constexpr (std::is_same_v<T, bool>) {
    return {"", "false", false};
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return {"int", "0", false};
  } else {
    return {"string", "", true};
  }
}

// The value's name for the listing and the help text as printed: a back-quoted word in the help
// text names the value (the quotes are dropped from the text); otherwise the kind does, and a
// switch shows none.
std::pair<std::string, std::string> valueNameAndUsage(std::string_view usage,
                                                      std::string_view kind) {
  const auto open = usage.find('`');
  if (open != std::string_view::npos) {
    // A single back quote without a partner names nothing: the kind word is used and the text
    // keeps the quote. With a pair, "use `PATH` as store" gives the name "PATH" and the text "use
    // PATH as store"; later pairs stay as written.
    const auto close = usage.find('`', open + 1);
    if (close != std::string_view::npos) {
      std::string name(usage.substr(open + 1, close - open - 1));
      std::string text(usage.substr(0, open));
      text += name;
      text += usage.substr(close + 1);
      return {name, text};
    }
  }
  return {std::string(kind), std::string(usage)};
}

std::string replaceNewlines(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      // Continuation lines get the same indent that formatFlag() puts before the first help line.
      out += "\n    \t";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

void FlagSet::boolVar(bool* target, std::string name, std::string usage) {
  // The default is turned into text here, so the variable must already hold it. Later changes to
  // the variable, parsing included, do not alter the listing.
  define(std::move(name), std::move(usage), *target ? "true" : "false", target);
}

void FlagSet::int64Var(std::int64_t* target, std::string name, std::string usage) {
  define(std::move(name), std::move(usage), std::to_string(*target), target);
}

void FlagSet::int64Var(std::int64_t* target, std::string name, std::string usage,
                       std::int64_t min, std::int64_t max) {
  int64Var(target, std::move(name), std::move(usage));
  // back() is the option just appended by the call above, so nothing may be defined in between.
  flags_.back().min = min;
  flags_.back().max = max;
}

void FlagSet::stringVar(std::string* target, std::string name, std::string usage) {
  define(std::move(name), std::move(usage), *target, target);
}

void FlagSet::define(std::string name, std::string usage, std::string defaultText,
                     Target target) {
  // Growing the vector can move the flags, so a pointer from find() is good only until the next
  // definition. Names are not checked for duplicates, and find() would return the earlier one.
  flags_.push_back(Flag{std::move(name), std::move(usage), std::move(defaultText), target});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  const auto it = std::find_if(flags_.begin(), flags_.end(),
                               [name](const Flag& f) { return f.name == name; });
  return it == flags_.end() ? nullptr : &*it;
}

// The line written to err and the returned error have the same text, so a caller that prints the
// error again shows it twice.
base::Error FlagSet::fail(std::ostream& err, const std::string& message) const {
  err << message << '\n';
  usage(err);
  return base::Error(message);
}

base::Error FlagSet::parse(std::span<const std::string_view> args, std::ostream& err) {
  base::Error error;
  // parseOne() shortens args itself, so whatever is left when it returns false becomes rest_,
  // after an error too. For "-port 90 file" one pass consumes two arguments, and the next stops at
  // "file".
  while (parseOne(args, err, error)) {
  }
  rest_.assign(args.begin(), args.end());
  return error;
}

bool FlagSet::parseOne(std::span<const std::string_view>& args, std::ostream& err,
                       base::Error& error) {
  if (args.empty()) return false;
  const std::string_view arg = args.front();
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the options and is itself consumed
      args = args.subspan(1);
      return false;
    }
  }
  std::string_view name = arg.substr(dashes);
  // Rejects forms such as "---x" and "-=5". The argument has not been consumed at this point, so
  // it stays first in args().
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    error = fail(err, fmt::format("bad flag syntax: {}", arg));
    return false;
  }
  // Consumed before the value is looked for, so that args.front() in setValue() is the argument
  // after the option.
  args = args.subspan(1);
  bool hasValue = false;
  std::string_view value;
  // The first '=' splits, so "-a=b=c" sets a to "b=c". With "-a=" the value is present but empty,
  // and the next argument is not taken in its place.
  if (const auto eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name = name.substr(0, eq);
  }
  const Flag* flag = find(name);
  if (flag == nullptr) {
    // Tested only after the lookup fails, so an option defined as "help" or "h" takes precedence
    // over the built-in listing.
    if (name == "help" || name == "h") {
      usage(err);
      error = base::Error(std::string(kHelpRequested));
    } else {
      error = fail(err, fmt::format("flag provided but not defined: -{}", name));
    }
    return false;
  }
  error = setValue(*flag, args, hasValue, value, err);
  return error.ok();
}

base::Error FlagSet::setValue(const Flag& flag, std::span<const std::string_view>& args,
                              bool hasValue, std::string_view value, std::ostream& err) {
  if (auto* const target = std::get_if<bool*>(&flag.target)) {
    // A switch never takes the next argument: "-verbose false" leaves "false" as a non-option.
    if (!hasValue) {
      **target = true;
      return {};
    }
    // Only the "=" form reaches this point, so "-verbose=false" can turn a switch off that
    // defaults to on.
    const auto parsed = ParseFlagBool(value);
    if (!parsed.ok()) {
      return fail(err, fmt::format("invalid boolean value {} for -{}: {}", QuoteFlagText(value),
                                   flag.name, parsed.error().text()));
    }
    **target = *parsed;
    return {};
  }
  // The next argument is taken whatever it looks like: "-port -5" reads -5 as the number, and a
  // string option followed by "-verbose" stores "-verbose".
  if (!hasValue && !args.empty()) {
    value = args.front();
    hasValue = true;
    args = args.subspan(1);
  }
  if (!hasValue) return fail(err, fmt::format("flag needs an argument: -{}", flag.name));
  if (auto* const target = std::get_if<std::int64_t*>(&flag.target)) {
    const auto parsed = ParseFlagInt(value);
    if (!parsed.ok()) {
      return fail(err, fmt::format("invalid value {} for flag -{}: {}", QuoteFlagText(value),
                                   flag.name, parsed.error().text()));
    }
    // Without explicit bounds, min and max span the whole int64 range and this refuses nothing.
    // The test comes before the store, so a refused value leaves the variable as it was, while
    // options read earlier keep their new values.
    if (*parsed < flag.min || *parsed > flag.max) {
      return fail(err, fmt::format("invalid value {} for flag -{}: outside {}..{}",
                                   QuoteFlagText(value), flag.name, flag.min, flag.max));
    }
    **target = *parsed;
    return {};
  }
  *std::get<std::string*>(flag.target) = std::string(value);
  return {};
}

void FlagSet::usage(std::ostream& out) const {
  out << "Usage of " << program_ << ":\n";
  printDefaults(out);
}

void FlagSet::printDefaults(std::ostream& out) const {
  // Sorting pointers leaves flags_ in definition order. Names compare by byte value, so upper-case
  // letters come before lower-case ones.
  std::vector<const Flag*> sorted;
  sorted.reserve(flags_.size());
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) out << formatFlag(*f) << '\n';
}

std::string FlagSet::formatFlag(const Flag& flag) {
  // The visit passes the stored pointer so that kindOf() can deduce the option's kind from its
  // type.
  const KindInfo kind = std::visit([](auto* target) { return kindOf(target); }, flag.target);
  const auto [valueName, usage] = valueNameAndUsage(flag.usage, kind.word);
  // The prefix is three characters, so a length of 4 further down means a one-letter name with no
  // value name: "  -v" qualifies, "  -p int" does not.
  std::string line = "  -" + flag.name;
  if (!valueName.empty()) line += " " + valueName;
  // A one-letter switch keeps its help on the same line; everything else goes below, indented
  // by four spaces and a tab so it lines up under both 4- and 8-column tab stops.
  line += line.size() <= 4 ? "\t" : "\n    \t";
  line += replaceNewlines(usage);
  // The comparison depends on the kind: an integer default of 0 is hidden, but a string default of
  // "0" is shown because its zero text is empty. A port of 9100 adds " (default 9100)", and a
  // string default appears in quotes.
  if (flag.defaultText != kind.zero) {
    line += fmt::format(" (default {})",
                        kind.quoted ? QuoteFlagText(flag.defaultText) : flag.defaultText);
  }
  return line;
}

}  // namespace bridge::config
