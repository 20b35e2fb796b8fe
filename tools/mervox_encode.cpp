// SPDX-License-Identifier: BSD-3-Clause
// mervox-encode: audio files in, G.723.1 stream out.
//
// main() runs four jobs in turn: read the command line (ParseCommandLine,
// Configure), open the input and check the outputs (OpenFiles), code the
// stream frame by frame (EncodeStream), and finish (headers, renames, the
// summary).
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mervox.h"
#include "tools/audio_input.h"
#include "tools/cli.h"
#include "tools/options.h"
#include "tools/output_file.h"
#include "tools/progress.h"
#include "tools/rtp_pcap_output.h"
#include "tools/wav_header.h"
#include "tools/wav_output.h"

#ifndef MERVOX_VERSION
// Fallback for builds that do not define the version on the compiler's command line; --version
// prints whatever ends up here.
#define MERVOX_VERSION "unknown"
#endif

namespace {

using mervox_tool::AudioInput;
using mervox_tool::Failure;
using mervox_tool::OutputFile;
using mervox_tool::ParseInt;
using mervox_tool::UsageError;

constexpr char kProg[] = "mervox-encode";
constexpr int kFrame = MERVOX_FRAME_SAMPLES;  // input samples per coded frame, 8000 Hz
constexpr int kDelay = MERVOX_DELAY_SAMPLES;  // the coded frame lags the input by this many samples
// kFrame / 8000 Hz, that is 240 / 8000. PrintStats turns frame counts into seconds with it, so it
// has to change together with the frame size.
constexpr double kFrameSeconds = 0.03;

// One encoder instance of the shared library.
class Encoder {
 public:
  // Construction allocates nothing, so that Start can report a failure through err. Encode needs a
  // Start that returned true.
  Encoder() = default;
  ~Encoder() { mervox_encoder_destroy(enc_); }
  // The object owns the handle in enc_; a copy would destroy the same encoder a second time.
  Encoder(const Encoder &) = delete;
  Encoder &operator=(const Encoder &) = delete;

  // Call it once per object: a second call would overwrite enc_ and lose the first encoder. If
  // setting the threshold fails, enc_ stays set and the destructor releases it.
  bool Start(int mode, float threshold, std::string *err) {
    int e = MERVOX_OK;
    enc_ = mervox_encoder_create(mode, &e);
    // The short circuit keeps the threshold call away from a null handle, and e then still holds
    // the reason that mervox_encoder_create gave. If creation worked, e is replaced by the result
    // of the threshold call, so the message below names whichever step failed.
    if (enc_ && (e = mervox_encoder_set_vad_threshold(enc_, threshold)) == MERVOX_OK) return true;
    *err = std::string("cannot start the encoder: ") + mervox_strerror(e);
    return false;
  }

  // Codes one frame; fills preview (if not null) with the encoder's own
  // reconstruction of it. Returns the frame's byte count, or a negative
  // error code.
  int Encode(const int16_t pcm[kFrame], uint8_t out[MERVOX_MAX_FRAME_BYTES], int16_t *preview) {
    // Callers treat a negative value alone as an error; any other count, however small, goes on to
    // the writer and to Stats::Add.
    return preview ? mervox_encode_preview(enc_, pcm, out, preview) : mervox_encode(enc_, pcm, out);
  }

