// SPDX-License-Identifier: BSD-3-Clause
#include "tools/audio_input.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/pipe_reader.h"
#include "tools/stream_check.h"
#include "tools/wav_header.h"

namespace mervox_tool {

namespace {

constexpr int kOutRate = 8000;
constexpr int kOutFrame = 240;          // samples of one coded frame at kOutRate
constexpr long kFileBlock = 4096;       // input frames per read from a regular file
constexpr size_t kResampleBlock = 8192;  // resampler output samples per call
constexpr size_t kHeadBytes = 4096;     // bytes looked at to recognise a WAV header
constexpr size_t kTailBytes = 128 << 10;  // bytes looked at for the end of an Ogg stream

// Size fields this large are placeholders of a writer that could not seek
// back (a recorder writing to a pipe), not announced lengths.
constexpr unsigned long long kPlaceholderSize = 0x7F000000ull;

// libsndfile trims audio data that runs past the end of the file and notes
// it in its log: "data : 88200 (should be 29956)" (WAV; "SSND" in AIFF,
// "Data Size" in AU). A real length that the file does not hold means the
// file was cut short.
bool FindTruncation(SNDFILE *f, unsigned long long *announced, unsigned long long *present) {
  static char log[16384];
  log[0] = '\0';
  sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
  for (char *line = log; line && *line;) {
    char *next = std::strchr(line, '\n');
    if (next) *next++ = '\0';
    while (*line == ' ' || *line == '\t') line++;
    const char *colon = std::strchr(line, ':');
    unsigned long long a = 0, p = 0;
    const bool audio = std::strncmp(line, "data ", 5) == 0 || std::strncmp(line, "SSND ", 5) == 0 ||
                       std::strncmp(line, "Data Size ", 10) == 0;
    if (audio && colon && std::sscanf(colon + 1, "%llu (should be %llu)", &a, &p) == 2 && a > p && a != 0 &&
        a < kPlaceholderSize) {
      *announced = a;
      *present = p;
      return true;
    }
    line = next;
  }
  return false;
}

// Bytes per stored sample of the uncompressed encodings; 0 for the others.
int SampleBytes(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
  }
}

// An Ogg stream ends with a whole page that has its end-of-stream flag set.
// tail holds the stream's last n bytes; it may begin in the middle of a page.
bool OggEndsCleanly(const unsigned char *tail, size_t n) {
  for (size_t first = 0; first + 27 <= n; first++) {
    if (std::memcmp(tail + first, "OggS", 4) != 0) continue;
    size_t at = first;
    for (;;) {
      if (at + 27 > n || std::memcmp(tail + at, "OggS", 4) != 0) break;
      const size_t segments = tail[at + 26];
      if (at + 27 + segments > n) break;
      size_t body = 0;
      for (size_t s = 0; s < segments; s++) body += tail[at + 27 + s];
      const size_t end = at + 27 + segments + body;
      if (end == n) return (tail[at + 5] & 0x04) != 0;
      if (end > n) break;
      at = end;
    }
  }
  return false;
}

// libsndfile's messages, without a closing full stop and "Error : ".
std::string Trim(const char *msg) {
  std::string s = msg ? msg : "";
  if (s.compare(0, 8, "Error : ") == 0) s.erase(0, 8);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

std::string FormatName(int format) {
  SF_FORMAT_INFO major{}, sub{};
  major.format = format & SF_FORMAT_TYPEMASK;
  sub.format = format & SF_FORMAT_SUBMASK;
  std::string s;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) s = major.name;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name) {
    if (!s.empty()) s += ", ";
    s += sub.name;
  }
  return s;
}

