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
#include <string>
#include <vector>

#include "mervox.h"
#include "tools/capture_decode.h"
#include "tools/g723_input.h"
#include "tools/cli.h"
#include "tools/options.h"
#include "tools/output_file.h"
#include "tools/pcap_input.h"
#include "tools/pcm_output.h"
#include "tools/progress.h"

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
constexpr double kFrameSeconds = 0.03;
constexpr long kMaxFrameWarnings = 10;  // then only the count at the end

// ---------------------------------------------------------------------------
// The command line

struct Settings {
  bool postfilter = true, delayCompensate = false;
  int rate = 8000;
  mervox_tool::PcmFormat format;
  bool formatGiven = false;
  bool quiet = false, stats = false, json = false;
  std::string in, out;
  mervox_tool::CaptureSettings capture;  // a pcap or pcapng INPUT
};

enum OptId { kHelp, kVersion, kFormat, kRaw, kRate, kNoPostfilter, kDelayCompensate, kStats, kQuiet };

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
  };
  static const std::vector<mervox_tool::OptionSpec> all = [] {
    std::vector<mervox_tool::OptionSpec> v = specs;
    mervox_tool::AddCaptureOptions(&v);
    return v;
  }();
  return all;
}

void Help() {
  std::printf(
      "Usage: %s [OPTION]... INPUT OUTPUT\n"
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
      "\n"
      "Output:\n"
      "  -f, --format FORMAT      wav (the default), raw (headerless signed\n"
      "                           16-bit little-endian), flac, aiff, ogg, ...\n"
      "                           in place of the one OUTPUT's extension names\n"
      "      --raw                the same as --format raw\n"
      "  -r, --rate HZ            resample to HZ with libsoxr (default 8000)\n"
      "      --stats[=FORMAT]     print a summary when done: frames by type,\n"
      "                           concealed and bad frames, duration; FORMAT\n"
      "                           text (default) or json; on standard output,\n"
      "                           or standard error when OUTPUT is '-'\n"
      "  -q, --quiet              no progress bar and no warnings\n"
      "  -h, --help               show this help and exit\n"
      "  -V, --version            show the version and exit\n"
      "\n"
      "A frame that cannot be decoded (garbage, a field out of range) or is cut\n"
      "short at the end is concealed as lost, with a warning that names it.\n"
      "Long options may be abbreviated to any unambiguous prefix. A progress bar\n"
      "appears on standard error when it is a terminal. A regular OUTPUT file is\n"
      "written under a temporary name and renamed when complete; a device or\n"
      "FIFO is written in place.\n"
      "\n"
      "%s\n"
      "Exit status: 0 on success (also when frames were concealed), 1 if the\n"
      "input cannot be read or the output cannot be written, 2 on a usage error.\n"
      "\n"
      "Example:\n"
      "  mervox-encode samples/hello.wav hello.g723 && %s hello.g723 hello-decoded.wav\n",
      kProg, kProg, mervox_tool::kCaptureHelp, kProg);
}

void Warn(const Settings &s, const std::string &msg) { mervox_tool::Warn(s.quiet, msg); }

// Reads one option into s. Returns -1 to go on, or the exit status.
int TakeOption(const mervox_tool::ParsedOption &o, Settings *s) {
  const std::string &v = o.value;
  std::string err;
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
  }
  return -1;
}