 private:
  mervox_encoder *enc_ = nullptr;
};

// ---------------------------------------------------------------------------
// The command line

enum class Container { kAuto, kRaw, kWav };

// Filled by TakeOption, one option at a time, then checked and completed by Configure. Once
// Configure has returned -1, mode is 0 to 5, container is no longer kAuto and input.rawBits suits
// the defaults of the chosen encoding. Later code relies on this and does not check again.
struct Settings {
  // -1 means not given; Configure then derives the mode.
  int mode = -1;            // --mode, or from the three options below
  bool lowRate = false, thorough = false, vad = false;
  // Needed because the values cannot tell: --bitrate 6.3 leaves lowRate at false, just as if it
  // had not been given, yet it must still clash with --mode.
  bool codingOption = false;  // one of --bitrate, --vad, --search given
  float threshold = 1.0f;
  bool thresholdGiven = false;
  // Lets Configure tell an explicit --raw-bits from the default, which depends on the encoding.
  bool rawBitsGiven = false;
  mervox_tool::InputOptions input;
  Container container = Container::kAuto;
  bool quiet = false, stats = false, json = false;
  // With --each, in and out stay empty until CodeEach sets them for each input.
  std::string in, out, preview;
  bool hasPreview = false;
  bool each = false;               // --each: operands are inputs, outputs named after them
  std::vector<std::string> inputs;  // with --each
  std::vector<std::string> deprecated;  // warnings about deprecated spellings
  mervox_tool::RtpPcapSettings rtp;  // --rtp-pcap: the stream as RTP in a capture
};

// These ids must stay below mervox_tool::kRtpPcap, since TakeOption hands every id from there
// upwards to the RTP options. A new id also needs a row in Specs() and a case in TakeOption;
// without the case the option is accepted and ignored.
enum OptId { kHelp, kVersion, kBitrate, kRate, kVad, kThreshold, kSearch, kMode, kRaw, kPreview, kStats, kQuiet, kFormat,
             kIgnoreLength, kRawRate, kRawChannels, kRawBits, kRawEndianness, kRawEncoding, kEach };

// The tables are function statics, built on the first call, so the returned reference stays valid
// while the program runs.
const std::vector<mervox_tool::OptionSpec> &Specs() {
  using mervox_tool::ArgKind;
  // A 0 in the second column means that the option has no short letter. --stats is the one option
  // here with an optional value.
  static const std::vector<mervox_tool::OptionSpec> specs = {
      {"help", 'h', ArgKind::kNone, kHelp},
      {"version", 'V', ArgKind::kNone, kVersion},
      {"bitrate", 'b', ArgKind::kRequired, kBitrate},
      {"rate", 'r', ArgKind::kRequired, kRate},  // deprecated spelling of --bitrate
      {"vad", 'd', ArgKind::kNone, kVad},
      {"vad-threshold", 't', ArgKind::kRequired, kThreshold},
      {"search", 's', ArgKind::kRequired, kSearch},
      {"mode", 'm', ArgKind::kRequired, kMode},
      {"raw", 0, ArgKind::kNone, kRaw},
      {"preview", 'p', ArgKind::kRequired, kPreview},
      {"stats", 0, ArgKind::kOptional, kStats},
      {"quiet", 'q', ArgKind::kNone, kQuiet},
      {"format", 'f', ArgKind::kRequired, kFormat},
      {"ignore-length", 0, ArgKind::kNone, kIgnoreLength},
      {"raw-rate", 0, ArgKind::kRequired, kRawRate},
      {"raw-channels", 0, ArgKind::kRequired, kRawChannels},
      {"raw-bits", 0, ArgKind::kRequired, kRawBits},
      {"raw-endianness", 0, ArgKind::kRequired, kRawEndianness},
      {"raw-encoding", 0, ArgKind::kRequired, kRawEncoding},
      {"each", 0, ArgKind::kNone, kEach},
  };
  // The lambda runs once and appends the shared RTP options to a copy of this tool's own table. It
  // needs no capture because specs is static.
  static const std::vector<mervox_tool::OptionSpec> all = [] {
    std::vector<mervox_tool::OptionSpec> v = specs;
    mervox_tool::AddRtpPcapOptions(&v);
    return v;
  }();
  return all;
}

void Help() {
  // The four %s take the arguments in order: program name twice, the RTP help, the program name
  // for the example. This text is a format string, so a literal percent sign in it must be
  // doubled; the RTP help is an argument and needs no such care.
  std::printf(
      "Usage: %s [OPTION]... INPUT OUTPUT\n"
      "  or:  %s [OPTION]... --each INPUT...\n"
      "Encode speech to G.723.1: a raw stream (frames back to back, as decoders\n"
      "read format g723_1), or a WAV file of G.723.1 frames when OUTPUT ends in\n"
      ".wav.\n"
      "\n"
      "INPUT is any audio file that libsndfile reads (WAV, AIFF, FLAC, Ogg, ...)\n"
      "at any sample rate and channel count; channels are mixed down to mono,\n"
      "other rates resampled to 8000 Hz, float samples scaled and clipped to\n"
      "16 bits. '-' reads standard input, coding it as it arrives. OUTPUT '-'\n"
      "writes standard output. Silence is added after the input so that every\n"
      "input sample reaches the stream (the coded speech lags by 60 samples).\n"
      "\n"
      "Coding:\n"
      "  -b, --bitrate RATE       6.3 (default) or 5.3 kbit/s (-r, --rate: the\n"
      "                           deprecated spelling)\n"
      "  -d, --vad                silence compression: silence-descriptor (SID)\n"
      "                           and untransmitted frames in pauses\n"
      "  -t, --vad-threshold X    factor on the speech detector's threshold\n"
      "                           (default 1.0; larger treats more as silence)\n"
      "  -s, --search MODE        fast (default) or thorough excitation search;\n"
      "                           thorough is not available with --vad\n"
      "  -m, --mode N             the library's mode number instead of the three\n"
      "                           above: 0 5.3, 1 6.3, 2 5.3 thorough,\n"
      "                           3 6.3 thorough, 4 5.3 + vad, 5 6.3 + vad\n"
      "\n"
      "Input and output:\n"
      "      --raw                INPUT is headerless PCM: by default 8000 Hz\n"
      "                           mono signed 16-bit little-endian, or as the\n"
      "                           five options below say (each implies --raw)\n"
      "      --raw-rate HZ        its sample rate (default 8000)\n"
      "      --raw-channels N     its interleaved channels (default 1)\n"
      "      --raw-bits N         bits of a sample: 8, 16 (default), 24 or 32;\n"
      "                           float 32 (default) or 64; mu-law, a-law 8\n"
      "      --raw-encoding E     signed (default), unsigned, mu-law, a-law\n"
      "                           or float (full scale at 1.0)\n"
      "      --raw-endianness E   little (default) or big\n"
      "      --ignore-length      code what a truncated input holds (with a\n"
      "                           warning) instead of failing\n"
      "  -f, --format FORMAT      OUTPUT as raw (the bare stream) or wav (RIFF\n"
      "                           WAVE, format tag 0x0042); default: wav if\n"
      "                           OUTPUT ends in .wav, raw otherwise\n"
      "  -p, --preview FILE       also write the encoder's own reconstruction of\n"
      "                           the coded speech (what a decoder without\n"
      "                           postfilter plays), aligned with the input, as\n"
      "                           an 8000 Hz 16-bit mono WAV file\n"
      "      --stats[=FORMAT]     print a summary when done: input duration,\n"
      "                           frames by type, average bitrate, share of\n"
      "                           active speech; FORMAT text (default) or json;\n"
      "                           on standard output, or standard error when\n"
      "                           OUTPUT is '-'\n"
      "      --each               code each INPUT to a file beside it, named\n"
      "                           after it with the extension .g723 (or\n"
      "                           .g723.wav with --format wav); a summary at the\n"
      "                           end names the inputs that failed\n"
      "  -q, --quiet              no progress bar and no warnings\n"
      "  -h, --help               show this help and exit\n"
      "  -V, --version            show the version and exit\n"
      "\n"
      "%s"
      "\n"
      "Long options may be abbreviated to any unambiguous prefix. A progress\n"
      "bar appears on standard error when it is a terminal. A regular OUTPUT\n"
      "file is written to an unnamed temporary file and put in place when\n"
      "complete; a device or FIFO is written in place. Silence compression\n"
      "goes to the raw stream only: WAV readers misread its frames.\n"
      "\n"
      "Exit status: 0 on success, 1 if the input cannot be read or an output\n"
      "cannot be written (with --each: if any input failed), 2 on a usage error.\n"
      "\n"
      "Example:\n"
      "  %s samples/hello.wav hello.g723 && ffmpeg -f g723_1 -i hello.g723 hello-decoded.wav\n",
      kProg, kProg, mervox_tool::kRtpPcapHelp, kProg);
}

void Warn(const Settings &s, const std::string &msg) { mervox_tool::Warn(s.quiet, msg); }

// Accepts a number only if it takes up the whole string; out is left alone on failure. "1.5"
// passes, while "1.5x" stops at the x and is refused.
bool ParseFloat(const std::string &v, float *out) {
  char *end = nullptr;
  // strtof sets errno on a range error but does not clear it on success, so an old value would
  // make a good number look bad.
  errno = 0;
  const float f = std::strtof(v.c_str(), &end);
  // The empty string needs its own test: strtof converts nothing and end points at the terminator,
  // which would pass as 0. isfinite refuses "inf" and "nan", which strtof reads as valid numbers;
  // errno catches overflow such as "1e99".
  if (v.empty() || *end != '\0' || errno != 0 || !std::isfinite(f)) return false;
  *out = f;
  return true;
}

// Ignores the case of s, so "A.WAV" ends with ".wav". The tail itself is not lowered and must be
// given in lower case. The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF, which bytes of non-ASCII names can be.
bool EndsWith(const std::string &s, const std::string &tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); i++)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