// While it lives, standard error goes to /dev/null: decoding libraries
// (libmpg123) print their own warnings there, which --quiet must hide.
class StderrSilencer {
 public:
  explicit StderrSilencer(bool on) {
    if (!on) return;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~StderrSilencer() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StderrSilencer(const StderrSilencer &) = delete;
  StderrSilencer &operator=(const StderrSilencer &) = delete;

 private:
  int saved_ = -1;
};

const char *RawEncodingName(RawEncoding e) {
  switch (e) {
    case RawEncoding::kSigned: return "signed";
    case RawEncoding::kUnsigned: return "unsigned";
    case RawEncoding::kMuLaw: return "mu-law";
    case RawEncoding::kALaw: return "A-law";
    case RawEncoding::kFloat: return "float";
  }
  return "?";
}

// The bytes of an ID3v2 tag at the start of an MPEG audio file; 0 if none.
size_t Id3v2Size(const unsigned char *head, size_t n) {
  if (n < 10 || std::memcmp(head, "ID3", 3) != 0) return 0;
  return 10 + (static_cast<size_t>(head[6] & 0x7F) << 21 | static_cast<size_t>(head[7] & 0x7F) << 14 |
               static_cast<size_t>(head[8] & 0x7F) << 7 | static_cast<size_t>(head[9] & 0x7F));
}

// An MPEG audio stream's length is exact only when its first frame carries
// a length tag ("Xing", "Info" or "VBRI"); otherwise libsndfile estimates it
// from the bitrate, and a shorter stream is not a truncated one.
//   head  the stream's bytes from the end of any ID3v2 tag on
bool MpegHasLengthTag(const unsigned char *head, size_t n) {
  size_t at = 0;
  while (at + 1 < n && !(head[at] == 0xFF && (head[at + 1] & 0xE0) == 0xE0)) at++;
  // The tag sits after the side information, within the first 200 bytes.
  const size_t end = std::min(n, at + 200);
  for (size_t i = at; i + 4 <= end; i++)
    if (std::memcmp(head + i, "Xing", 4) == 0 || std::memcmp(head + i, "Info", 4) == 0 ||
        std::memcmp(head + i, "VBRI", 4) == 0)
      return true;
  return false;
}

}  // namespace

struct AudioInput::Impl {
  std::string name;
  std::string format;
  InputOptions opt;
  int fd = -1;
  bool ownFd = false;
  bool regular = false;
  struct stat st {};
  SNDFILE *snd = nullptr;
  SF_INFO info{};
  std::unique_ptr<PipeReader> pipe;
  std::vector<unsigned char> fileHead;  // a regular file's first bytes
  SF_VIRTUAL_IO pipeIo{};
  soxr_t soxr = nullptr;

  int rate = kOutRate;
  int channels = 1;
  int rawSampleBytes = 2;            // raw input: bytes of one sample
  bool lengthIsPromise = true;  // a shorter stream than announced is a truncated one
  long block = kFileBlock;      // input frames per read
  int64_t total = -1;
  int64_t consumed = 0;
  int64_t clipped = 0;
  std::string shortfall;

  std::vector<unsigned char> rawBuf;  // raw input of one read
  std::vector<double> in;       // interleaved input frames of one read
  std::vector<double> mono;     // the same, mixed down, on the 16-bit scale
  std::vector<double> pending;  // 8000 Hz samples not yet handed out
  size_t pendingPos = 0;
  int64_t emitted = 0;          // 8000 Hz samples put into pending so far
  bool ended = false;
  bool empty = false;
  bool failed = false;

  ~Impl() {
    if (soxr) soxr_delete(soxr);
    if (snd) sf_close(snd);
    if (ownFd && fd >= 0) close(fd);
  }

  // An input of no bytes holds no audio: it reads as zero samples.
  bool MarkEmpty() {
    empty = ended = true;
    if (format.empty()) format = "empty";
    return true;
  }

  bool Fail(std::string *err, const std::string &what) {
    *err = "'" + name + "': " + what;
    failed = true;
    return false;
  }

  // A file that ends early: an error, or with ignoreLength a note.
  bool Short(std::string *err, const std::string &what) {
    if (!opt.ignoreLength) return Fail(err, what);
    if (shortfall.empty()) shortfall = what;
    return true;
  }

  // The file's first bytes, to recognise what libsndfile will not read.
  std::vector<unsigned char> Head() const {
    if (!pipe) return fileHead;
    const std::vector<unsigned char> &k = pipe->kept();
    if (pipe->keptStart() != 0) return {};
    return std::vector<unsigned char>(k.begin(), k.begin() + static_cast<long>(std::min(k.size(), kHeadBytes)));
  }