int Configure(int argc, char **argv, Settings *s) {
  mervox_tool::CommandLine cl;
  const auto take = [s](const mervox_tool::ParsedOption &o) { return TakeOption(o, s); };
  if (const int rc = mervox_tool::ReadCommandLine(Specs(), argc, argv, take, &cl); rc >= 0) return rc;
  if (s->capture.list) {  // a listing needs no OUTPUT
    if (cl.operands.size() != 1) return UsageError(cl.operands.empty() ? "needs INPUT" : "--list-streams takes INPUT only");
    s->in = cl.operands[0];
    return -1;
  }
  if (cl.operands.size() != 2) return UsageError(cl.operands.size() < 2 ? "needs INPUT and OUTPUT" : "too many arguments");
  s->in = cl.operands[0];
  s->out = cl.operands[1];
  if (s->out == "-" && isatty(STDOUT_FILENO)) return UsageError("will not write audio to a terminal");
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
  if (!f->in.Open(s.in, &err)) return Failure(err);
  if (!f->out.Prepare(s.out, &err)) return Failure(err);
  if (mervox_tool::IsTheInput(f->in.fileStat(), f->out.key()))
    return UsageError("OUTPUT '" + f->out.label() + "' is the input '" + f->in.name() + "'");
  if (!f->out.warning().empty()) Warn(s, f->out.warning());
  if (!f->out.Open(&err)) return Failure(err);
  return -1;
}

// ---------------------------------------------------------------------------
// Decoding

struct Stats {
  long frames[4] = {0, 0, 0, 0};  // 6.3 kbit/s, 5.3 kbit/s, SID, untransmitted
  long bad = 0;                   // could not be decoded: concealed
  long cutShort = 0;              // the input ended inside it: concealed
  long long bytes = 0;
  uint64_t samples = 0;           // at 8000 Hz, before any resampling

  long Total() const { return frames[0] + frames[1] + frames[2] + frames[3] + bad + cutShort; }
  void Add(int n) { frames[n == MERVOX_BYTES_6K3 ? 0 : n == MERVOX_BYTES_5K3 ? 1 : n == MERVOX_BYTES_SID ? 2 : 3]++; }
};

const char *TypeName(int bytes) {
  return bytes == MERVOX_BYTES_6K3 ? "6.3 kbit/s" : bytes == MERVOX_BYTES_5K3 ? "5.3 kbit/s" : bytes == MERVOX_BYTES_SID ? "SID" : "untransmitted";
}

class Decoder {
 public:
  ~Decoder() { mervox_decoder_destroy(dec_); }
  bool Start(bool postfilter, std::string *err) {
    int e = MERVOX_OK;
    dec_ = mervox_decoder_create(&e);
    if (dec_ && (e = mervox_decoder_set_postfilter(dec_, postfilter ? 1 : 0)) == MERVOX_OK) return true;
    *err = std::string("cannot start the decoder: ") + mervox_strerror(e);
    return false;
  }
  int Decode(const uint8_t *frame, int n, int16_t pcm[kFrame]) { return mervox_decode(dec_, frame, n, pcm); }

 private:
  mervox_decoder *dec_ = nullptr;
};

bool DecodeStream(const Settings &s, Files *f, Stats *st, std::string *err) {
  Decoder dec;
  if (!dec.Start(s.postfilter, err)) return false;
  mervox_tool::PcmOutput out;
  if (!out.Begin(&f->out, s.format, s.rate, err)) return false;
  mervox_tool::Progress progress(!s.quiet && isatty(STDERR_FILENO));
  const int64_t total = f->in.totalFrameBytes();
  long warned = 0;
  int skip = s.delayCompensate ? kDelay : 0;

  for (long k = 0;; k++) {
    uint8_t frame[MERVOX_MAX_FRAME_BYTES];
    int n = 0;
    const long long at = st->bytes;
    const G7231Input::Got got = f->in.Next(frame, &n, err);
    if (got == G7231Input::Got::kError) return false;
    if (got == G7231Input::Got::kEnd) break;
    st->bytes += n;
    int16_t pcm[kFrame];
    const int rc = dec.Decode(frame, n, pcm);
    const int want = mervox_frame_bytes(frame[0]);
    std::string problem;
    if (got == G7231Input::Got::kShort) {
      st->cutShort++;
      problem = "the input ends inside it (" + std::to_string(n) + " of its " + std::to_string(want) + " bytes)";
    } else if (rc == MERVOX_BAD_FRAME) {
      st->bad++;
      problem = "it cannot be decoded (a " + std::string(TypeName(want)) + " frame with a field out of range)";
    } else if (rc < 0) {
      *err = std::string("decoder error: ") + mervox_strerror(rc);
      return false;
    } else {
      st->Add(rc);
    }
    if (!problem.empty() && warned++ < kMaxFrameWarnings)
      Warn(s, "'" + f->in.name() + "': frame " + std::to_string(k) + " (byte " + std::to_string(at) + "): " + problem +
                  "; concealed");
    st->samples += kFrame - skip;
    if (!out.Write(pcm + skip, static_cast<size_t>(kFrame - skip), err)) return false;
    skip = 0;
    progress.Update(static_cast<double>(k + 1) * kFrameSeconds,
                    total > 0 ? static_cast<double>(f->in.frameBytesRead()) / static_cast<double>(total) : -1.0);
  }
  progress.Finish();
  if (warned > kMaxFrameWarnings)
    Warn(s, "'" + f->in.name() + "': " + std::to_string(warned - kMaxFrameWarnings) +
                " more frames concealed (--stats counts them)");
  if (st->Total() == 0) {
    *err = "'" + f->in.name() + "': holds no G.723.1 frames";
    return false;
  }
  return out.End(err);
}