// The library's modes: 0 5.3, 1 6.3, 2 5.3 thorough, 3 6.3 thorough,
// 4 5.3 + silence compression, 5 6.3 + silence compression. Even modes are
// 5.3 kbit/s; the thorough search has no silence compression.
int ModeFor(bool lowRate, bool thorough, bool vad) { return (vad ? 4 : thorough ? 2 : 0) + (lowRate ? 0 : 1); }
bool IsLowRate(int mode) { return mode % 2 == 0; }
// Modes 4 and 5 are the highest that get here: --mode is limited to 5 and ModeFor yields at most 4
// + 1.
bool HasSilenceCompression(int mode) { return mode >= 4; }

// Reads one option into s. Returns -1 to go on, or the exit status.
int TakeOption(const mervox_tool::ParsedOption &o, Settings *s) {
  const std::string &v = o.value;
  // Must come before the switch, which knows the ids of OptId only. Its result follows the same
  // convention: -1 goes on, zero or more ends the run.
  if (o.id >= mervox_tool::kRtpPcap) return mervox_tool::TakeRtpPcapOption(o, &s->rtp);
  switch (o.id) {
    case kHelp:
      Help();
      // 0 is an exit status, not "go on", so the run stops here with success and the operands are
      // not checked.
      return 0;
    case kVersion:
      mervox_tool::PrintVersion(MERVOX_VERSION);
      return 0;
    case kRate:
      // For one release: in mervox-decode -r/--rate is a sample rate.
      s->deprecated.push_back(o.spelled + " is deprecated (mervox-decode's --rate is a sample rate); use -b/--bitrate");
      [[fallthrough]];
    case kBitrate: {
      int hz = 0;
      // The spellings are compared as text, so "6.30" is refused. Under the old -r a value such as
      // 16000 passes ParseInt and gets the hint about --raw-rate, while -b 16000 gets the plain
      // message. hz only serves the test; 6300 and 5300 have matched before it.
      if (v == "6.3" || v == "6300") s->lowRate = false;
      else if (v == "5.3" || v == "5300") s->lowRate = true;
      else if (o.id == kRate && ParseInt(v, 1000, 768000, &hz))
        return UsageError(o.spelled + " is the bitrate, 6.3 or 5.3; a raw input's sample rate is --raw-rate");
      else return UsageError(o.spelled + " takes 6.3 or 5.3, not '" + v + "'");
      s->codingOption = true;
      return -1;
    }
    case kVad:
      s->vad = true;
      s->codingOption = true;
      return -1;
    case kThreshold:
      // ParseFloat stores the value before the sign is tested, so a negative one is already in s
      // when it is refused; that does no harm, as the usage error ends the run. Zero is accepted.
      if (!ParseFloat(v, &s->threshold) || s->threshold < 0)
        return UsageError("--vad-threshold takes a number 0 or above, not '" + v + "'");
      s->thresholdGiven = true;
      return -1;
    case kSearch:
      if (v == "fast") s->thorough = false;
      else if (v == "thorough") s->thorough = true;
      else return UsageError("--search takes fast or thorough, not '" + v + "'");
      s->codingOption = true;
      return -1;
    case kMode:
      if (!ParseInt(v, 0, 5, &s->mode)) return UsageError("--mode takes 0 to 5, not '" + v + "'");
      return -1;
    case kRaw:
      s->input.raw = true;
      return -1;
    case kIgnoreLength:
      s->input.ignoreLength = true;
      return -1;
    case kRawRate:
      if (!ParseInt(v, mervox_tool::kMinRate, mervox_tool::kMaxRate, &s->input.rawRate))
        return UsageError("--raw-rate takes a rate of " + std::to_string(mervox_tool::kMinRate) + " to " +
                          std::to_string(mervox_tool::kMaxRate) + " Hz, not '" + v + "'");
      // Set here as by the other --raw-* options, so each works without --raw and in any order
      // with it.
      s->input.raw = true;
      return -1;
    case kRawChannels:
      if (!ParseInt(v, 1, mervox_tool::kMaxChannels, &s->input.rawChannels))
        return UsageError("--raw-channels takes 1 to " + std::to_string(mervox_tool::kMaxChannels) + ", not '" + v +
                          "'");
      s->input.raw = true;
      return -1;
    case kRawBits:
      if (!ParseInt(v, 8, 64, &s->input.rawBits) || s->input.rawBits % 8 != 0)
        return UsageError("--raw-bits takes 8, 16, 24, 32 or 64, not '" + v + "'");
      s->rawBitsGiven = true;
      s->input.raw = true;
      return -1;
    case kRawEncoding: {
      using mervox_tool::RawEncoding;
      RawEncoding &e = s->input.rawEncoding;
      if (v == "signed") e = RawEncoding::kSigned;
      else if (v == "unsigned") e = RawEncoding::kUnsigned;
      else if (v == "mu-law" || v == "ulaw" || v == "u-law") e = RawEncoding::kMuLaw;
      else if (v == "a-law" || v == "alaw") e = RawEncoding::kALaw;
      else if (v == "float") e = RawEncoding::kFloat;
      else return UsageError("--raw-encoding takes signed, unsigned, mu-law, a-law or float, not '" + v + "'");
      s->input.raw = true;
      return -1;
    }
    case kRawEndianness:
      if (v == "little") s->input.rawBigEndian = false;
      else if (v == "big") s->input.rawBigEndian = true;
      else return UsageError("--raw-endianness takes little or big, not '" + v + "'");
      s->input.raw = true;
      return -1;
    case kEach:
      s->each = true;
      return -1;
    case kFormat:
      if (v == "raw") s->container = Container::kRaw;
      else if (v == "wav") s->container = Container::kWav;
      else return UsageError("--format takes raw or wav, not '" + v + "'");
      return -1;
    case kPreview:
      s->preview = v;
      s->hasPreview = true;
      return -1;
    case kStats:
      return mervox_tool::TakeStatsOption(o, &s->stats, &s->json);
    case kQuiet:
      s->quiet = true;
      // The input module sees InputOptions and not Settings, so it needs its own copy of the flag.
      s->input.quiet = true;
      return -1;
  }
  return -1;
}

