#include "tools/audio_input.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mervox_tool {

namespace {

constexpr int kOutRate = 8000;
constexpr long kChunk = 4096;  // input frames per read

// Standard input (or a pipe) held in memory, so that every format can seek.
struct MemoryFile {
  std::vector<char> data;
  sf_count_t pos = 0;
};

sf_count_t MemLength(void *user) { return static_cast<sf_count_t>(static_cast<MemoryFile *>(user)->data.size()); }

sf_count_t MemSeek(sf_count_t offset, int whence, void *user) {
  MemoryFile *m = static_cast<MemoryFile *>(user);
  sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : static_cast<sf_count_t>(m->data.size());
  sf_count_t p = base + offset;
  if (p < 0) return -1;
  m->pos = p;
  return p;
}

sf_count_t MemRead(void *ptr, sf_count_t count, void *user) {
  MemoryFile *m = static_cast<MemoryFile *>(user);
  const sf_count_t size = static_cast<sf_count_t>(m->data.size());
  if (m->pos >= size || count <= 0) return 0;
  const sf_count_t n = count < size - m->pos ? count : size - m->pos;
  std::memcpy(ptr, m->data.data() + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return n;
}

sf_count_t MemWrite(const void *, sf_count_t, void *) { return 0; }

sf_count_t MemTell(void *user) { return static_cast<MemoryFile *>(user)->pos; }

bool ReadAll(int fd, std::vector<char> *out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->insert(out->end(), buf, buf + n);
  }
}

// Size fields this large are placeholders of a writer that could not seek
// back (a recorder writing to a pipe), not announced lengths.
constexpr unsigned long long kPlaceholderSize = 0x7F000000ull;

// libsndfile trims a data chunk that runs past the end of the file and notes
// it in its log as "data : 88200 (should be 29956)" ("SSND" in AIFF). A real
// length that the file does not hold means the file was cut short.
bool FindTruncation(SNDFILE *f, unsigned long long *announced, unsigned long long *present) {
  static char log[16384];
  log[0] = '\0';
  sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
  for (char *line = log; line && *line;) {
    char *next = std::strchr(line, '\n');
    if (next) *next++ = '\0';
    while (*line == ' ' || *line == '\t') line++;
    unsigned long long a = 0, p = 0;
    if ((std::strncmp(line, "data :", 6) == 0 || std::strncmp(line, "SSND :", 6) == 0) &&
        std::sscanf(line + 6, "%llu (should be %llu)", &a, &p) == 2 && a > p && a != 0 &&
        a < kPlaceholderSize) {
      *announced = a;
      *present = p;
      return true;
    }
    line = next;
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

}  // namespace

struct AudioInput::Impl {
  std::string name;
  std::string format;
  bool raw = false;
  int fd = -1;
  bool ownFd = false;
  SNDFILE *snd = nullptr;
  SF_INFO info{};
  MemoryFile mem;
  soxr_t soxr = nullptr;

  int rate = kOutRate;
  int channels = 1;
  int64_t total = -1;
  int64_t consumed = 0;
  int64_t clipped = 0;

  std::vector<double> in;       // interleaved input frames of one read
  std::vector<double> mono;     // the same, mixed down, on the 16-bit scale
  std::vector<double> pending;  // 8000 Hz samples not yet handed out
  size_t pendingPos = 0;
  int64_t emitted = 0;          // 8000 Hz samples put into pending so far
  bool ended = false;
  bool failed = false;

  ~Impl() {
    if (soxr) soxr_delete(soxr);
    if (snd) sf_close(snd);
    if (ownFd && fd >= 0) close(fd);
  }

  bool Fail(std::string *err, const std::string &what) {
    *err = "'" + name + "': " + what;
    failed = true;
    return false;
  }

  // Reads up to kChunk input frames into mono; returns the count, or -1.
  long ReadNative(std::string *err) {
    mono.resize(kChunk);
    if (raw) {
      unsigned char buf[2 * kChunk];
      size_t got = 0;
      while (got < sizeof buf) {
        ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          Fail(err, std::string("read error: ") + std::strerror(errno));
          return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      if (got % 2 != 0) {
        Fail(err, "truncated: raw 16-bit input ends in the middle of a sample");
        return -1;
      }
      const long frames = static_cast<long>(got / 2);
      for (long i = 0; i < frames; i++)
        mono[i] = static_cast<int16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
      return frames;
    }
    in.resize(static_cast<size_t>(kChunk) * channels);
    const sf_count_t frames = sf_readf_double(snd, in.data(), kChunk);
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
      mono[i] = v;
    }
    return static_cast<long>(frames);
  }

  // At the end of the input: reports a file that ends before it said it would.
  bool CheckComplete(std::string *err) {
    if (raw) return true;
    if (info.frames > 0 && info.frames < SF_COUNT_MAX / 2 && consumed < info.frames) {
      std::string why = "truncated or damaged: audio ends after " + std::to_string(consumed) + " of " +
                        std::to_string(static_cast<long long>(info.frames)) + " frames";
      if (sf_error(snd) != SF_ERR_NO_ERROR) why += " (" + Trim(sf_strerror(snd)) + ")";
      return Fail(err, why);
    }
    if (sf_error(snd) != SF_ERR_NO_ERROR) return Fail(err, "read error: " + Trim(sf_strerror(snd)));
    return true;
  }

  void Resample(const double *x, size_t n) {
    double out[8192];
    size_t pos = 0;
    do {
      size_t used = 0, made = 0;
      soxr_process(soxr, x ? x + pos : nullptr, x ? n - pos : 0, &used, out, sizeof out / sizeof out[0], &made);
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

bool AudioInput::Open(const std::string &path, bool raw, std::string *err) {
  Impl &m = *impl_;
  const bool isStdin = path == "-";
  m.name = isStdin ? "standard input" : path;
  m.raw = raw;
  if (isStdin) {
    m.fd = STDIN_FILENO;
  } else {
    m.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m.fd < 0) return m.Fail(err, std::string("cannot open: ") + std::strerror(errno));
    m.ownFd = true;
  }
  struct stat st {};
  if (fstat(m.fd, &st) != 0) return m.Fail(err, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return m.Fail(err, "is a directory");
  const bool regular = S_ISREG(st.st_mode);

  if (raw) {
    m.format = "raw, signed 16-bit little-endian, 8000 Hz mono";
    if (regular) {
      if (st.st_size == 0) return m.Fail(err, "is empty");
      if (st.st_size % 2 != 0) return m.Fail(err, "truncated: raw 16-bit input ends in the middle of a sample");
      m.total = st.st_size / 2;
    }
    return true;
  }

  if (regular) {
    if (st.st_size == 0) return m.Fail(err, "is empty");
    m.snd = sf_open_fd(m.fd, SFM_READ, &m.info, SF_FALSE);
  } else {
    // A pipe: hold it in memory so that formats which seek work too.
    if (!ReadAll(m.fd, &m.mem.data)) return m.Fail(err, std::string("read error: ") + std::strerror(errno));
    if (m.mem.data.empty()) return m.Fail(err, "is empty");
    SF_VIRTUAL_IO io = {MemLength, MemSeek, MemRead, MemWrite, MemTell};
    m.snd = sf_open_virtual(&io, SFM_READ, &m.info, &m.mem);
  }
  if (!m.snd) {
    const int code = sf_error(nullptr);
    const std::string why = Trim(sf_strerror(nullptr));
    if (code == SF_ERR_UNRECOGNISED_FORMAT)
      return m.Fail(err, "not an audio file that can be read (" + why +
                             "); headerless 8000 Hz 16-bit PCM needs --raw");
    return m.Fail(err, "cannot read as audio (" + why + ")");
  }
  m.rate = m.info.samplerate;
  m.channels = m.info.channels;
  m.format = FormatName(m.info.format);
  if (m.rate <= 0 || m.channels <= 0) return m.Fail(err, "has no valid sample rate or channel count");
  unsigned long long announced = 0, present = 0;
  if (FindTruncation(m.snd, &announced, &present))
    return m.Fail(err, "truncated: the header announces " + std::to_string(announced) +
                           " bytes of audio but the file holds " + std::to_string(present));
  if (m.info.frames == 0) return m.Fail(err, "holds no audio");
  if (m.info.frames > 0 && m.info.frames < SF_COUNT_MAX / 2) m.total = m.info.frames;

  if (m.rate != kOutRate) {
    soxr_error_t e = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    m.soxr = soxr_create(m.rate, kOutRate, 1, &e, &io, &q, nullptr);
    if (!m.soxr) return m.Fail(err, std::string("cannot resample from ") + std::to_string(m.rate) + " Hz: " + e);
  }
  return true;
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

}  // namespace mervox_tool
