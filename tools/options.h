// SPDX-License-Identifier: BSD-3-Clause
// Command-line parsing in the GNU manner: short options that may be grouped
// (-qd), long options that may be abbreviated to any unambiguous prefix,
// values as --name=VALUE or the next word, "--" ending the options. Unlike
// getopt_long it says what went wrong with a long option (an ambiguous
// prefix, a value given to an option that takes none) in its own words.
#pragma once

#include <string>
#include <vector>

namespace mervox_tool {

enum class ArgKind { kNone, kRequired, kOptional };  // optional: only as --name=VALUE

struct OptionSpec {
  const char *name;  // long name without "--"
  char shortName;    // 0: none
  ArgKind arg;
  int id;            // returned in ParsedOption::id
};

struct ParsedOption {
  int id;
  bool hasValue;
  std::string value;
  std::string spelled;  // as the user wrote it ("-r", "--rate"), for messages
};

struct CommandLine {
  std::vector<ParsedOption> options;  // in the order given
  std::vector<std::string> operands;  // the other words
};

// Parses argv[1..argc-1] against specs.
//   specs   in   the options; names unique
//   argc, argv in the command line
//   out     out  options and operands
//   err     out  on failure, the message ("option '--r' is ambiguous: --rate, --raw")
bool ParseCommandLine(const std::vector<OptionSpec> &specs, int argc, char **argv, CommandLine *out,
                      std::string *err);

}  // namespace mervox_tool