// The command line into settings. Returns -1 to go on, or the exit status.
int Configure(int argc, char **argv, Settings *s) {
  mervox_tool::CommandLine cl;
  const auto take = [s](const mervox_tool::ParsedOption &o) { return TakeOption(o, s); };
  if (const int rc = mervox_tool::ReadCommandLine(Specs(), argc, argv, take, &cl); rc >= 0) return rc;
  // A path in rtp is what marks capture output, here and in StreamWriter. Copying it to s->out
  // lets OpenFiles and CodeFile handle the capture like any other output.
  if (!s->rtp.path.empty()) {  // the capture is the output
    if (s->each) return UsageError("--rtp-pcap names one file; it does not go with --each");
    if (cl.operands.size() != 1)
      return UsageError(cl.operands.empty() ? "needs INPUT" : "--rtp-pcap is the output: give INPUT only");
    if (s->container == Container::kWav) return UsageError("--rtp-pcap writes a capture, not --format wav");
    s->in = cl.operands[0];
    s->out = s->rtp.path;
    // Set explicitly so that a capture path ending in .wav is not taken for WAV further down,
    // where it would also be refused together with silence compression.
    s->container = Container::kRaw;
  } else if (s->each) {
    if (cl.operands.empty()) return UsageError("--each needs at least one INPUT");
    // Standard input has no name to derive an output from; EachOutput would make "-.g723" of it.
    for (const std::string &in : cl.operands)
      if (in == "-") return UsageError("--each reads files, not standard input");
    if (s->hasPreview) return UsageError("--preview names one file; it does not go with --each");
    s->inputs = cl.operands;
    // There is no OUTPUT name to judge by, so auto means raw here.
    if (s->container == Container::kAuto) s->container = Container::kRaw;
  } else {
    // An optional value is not taken from the next word: in "--stats json in.wav out.g723" the
    // word json becomes a third operand, hence the hint in the message.
    if (cl.operands.size() != 2)
      return UsageError(cl.operands.size() < 2 ? "needs INPUT and OUTPUT"
                                               : "too many arguments (an option's value joins it with '=', as in "
                                                 "--stats=json; several inputs need --each)");
    s->in = cl.operands[0];
    s->out = cl.operands[1];
  }

  {
    // The raw sample width: what the encoding allows, by default its usual one.
    using mervox_tool::RawEncoding;
    const RawEncoding e = s->input.rawEncoding;
    // A reference, so the default chosen below is written back into the input options. Float alone
    // gives 32 bits, mu-law, a-law and unsigned give 8, signed gives 16. It cannot be done in
    // TakeOption, where a later --raw-encoding could still change the answer.
    int &bits = s->input.rawBits;
    if (!s->rawBitsGiven)
      bits = e == RawEncoding::kSigned ? 16 : e == RawEncoding::kFloat ? 32 : 8;
    const bool companded = e == RawEncoding::kMuLaw || e == RawEncoding::kALaw;
    if ((companded && bits != 8) || (e == RawEncoding::kFloat && bits != 32 && bits != 64) ||
        (!companded && e != RawEncoding::kFloat && bits == 64))
      return UsageError("--raw-bits " + std::to_string(bits) + " does not go with this --raw-encoding: signed and "
                        "unsigned take 8 to 32 bits, float 32 or 64, mu-law and a-law 8");
  }
  if (s->mode >= 0 && s->codingOption)
    return UsageError("--mode replaces --bitrate, --vad and --search; give one or the other");
  if (s->mode < 0) {
    // ModeFor lets vad win over thorough, so without this refusal the pair would quietly become a
    // plain vad mode and drop the thorough search.
    if (s->vad && s->thorough) return UsageError("--vad works with --search fast only");
    // For example --vad at the default rate gives 4 + 1 = 5, and --bitrate 5.3 --search thorough
    // gives 2 + 0 = 2.
    s->mode = ModeFor(s->lowRate, s->thorough, s->vad);
  }
  // With --each, s->out is still empty here and the test does not apply.
  if (s->out == "-" && isatty(STDOUT_FILENO)) return UsageError("will not write a binary stream to a terminal");
  if (s->hasPreview && s->preview == "-") return UsageError("--preview needs a file name");
  // Changes nothing for a capture or --each, whose container was settled above. An OUTPUT of "-"
  // has no extension and becomes raw.
  if (s->container == Container::kAuto) s->container = EndsWith(s->out, ".wav") ? Container::kWav : Container::kRaw;
  // WAV readers cut the data chunk into blocks of the block align and lose
  // their place in frames of mixed sizes (4 KB in, with ffmpeg); no block
  // align fixes that, so such a file would not decode as its stream does.
  if (s->container == Container::kWav && HasSilenceCompression(s->mode))
    return UsageError("silence compression (--vad, --mode 4 or 5) makes frames of several sizes, which WAV readers "
                      "do not decode correctly; write the raw stream instead (--format raw, or an OUTPUT not ending "
                      "in .wav)");

  // Warnings start after the last refusal in this function, so a command line refused here gets
  // its error without them.
  for (const std::string &w : s->deprecated) Warn(*s, w);
  // Options that do nothing here are worth a word, not a refusal.
  if (s->thresholdGiven && !HasSilenceCompression(s->mode))
    Warn(*s, "--vad-threshold has no effect without silence compression (--vad, or --mode 4 or 5)");
  // Both branches yield a temporary vector, which the range-for keeps alive for the loop; this way
  // one loop body serves --each and the single input.
  for (const std::string &in : s->each ? s->inputs : std::vector<std::string>{s->in})
    if (s->input.raw && in != "-" && (EndsWith(in, ".wav") || EndsWith(in, ".flac")))
      Warn(*s, "--raw reads '" + in + "' as headerless PCM, its header included");
  return -1;
}

