// SPDX-License-Identifier: BSD-3-Clause
// mervox-decode: a G.723.1 stream in, audio files out.
//
// main() runs the same four jobs as mervox-encode's: read the command line
// (Configure), open the input and check the output (OpenFiles), decode the
// stream frame by frame (DecodeStream), and finish (header, rename, the
// summary). The library decodes; this program only walks the frames, writes
// the samples and reports.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "mervox.h"
#include "tools/capture_decode.h"
#include "tools/cli.h"
#include "tools/frame_loss.h"
#include "tools/g723_input.h"
#include "tools/options.h"
#include "tools/output_file.h"
#include "tools/pcap_input.h"
#include "tools/pcm_output.h"
#include "tools/progress.h"
#include "tools/stream_check.h"

#ifndef MERVOX_VERSION
#define MERVOX_VERSION "unknown"
#endif

namespace {

using mervox_tool::G7231Input;
using mervox_tool::Failure;
using mervox_tool::OutputFile;
using mervox_tool::UsageError;

constexpr char kProg[] = "mervox-decode";
constexpr int kFrame = MERVOX_FRAME_SAMPLES;
constexpr int kDelay = MERVOX_DELAY_SAMPLES;
// 240 samples at 8000 Hz; scales the frame count to seconds for the progress bar.
constexpr double kFrameSeconds = 0.03;
constexpr long kMaxFrameWarnings = 10;  // then only the count at the end

// ---------------------------------------------------------------------------
// The command line

struct Settings {
  bool postfilter = true, delayCompensate = false;
  int rate = 8000;
  mervox_tool::PcmFormat format;
  // Tells a format chosen by an option from the default one, so that Configure knows whether to
  // take it from OUTPUT's extension (or WAV with --each).
  bool formatGiven = false;
  bool quiet = false, stats = false, json = false;
  bool force = false;               // --force: any bytes decoded as frames
  // Held as a fraction: --loss 12.5 is stored as 0.125.
  double loss = 0.0;                // --loss: the share of frames dropped
  uint64_t seed = 0, burst = 1;     // --seed, --burst
  bool each = false;                // --each: operands are inputs, outputs named after them
  std::vector<std::string> inputs;  // with --each
  std::vector<std::string> deprecated;  // warnings about deprecated spellings
  std::string in, out;
  mervox_tool::CaptureSettings capture;  // a pcap or pcapng INPUT
};

// These ids must stay below mervox_tool::kCaptureList: TakeOption passes every id from there up to
// TakeCaptureOption before its own switch.
enum OptId { kHelp, kVersion, kFormat, kRaw, kRate, kNoPostfilter, kDelayCompensate, kStats, kQuiet, kForce, kLoss,
             kSeed, kBurst, kEach };

const std::vector<mervox_tool::OptionSpec> &Specs() {
  using mervox_tool::ArgKind;
  static const std::vector<mervox_tool::OptionSpec> specs = {
      {"help", 'h', ArgKind::kNone, kHelp},
      {"version", 'V', ArgKind::kNone, kVersion},
      {"format", 'f', ArgKind::kRequired, kFormat},
      {"raw", 0, ArgKind::kNone, kRaw},
      {"rate", 'r', ArgKind::kRequired, kRate},
      {"no-postfilter", 0, ArgKind::kNone, kNoPostfilter},
      {"delay-compensate", 0, ArgKind::kNone, kDelayCompensate},
      {"stats", 0, ArgKind::kOptional, kStats},
      {"quiet", 'q', ArgKind::kNone, kQuiet},
      {"force", 0, ArgKind::kNone, kForce},
      {"loss", 0, ArgKind::kRequired, kLoss},
      {"seed", 0, ArgKind::kRequired, kSeed},
      {"burst", 0, ArgKind::kRequired, kBurst},
      {"each", 0, ArgKind::kNone, kEach},
  };
  // The table above with the capture options appended, built once on the first call. Both tables
  // are static, so the reference returned stays valid for the whole run.
  static const std::vector<mervox_tool::OptionSpec> all = [] {
    std::vector<mervox_tool::OptionSpec> v = specs;
    mervox_tool::AddCaptureOptions(&v);
    return v;
  }();
  return all;
}

void Help() {
  // The arguments fill the %s places in order, so a new usage line that names the program needs
  // another kProg in the right position. A literal percent sign in this text must be doubled;
  // kCaptureHelp is an argument, so its own percent signs print as they are.
  std::printf(
      "Usage: %s [OPTION]... INPUT OUTPUT\n"
      "  or:  %s [OPTION]... --each INPUT...\n"
      "  or:  %s --list-streams[=FORMAT] CAPTURE\n"
      "Decode a G.723.1 stream to audio.\n"
      "\n"
      "INPUT is a raw G.723.1 stream (frames back to back, as mervox-encode\n"
      "writes it), a WAV file of G.723.1 frames (format tag 0x0042) or a packet\n"
      "capture of G.723.1 over RTP (pcap or pcapng, see below); '-' reads\n"
      "standard input, decoding it as it arrives. OUTPUT is 16-bit mono audio in\n"
      "any format libsndfile writes, chosen by its extension (WAV when it names\n"
      "none); '-' writes standard output. Each 30 ms frame gives 240 samples at\n"
      "8000 Hz; the decoded speech lags the encoder's input by 60 samples.\n"
      "\n"
      "Decoding:\n"
      "      --no-postfilter      the bare synthesis, without the pitch and\n"
      "                           formant postfilter (what mervox-encode\n"
      "                           --preview shows)\n"
      "      --delay-compensate   drop the first 60 samples, so that the output\n"
      "                           lines up with the encoder's input\n"
      "      --loss PERCENT       drop PERCENT %% of the frames, picked at random,\n"
      "                           and conceal them (a file INPUT only): the\n"
      "                           draws of the Python package's roundtrip\n"
      "      --seed N             the draw's seed (default 0)\n"
      "      --burst N            drop runs of N frames instead of single ones\n"
      "      --force              decode INPUT even if it looks like another\n"
      "                           format or most of its frames are implausible\n"
      "\n"
      "Output:\n"
      "  -f, --format FORMAT      wav (the default), raw (headerless signed\n"
      "                           16-bit little-endian), flac, aiff, ogg, ...\n"
      "                           in place of the one OUTPUT's extension names\n"
      "      --raw                the same as --format raw (deprecated)\n"
      "  -r, --rate HZ            resample to HZ with libsoxr (default 8000)\n"
      "      --stats[=FORMAT]     print a summary when done: frames by type,\n"
      "                           concealed and bad frames, duration; FORMAT\n"
      "                           text (default) or json; on standard output,\n"
      "                           or standard error when OUTPUT is '-'\n"
      "      --each               decode each INPUT to a file beside it, named\n"
      "                           after it with -decoded and the format's\n"
      "                           extension (hello.g723: hello-decoded.wav); a\n"
      "                           summary at the end names the inputs that failed\n"
      "  -q, --quiet              no progress bar and no warnings\n"
      "  -h, --help               show this help and exit\n"
      "  -V, --version            show the version and exit\n"
      "\n"
      "An input that begins with another format's signature (FLAC, Ogg, MP3,\n"
      "AIFF, ...) is refused, and so is one where more than a quarter of the\n"
      "frames are implausible (undecodable, a change of rate, an untransmitted\n"
      "frame right after speech), as other data gives; --force decodes them.\n"
      "An empty input gives an empty output, with a warning.\n"
      "A frame that cannot be decoded (garbage, a field out of range) or is cut\n"
      "short at the end is concealed as lost, with a warning that names it.\n"
      "Long options may be abbreviated to any unambiguous prefix. A progress bar\n"
      "appears on standard error when it is a terminal. A regular OUTPUT file is\n"
      "written under a temporary name and renamed when complete; a device or\n"
      "FIFO is written in place.\n"
      "\n"
      "%s\n"
      "Exit status: 0 on success (also when frames were concealed), 1 if the\n"
      "input cannot be read or is not G.723.1 or the output cannot be written\n"
      "(with --each: if any input failed), 2 on a usage error.\n"
      "\n"
      "Example:\n"
      "  mervox-encode samples/hello.wav hello.g723 && %s hello.g723 hello-decoded.wav\n",
      kProg, kProg, kProg, mervox_tool::kCaptureHelp, kProg);
}

void Warn(const Settings &s, const std::string &msg) { mervox_tool::Warn(s.quiet, msg); }

// Reads one option into s. Returns -1 to go on, or the exit status.
int TakeOption(const mervox_tool::ParsedOption &o, Settings *s) {
  const std::string &v = o.value;
  std::string err;
  // Must come before the switch, which has no case for the capture options and would let them pass
  // without effect.
  if (o.id >= mervox_tool::kCaptureList) return mervox_tool::TakeCaptureOption(o, &s->capture);
  switch (o.id) {
    case kHelp:
      Help();
      return 0;
    case kVersion:
      mervox_tool::PrintVersion(MERVOX_VERSION);
      return 0;
    case kFormat:
      if (!mervox_tool::PcmFormatByName(v, &s->format, &err)) return UsageError(err);
      s->formatGiven = true;
      return -1;
    case kRaw:
      // For one release: in mervox-encode --raw describes the input.
      s->deprecated.push_back("--raw is deprecated (mervox-encode's --raw describes its input); use --format raw");
      mervox_tool::PcmFormatByName("raw", &s->format, &err);
      s->formatGiven = true;
      return -1;
    case kRate:
      if (!mervox_tool::ParseInt(v, 1000, 384000, &s->rate))
        return UsageError("--rate takes a sample rate from 1000 to 384000 Hz, not '" + v + "'");
      return -1;
    case kNoPostfilter:
      s->postfilter = false;
      return -1;
    case kDelayCompensate:
      s->delayCompensate = true;
      return -1;
    case kStats:
      return mervox_tool::TakeStatsOption(o, &s->stats, &s->json);
    case kQuiet:
      s->quiet = true;
      return -1;
    case kForce:
      s->force = true;
      return -1;
    case kLoss: {
      char *end = nullptr;
      const double pct = std::strtod(v.c_str(), &end);
      // An empty value needs its own test, because strtod then leaves end on the terminating zero,
      // as after a full parse. The range test is negated so that "nan", which fails every
      // comparison, is refused too.
      if (v.empty() || *end != '\0' || !(pct >= 0.0 && pct <= 100.0))
        return UsageError("--loss takes a percentage from 0 to 100, not '" + v + "'");
      s->loss = pct / 100.0;
      return -1;
    }
    case kSeed:
    case kBurst: {
      char *end = nullptr;
      // strtoull reports overflow through errno but does not clear it on success, so a value left
      // by an earlier call would look like a bad number.
      errno = 0;
      const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
      const bool burst = o.id == kBurst;
      // strtoull turns "-1" into 2^64 - 1 without an error, hence the look at the first character.
      // The range is checked for --burst alone; a seed may use all 64 bits.
      if (v.empty() || v[0] == '-' || *end != '\0' || errno != 0 || (burst && (n < 1 || n > 100000)))
        return UsageError(burst ? "--burst takes a number of frames from 1 to 100000, not '" + v + "'"
                                : "--seed takes a whole number from 0 to 2^64 - 1, not '" + v + "'");
      (burst ? s->burst : s->seed) = n;
      return -1;
    }
    case kEach:
      s->each = true;
      return -1;
  }
  return -1;
}

// Returns -1 with s ready for the run, or the exit status. The three forms of the command line are
// told apart in turn: a listing, --each, then INPUT with OUTPUT; each checks its operands before
// any file is opened.
int Configure(int argc, char **argv, Settings *s) {
  mervox_tool::CommandLine cl;
  const auto take = [s](const mervox_tool::ParsedOption &o) { return TakeOption(o, s); };
  if (const int rc = mervox_tool::ReadCommandLine(Specs(), argc, argv, take, &cl); rc >= 0) return rc;
  // Shown once the whole command line is read, so that a --quiet after the deprecated option still
  // silences them.
  for (const std::string &w : s->deprecated) Warn(*s, w);
  if (s->capture.list) {  // a listing needs no OUTPUT
    if (cl.operands.size() != 1) return UsageError(cl.operands.empty() ? "needs INPUT" : "--list-streams takes INPUT only");
    s->in = cl.operands[0];
    return -1;
  }
  if (s->each) {
    if (cl.operands.empty()) return UsageError("--each needs at least one INPUT");
    for (const std::string &in : cl.operands)
      if (in == "-") return UsageError("--each reads files, not standard input");
    s->inputs = cl.operands;
    // There is no OUTPUT whose extension could choose the format, so WAV stands in. EachOutput
    // later takes the file extension from this same setting.
    if (!s->formatGiven) mervox_tool::PcmFormatByName("wav", &s->format, nullptr);
    return -1;
  }
  if (cl.operands.size() != 2)
    return UsageError(cl.operands.size() < 2 ? "needs INPUT and OUTPUT"
                                             : "too many arguments (an option's value joins it with '=', as in "
                                               "--stats=json; several inputs need --each)");
  s->in = cl.operands[0];
  s->out = cl.operands[1];
  // Checked before the input is opened, so nothing is read for a run that is bound to be refused.
  if (s->out == "-" && isatty(STDOUT_FILENO)) return UsageError("will not write audio to a terminal");
  // CountFrames opens and walks the input by its name before DecodeStream reads it again; bytes
  // taken from a pipe on standard input could not be read a second time.
  if (s->loss > 0 && s->in == "-") return UsageError("--loss needs a file INPUT: the draw depends on its frame count");
  if (!s->formatGiven) s->format = mervox_tool::PcmFormatForPath(s->out);
  return -1;
}

// ---------------------------------------------------------------------------
// The files

struct Files {
  G7231Input in;
  OutputFile out;
};

// Opens the input and checks the output: it may not be the input, whatever
// their names. Returns -1 to go on, or the exit status.
int OpenFiles(const Settings &s, Files *f) {
  std::string err;
  // Must precede Open, which does the signature check that this switches off.
  if (s.force) f->in.AcceptAnyBytes();
  if (!f->in.Open(s.in, &err)) return Failure(err);
  if (!f->out.Prepare(s.out, &err)) return Failure(err);
  // Stands between Prepare, after which the output's key can be asked for, and Open, so that an
  // output found to be the input is not opened for writing.
  if (mervox_tool::IsTheInput(f->in.fileStat(), f->out.key()))
    return UsageError("OUTPUT '" + f->out.label() + "' is the input '" + f->in.name() + "'");
  if (!f->out.warning().empty()) Warn(s, f->out.warning());
  if (!f->out.Open(&err)) return Failure(err);
  return -1;
}

// ---------------------------------------------------------------------------
// Decoding

struct Stats {
  // Indexed as Add sorts them; PrintStats reads the four by the same positions, so a change of
  // order must be made in both.
  long frames[4] = {0, 0, 0, 0};  // 6.3 kbit/s, 5.3 kbit/s, SID, untransmitted
  long bad = 0;                   // could not be decoded: concealed
  long cutShort = 0;              // the input ended inside it: concealed
  long lost = 0;                  // dropped by --loss: concealed
  // Counts the bytes of dropped, bad and short frames too, so before each read it is also the
  // offset of the next frame among the frame bytes.
  long long bytes = 0;
  uint64_t samples = 0;           // at 8000 Hz, before any resampling