// ---------------------------------------------------------------------------
// The summary

bool PrintStats(FILE *f, const Settings &s, const G7231Input &in, const Stats &st) {
  const double duration = static_cast<double>(st.samples) / 8000.0;
  const long concealed = st.bad + st.cutShort;
  if (s.json) {
    std::fprintf(f,
                 "{\"input\": %s, \"format\": %s, \"frames\": %ld, \"frames_by_type\": {\"speech_6300\": %ld, "
                 "\"speech_5300\": %ld, \"sid\": %ld, \"untransmitted\": %ld}, \"concealed\": %ld, \"bad\": %ld, "
                 "\"cut_short\": %ld, \"bytes\": %lld, \"duration_s\": %.3f, \"sample_rate\": %d, "
                 "\"postfilter\": %s}\n",
                 mervox_tool::JsonString(in.name()).c_str(), mervox_tool::JsonString(in.format()).c_str(), st.Total(), st.frames[0],
                 st.frames[1], st.frames[2], st.frames[3], concealed, st.bad, st.cutShort, st.bytes, duration, s.rate,
                 s.postfilter ? "true" : "false");
  } else {
    std::fprintf(f, "input     %s: %s, %lld bytes\n", in.name().c_str(), in.format().c_str(), st.bytes);
    std::fprintf(f, "frames    %ld: %ld speech 6.3 kbit/s, %ld speech 5.3 kbit/s, %ld SID, %ld untransmitted\n",
                 st.Total(), st.frames[0], st.frames[1], st.frames[2], st.frames[3]);
    std::fprintf(f, "concealed %ld (%ld bad, %ld cut short at the end)\n", concealed, st.bad, st.cutShort);
    std::fprintf(f, "output    %.3f s at %d Hz, postfilter %s\n", duration, s.rate, s.postfilter ? "on" : "off");
  }
  return std::fflush(f) == 0 && !std::ferror(f);
}

}  // namespace

int main(int argc, char **argv) {
  mervox_tool::SetProgramName(kProg);
  Settings s;
  if (const int rc = Configure(argc, argv, &s); rc >= 0) return rc;

  mervox_tool::InstallCleanupHandlers();
  if (s.capture.isCapture || s.capture.list || mervox_tool::CaptureInput::LooksLikeCapture(s.in)) {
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
  if (!f.in.shortfall().empty()) Warn(s, "'" + f.in.name() + "': " + f.in.shortfall() + "; decoded what it holds");
  // The summary before the rename: a run that cannot report leaves no file.
  if (s.stats && !PrintStats(s.out == "-" ? stderr : stdout, s, f.in, st))
    return Failure(std::string("cannot write the summary: ") + std::strerror(errno));
  if (!f.out.Commit(&err)) return Failure(err);
  return 0;
}