// ---------------------------------------------------------------------------
// The files

struct Files {
  // One Files belongs to one CodeFile call, so under --each nothing carries over between inputs.
  // Without --preview the preview member is never prepared, opened or committed.
  AudioInput in;
  OutputFile out, preview;
};

// Opens the input and checks the outputs: no output may be the input or the
// other output, whatever their names. Returns -1 to go on, or the exit status.
int OpenFiles(const Settings &s, Files *f) {
  std::string err;
  // The input goes first because the checks below compare the outputs with its fileStat().
  if (!f->in.Open(s.in, s.input, &err)) return Failure(err);
  if (!f->out.Prepare(s.out, &err)) return Failure(err);
  if (s.hasPreview && !f->preview.Prepare(s.preview, &err)) return Failure(err);
  const struct stat &in = f->in.fileStat();
  // The sameness checks sit between Prepare, which supplies the keys, and Open, so an output that
  // is really the input is refused before it is opened for writing. Moving Open up would lose
  // that.
  if (mervox_tool::IsTheInput(in, f->out.key()))
    return UsageError("OUTPUT '" + f->out.label() + "' is the input '" + f->in.name() + "'");
  if (s.hasPreview) {
    if (mervox_tool::IsTheInput(in, f->preview.key()))
      return UsageError("--preview '" + s.preview + "' is the input '" + f->in.name() + "'");
    // Also covers a capture, whose path was copied to s.out.
    if (f->preview.key().SameFileAs(f->out.key()))
      return UsageError("--preview '" + s.preview + "' is OUTPUT '" + f->out.label() + "'");
  }
  if (!f->out.warning().empty()) Warn(s, f->out.warning());
  if (s.hasPreview && !f->preview.warning().empty()) Warn(s, f->preview.warning());
  if (!f->out.Open(&err)) return Failure(err);
  if (s.hasPreview && !f->preview.Open(&err)) return Failure(err);
  return -1;
}

