// SPDX-License-Identifier: BSD-3-Clause
#include "support/speech.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "api/encode_frame.h"
#include "api/encoder_state.h"
#include "support/frame_validator.h"

namespace mervox_test {

// Reads a headerless s16le file; false if it cannot be opened.
static bool ReadS16File(const std::string &path, std::vector<int16_t> *v) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // An odd trailing byte is dropped.
  v->resize(bytes.size() / 2);
  for (size_t i = 0; i < v->size(); i++)
    (*v)[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return true;
}

// Returns an empty vector when the recording cannot be opened; callers test for that to skip.
std::vector<int16_t> LoadCodec2(const std::string &name) {
  std::vector<int16_t> v;
  ReadS16File("/usr/share/codec2/raw/" + name, &v);
  return v;
}

std::vector<int16_t> LoudThenSilence(int seconds) {
  std::vector<int16_t> v = LoadCodec2("hts1a.raw");
  // Four times the level, clipped to the 16-bit range, so 10000 becomes 32767 instead of wrapping.
  for (int16_t &x : v) x = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, x * 4.0)));
  v.resize(v.size() + 8000 * static_cast<size_t>(seconds), 0);
  return v;
}

// The same seed gives the same samples. The level sets a scale factor, not a measured result: -60
// dB gives an amp of about 98.3, and loud settings are clipped.
std::vector<int16_t> LowNoise(size_t n, double dbfs, uint32_t seed) {
  // Paul Kellet's economy pink filter over a 32-bit LCG.
  std::vector<int16_t> v(n);
  double b0 = 0, b1 = 0, b2 = 0;
  const double amp = 32768.0 * std::pow(10.0, dbfs / 20.0) * 3.0;
  for (size_t i = 0; i < n; i++) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The upper 24 bits then
    // map to -1 up to just below 1.
    seed = seed * 1664525u + 1013904223u;
    const double white = ((seed >> 8) / 16777216.0) * 2.0 - 1.0;
    b0 = 0.99765 * b0 + white * 0.0990460;
    b1 = 0.96300 * b1 + white * 0.2965164;
    b2 = 0.57000 * b2 + white * 1.0526913;
    const double pink = (b0 + b1 + b2 + white * 0.1848) * 0.25;
    v[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, pink * amp))));
  }
  return v;
}

// A missing recording adds nothing, so only the silence and noise segments would remain.
std::vector<int16_t> SpeechWithPauses() {
  std::vector<int16_t> out;
  auto append = [&out](const std::vector<int16_t> &v) { out.insert(out.end(), v.begin(), v.end()); };
  append(LoadCodec2("hts1a.raw"));
  append(std::vector<int16_t>(16000, 0));  // 2 s digital silence
  append(LoadCodec2("morig.raw"));
  append(LowNoise(16000, -60.0, 7));
  append(LoadCodec2("hts2a.raw"));
  append(LowNoise(16000, -40.0, 11));
  append(LoadCodec2("forig.raw"));
  append(std::vector<int16_t>(8000, 0));
  return out;
}

// Every call restarts the shared static state, so runs are independent, but two threads must not
// call this at once.
Encoded EncodeWithRecon(const std::vector<int16_t> &pcm, int mode, float vadThrScale) {
  mervox::EncoderSettings set;
  static mervox::EncoderState st;  // large: keep it off the stack
  mervox::StartEncoder(&st, &set, static_cast<int16_t>(mode));
  // Must follow StartEncoder, since the settings are uninitialised until that call receives them.
  set.vadThrScale = vadThrScale;
  Encoded e;
  // Rounds up to whole frames: 241 samples make two frames and 480 reconstructed samples, the tail
  // of the last input being zeros.
  const size_t frames = (pcm.size() + 239) / 240;
  e.recon.resize(frames * 240);
  for (size_t f = 0; f < frames; f++) {
    int16_t in[240] = {0};
    for (size_t i = 0; i < 240 && f * 240 + i < pcm.size(); i++) in[i] = pcm[f * 240 + i];
    uint8_t buf[24];
    const int32_t n = mervox::EncodeFrame(&st, set, in, buf, &e.recon[f * 240]);
    e.stream.insert(e.stream.end(), buf, buf + n);
    e.frameBytes.push_back(n);
  }
  return e;
}

static std::string ScratchDir() {
  std::string d = std::string(MERVOX_BINARY_DIR) + "/test-scratch";
  // The result is ignored because the directory usually exists already; its parent must exist.
  mkdir(d.c_str(), 0755);
  return d;
}

// The stream is flushed and closed when it goes out of scope, so the file is complete once the
// caller has the path.
std::string WriteScratch(const std::string &name, const std::vector<uint8_t> &bytes) {
  std::string p = ScratchDir() + "/" + name;
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// Returns false if ffmpeg fails or cannot be run. The tag becomes part of file names inside a
// single-quoted shell command, so it must not contain a quote or a slash.
bool DecodeWithFfmpeg(const std::vector<uint8_t> &stream, const std::string &tag,
                      std::vector<int16_t> *pcm) {
  const std::string in = WriteScratch(tag + ".g723", stream);
  const std::string out = ScratchDir() + "/" + tag + ".dec.raw";
  // Removes the result of an earlier run, so that stale samples cannot pass for this decode.
  std::remove(out.c_str());
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -postfilter 0 -f g723_1 -i '" + in +
                          "' -f s16le -acodec pcm_s16le '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  return ReadS16File(out, pcm);
}

// Compares samples from begin up to end, or to the end of the shorter vector. Identical or empty
// ranges give 200 instead of a division by zero.
double SnrDb(const std::vector<float> &ref, const std::vector<int16_t> &x, size_t begin, size_t end) {
  double s = 0, e = 0;
  for (size_t i = begin; i < end && i < ref.size() && i < x.size(); i++) {
    s += (double)ref[i] * ref[i];
    const double d = (double)ref[i] - x[i];
    e += d * d;
  }
  if (e == 0) return 200.0;
  return 10.0 * std::log10(s / e);
}

// Uses frameBytes to find where each frame starts in the joined stream and stops at the first bad
// one. Sizes 24, 4, 1 put the frames at offsets 0, 24 and 28.
std::string ValidateStream(const Encoded &e, int mode) {
  const StreamMode m = ModeOf(mode);
  size_t off = 0;
  for (size_t f = 0; f < e.frameBytes.size(); f++) {
    const std::string err = ValidateFrame(&e.stream[off], e.frameBytes[f], m);
    if (!err.empty()) return "frame " + std::to_string(f) + ": " + err;
    off += static_cast<size_t>(e.frameBytes[f]);
  }
  return "";
}

// Passing an earlier result as h continues that hash, so data can be hashed in pieces. The product
// wraps modulo 2^64.
uint64_t Fnv1a(const std::vector<uint8_t> &bytes, uint64_t h) {
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace mervox_test
