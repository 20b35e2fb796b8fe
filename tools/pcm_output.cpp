// SPDX-License-Identifier: BSD-3-Clause
#include "tools/pcm_output.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tools/output_file.h"
#include "tools/wav_header.h"
#include "tools/wav_output.h"

namespace mervox_tool {

namespace {

// Turns 8000 Hz mono 16-bit samples into a WAV, headerless or libsndfile stream on an OutputFile.
// A name or file extension is first resolved to a PcmFormat; Begin then sets up the writer for its
// kind, and a soxr resampler when the rate is not 8000. Write passes samples through Resample if
// there is one and on to Put, which gives them to libsndfile, whose bytes come back through the
// Sink callbacks, or stores them little-endian itself. End comes last, because the resampler's
// tail has to be written before the file is completed.
constexpr int kInRate = 8000;

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Names that are not libsndfile's own extensions.
struct Alias {
  const char *name, *extension;
  int subtype;  // 0: libsndfile's choice below
};
// "ogg" and "opus" share the oga container and differ only in the codec: opus fixes it here, while
// a 0 leaves it to Subtype in Begin.
constexpr Alias kAliases[] = {
    {"ogg", "oga", 0}, {"opus", "oga", SF_FORMAT_OPUS}, {"aif", "aiff", 0}, {"mp3", "m1a", 0}};

// libsndfile's formats of one list: the major formats
// (SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR) or the subtypes.
std::vector<SF_FORMAT_INFO> Formats(int countCommand, int infoCommand) {
  int count = 0;
  sf_command(nullptr, countCommand, &count, sizeof count);
  std::vector<SF_FORMAT_INFO> all(count > 0 ? static_cast<size_t>(count) : 0);
  for (size_t i = 0; i < all.size(); i++) {
    // The info commands read the index from format and overwrite it with the format code.
    all[i].format = static_cast<int>(i);
    sf_command(nullptr, infoCommand, &all[i], sizeof all[i]);
  }
  return all;
}

// A subtype that libsndfile writes mono at the rate with: 16-bit PCM where
// the container has it, else the first codec it accepts.
int Subtype(int major, int rate) {
  // sf_format_check judges rate and channels along with the format, so a codec refused at this
  // rate is passed over.
  SF_INFO probe{};
  probe.samplerate = rate;
  probe.channels = 1;
  for (int preferred : {SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III}) {
    probe.format = major | preferred;
    if (sf_format_check(&probe)) return preferred;
  }
  for (const SF_FORMAT_INFO &info : Formats(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE)) {
    probe.format = major | info.format;
    if (sf_format_check(&probe)) return info.format;
  }
  return 0;
}

// libsndfile's major format with this extension; 0 if none.
int MajorFor(const std::string &extension) {
  for (const SF_FORMAT_INFO &info : Formats(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR))
    if (info.extension && extension == info.extension) return info.format;
  return 0;
}

bool Lookup(const std::string &given, PcmFormat *out) {
  const std::string name = Lower(given);
  // The name is stored before it is known to exist, so after a false return out holds a name
  // without a format.
  out->name = name;
  if (name == "wav") {
    out->kind = PcmFormat::kWav;
    return true;
  }
  if (name == "raw") {
    out->kind = PcmFormat::kRaw;
    return true;
  }
  std::string extension = name;
  int subtype = 0;
  for (const Alias &a : kAliases) {
    if (name == a.name) {
      extension = a.extension;
      subtype = a.subtype;
    }
  }
  const int major = MajorFor(extension);
  if (major == 0) return false;
  out->kind = PcmFormat::kSndfile;
  out->sndfile = major | subtype;
  return true;
}

// libsndfile's virtual I/O onto an OutputFile: bytes at the end are
// appended, earlier ones (a header completed at close) rewritten where the
// output can seek; on a pipe the header stays as first written.
struct Sink {
  OutputFile *f = nullptr;
  sf_count_t pos = 0;
  // The callbacks can return only counts, so the OutputFile's message waits here for Put, Begin or
  // End to report.
  std::string err;
};

sf_count_t VLength(void *user) { return static_cast<sf_count_t>(static_cast<Sink *>(user)->f->written()); }
sf_count_t VSeek(sf_count_t offset, int whence, void *user) {
  Sink *s = static_cast<Sink *>(user);
  const sf_count_t end = static_cast<sf_count_t>(s->f->written());
  const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->pos + offset : end + offset;
  // VWrite handles overlap and appending but no gap, so positions past the end are refused.
  if (to < 0 || to > end) return -1;
  s->pos = to;
  return to;
}
sf_count_t VRead(void *, sf_count_t, void *) { return 0; }
sf_count_t VTell(void *user) { return static_cast<Sink *>(user)->pos; }
sf_count_t VWrite(const void *ptr, sf_count_t count, void *user) {
  Sink *s = static_cast<Sink *>(user);
  const auto *p = static_cast<const unsigned char *>(ptr);
  const sf_count_t end = static_cast<sf_count_t>(s->f->written());
  sf_count_t done = 0;
  // A block can straddle the end: at pos 0 with 44 bytes written, 60 bytes are 44 to rewrite and
  // 16 to append.
  if (s->pos < end) {
    const sf_count_t n = std::min(count, end - s->pos);
    if (s->f->seekable() &&
        !s->f->Rewrite(static_cast<uint64_t>(s->pos), p, static_cast<size_t>(n), &s->err))
      return 0;
    // Without seeking, the overlap is counted as written although it is dropped, so that
    // libsndfile does not take it for an error.
    done = n;
  }
  if (done < count && !s->f->Write(p + done, static_cast<size_t>(count - done), &s->err)) return done;
  s->pos += count;
  return count;
}

}  // namespace

bool PcmFormatByName(const std::string &name, PcmFormat *out, std::string *err) {
  if (Lookup(name, out)) return true;
  *err = "--format takes one of " + PcmFormatNames() + ", not '" + name + "'";
  return false;
}

PcmFormat PcmFormatForPath(const std::string &path) {
  PcmFormat f;
  // The directory goes first, so that the dot in "a.b/out" does not pass for an extension.
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : Lower(base.substr(dot + 1));
  // Extensions that sox and others take for headerless 16-bit PCM.
  for (const char *raw : {"pcm", "s16", "sw", "s16le"})
    if (ext == raw) return Lookup("raw", &f), f;
  if (path == "-" || dot == std::string::npos || dot == 0 || !Lookup(ext, &f)) {
    // Lookup may have left an unknown extension in f, so it starts afresh.
    f = PcmFormat();
    f.name = "wav";
  }
  return f;
}

std::string PcmFormatExtension(const PcmFormat &format) { return format.name; }

std::string PcmFormatNames() {
  std::vector<std::string> names = {"wav", "raw"};
  for (const SF_FORMAT_INFO &info : Formats(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR))
    if (info.extension && std::find(names.begin(), names.end(), info.extension) == names.end())
      names.push_back(info.extension);
  // An alias is offered only when this libsndfile has the format behind it, as Lookup would refuse
  // it otherwise.
  for (const Alias &a : kAliases)
    if (MajorFor(a.extension)) names.push_back(a.name);
  std::string s;
  for (const std::string &n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

// What Begin sets up: snd for kSndfile, wav for kWav, soxr only when resampling. libsndfile keeps
// the address of sink, so an Impl must stay where it was allocated.
struct PcmOutput::Impl {
  OutputFile *f = nullptr;
  PcmFormat format;
  int rate = kInRate;
  soxr_t soxr = nullptr;
  SNDFILE *snd = nullptr;
  Sink sink;
  std::unique_ptr<WavOutput> wav;
  uint64_t samples = 0;
  std::vector<int16_t> resampled;

  // Closes what End did not reach. sf_close still writes through sink, so the OutputFile must
  // outlive this object unless End has run.
  ~Impl() {
    if (snd) sf_close(snd);
    if (soxr) soxr_delete(soxr);
  }

  bool Put(const int16_t *x, size_t n, std::string *err) {
    samples += n;
    if (format.kind == PcmFormat::kSndfile) {
      if (n > 0 && sf_write_short(snd, x, static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
        *err = sink.err.empty() ? "'" + f->label() + "': " + sf_strerror(snd) : sink.err;
        return false;
      }
      return f->EndFrame(err);
    }
    uint8_t bytes[4096];
    for (size_t i = 0; i < n;) {
      size_t k = 0;
      // The block holds 2048 samples, and i runs on across blocks. The shifts put the low byte
      // first on any host: -2 is 0xFFFE, written FE FF.
      for (; i < n && k + 2 <= sizeof bytes; i++) {
        const uint16_t v = static_cast<uint16_t>(x[i]);
        bytes[k++] = static_cast<uint8_t>(v & 0xFF);
        bytes[k++] = static_cast<uint8_t>(v >> 8);
      }
      if (!f->Write(bytes, k, err)) return false;
    }
    return f->EndFrame(err);
  }

  // Resamples n samples (x null: flushes the resampler) and writes them.
  bool Resample(const int16_t *x, size_t n, std::string *err) {
    constexpr size_t kBlock = 4096;  // output samples per call
    resampled.resize(kBlock);
    for (;;) {
      size_t used = 0, made = 0;
      // A null x tells soxr that the input has ended, so it hands out the samples it still holds
      // back.
      const soxr_error_t e = soxr_process(soxr, x, x ? n : 0, &used, resampled.data(), kBlock, &made);
      if (e) {
        *err = std::string("resampler error: ") + e;
        return false;
      }
      if (!Put(resampled.data(), made, err)) return false;
      if (!x) {
        if (made == 0) return true;
        continue;
      }
      x += used;
      n -= used;
      // A full block may mean that more output is waiting, so the loop goes on even with no input
      // left. 1000 samples at 48000 Hz come to about 6000, more than one block.
      if (n == 0 && made < kBlock) return true;
    }
  }
};

PcmOutput::PcmOutput() : impl_(new Impl) {}
PcmOutput::~PcmOutput() = default;

uint64_t PcmOutput::samplesWritten() const { return impl_->samples; }

bool PcmOutput::Begin(OutputFile *f, const PcmFormat &format, int rate, std::string *err) {
  Impl &m = *impl_;
  m.f = f;
  m.format = format;
  m.rate = rate;
  if (rate != kInRate) {
    soxr_error_t e = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    m.soxr = soxr_create(kInRate, rate, 1, &e, &io, &q, nullptr);
    if (!m.soxr) {
      *err = "cannot resample to " + std::to_string(rate) + " Hz: " + e;
      return false;
    }
  }
  if (format.kind == PcmFormat::kWav) {
    // Sizes unknown until End fills them in (a pipe keeps them so).
    m.wav.reset(new WavOutput(f, PcmLayout(static_cast<uint32_t>(rate))));
    return m.wav->Begin(err);
  }
  if (format.kind == PcmFormat::kSndfile) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format.sndfile;
    if ((info.format & SF_FORMAT_SUBMASK) == 0) info.format |= Subtype(format.sndfile, rate);
    if (!sf_format_check(&info)) {
      *err = "'" + f->label() + "': libsndfile cannot write " + format.name + " at " + std::to_string(rate) + " Hz";
      return false;
    }
    // Set before the open, during which libsndfile may already call the callbacks.
    m.sink.f = f;
    SF_VIRTUAL_IO io = {VLength, VSeek, VRead, VWrite, VTell};
    m.snd = sf_open_virtual(&io, SFM_WRITE, &info, &m.sink);
    if (!m.snd) {
      *err = "'" + f->label() + "': " + (m.sink.err.empty() ? sf_strerror(nullptr) : m.sink.err);
      return false;
    }
    // Keep the samples' values: no clipping or scaling by libsndfile.
    sf_command(m.snd, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  }
  return true;
}

bool PcmOutput::Write(const int16_t *pcm, size_t n, std::string *err) {
  return impl_->soxr ? impl_->Resample(pcm, n, err) : impl_->Put(pcm, n, err);
}

bool PcmOutput::End(std::string *err) {
  Impl &m = *impl_;
  // The tail goes through Put, so this has to precede the close.
  if (m.soxr && !m.Resample(nullptr, 0, err)) return false;
  if (m.format.kind == PcmFormat::kSndfile) {
    const int rc = sf_close(m.snd);
    // Keeps ~Impl from closing the handle twice.
    m.snd = nullptr;
    // A write that failed inside sf_close may show only in sink.err.
    if (rc != 0 || !m.sink.err.empty()) {
      *err = m.sink.err.empty() ? "'" + m.f->label() + "': " + sf_error_number(rc) : m.sink.err;
      return false;
    }
    return true;
  }
  return m.format.kind != PcmFormat::kWav || m.wav->End(0, "; use --format w64 or rf64", err);
}

}  // namespace mervox_tool