// ---------------------------------------------------------------------------
// Coding

struct Stats {
  long frames[4] = {0, 0, 0, 0};  // 6.3 kbit/s, 5.3 kbit/s, SID, untransmitted
  // Also counts a short last frame that is filled up with zeros, and is part of Total(): 300 input
  // samples give 2 frames, of which the second, with 60 real samples, counts here.
  long flush = 0;                 // frames of the silence added after the input
  long long bytes = 0;
  // Counted after resampling, unlike framesRead(), which counts at the input's own rate.
  int64_t samples = 0;            // 8000 Hz input samples coded

  void Add(int n) {
    // The type is told from the size alone: whatever is not one of the three known sizes counts as
    // untransmitted. Error codes must not get here; EncodeStream returns on a negative n first.
    frames[n == MERVOX_BYTES_6K3 ? 0 : n == MERVOX_BYTES_5K3 ? 1 : n == MERVOX_BYTES_SID ? 2 : 3]++;
    bytes += n;
  }
  long Total() const { return frames[0] + frames[1] + frames[2] + frames[3]; }
};

// The G.723.1 output: the bare stream, or the same frames in a WAV file
// whose header is completed at the end (or says "unknown length" when the
// output cannot be rewound).
class StreamWriter {
 public:
  // The WAV layout takes a single frame size, picked by the bitrate of the mode. That holds for
  // the whole file because Configure refuses WAV with silence compression. rtp is kept as a
  // reference, so the settings must outlive the writer.
  StreamWriter(OutputFile *f, bool wav, int mode, const mervox_tool::RtpPcapSettings &rtp)
      : f_(f), wav_(wav), file_(f, mervox_tool::G7231Layout(IsLowRate(mode) ? MERVOX_BYTES_5K3 : MERVOX_BYTES_6K3)),
        rtp_(rtp) {}

  // Call before the first Frame, since a header comes ahead of the data. The capture is tested
  // before wav_ in all three methods; a bare stream has no header and succeeds at once.
  bool Begin(std::string *err) {
    if (!rtp_.path.empty()) return pcap_.Begin(f_, rtp_, err);
    return !wav_ || file_.Begin(err);
  }

  // Writes the n bytes as they are; the WAV form differs from the raw one in Begin and End, not
  // here. EndFrame follows each frame and is skipped if the write failed.
  bool Frame(const uint8_t *frame, int n, std::string *err) {
    frames_++;
    if (!rtp_.path.empty()) return pcap_.Frame(frame, n, err) && f_->EndFrame(err);
    return f_->Write(frame, static_cast<size_t>(n), err) && f_->EndFrame(err);
  }

  bool End(std::string *err) {
    if (!rtp_.path.empty()) return pcap_.End(err);
    // The header's length is in samples, not bytes, and covers every frame written, the flushing
    // ones included: 100 frames give 24000 samples.
    return !wav_ || file_.End(static_cast<uint32_t>(frames_ * kFrame), "; use --format raw", err);
  }

 private:
  OutputFile *f_;
  bool wav_;
  mervox_tool::WavOutput file_;
  uint64_t frames_ = 0;
  const mervox_tool::RtpPcapSettings &rtp_;
  mervox_tool::RtpPcapOutput pcap_;
};

// The preview: 16-bit PCM WAV, one sample for each input sample.
class PreviewWriter {
 public:
  explicit PreviewWriter(OutputFile *f) : f_(f), file_(f, mervox_tool::PcmLayout()) {}

  bool Begin(std::string *err) { return file_.Begin(err); }

