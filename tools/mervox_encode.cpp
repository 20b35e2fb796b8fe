// mervox-encode: audio files in, G.723.1 stream out.
//
// The tool drives the frame pipeline directly, with its own encoder state,
// rather than through the exported entry points: that is how it gets the
// encoder's reconstruction of each frame for --preview. It sets the state up
// exactly as the library does, so its streams are byte for byte those of
// INITenc/SetVadThr/EncSoundFrame.
#include <getopt.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/encode_frame.h"
#include "api/encoder_state.h"
#include "tools/audio_input.h"
#include "tools/output_file.h"

#ifndef MERVOX_VERSION
#define MERVOX_VERSION "unknown"
#endif

namespace {

using mervox_tool::AudioInput;
using mervox_tool::OutputFile;

constexpr char kProg[] = "mervox-encode";
constexpr int kFrame = mervox::kFrameLen;
constexpr int kDelay = 60;  // the coded frame lags the input by this many samples

void Help() {
  std::printf(
      "Usage: %s [OPTION]... INPUT OUTPUT\n"
      "Encode speech to a G.723.1 stream (frames back to back, as decoders read\n"
      "format g723_1).\n"
      "\n"
      "INPUT is any audio file that libsndfile reads (WAV, AIFF, FLAC, Ogg, ...)\n"
      "at any sample rate and channel count; channels are mixed down to mono,\n"
      "other rates resampled to 8000 Hz, float samples scaled and clipped to\n"
      "16 bits. '-' reads standard input. OUTPUT '-' writes standard output.\n"
      "A partial last frame is padded with silence.\n"
      "\n"
      "Coding:\n"
      "  -r, --rate RATE          6.3 (default) or 5.3 kbit/s\n"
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
      "      --raw                INPUT is headerless 8000 Hz mono signed\n"
      "                           16-bit little-endian PCM\n"
      "  -p, --preview FILE       also write the encoder's own reconstruction of\n"
      "                           the coded speech (what a decoder without\n"
      "                           postfilter plays), aligned with the input, as\n"
      "                           an 8000 Hz 16-bit mono WAV file\n"
      "      --stats[=FORMAT]     print a summary when done: input duration,\n"
      "                           frames by type, average bitrate, share of\n"
      "                           active speech; FORMAT text (default) or json;\n"
      "                           on standard output, or standard error when\n"
      "                           OUTPUT is '-'\n"
      "  -q, --quiet              no progress bar and no warnings\n"
      "  -h, --help               show this help and exit\n"
      "  -V, --version            show the version and exit\n"
      "\n"
      "A progress bar appears on standard error when it is a terminal. Output\n"
      "files are written under a temporary name and renamed when complete.\n"
      "\n"
      "Exit status: 0 on success, 1 if the input cannot be read or an output\n"
      "cannot be written, 2 on a usage error.\n"
      "\n"
      "Example:\n"
      "  %s samples/hello.wav hello.g723 && ffmpeg -f g723_1 -i hello.g723 hello-decoded.wav\n",
      kProg, kProg);
}

int UsageError(const std::string &msg) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProg, msg.c_str(), kProg);
  return 2;
}

int Failure(const std::string &msg) {
  std::fprintf(stderr, "%s: %s\n", kProg, msg.c_str());
  return 1;
}

// The encoder as the library runs it after load and INITenc(mode),
// SetVadThr(threshold).
struct Encoder {
  mervox::EncoderSettings set;
  mervox::EncoderState st;

  void Start(int mode, float threshold) {
    mervox::StartEncoder(&st, &set, static_cast<int16_t>(mode));
    set.vadThrScale = threshold;
  }

  // Returns the frame's byte count: 24, 20, 4 or 1.
  int Encode(const int16_t pcm[kFrame], uint8_t out[24], float *recon) {
    return mervox::EncodeFrame(&st, set, pcm, out, recon);
  }
};

