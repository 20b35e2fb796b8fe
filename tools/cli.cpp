// SPDX-License-Identifier: BSD-3-Clause
#include "tools/cli.h"

#include <sndfile.h>
#include <soxr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mervox.h"

namespace mervox_tool {

namespace {
// Shared plumbing of the command-line tools: messages, option handling, number and JSON text
// helpers, and the loop over several inputs. The message functions return the exit status to pass
// on, 2 for a usage error and 1 for other failures, while option handlers return -1 to go on.
// Messages start with the program name held here, so SetProgramName belongs before the first of
// them.
const char *g_prog = "mervox";
}  // namespace

// Keeps the pointer and not a copy, so the string must outlive all later messages.
void SetProgramName(const char *name) { g_prog = name; }
const char *ProgramName() { return g_prog; }

int UsageError(const std::string &msg) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", g_prog, msg.c_str(), g_prog);
  return 2;
}

int Failure(const std::string &msg) {
  std::fprintf(stderr, "%s: %s\n", g_prog, msg.c_str());
  return 1;
}

void Warn(bool quiet, const std::string &msg) {
  if (!quiet) std::fprintf(stderr, "%s: warning: %s\n", g_prog, msg.c_str());
}

void PrintVersion(const char *version) {
  std::printf("%s %s (libmervox %s, arithmetic path %s)\n%s, %s\n", g_prog, version, mervox_version_string(),
              mervox_simd_path(), sf_version_string(), soxr_version());
}

void CheckSimdChoice(bool quiet) {
  const char *want = std::getenv("MERVOX_SIMD");
  // Silent when the variable is unset, empty or already names the running path. Beyond that, known
  // only picks the wording of the warning.
  if (!want || !*want || std::strcmp(want, mervox_simd_path()) == 0) return;
  bool known = false;
  for (const char *name : {"plain", "sse2", "avx2", "neon"}) known = known || std::strcmp(want, name) == 0;
  Warn(quiet, std::string("MERVOX_SIMD=") + want +
                  (known ? " is a path this processor or build does not have"
                         : " names no arithmetic path (plain, sse2, avx2 or neon)") +
                  "; running " + mervox_simd_path());
}

int TakeStatsOption(const ParsedOption &o, bool *stats, bool *json) {
  *stats = true;
  if (!o.hasValue || o.value == "text") *json = false;
  else if (o.value == "json") *json = true;
  else return UsageError("--stats takes text or json, not '" + o.value + "'");
  return -1;
}

int ReadCommandLine(const std::vector<OptionSpec> &specs, int argc, char **argv,
                    const std::function<int(const ParsedOption &)> &take, CommandLine *cl) {
  std::string err;
  if (!ParseCommandLine(specs, argc, argv, cl, &err)) return UsageError(err);
  for (const ParsedOption &o : cl->options) {
    const int rc = take(o);
    // A status of 0 stops as well, so an option can end the program successfully.
    if (rc >= 0) return rc;
  }
  return -1;
}

// Device and inode together identify a file. Character devices are left out, so a terminal or
// /dev/null may be both input and output.
bool IsTheInput(const struct stat &in, const FileKey &out) {
  const bool inIsFile = S_ISREG(in.st_mode) || S_ISFIFO(in.st_mode) || S_ISBLK(in.st_mode);
  return inIsFile && out.name.empty() && in.st_dev == out.dev && in.st_ino == out.ino;
}

bool ParseInt(const std::string &v, long long lo, long long hi, int *out) {
  char *end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  // *end catches trailing text such as "12x", and errno a value too large for long long. lo and hi
  // must lie within int, as the range test is what makes the narrowing below exact. On failure out
  // is left untouched.
  if (v.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) return false;
  *out = static_cast<int>(n);
  return true;
}

std::string JsonString(const std::string &s) {
  std::string o = "\"";
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

int RunEach(const std::vector<std::string> &inputs, const char *verb, bool quiet,
            const std::function<int(const std::string &)> &one) {
  std::vector<std::string> failed;
  // One failure does not stop the rest. Any nonzero status counts as failed, and the result is
  // then 1 whatever that status was.
  for (const std::string &in : inputs)
    if (one(in) != 0) failed.push_back(in);
  std::string line = std::to_string(inputs.size() - failed.size()) + " of " + std::to_string(inputs.size()) +
                     " file" + (inputs.size() == 1 ? "" : "s") + " " + verb;
  if (!failed.empty()) {
    line += "; failed:";
    for (const std::string &in : failed) line += " '" + in + "'";
  }
  // quiet hides the line only when all inputs succeeded.
  if (!failed.empty() || !quiet) std::fprintf(stderr, "%s: %s\n", ProgramName(), line.c_str());
  return failed.empty() ? 0 : 1;
}

}  // namespace mervox_tool