  // Bytes from the given offset: from the file, or from what a pipe keeps.
  std::vector<unsigned char> BytesAt(size_t offset, size_t n) const {
    if (!pipe) {
      std::vector<unsigned char> b(n);
      const ssize_t got = pread(fd, b.data(), n, static_cast<off_t>(offset));
      b.resize(got > 0 ? static_cast<size_t>(got) : 0);
      return b;
    }
    const std::vector<unsigned char> &k = pipe->kept();
    if (pipe->keptStart() != 0 || offset >= k.size()) return {};
    return std::vector<unsigned char>(k.begin() + static_cast<long>(offset),
                                      k.begin() + static_cast<long>(std::min(k.size(), offset + n)));
  }

  // The sample rate a WAV header gives, named when it cannot be read.
  bool BadWavRate(std::string *err) {
    const std::vector<unsigned char> head = Head();
    const long long r = WavSampleRate(head.data(), head.size());
    if (r < 0 || (r >= kMinRate && r <= kMaxRate)) return false;
    Fail(err, "the header gives a sample rate of " + std::to_string(r) + " Hz; rates of " + std::to_string(kMinRate) +
                  " to " + std::to_string(kMaxRate) + " Hz can be read");
    return true;
  }

  bool OpenSndfile(std::string *err) {
    StderrSilencer quiet(opt.quiet);
    if (regular) {
      // Read first: libsndfile may close the descriptor when it fails.
      fileHead.resize(kHeadBytes);
      const ssize_t n = pread(fd, fileHead.data(), fileHead.size(), 0);
      fileHead.resize(n > 0 ? static_cast<size_t>(n) : 0);
      snd = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
      if (!snd && fcntl(fd, F_GETFD) < 0) fd = -1;  // closed: not ours to close again
    } else {
      pipe.reset(new PipeReader(fd));
      pipeIo = PipeReader::Callbacks();
      snd = sf_open_virtual(&pipeIo, SFM_READ, &info, pipe.get());
      if (pipe->error()) return Fail(err, std::string("read error: ") + std::strerror(pipe->error()));
      if (!snd && pipe->atEnd() && pipe->kept().empty()) return MarkEmpty();
    }
    if (snd) return true;
    const int code = sf_error(nullptr);
    const std::string why = Trim(sf_strerror(nullptr));
    const std::vector<unsigned char> head = Head();
    if (BadWavRate(err)) return false;
    if (WavFormatTag(head.data(), head.size()) == kWavFormatG7231)
      return Fail(err, "this is already G.723.1 (a WAV file of G.723.1 frames): mervox-decode decodes it");
    if (pipe && pipe->headerLimitReached())
      return Fail(err, "not an audio file that can be read: no header in its first " +
                           std::to_string(PipeReader::kHeaderLimit >> 20) + " MiB");
    // A bare G.723.1 stream has no header either: --raw would code its
    // bytes as audio.
    if (code == SF_ERR_UNRECOGNISED_FORMAT && LooksLikeG7231(head.data(), head.size()))
      return Fail(err, "this looks like a G.723.1 stream, not audio: mervox-decode decodes it (--raw would code "
                       "its bytes as headerless PCM)");
    if (code == SF_ERR_UNRECOGNISED_FORMAT)
      return Fail(err, "not an audio file that can be read (" + why +
                           "); headerless PCM needs --raw (and --raw-rate and the like when it is not 8000 Hz mono 16-bit)");
    return Fail(err, "cannot read as audio (" + why + ")");
  }

  bool OpenRaw(std::string *err) {
    rate = opt.rawRate;
    channels = opt.rawChannels;
    rawSampleBytes = opt.rawBits / 8;
    format = "raw, " + std::string(RawEncodingName(opt.rawEncoding)) + " " + std::to_string(opt.rawBits) + "-bit" +
             (rawSampleBytes > 1 ? opt.rawBigEndian ? " big-endian" : " little-endian" : "") + ", " +
             std::to_string(rate) + " Hz, " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    if (regular) {
      const off_t frameBytes = static_cast<off_t>(rawSampleBytes) * channels;
      if (st.st_size == 0) return MarkEmpty();
      if (st.st_size % frameBytes != 0 && !Short(err, MidFrame())) return false;
      total = st.st_size / frameBytes;
    }
    return true;
  }