// Progress on standard error: drawn only for a terminal, and only once a
// run has taken long enough to be worth watching.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), start_(Clock::now()), last_(start_) {}

  // seconds: audio coded so far; fraction: 0..1 or negative if unknown.
  void Update(double seconds, double fraction) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    const double elapsed = Secs(now - start_);
    if (elapsed < 0.5 || Secs(now - last_) < 0.1) return;
    last_ = now;
    shown_ = true;
    char line[128];
    const double speed = seconds / elapsed;
    if (fraction >= 0) {
      if (fraction > 1) fraction = 1;
      char bar[31];
      const int fill = static_cast<int>(fraction * 30);
      for (int i = 0; i < 30; i++) bar[i] = i < fill ? '#' : '.';
      bar[30] = '\0';
      std::snprintf(line, sizeof line, "\r%3d%% [%s] %.1f s, %.0fx realtime\033[K",
                    static_cast<int>(fraction * 100), bar, seconds, speed);
    } else {
      std::snprintf(line, sizeof line, "\r%.1f s, %.0fx realtime\033[K", seconds, speed);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
  }

  // Clears the line again.
  void Finish() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double Secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_, last_;
};

struct Stats {
  long frames[4] = {0, 0, 0, 0};  // 24-byte, 20-byte, SID, untransmitted
  long long bytes = 0;

  void Add(int n) {
    frames[n == 24 ? 0 : n == 20 ? 1 : n == 4 ? 2 : 3]++;
    bytes += n;
  }
  long Total() const { return frames[0] + frames[1] + frames[2] + frames[3]; }
};