  // recon[i] of frame k is input sample 240 k + i - 60: the first 60 samples
  // are dropped so that the preview lines up with the input, and what lies
  // past its end.
  bool Frame(long frameIndex, const int16_t recon[kFrame], int64_t inputSamples, std::string *err) {
    // Input position of recon[0]. Frame 0 starts at -60, so its first 60 values are skipped and
    // 180 written; frame 1 starts at 180 and continues without a gap. With a 300-sample input
    // frame 1 then writes 120 values, 300 in all.
    const int64_t first = static_cast<int64_t>(frameIndex) * kFrame - kDelay;
    uint8_t bytes[2 * kFrame];
    size_t n = 0;
    for (int i = 0; i < kFrame; i++) {
      // inputSamples may be the count read so far. While the input lasts, that is 240 (k + 1) at
      // frame k, which is beyond the last position, 240 k + 179, so nothing is cut too early.
      if (first + i < 0 || first + i >= inputSamples) continue;
      // The low byte goes first whatever the host's byte order, as WAV requires. Going through
      // uint16_t makes the shift well defined for negative samples: -2 becomes 0xFFFE and is
      // written as FE FF.
      const uint16_t v = static_cast<uint16_t>(recon[i]);
      bytes[n++] = static_cast<uint8_t>(v & 0xFF);
      bytes[n++] = static_cast<uint8_t>(v >> 8);
    }
    return f_->Write(bytes, n, err) && f_->EndFrame(err);
  }

  bool End(std::string *err) { return file_.End(0, "", err); }

 private:
  OutputFile *f_;
  mervox_tool::WavOutput file_;
};

// Codes the whole input, then enough silence that its last sample reaches
// the stream. Returns false with err set on failure.
bool EncodeStream(const Settings &s, Files *f, Stats *st, std::string *err) {
  // A new encoder for each call, so with --each no coder state passes from one input to the next.
  Encoder enc;
  if (!enc.Start(s.mode, s.threshold, err)) return false;
  // The writers only point into f; the caller keeps the files and commits them. After a false
  // return CodeFile does not commit.
  StreamWriter stream(&f->out, s.container == Container::kWav, s.mode, s.rtp);
  PreviewWriter preview(&f->preview);
  if (!stream.Begin(err) || (s.hasPreview && !preview.Begin(err))) return false;
  mervox_tool::Progress progress(!s.quiet && isatty(STDERR_FILENO));
  const int64_t total = f->in.totalFrames();

  bool inputEnded = false;
  for (;;) {
    // Declared inside the loop so that it is zeroed for every frame. A short read of 60 samples
    // thus leaves 180 zeros behind it, and after the input's end the whole frame is silence.
    int16_t pcm[kFrame] = {};
    if (!inputEnded) {
      const long got = f->in.Read(pcm, kFrame, err);
      if (got < 0) return false;
      st->samples += got;
      // A short count is taken as the end of the input and Read is not called again, so the loop
      // relies on Read to fill the frame as long as there is more, also on a pipe.
      inputEnded = got < kFrame;
    }
    // After the input, frames of silence until frame k's last coded sample,
    // input sample 240 k + 179, is past the input's end. No samples give no
    // frames: an empty input is an empty stream.
    if (inputEnded && (st->samples == 0 || static_cast<int64_t>(st->Total()) * kFrame - kDelay >= st->samples)) break;
    if (inputEnded) st->flush++;

    uint8_t frame[MERVOX_MAX_FRAME_BYTES];
    int16_t recon[kFrame];
    const int n = enc.Encode(pcm, frame, s.hasPreview ? recon : nullptr);
    if (n < 0) {
      *err = std::string("encoder error: ") + mervox_strerror(n);
      return false;
    }
    if (!stream.Frame(frame, n, err)) return false;
    // Total() is this frame's index, counted from 0, only as long as Add has not run. Calling Add
    // first would shift the preview by a whole frame.
    if (s.hasPreview && !preview.Frame(st->Total(), recon, st->samples, err)) return false;
    st->Add(n);
    // framesRead() and total are both in the input's own rate, so the first argument is seconds
    // and the second a fraction. -1 stands for a length that is not known.
    progress.Update(static_cast<double>(f->in.framesRead()) / f->in.rate(),
                    total > 0 ? static_cast<double>(f->in.framesRead()) / static_cast<double>(total) : -1.0);
  }
  progress.Finish();
  // The headers are completed here, before CodeFile commits the files. If the stream's end fails,
  // the preview's is not tried and err keeps the first reason.
  return stream.End(err) && (!s.hasPreview || preview.End(err));
}

// ---------------------------------------------------------------------------
// The summary

