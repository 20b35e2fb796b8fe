// SPDX-License-Identifier: BSD-3-Clause
#include "tools/options.h"

namespace mervox_tool {

namespace {

// Turns the words of a command line into options and operands by looking each one up in a table of
// specs. ParseCommandLine walks argv once, sending long words through FindLong and each letter of
// a short group through FindShort. Results are appended to the caller's CommandLine as they are
// found, so a failure leaves the earlier ones in it along with the message in err.
const OptionSpec *FindShort(const std::vector<OptionSpec> &specs, char c) {
  for (const OptionSpec &s : specs)
    if (s.shortName == c) return &s;
  return nullptr;
}

// An exact name wins; otherwise a prefix must match one option only.
const OptionSpec *FindLong(const std::vector<OptionSpec> &specs, const std::string &name, std::string *err) {
  std::vector<const OptionSpec *> matches;
  for (const OptionSpec &s : specs) {
    const std::string full = s.name;
    // Returns even when prefixes were already collected: with "rate-max" listed before "rate", the
    // name "rate" is still not ambiguous.
    if (full == name) return &s;
    if (full.compare(0, name.size(), name) == 0) matches.push_back(&s);
  }
  if (matches.size() == 1) return matches[0];
  if (matches.empty()) {
    *err = "unknown option '--" + name + "'";
  } else {
    *err = "option '--" + name + "' is ambiguous: it could be";
    for (size_t i = 0; i < matches.size(); i++) *err += std::string(i ? ", --" : " --") + matches[i]->name;
  }
  return nullptr;
}

}  // namespace

bool ParseCommandLine(const std::vector<OptionSpec> &specs, int argc, char **argv, CommandLine *out,
                      std::string *err) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    // The size test takes in the empty word and "-", and makes a[1] below a real character.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      out->operands.push_back(a);  // includes "-"
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a[1] == '-') {
      const size_t eq = a.find('=');
      // For "--rate=5", eq is 6, so the name is the 4 characters from index 2 and the value starts
      // at 7. "--rate=" gives an empty value with hasValue set.
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionSpec *s = FindLong(specs, name, err);
      if (!s) return false;
      ParsedOption p{s->id, false, "", std::string("--") + s->name};
      if (eq != std::string::npos) {
        if (s->arg == ArgKind::kNone) {
          *err = "option '" + p.spelled + "' takes no value (given '" + a + "')";
          return false;
        }
        p.hasValue = true;
        p.value = a.substr(eq + 1);
      } else if (s->arg == ArgKind::kRequired) {
        if (i + 1 >= argc) {
          *err = "option '" + p.spelled + "' needs a value";
          return false;
        }
        p.hasValue = true;
        // The next word is taken whatever it looks like, even "--" or "-5"; advancing i keeps it
        // from being parsed again.
        p.value = argv[++i];
      }
      out->options.push_back(p);
      continue;
    }
    // A group of short options; one that takes a value takes the rest of
    // the word, or the next word.
    for (size_t k = 1; k < a.size(); k++) {
      const OptionSpec *s = FindShort(specs, a[k]);
      if (!s) {
        *err = std::string("unknown option '-") + a[k] + "'";
        return false;
      }
      ParsedOption p{s->id, false, "", std::string("-") + a[k]};
      if (s->arg == ArgKind::kRequired) {
        // In "-qr5", where only r needs a value, q is stored first and r then takes "5".
        if (k + 1 < a.size()) {
          p.value = a.substr(k + 1);
        } else if (i + 1 < argc) {
          p.value = argv[++i];
        } else {
          *err = "option '" + p.spelled + "' needs a value";
          return false;
        }
        p.hasValue = true;
        out->options.push_back(p);
        break;
      }
      // A kOptional option lands here without a value, and the letters after it are read as
      // further options.
      out->options.push_back(p);
    }
  }
  return true;
}

}  // namespace mervox_tool