std::string JsonString(const std::string &s) {
  std::string o = "\"";
  for (unsigned char c : s) {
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

void PrintStats(FILE *f, bool json, const AudioInput &in, const Stats &s) {
  const double duration = static_cast<double>(in.framesRead()) / in.rate();
  const long total = s.Total();
  const double coded = static_cast<double>(total) * 0.03;  // seconds of coded speech
  const double bitrate = coded > 0 ? static_cast<double>(s.bytes * 8) / coded : 0.0;
  const double active = total > 0 ? static_cast<double>(s.frames[0] + s.frames[1]) / static_cast<double>(total) : 0.0;
  if (json) {
    std::fprintf(f,
                 "{\"input\": %s, \"format\": %s, \"sample_rate\": %d, \"channels\": %d, "
                 "\"duration_s\": %.3f, \"frames\": %ld, \"frames_by_type\": {\"speech_6300\": %ld, "
                 "\"speech_5300\": %ld, \"sid\": %ld, \"untransmitted\": %ld}, \"bytes\": %lld, "
                 "\"average_bitrate\": %.1f, \"active_speech\": %.4f, \"clipped_samples\": %lld}\n",
                 JsonString(in.name()).c_str(), JsonString(in.format()).c_str(), in.rate(), in.channels(),
                 duration, total, s.frames[0], s.frames[1], s.frames[2], s.frames[3], s.bytes, bitrate, active,
                 static_cast<long long>(in.clipped()));
    return;
  }
  std::fprintf(f, "input     %s: %.3f s, %d Hz, %d channel%s, %s\n", in.name().c_str(), duration, in.rate(),
               in.channels(), in.channels() == 1 ? "" : "s", in.format().c_str());
  std::fprintf(f, "frames    %ld: %ld speech 6.3 kbit/s, %ld speech 5.3 kbit/s, %ld SID, %ld untransmitted\n",
               total, s.frames[0], s.frames[1], s.frames[2], s.frames[3]);
  std::fprintf(f, "bitrate   %.2f kbit/s on average (%lld bytes)\n", bitrate / 1000, s.bytes);
  std::fprintf(f, "active    %.1f %% of frames carry speech\n", active * 100);
}

bool ParseFloat(const char *v, float *out) {
  char *end = nullptr;
  errno = 0;
  const float f = std::strtof(v, &end);
  if (*v == '\0' || *end != '\0' || errno != 0 || !std::isfinite(f)) return false;
  *out = f;
  return true;
}

enum { kOptRaw = 256, kOptStats };

}  // namespace

int main(int argc, char **argv) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"rate", required_argument, nullptr, 'r'},
      {"vad", no_argument, nullptr, 'd'},
      {"vad-threshold", required_argument, nullptr, 't'},
      {"search", required_argument, nullptr, 's'},
      {"mode", required_argument, nullptr, 'm'},
      {"raw", no_argument, nullptr, kOptRaw},
      {"preview", required_argument, nullptr, 'p'},
      {"stats", optional_argument, nullptr, kOptStats},
      {"quiet", no_argument, nullptr, 'q'},
      {nullptr, 0, nullptr, 0},
  };
  int lowRate = 0, thorough = 0, vad = 0, mode = -1;
  bool codingOption = false, raw = false, quiet = false, stats = false, json = false;
  float threshold = 1.0f;
  const char *preview = nullptr;

  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, ":hVr:dt:s:m:p:q", kOptions, nullptr);
    if (c == -1) break;
    const std::string arg = optarg ? optarg : "";
    switch (c) {
      case 'h':
        Help();
        return 0;
      case 'V':
        std::printf("%s %s\n%s, %s\n", kProg, MERVOX_VERSION, sf_version_string(), soxr_version());
        return 0;
      case 'r':
        if (arg == "6.3" || arg == "6300") lowRate = 0;
        else if (arg == "5.3" || arg == "5300") lowRate = 1;
        else return UsageError("--rate takes 6.3 or 5.3, not '" + arg + "'");
        codingOption = true;
        break;
      case 'd':
        vad = 1;
        codingOption = true;
        break;
      case 't':
        if (!ParseFloat(optarg, &threshold) || threshold < 0)
          return UsageError("--vad-threshold takes a number 0 or above, not '" + arg + "'");
        break;
      case 's':
        if (arg == "fast") thorough = 0;
        else if (arg == "thorough") thorough = 1;
        else return UsageError("--search takes fast or thorough, not '" + arg + "'");
        codingOption = true;
        break;
      case 'm': {
        char *end = nullptr;
        const long m = std::strtol(optarg, &end, 10);
        if (arg.empty() || *end != '\0' || m < 0 || m > 5)
          return UsageError("--mode takes 0 to 5, not '" + arg + "'");
        mode = static_cast<int>(m);
        break;
      }
      case kOptRaw:
        raw = true;
        break;
      case 'p':
        preview = optarg;
        break;
      case kOptStats:
        stats = true;
        if (!optarg || arg == "text") json = false;
        else if (arg == "json") json = true;
        else return UsageError("--stats takes text or json, not '" + arg + "'");
        break;
      case 'q':
        quiet = true;
        break;
      case ':':
        return UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        if (optopt) return UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        return UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (argc - optind != 2) return UsageError(argc - optind < 2 ? "needs INPUT and OUTPUT" : "too many arguments");
  const std::string inName = argv[optind], outName = argv[optind + 1];

  if (mode >= 0 && codingOption) return UsageError("--mode replaces --rate, --vad and --search; give one or the other");
  if (mode < 0) {
    if (vad && thorough) return UsageError("--vad works with --search fast only");
    static const int kModes[2][2][2] = {{{1, 5}, {3, -1}}, {{0, 4}, {2, -1}}};  // [lowRate][thorough][vad]
    mode = kModes[lowRate][thorough][vad];
  }
  if (outName == inName && inName != "-") return UsageError("OUTPUT must not be INPUT");
  const bool toStdout = outName == "-";
  if (toStdout && isatty(STDOUT_FILENO)) return UsageError("will not write a binary stream to a terminal");
  if (preview && std::string(preview) == "-") return UsageError("--preview needs a file name");
  if (preview && (std::string(preview) == outName || std::string(preview) == inName))
    return UsageError("--preview must name a file of its own");

  mervox_tool::InstallCleanupHandlers();
  std::string err;
  AudioInput in;
  if (!in.Open(inName, raw, &err)) return Failure(err);

  OutputFile outFile, previewFile;
  FILE *out = stdout;
  if (!toStdout) {
    if (!outFile.Create(outName, &err)) return Failure(err);
    out = outFile.Stream();
    if (!out) return Failure("'" + outName + "': cannot write: " + std::strerror(errno));
  }
  SNDFILE *pv = nullptr;
  if (preview) {
    if (!previewFile.Create(preview, &err)) return Failure(err);
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    pv = sf_open_fd(previewFile.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!pv) return Failure(std::string("'") + preview + "': cannot write: " + sf_strerror(nullptr));
  }
  const std::string outLabel = toStdout ? "standard output" : outName;

  static Encoder enc;
  enc.Start(mode, threshold);
  Progress progress(!quiet && isatty(STDERR_FILENO));
  Stats st;
  int64_t samples = 0;      // 8000 Hz input samples coded
  int64_t previewed = 0;    // preview samples written
  const int64_t total = in.totalFrames();
  bool failed = false;

  for (;;) {
    int16_t pcm[kFrame];
    const long got = in.Read(pcm, kFrame, &err);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    std::memset(pcm + got, 0, sizeof(int16_t) * (kFrame - got));  // pad the last frame
    samples += got;

    uint8_t frame[24];
    float recon[kFrame];
    const int n = enc.Encode(pcm, frame, pv ? recon : nullptr);
    st.Add(n);
    if (std::fwrite(frame, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      err = "'" + outLabel + "': write error: " + std::strerror(errno);
      failed = true;
      break;
    }
    if (pv) {
      // recon[i] of frame k is input sample 240 k + i - 60: drop the first
      // 60 samples so that the preview lines up with the input, and what
      // lies past its end.
      const int64_t first = static_cast<int64_t>(st.Total() - 1) * kFrame - kDelay;
      int16_t s[kFrame];
      int count = 0;
      for (int i = 0; i < kFrame; i++) {
        if (first + i < 0 || first + i >= samples) continue;
        double v = std::nearbyint(static_cast<double>(recon[i]));
        s[count++] = static_cast<int16_t>(v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v);
      }
      if (sf_write_short(pv, s, count) != count) {
        err = std::string("'") + preview + "': write error: " + sf_strerror(pv);
        failed = true;
        break;
      }
      previewed += count;
    }
    progress.Update(static_cast<double>(in.framesRead()) / in.rate(),
                    total > 0 ? static_cast<double>(in.framesRead()) / static_cast<double>(total) : -1.0);
    if (got < kFrame) break;
  }
  progress.Finish();
  if (!failed && samples == 0) {
    err = "'" + in.name() + "': holds no audio";
    failed = true;
  }
  if (!failed && pv) {
    // The preview covers the input; its last samples, whose frame the stream
    // does not hold, are silence at the far end too.
    const int16_t zeros[kFrame] = {};
    int64_t pad = samples - previewed;
    while (!failed && pad > 0) {
      const int k = pad < kFrame ? static_cast<int>(pad) : kFrame;
      if (sf_write_short(pv, zeros, k) != k) {
        err = std::string("'") + preview + "': write error: " + sf_strerror(pv);
        failed = true;
      }
      pad -= k;
    }
  }
  if (pv) {
    // The WAV header is only complete once closed.
    if (sf_close(pv) != 0 && !failed) {
      err = std::string("'") + preview + "': write error";
      failed = true;
    }
    pv = nullptr;
  }
  if (failed) {
    outFile.Discard();
    previewFile.Discard();
    return Failure(err);
  }
  if (toStdout && std::fflush(stdout) != 0) return Failure("standard output: write error: " + std::string(std::strerror(errno)));
  if (!toStdout && !outFile.Commit(&err)) {
    previewFile.Discard();
    return Failure(err);
  }
  if (preview && !previewFile.Commit(&err)) return Failure(err);

  if (!quiet && in.clipped() > 0)
    std::fprintf(stderr, "%s: warning: '%s': %lld samples clipped to 16 bits\n", kProg, in.name().c_str(),
                 static_cast<long long>(in.clipped()));
  if (stats) PrintStats(toStdout ? stderr : stdout, json, in, st);
  return 0;
}