  // DecodeStream puts a frame into exactly one of these counters, so the sum is the number of
  // frames walked.
  long Total() const { return frames[0] + frames[1] + frames[2] + frames[3] + bad + cutShort + lost; }
  // n is what the decoder returned for a decoded frame, compared with the sizes of the frame
  // types; a size that matches none of the three counts as untransmitted.
  void Add(int n) { frames[n == MERVOX_BYTES_6K3 ? 0 : n == MERVOX_BYTES_5K3 ? 1 : n == MERVOX_BYTES_SID ? 2 : 3]++; }
};

const char *TypeName(int bytes) {
  // The same mapping as Stats::Add, so that warnings and summary agree on a frame's type.
  return bytes == MERVOX_BYTES_6K3 ? "6.3 kbit/s" : bytes == MERVOX_BYTES_5K3 ? "5.3 kbit/s" : bytes == MERVOX_BYTES_SID ? "SID" : "untransmitted";
}

// Owns one library decoder, created by Start and released with the object. Start must succeed
// before Decode is called. Speech state carries over between calls, so a stream needs one Decoder
// fed in frame order, with the lost frames passed as well.
class Decoder {
 public:
  ~Decoder() { mervox_decoder_destroy(dec_); }
  bool Start(bool postfilter, std::string *err) {
    int e = MERVOX_OK;
    dec_ = mervox_decoder_create(&e);
    // If creation fails, e keeps the reason from the create call; otherwise it takes the result of
    // setting the postfilter. Either way the message below names the step that failed, and a
    // decoder already created is left to the destructor.
    if (dec_ && (e = mervox_decoder_set_postfilter(dec_, postfilter ? 1 : 0)) == MERVOX_OK) return true;
    *err = std::string("cannot start the decoder: ") + mervox_strerror(e);
    return false;
  }
  // A null frame asks for a concealed one. The result is negative on an error, MERVOX_BAD_FRAME
  // among them, and otherwise a frame size that Stats::Add can sort.
  int Decode(const uint8_t *frame, int n, int16_t pcm[kFrame]) { return mervox_decode(dec_, frame, n, pcm); }