  std::string MidFrame() const {
    return channels == 1 ? "truncated: raw " + std::to_string(opt.rawBits) + "-bit input ends in the middle of a sample"
                         : "truncated: raw input ends in the middle of a sample frame (" + std::to_string(channels) +
                               " channels of " + std::to_string(opt.rawBits) + " bits)";
  }

  bool StartResampler(std::string *err) {
    if (rate == kOutRate) return true;
    soxr_error_t e = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr = soxr_create(rate, kOutRate, 1, &e, &io, &q, nullptr);
    if (!soxr) return Fail(err, std::string("cannot resample from ") + std::to_string(rate) + " Hz: " + e);
    return true;
  }

  // One coded frame's worth of input frames, within the block of a regular
  // file (a damaged header may claim any rate).
  void PipeBlock() {
    const long long frameWorth = (kOutFrame * static_cast<long long>(rate) + kOutRate - 1) / kOutRate;
    block = static_cast<long>(std::min<long long>(frameWorth, kFileBlock));
  }

  bool OpenAny(std::string *err) {
    if (fstat(fd, &st) != 0) return Fail(err, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return Fail(err, "is a directory");
    regular = S_ISREG(st.st_mode);
    // From a pipe, read one coded frame's worth at a time, so that frames
    // go out as the input comes in.
    if (!regular) block = kOutFrame;
    if (opt.raw) {
      if (!OpenRaw(err)) return false;
      if (!regular) PipeBlock();
      return StartResampler(err);
    }
    if (regular && st.st_size == 0) return MarkEmpty();
    if (!OpenSndfile(err)) return false;
    if (empty) return true;
    if (pipe) pipe->EndHeader();

    rate = info.samplerate;
    channels = info.channels;
    format = FormatName(info.format);
    if (rate < kMinRate || rate > kMaxRate)
      return Fail(err, "the header gives a sample rate of " + std::to_string(rate) + " Hz; rates of " +
                           std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) + " Hz can be read");
    if (channels <= 0 || channels > kMaxChannels)
      return Fail(err, "the header gives " + std::to_string(channels) + " channels; 1 to " +
                           std::to_string(kMaxChannels) + " can be read");
    unsigned long long announced = 0, present = 0;
    if (FindTruncation(snd, &announced, &present) &&
        !Short(err, "truncated: the header announces " + std::to_string(announced) +
                        " bytes of audio but the file holds " + std::to_string(present)))
      return false;
    const int bytes = SampleBytes(info.format);
    const bool placeholder =
        bytes > 0 && static_cast<unsigned long long>(info.frames) * static_cast<unsigned>(channels * bytes) >=
                         kPlaceholderSize;
    if (info.frames > 0 && info.frames < SF_COUNT_MAX / 2 && !placeholder) total = info.frames;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
      // A large ID3v2 tag (cover art) pushes the first frame further on.
      const std::vector<unsigned char> head = BytesAt(0, kHeadBytes);
      const std::vector<unsigned char> first = BytesAt(Id3v2Size(head.data(), head.size()), kHeadBytes);
      lengthIsPromise = MpegHasLengthTag(first.data(), first.size());
    }
    if (!regular) PipeBlock();
    return StartResampler(err);
  }

  // Reads up to one block of input frames into mono; returns the count, or -1.
  long ReadNative(std::string *err) {
    mono.resize(static_cast<size_t>(block));
    if (opt.raw) {
      const size_t frameBytes = static_cast<size_t>(rawSampleBytes) * static_cast<size_t>(channels);
      std::vector<unsigned char> &buf = rawBuf;
      buf.resize(frameBytes * static_cast<size_t>(block));
      size_t got = 0;
      while (got < buf.size()) {
        const ssize_t n = read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          Fail(err, std::string("read error: ") + std::strerror(errno));
          return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      if (got % frameBytes != 0 && !Short(err, MidFrame())) return -1;
      const long frames = static_cast<long>(got / frameBytes);
      // Samples on the 16-bit scale; the mean of the channels.
      const unsigned char *p = buf.data();
      for (long i = 0; i < frames; i++) {
        double sum = 0.0;
        for (int c = 0; c < channels; c++, p += rawSampleBytes) sum += RawSample(p);
        mono[static_cast<size_t>(i)] = sum / channels;
      }
      return frames;
    }
    in.resize(static_cast<size_t>(block) * static_cast<size_t>(channels));
    sf_count_t frames;
    {
      StderrSilencer quiet(opt.quiet);
      frames = sf_readf_double(snd, in.data(), block);
    }
    if (frames < 0) {
      Fail(err, "read error: " + Trim(sf_strerror(snd)));
      return -1;
    }
    const double *p = in.data();
    for (sf_count_t i = 0; i < frames; i++) {
      double sum = 0.0;
      for (int c = 0; c < channels; c++) sum += *p++;
      double v = sum / channels * 32768.0;
      // Damaged float data: NaN becomes silence, infinities clip below.
      if (std::isnan(v)) v = 0.0;
      if (std::isinf(v)) v = v > 0 ? 1e9 : -1e9;
      mono[static_cast<size_t>(i)] = v;
    }
    return static_cast<long>(frames);
  }

  // One stored sample of raw input on the 16-bit scale: wider integers
  // divided down, 8-bit ones multiplied up, companded ones expanded, floats
  // times 32768 (NaN as silence; what lies beyond 16 bits is clipped later).
  double RawSample(const unsigned char *p) const {
    uint64_t u = 0;
    for (int b = 0; b < rawSampleBytes; b++)
      u |= static_cast<uint64_t>(p[opt.rawBigEndian ? b : rawSampleBytes - 1 - b]) << (8 * (rawSampleBytes - 1 - b));
    const double scale = std::ldexp(1.0, 16 - opt.rawBits);
    switch (opt.rawEncoding) {
      case RawEncoding::kSigned: {
        const int shift = 64 - opt.rawBits;  // sign-extend
        return static_cast<double>(static_cast<int64_t>(u << shift) >> shift) * scale;
      }
      case RawEncoding::kUnsigned:
        return (static_cast<double>(u) - std::ldexp(1.0, opt.rawBits - 1)) * scale;
      case RawEncoding::kMuLaw: {
        const unsigned m = ~static_cast<unsigned>(u) & 0xFF;
        const int t = static_cast<int>((((m & 0x0F) << 3) + 0x84) << ((m & 0x70) >> 4));
        return (m & 0x80) ? 0x84 - t : t - 0x84;
      }
      case RawEncoding::kALaw: {
        const unsigned a = static_cast<unsigned>(u) ^ 0x55;
        const unsigned seg = (a & 0x70) >> 4;
        int t = static_cast<int>((a & 0x0F) << 4);
        t = seg == 0 ? t + 8 : (t + 0x108) << (seg - 1);
        return (a & 0x80) ? t : -t;
      }
      case RawEncoding::kFloat: {
        double v;
        if (opt.rawBits == 32) {
          uint32_t w = static_cast<uint32_t>(u);
          float f;
          std::memcpy(&f, &w, sizeof f);
          v = f;
        } else {
          std::memcpy(&v, &u, sizeof v);
        }
        if (std::isnan(v)) return 0.0;
        if (std::isinf(v)) return v > 0 ? 1e9 : -1e9;
        return v * 32768.0;
      }
    }
    return 0.0;
  }

  // At the end of the input: reports a file that ends before it said it would.
  bool CheckComplete(std::string *err) {
    if (opt.raw) return true;
    if (pipe && pipe->error()) return Fail(err, std::string("read error: ") + std::strerror(pipe->error()));
    if (total > 0 && consumed < total && lengthIsPromise) {
      std::string why = "truncated or damaged: audio ends after " + std::to_string(consumed) + " of " +
                        std::to_string(static_cast<long long>(total)) + " frames";
      if (sf_error(snd) != SF_ERR_NO_ERROR) why += " (" + Trim(sf_strerror(snd)) + ")";
      return Short(err, why);
    }
    if (sf_error(snd) != SF_ERR_NO_ERROR && !Short(err, "read error: " + Trim(sf_strerror(snd)))) return false;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
      std::vector<unsigned char> tail;
      if (pipe) {
        tail = pipe->kept();
      } else {
        const off_t from = st.st_size > static_cast<off_t>(kTailBytes) ? st.st_size - static_cast<off_t>(kTailBytes) : 0;
        tail.resize(static_cast<size_t>(st.st_size - from));
        const ssize_t n = pread(fd, tail.data(), tail.size(), from);
        tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
      }
      if (!OggEndsCleanly(tail.data(), tail.size()))
        return Short(err, "truncated: the Ogg stream ends without its last page");
    }
    return true;
  }

  void Resample(const double *x, size_t n) {
    double out[kResampleBlock];
    size_t pos = 0;
    do {
      size_t used = 0, made = 0;
      soxr_process(soxr, x ? x + pos : nullptr, x ? n - pos : 0, &used, out, kResampleBlock, &made);
      pending.insert(pending.end(), out, out + made);
      pos += used;
      if (!x && made == 0) break;  // flushed
    } while (!x || pos < n);
  }

  // Fetches more 8000 Hz samples into pending; false at the end or on error.
  bool Refill(std::string *err) {
    pending.clear();
    pendingPos = 0;
    while (pending.empty() && !ended) {
      const long frames = ReadNative(err);
      if (frames < 0) return false;
      if (frames > 0) {
        consumed += frames;
        const int64_t before = static_cast<int64_t>(pending.size());
        if (soxr) {
          Resample(mono.data(), static_cast<size_t>(frames));
        } else {
          pending.insert(pending.end(), mono.begin(), mono.begin() + frames);
        }
        emitted += static_cast<int64_t>(pending.size()) - before;
        continue;
      }
      ended = true;
      if (!CheckComplete(err)) return false;
      if (soxr) {
        // The resampler's tail, trimmed or padded so that the output holds
        // the input's duration rounded to whole samples at 8000 Hz.
        const int64_t target = (consumed * kOutRate + rate / 2) / rate;
        Resample(nullptr, 0);
        int64_t room = target - emitted;
        if (room < 0) room = 0;
        pending.resize(static_cast<size_t>(room), 0.0);
        emitted += room;
      }
    }
    return !pending.empty();
  }
};

