// The command line the Windows service manager starts the bridge with: the options of the
// `-service install` command line, rebuilt from the parsed record (so a value that merely looks
// like an option, or -service itself, cannot slip through), with paths made absolute (a service
// starts in the system folder), behind `-service run`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config/configuration.h"

namespace bridge::app {

inline constexpr const char* kServiceName = "tethrin-bridge";

// The arguments after the program: "-service", "run", then each option that differs from its
// default, in a fixed order. Relative -packages and -log_file paths are resolved against `cwd`.
std::vector<std::string> ServiceArguments(const config::Configuration& config,
                                          const std::filesystem::path& cwd);

// One argument quoted so that the Windows C runtime reads it back unchanged.
std::string QuoteWindowsArgument(const std::string& arg);

// The whole command line: the quoted program path and the quoted arguments.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

// Where a service writes its log when no -log_file is given: a "logs" folder beside the .exe.
std::filesystem::path DefaultServiceLogFile(const std::filesystem::path& exe_dir);

}  // namespace bridge::app
