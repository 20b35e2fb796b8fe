// SPDX-License-Identifier: BSD-3-Clause
// What mervox-encode and mervox-decode share around their own options: the
// messages in one style ("PROG: ..."), --version, --stats[=text|json], the
// JSON quoting of the summary, the command-line loop and the check that an
// output is not the input.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/options.h"
#include "tools/output_file.h"

namespace mervox_tool {

// The program's name in every message; main sets it first.
void SetProgramName(const char *name);
const char *ProgramName();

// "PROG: msg" and the hint to --help on standard error; returns 2.
int UsageError(const std::string &msg);
// "PROG: msg" on standard error; returns 1.
int Failure(const std::string &msg);
// "PROG: warning: msg" on standard error, unless quiet.
void Warn(bool quiet, const std::string &msg);
// --version: the tool's, the library's (and its arithmetic path),
// libsndfile's and libsoxr's.
void PrintVersion(const char *version);
// A warning unless quiet when MERVOX_SIMD names a path the library does not
// run (the library ignores it silently).
void CheckSimdChoice(bool quiet);

// --stats[=text|json] into stats and json. Returns -1 to go on, or the
// exit status of a usage error.
int TakeStatsOption(const ParsedOption &o, bool *stats, bool *json);

// Parses the command line against specs and hands each option to take,
// which returns -1 to go on or an exit status that ends the run (--help, a
// bad value). Returns -1 with cl filled, or the exit status.
int ReadCommandLine(const std::vector<OptionSpec> &specs, int argc, char **argv,
                    const std::function<int(const ParsedOption &)> &take, CommandLine *cl);

// Whether the output out is the opened input in (by device and inode).
// Standard input from a terminal, and output to one, are never one file.
bool IsTheInput(const struct stat &in, const FileKey &out);

// v as a whole decimal integer from lo to hi into out.
bool ParseInt(const std::string &v, long long lo, long long hi, int *out);

// s as a JSON string, quotes included.
std::string JsonString(const std::string &s);

// --each: runs one(input) for every input in turn (each returns its exit
// status), then reports "N of M files VERB" and the inputs that failed
// (those even when quiet: they decide the exit status). Returns 0, or 1 if
// any failed.
int RunEach(const std::vector<std::string> &inputs, const char *verb, bool quiet,
            const std::function<int(const std::string &)> &one);

}  // namespace mervox_tool
