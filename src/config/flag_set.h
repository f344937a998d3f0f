// FlagSet: a set of named command-line options bound to variables, with the single- or
// double-dash syntax, the error lines and the usage listing that our users' scripts know.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace bridge::config {

// The error parse() returns for -h / -help when no option of that name is defined.
inline constexpr std::string_view kHelpRequested = "flag: help requested";

class FlagSet {
 public:
  // `program` is the name shown in "Usage of <program>:".
  explicit FlagSet(std::string program);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each option takes the variable's current value as its default.
  // REQUIRES: the variable outlives the set; the name is not defined yet, is not empty, does not
  // start with '-' and holds no '='.
  // A back-quoted word in `usage` names the value in the listing ("use `PATH` as ...").
  void boolVar(bool* target, std::string name, std::string usage);
  void int64Var(std::int64_t* target, std::string name, std::string usage);
  // As above, and a value outside min..max (inclusive) is refused like one that does not parse,
  // so a number the service cannot use never gets past start-up.
  // REQUIRES: min <= *target <= max.
  void int64Var(std::int64_t* target, std::string name, std::string usage, std::int64_t min,
                std::int64_t max);
  void stringVar(std::string* target, std::string name, std::string usage);

  // Parses the arguments after the program name and stores each value as soon as it is read.
  // Stops at the first non-option argument (a lone "-" is one) or after "--". On a bad option
  // or value it writes the error line and the usage listing to `err` and returns the error;
  // on -h / -help it writes the listing and returns kHelpRequested.
  base::Error parse(std::span<const std::string_view> args, std::ostream& err);

  // The arguments left after parsing stopped.
  const std::vector<std::string>& args() const { return rest_; }

  // "Usage of <program>:" followed by printDefaults().
  void usage(std::ostream& out) const;
  // Every option sorted by name: "  -name kind", then a new line, four spaces and a tab before
  // the help text, and " (default X)" unless the default is false, zero or empty.
  void printDefaults(std::ostream& out) const;

 private:
  using Target = std::variant<bool*, std::int64_t*, std::string*>;
  struct Flag {
    std::string name;
    std::string usage;
    std::string defaultText;  // the default as the listing writes it, before quoting
    Target target;
    std::int64_t min = std::numeric_limits<std::int64_t>::min();  // integer options only
    std::int64_t max = std::numeric_limits<std::int64_t>::max();
  };

  void define(std::string name, std::string usage, std::string defaultText, Target target);
  const Flag* find(std::string_view name) const;
  base::Error fail(std::ostream& err, const std::string& message) const;
  // Reads one option from the front of `args`. Returns false once parsing stops.
  bool parseOne(std::span<const std::string_view>& args, std::ostream& err, base::Error& error);
  base::Error setValue(const Flag& flag, std::span<const std::string_view>& args,
                       bool hasValue, std::string_view value, std::ostream& err);
  static std::string formatFlag(const Flag& flag);

  std::string program_;
  std::vector<Flag> flags_;  // in definition order; the listing sorts a copy
  std::vector<std::string> rest_;
};

}  // namespace bridge::config