AudioInput::AudioInput() : impl_(new Impl) {}
AudioInput::~AudioInput() = default;

bool AudioInput::Open(const std::string &path, const InputOptions &opt, std::string *err) {
  if (path == "-") return OpenFd(STDIN_FILENO, "standard input", opt, err);
  Impl &m = *impl_;
  m.name = path;
  m.opt = opt;
  m.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m.fd < 0) return m.Fail(err, std::string("cannot open: ") + std::strerror(errno));
  m.ownFd = true;
  return m.OpenAny(err);
}

bool AudioInput::OpenFd(int fd, const std::string &name, const InputOptions &opt, std::string *err) {
  Impl &m = *impl_;
  m.name = name;
  m.opt = opt;
  m.fd = fd;
  return m.OpenAny(err);
}

long AudioInput::Read(int16_t *out, long n, std::string *err) {
  Impl &m = *impl_;
  if (m.failed) return -1;
  long done = 0;
  while (done < n) {
    if (m.pendingPos == m.pending.size()) {
      if (!m.Refill(err)) {
        if (m.failed) return -1;
        break;
      }
    }
    while (done < n && m.pendingPos < m.pending.size()) {
      double v = std::nearbyint(m.pending[m.pendingPos++]);
      if (!(v <= 32767.0 && v >= -32768.0)) {
        v = v > 0 ? 32767.0 : -32768.0;
        m.clipped++;
      }
      out[done++] = static_cast<int16_t>(v);
    }
  }
  return done;
}

const std::string &AudioInput::name() const { return impl_->name; }
const std::string &AudioInput::format() const { return impl_->format; }
int AudioInput::rate() const { return impl_->rate; }
int AudioInput::channels() const { return impl_->channels; }
int64_t AudioInput::totalFrames() const { return impl_->total; }
int64_t AudioInput::framesRead() const { return impl_->consumed; }
int64_t AudioInput::clipped() const { return impl_->clipped; }
const struct stat &AudioInput::fileStat() const { return impl_->st; }
const std::string &AudioInput::shortfall() const { return impl_->shortfall; }

}  // namespace mervox_tool