// Prints the summary; false if it could not be written.
bool PrintStats(FILE *f, bool json, const AudioInput &in, const Stats &s) {
  // Length of the input, not of the stream: 300 samples at 8000 Hz are 0.0375 s, while their two
  // frames count as 0.06 s in coded below.
  const double duration = static_cast<double>(in.framesRead()) / in.rate();
  const long total = s.Total();
  const double coded = static_cast<double>(total) * kFrameSeconds;  // seconds of coded speech
  // Averaged over all frames, flushing ones included, and over frame bytes without any WAV or
  // capture headers. Since whole bytes count, frames of 24 bytes give 24 * 8 / 0.03 = 6400 bit/s.
  // The tests for zero cover the empty stream, which has no frames to divide by.
  const double bitrate = coded > 0 ? static_cast<double>(s.bytes) * 8 / coded : 0.0;
  const double active = total > 0 ? static_cast<double>(s.frames[0] + s.frames[1]) / static_cast<double>(total) : 0.0;
  if (json) {
    // One object on one line. The bitrate is in bit/s and active_speech a fraction from 0 to 1,
    // where the text form prints kbit/s and percent. The name and the format go through
    // JsonString, which supplies the quotes around them.
    std::fprintf(f,
                 "{\"input\": %s, \"format\": %s, \"sample_rate\": %d, \"channels\": %d, "
                 "\"duration_s\": %.3f, \"frames\": %ld, \"flush_frames\": %ld, \"frames_by_type\": "
                 "{\"speech_6300\": %ld, \"speech_5300\": %ld, \"sid\": %ld, \"untransmitted\": %ld}, "
                 "\"bytes\": %lld, \"average_bitrate\": %.1f, \"active_speech\": %.4f, \"clipped_samples\": %lld}\n",
                 mervox_tool::JsonString(in.name()).c_str(), mervox_tool::JsonString(in.format()).c_str(), in.rate(), in.channels(), duration,
                 total, s.flush, s.frames[0], s.frames[1], s.frames[2], s.frames[3], s.bytes, bitrate, active,
                 static_cast<long long>(in.clipped()));
  } else {
    std::fprintf(f, "input     %s: %.3f s, %d Hz, %d channel%s, %s\n", in.name().c_str(), duration, in.rate(),
                 in.channels(), in.channels() == 1 ? "" : "s", in.format().c_str());
    std::fprintf(f,
                 "frames    %ld (%ld of them flush the input's end): %ld speech 6.3 kbit/s, %ld speech 5.3 kbit/s, "
                 "%ld SID, %ld untransmitted\n",
                 total, s.flush, s.frames[0], s.frames[1], s.frames[2], s.frames[3]);
    std::fprintf(f, "bitrate   %.2f kbit/s on average (%lld bytes)\n", bitrate / 1000, s.bytes);
    std::fprintf(f, "active    %.1f %% of frames carry speech\n", active * 100);
  }
  // The output is buffered, so a full disk may show up no earlier than at the flush; ferror
  // catches a write that failed before it.
  return std::fflush(f) == 0 && !std::ferror(f);
}

// Codes s.in to s.out. Returns the exit status.
int CodeFile(const Settings &s) {
  // Every early return below comes before Commit or from a failed one; when f goes out of scope,
  // it takes the open files with it.
  Files f;
  if (const int rc = OpenFiles(s, &f); rc >= 0) return rc;

  Stats st;
  std::string err;
  if (!EncodeStream(s, &f, &st, &err)) return Failure(err);
  if (st.samples == 0) Warn(s, "'" + f.in.name() + "': holds no audio; the stream is empty");
  if (!f.in.shortfall().empty())
    Warn(s, "'" + f.in.name() + "': " + f.in.shortfall() + "; coded what it holds (--ignore-length)");
  // The summary before the renames: a run that cannot report leaves no file.
  if (s.stats && !PrintStats(s.out == "-" ? stderr : stdout, s.json, f.in, st))
    return Failure(std::string("cannot write the summary: ") + std::strerror(errno));
  // The stream is committed first; if that fails, the preview is not committed either.
  if (!f.out.Commit(&err) || (s.hasPreview && !f.preview.Commit(&err))) return Failure(err);
  if (f.in.clipped() > 0)
    Warn(s, "'" + f.in.name() + "': " + std::to_string(f.in.clipped()) + " samples clipped to 16 bits");
  return 0;
}

// --each: the output beside the input, its last extension replaced.
std::string EachOutput(const std::string &in, Container c) {
  const size_t slash = in.rfind('/');
  const size_t dot = in.rfind('.');
  // The dot counts only if it lies in the file name and is not its first character. "x/hello.wav"
  // becomes "x/hello.g723"; "a.b/c" has its dot in the directory and becomes "a.b/c.g723";
  // ".hidden" keeps its name and becomes ".hidden.g723".
  const bool hasExt = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  return (hasExt ? in.substr(0, dot) : in) + (c == Container::kWav ? ".g723.wav" : ".g723");
}

// --each: every input in turn, then what failed. Returns the exit status.
int CodeEach(Settings s) {
  return mervox_tool::RunEach(s.inputs, "coded", s.quiet, [&s](const std::string &in) {
    s.in = in;
    s.out = EachOutput(in, s.container);
    return CodeFile(s);
  });
}

}  // namespace

int main(int argc, char **argv) {
  // Comes before Configure, which can already print usage errors.
  mervox_tool::SetProgramName(kProg);
  Settings s;
  // Also the way out for --help and --version, which give 0.
  if (const int rc = Configure(argc, argv, &s); rc >= 0) return rc;
  mervox_tool::CheckSimdChoice(s.quiet);
  // Installed before CodeFile opens any output, so the handlers are in place for the whole time
  // that unfinished files can exist.
  mervox_tool::InstallCleanupHandlers();
  return s.each ? CodeEach(s) : CodeFile(s);
}