 private:
  mervox_decoder *dec_ = nullptr;
};

// The frames of the input, counted by walking it once (for --loss).
bool CountFrames(const Settings &s, uint64_t *frames, std::string *err) {
  // A second input with its own descriptor, so that the one in Files keeps its place for the
  // decoding pass.
  G7231Input in;
  // Set as in OpenFiles, or this walk would refuse an input that the main one accepted under
  // --force.
  if (s.force) in.AcceptAnyBytes();
  if (!in.Open(s.in, err)) return false;
  *frames = 0;
  for (;;) {
    uint8_t frame[MERVOX_MAX_FRAME_BYTES];
    int n = 0;
    const G7231Input::Got got = in.Next(frame, &n, err);
    if (got == G7231Input::Got::kError) return false;
    if (got == G7231Input::Got::kEnd) return true;
    // A frame cut short at the end counts too. DecodeStream numbers it in the same way, so flag k
    // of the draw belongs to its frame k.
    ++*frames;
  }
}

// Decodes the input to its end into f->out and fills st. On false, err holds the message and the
// output has not been committed, so the caller must not go on to Commit.
bool DecodeStream(const Settings &s, Files *f, Stats *st, std::string *err) {
  Decoder dec;
  if (!dec.Start(s.postfilter, err)) return false;
  // Stays empty without --loss, which the size test in the loop reads as nothing dropped.
  std::vector<bool> lost;
  Decoder judge;
  if (s.loss > 0) {
    uint64_t frames = 0;
    // The draw depends on the total number of frames, hence the full walk before the first one is
    // decoded. The judge's samples are thrown away, so its postfilter setting does not affect the
    // output.
    if (!CountFrames(s, &frames, err) || !judge.Start(true, err)) return false;
    lost = mervox_tool::LostFrames(frames, s.loss, s.seed, s.burst);
  }
  // Judged on the first frames, before much is written, and on them all.
  constexpr long kJudgeAt = 100;
  mervox_tool::FrameCheck check;
  // Sets err from the counts at the moment of the call and returns false, so both checks can
  // simply return its result.
  const auto notG7231 = [&] {
    *err = "'" + f->in.name() + "': " + std::to_string(check.implausible()) + " of its " +
           std::to_string(check.frames()) +
           " frames are implausible for G.723.1 (undecodable, a change of rate, or untransmitted right after "
           "speech): not a G.723.1 stream? (--force decodes it)";
    return false;
  };
  mervox_tool::PcmOutput out;
  if (!out.Begin(&f->out, s.format, s.rate, err)) return false;
  mervox_tool::Progress progress(!s.quiet && isatty(STDERR_FILENO));
  const int64_t total = f->in.totalFrameBytes();
  long warned = 0;
  // The delay is shorter than a frame, so the first frame absorbs it all: it writes 240 - 60 = 180
  // samples, and later frames write 240.
  int skip = s.delayCompensate ? kDelay : 0;

  for (long k = 0;; k++) {
    uint8_t frame[MERVOX_MAX_FRAME_BYTES];
    int n = 0;
    // Taken before this frame's bytes are added, so a warning gives where the frame starts. In a
    // WAV file that counts from the first frame, not from the start of the file.
    const long long at = st->bytes;
    const G7231Input::Got got = f->in.Next(frame, &n, err);
    if (got == G7231Input::Got::kError) return false;
    if (got == G7231Input::Got::kEnd) break;
    st->bytes += n;
    int16_t pcm[kFrame];
    // The draw has one flag for each frame counted; an index beyond it means the frame is kept.
    const bool drop = static_cast<size_t>(k) < lost.size() && lost[static_cast<size_t>(k)];
    const int rc = dec.Decode(drop ? nullptr : frame, n, pcm);
    // frame[0] is valid here: both kFrame and kShort come with at least one byte stored. For a
    // short frame, want is the size it should have had.
    const int want = mervox_frame_bytes(frame[0]);
    std::string problem;
    // A frame that was cut off is left out of the judgement, since its missing bytes say nothing
    // about whether the data is G.723.1.
    if (got != G7231Input::Got::kShort) {
      // A dropped frame is judged by a second decoder: whether a frame
      // unpacks does not depend on those before it.
      int16_t scratch[kFrame];
      // For a dropped frame rc belongs to the concealment, not to the frame's bytes, so without
      // the judge a high --loss would hide bad input from this check.
      check.Add(want, (drop ? judge.Decode(frame, n, scratch) : rc) == MERVOX_BAD_FRAME);
      // The equality makes this a single early look, which stops a long file of other data after
      // 100 frames; the check after the loop covers the whole stream.
      if (!s.force && check.frames() == kJudgeAt && check.MostlyInvalid()) return notG7231();
    }
    // Tested first, so a dropped frame that is also short or undecodable counts as lost and gives
    // no warning: its content was not going to be heard.
    if (drop) {
      st->lost++;
    } else if (got == G7231Input::Got::kShort) {
      st->cutShort++;
      // Tells a data chunk that ends too early, in a file that may go on, from an input that
      // really stops here.
      problem = std::string(f->in.cutByChunk() ? "its WAV data chunk ends inside it" : "the input ends inside it") +
                " (" + std::to_string(n) + " of its " + std::to_string(want) + " bytes)";
    } else if (rc == MERVOX_BAD_FRAME) {
      st->bad++;
      problem = "it cannot be decoded (a " + std::string(TypeName(want)) + " frame with a field out of range)";
    } else if (rc < 0) {
      *err = std::string("decoder error: ") + mervox_strerror(rc);
      return false;
    } else {
      st->Add(rc);
    }
    // warned goes up for every problem frame, though just the first ten are shown: with 13 such
    // frames the line after the loop reports 3 more.
    if (!problem.empty() && warned++ < kMaxFrameWarnings)
      Warn(s, "'" + f->in.name() + "': frame " + std::to_string(k) + " (byte " + std::to_string(at) + "): " + problem +
                  "; concealed");
    // Counted before resampling and without the samples dropped for the delay, so that PrintStats
    // can divide by 8000 whatever the output rate.
    st->samples += static_cast<uint64_t>(kFrame - skip);
    if (!out.Write(pcm + skip, static_cast<size_t>(kFrame - skip), err)) return false;
    skip = 0;
    // The share is taken from the bytes read, as the number of frames is not known in advance; -1
    // stands for a total that is unknown or zero.
    progress.Update(static_cast<double>(k + 1) * kFrameSeconds,
                    total > 0 ? static_cast<double>(f->in.frameBytesRead()) / static_cast<double>(total) : -1.0);
  }
  progress.Finish();
  if (warned > kMaxFrameWarnings)
    Warn(s, "'" + f->in.name() + "': " + std::to_string(warned - kMaxFrameWarnings) +
                " more frames concealed (--stats counts them)");
  // The one judgement a stream of fewer than 100 frames gets, and for longer ones it catches data
  // that turns implausible later on.
  if (!s.force && check.MostlyInvalid()) return notG7231();
  if (st->Total() == 0) Warn(s, "'" + f->in.name() + "': holds no G.723.1 frames; the output holds no audio");
  return out.End(err);
}

// ---------------------------------------------------------------------------
// The summary

bool PrintStats(FILE *f, const Settings &s, const G7231Input &in, const Stats &st) {
  const double duration = static_cast<double>(st.samples) / 8000.0;
  const long concealed = st.bad + st.cutShort + st.lost;
  // The JSON form has every key in every run, "lost" included, so a reader can rely on them; the
  // text form mentions lost frames only with --loss.
  if (s.json) {
    std::fprintf(f,
                 "{\"input\": %s, \"format\": %s, \"frames\": %ld, \"frames_by_type\": {\"speech_6300\": %ld, "
                 "\"speech_5300\": %ld, \"sid\": %ld, \"untransmitted\": %ld}, \"concealed\": %ld, \"bad\": %ld, "
                 "\"cut_short\": %ld, \"lost\": %ld, \"bytes\": %lld, \"duration_s\": %.3f, \"sample_rate\": %d, "
                 "\"postfilter\": %s}\n",
                 mervox_tool::JsonString(in.name()).c_str(), mervox_tool::JsonString(in.format()).c_str(), st.Total(), st.frames[0],
                 st.frames[1], st.frames[2], st.frames[3], concealed, st.bad, st.cutShort, st.lost, st.bytes, duration, s.rate,
                 s.postfilter ? "true" : "false");
  } else {
    std::fprintf(f, "input     %s: %s, %lld bytes\n", in.name().c_str(), in.format().c_str(), st.bytes);
    std::fprintf(f, "frames    %ld: %ld speech 6.3 kbit/s, %ld speech 5.3 kbit/s, %ld SID, %ld untransmitted\n",
                 st.Total(), st.frames[0], st.frames[1], st.frames[2], st.frames[3]);
    std::fprintf(f, "concealed %ld (%ld bad, %ld cut short at the end", concealed, st.bad, st.cutShort);
    if (s.loss > 0) std::fprintf(f, ", %ld dropped by --loss", st.lost);
    std::fprintf(f, ")\n");
    std::fprintf(f, "output    %.3f s at %d Hz, postfilter %s\n", duration, s.rate, s.postfilter ? "on" : "off");
  }
  // Output to a file or pipe is buffered, so a full disk may show only at the flush; ferror
  // catches a failure in the prints before it.
  return std::fflush(f) == 0 && !std::ferror(f);
}

// Decodes s.in to s.out (a capture's streams to their outputs). Returns the
// exit status.
int DecodeFile(const Settings &s) {
  // The two settings are tested first, so the file itself is looked at just when no option has
  // already marked it as a capture.
  if (s.capture.isCapture || s.capture.list || mervox_tool::CaptureInput::LooksLikeCapture(s.in)) {
    // Filled by position, so the values must keep the order in which CaptureJob declares its
    // members.
    mervox_tool::CaptureJob job{s.in, s.out, s.postfilter, s.delayCompensate, s.rate, s.format, s.quiet, s.stats, s.json,
                                s.capture};
    return mervox_tool::DecodeCapture(job);
  }
  Files f;
  if (const int rc = OpenFiles(s, &f); rc >= 0) return rc;
  for (const std::string &note : f.in.notes()) Warn(s, "'" + f.in.name() + "': " + note);

  Stats st;
  std::string err;
  if (!DecodeStream(s, &f, &st, &err)) return Failure(err);
  // Known only once the stream has been read to its end. It stays a warning: the frames that were
  // there have been decoded, and the exit status is still 0.
  if (!f.in.shortfall().empty()) Warn(s, "'" + f.in.name() + "': " + f.in.shortfall() + "; decoded what it holds");
  // The summary before the rename: a run that cannot report leaves no file.
  if (s.stats && !PrintStats(s.out == "-" ? stderr : stdout, s, f.in, st))
    return Failure(std::string("cannot write the summary: ") + std::strerror(errno));
  // The last step that can fail; every error return above leaves the output uncommitted.
  if (!f.out.Commit(&err)) return Failure(err);
  return 0;
}

// --each: the output beside the input, named after it without its
// extensions (.g723, .wav, .g723.wav) and with -decoded and the format's.
std::string EachOutput(const std::string &in, const mervox_tool::PcmFormat &format) {
  const size_t slash = in.rfind('/');
  // Start of the file name, so that the length test below keeps at least one character of it:
  // "dir/.wav" is not stripped down to "dir/".
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string stem = in;
  // The order matters: with .wav tried first, "a.g723.wav" loses both extensions and gives
  // "a-decoded.wav". The comparison ignores case, so "A.G723" is stripped as well.
  for (const char *ext : {".wav", ".g723", ".723", ".bit"}) {
    const size_t n = std::strlen(ext);
    if (stem.size() > base + n && strcasecmp(stem.c_str() + stem.size() - n, ext) == 0) stem.resize(stem.size() - n);
  }
  return stem + "-decoded." + mervox_tool::PcmFormatExtension(format);
}

// --each: every input in turn, then what failed. Returns the exit status.
int DecodeEach(Settings s) {
  // s is this function's own copy, so the paths can be replaced for each input while the other
  // settings stay. DecodeFile starts with fresh files and counts each time, so one failed input
  // does not disturb the next.
  return mervox_tool::RunEach(s.inputs, "decoded", s.quiet, [&s](const std::string &in) {
    s.in = in;
    s.out = EachOutput(in, s.format);
    return DecodeFile(s);
  });
}

}  // namespace

int main(int argc, char **argv) {
  // Comes first because Configure may already print messages, which begin with this name.
  mervox_tool::SetProgramName(kProg);
  Settings s;
  if (const int rc = Configure(argc, argv, &s); rc >= 0) return rc;
  mervox_tool::CheckSimdChoice(s.quiet);
  // Placed after the command line is accepted and before DecodeFile opens an output.
  mervox_tool::InstallCleanupHandlers();
  return s.each ? DecodeEach(s) : DecodeFile(s);
}
