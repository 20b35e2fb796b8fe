// SPDX-License-Identifier: BSD-3-Clause
// What the mediastreamer2 plugin's end-to-end tests share: the host
// programs run with the build tree's plugin, WAV files, free loopback
// ports, and the alignment of what a host played with the library's own
// decoding of the same frames.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mervox.h"

namespace ms_test {

using Frames = std::vector<std::vector<uint8_t>>;

inline std::string ScratchDir(const std::string &name) {
  std::string dir = std::string(MERVOX_MS_SCRATCH) + "/" + name;
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot make " << dir;
  return dir;
}

inline std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteWav(const std::string &path, const std::vector<int16_t> &pcm) {
  auto le32 = [](std::string &s, uint32_t v) { for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (8 * i)); };
  auto le16 = [](std::string &s, uint32_t v) { for (int i = 0; i < 2; i++) s += static_cast<char>(v >> (8 * i)); };
  const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  std::string h = "RIFF";
  le32(h, 36 + data);
  h += "WAVEfmt ";
  le32(h, 16); le16(h, 1); le16(h, 1); le32(h, 8000); le32(h, 16000); le16(h, 2); le16(h, 16);
  h += "data";
  le32(h, data);
  std::ofstream f(path, std::ios::binary);
  f.write(h.data(), static_cast<std::streamsize>(h.size()));
  f.write(reinterpret_cast<const char *>(pcm.data()), static_cast<std::streamsize>(data));
}

// The samples of a 16-bit mono WAV file's data chunk, as far as they were
// written (a host stopped by a signal may leave the sizes unset).
inline std::vector<int16_t> ReadWav(const std::string &path) {
  std::vector<uint8_t> d = ReadFile(path);
  std::vector<int16_t> pcm;
  size_t i = 12;
  while (i + 8 <= d.size()) {
    uint32_t size = static_cast<uint32_t>(d[i + 4] | d[i + 5] << 8 | d[i + 6] << 16 | d[i + 7] << 24);
    if (std::memcmp(&d[i], "data", 4) == 0) {
      size_t n = (d.size() - i - 8) / 2;
      pcm.resize(n);
      std::memcpy(pcm.data(), &d[i + 8], n * 2);
      return pcm;
    }
    i += 8 + size + (size & 1);
  }
  return pcm;
}

// Two consecutive free UDP ports on loopback (RTP and RTCP), the first
// even, for hosts started by tests that run side by side.
inline int FreePortPair() {
  static std::mt19937 rng(static_cast<uint32_t>(getpid()) * 2654435761u);
  for (int attempt = 0; attempt < 200; attempt++) {
    int port = 20000 + 2 * static_cast<int>(rng() % 15000);
    bool free = true;
    for (int k = 0; k < 2 && free; k++) {
      int s = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port + k));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      free = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      close(s);
    }
    if (free) return port;
  }
  return -1;
}

// A host program with the build tree's plugin preloaded, its output in a
// log file.
class Host {
 public:
  Host(const std::vector<std::string> &args, const std::string &log, const std::string &cwd = ".",
       const std::string &stdin_path = "/dev/null") {
    pid_ = fork();
    if (pid_ == 0) {
      std::string preload = MERVOX_MS_PRELOAD;
#if defined(__SANITIZE_ADDRESS__)
      // The plugin and the library were built with the address sanitizer:
      // its runtime must come first in the uninstrumented host. Leaks are
      // not checked in the host processes (they are not ours).
      preload = std::string(MERVOX_MS_ASAN_RUNTIME) + ":" + preload;
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
      setenv("LD_PRELOAD", preload.c_str(), 1);
      setenv("MERVOX_MS_PLUGIN_DIR", MERVOX_MS_PLUGIN_DIR, 1);
      setenv("HOME", cwd.c_str(), 1);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      int in = open(stdin_path.c_str(), O_RDONLY);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;
  ~Host() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Asks the host to stop (SIGINT, as a user's Ctrl-C) and waits; returns
  // its wait status.
  int Stop(int seconds = 5) {
    kill(pid_, SIGINT);
    return Wait(seconds);
  }
  int Wait(int seconds) {
    int status = 0;
    for (int i = 0; i < seconds * 20; i++) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

inline void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The library's frames for pcm (zero-padded to whole frames, one frame more
// to flush), as mervox-encode writes them.
inline Frames EncodeFrames(const std::vector<int16_t> &pcm, int mode) {
  mervox_encoder *enc = mervox_encoder_create(mode, nullptr);
  Frames out;
  const size_t frames = (pcm.size() + MERVOX_DELAY_SAMPLES + MERVOX_FRAME_SAMPLES - 1) / MERVOX_FRAME_SAMPLES;
  for (size_t k = 0; k < frames; k++) {
    int16_t in[MERVOX_FRAME_SAMPLES] = {0};
    for (size_t i = 0; i < MERVOX_FRAME_SAMPLES && k * MERVOX_FRAME_SAMPLES + i < pcm.size(); i++)
      in[i] = pcm[k * MERVOX_FRAME_SAMPLES + i];
    uint8_t buf[MERVOX_MAX_FRAME_BYTES];
    int n = mervox_encode(enc, in, buf);
    out.emplace_back(buf, buf + (n > 0 ? n : 0));
  }
  mervox_encoder_destroy(enc);
  return out;
}

// How a host's output lines up with the library's decoding of the frames
// sent, frame by frame.
struct Alignment {
  size_t start = 0;      // output sample where frame 0 begins
  int checked = 0;       // frames of the stream walked
  int equal = 0;         // decoded as the library decodes the frame, sample for sample
  int concealed = 0;     // the frame never arrived: the library's concealment instead
  int inserted = 0;      // a frame of concealment the host asked for with no frame missing
  int shiftedFrames = 0; // frames the playout's removal or addition of samples cut into
  int differing = 0;     // frames that none of these explain
  std::vector<int> shifts;       // samples the host's playout removed (<0) or added (>0)
  std::vector<int> shiftFrames;  // the stream frame at which each shift was found
  std::vector<int> concealedFrames;
  std::vector<int> differingFrames;
  std::string Describe() const {
    std::ostringstream s;
    s << "start " << start << ", " << checked << " frames: " << equal << " equal, " << concealed
      << " concealed (frames";
    for (int k : concealedFrames) s << " " << k;
    s << "), " << inserted << " inserted, " << shiftedFrames << " cut by the playout, " << differing
      << " differing, playout shifts";
    for (size_t i = 0; i < shifts.size(); i++) s << " " << shifts[i] << "@" << shiftFrames[i];
    if (!differingFrames.empty()) s << ", first differing frames";
    for (size_t i = 0; i < differingFrames.size() && i < 8; i++) s << " " << differingFrames[i];
    return s.str();
  }
};

struct DecoderCopy {
  alignas(MERVOX_DECODER_ALIGN) unsigned char mem[8192];
  mervox_decoder *get() { return reinterpret_cast<mervox_decoder *>(mem); }
};

// Decodes one frame (nullptr: one that never came, concealed, or in a
// pause the comfort noise going on) on a copy of st; returns the samples
// and the copy.
inline void DecodeOn(const DecoderCopy &st, const std::vector<uint8_t> *frame, DecoderCopy *next,
                     int16_t pcm[MERVOX_FRAME_SAMPLES]) {
  std::memcpy(next->mem, st.mem, sizeof st.mem);
  if (frame != nullptr) mervox_decode(next->get(), frame->data(), static_cast<int>(frame->size()), pcm);
  else mervox_decode(next->get(), nullptr, 0, pcm);
}

inline bool SameAt(const std::vector<int16_t> &out, long pos, const int16_t pcm[MERVOX_FRAME_SAMPLES]) {
  if (pos < 0 || static_cast<size_t>(pos) + MERVOX_FRAME_SAMPLES > out.size()) return false;
  return std::memcmp(&out[static_cast<size_t>(pos)], pcm, MERVOX_FRAME_SAMPLES * 2) == 0;
}

// Walks the first `check` frames of the stream along the host's output,
// with the library's decoder (postfilter on, as the plugin runs it): each
// output frame is the frame's own decoding, or the concealment of a frame
// that never arrived (or that the host asked for in between), or the host's
// playout removed or added samples (a shift of the alignment).
inline Alignment Align(const Frames &stream, const std::vector<int16_t> &out, int check) {
  Alignment a;
  DecoderCopy st;
  if (mervox_decoder_get_size() > static_cast<int>(sizeof st.mem) || mervox_decoder_init(st.mem) != MERVOX_OK)
    return a;
  // The start: one of the first frames that decode to something other
  // than silence (the very first may have been lost), found anywhere in the
  // output, less the frames before it.
  int16_t pcm[MERVOX_FRAME_SAMPLES];
  DecoderCopy probe = st, next;
  long pos = -1;
  int tried = 0;
  for (size_t k = 0; k < stream.size() && pos < 0 && tried < 10; k++) {
    DecodeOn(probe, &stream[k], &next, pcm);
    probe = next;
    bool silent = true;
    for (int16_t x : pcm) silent = silent && x == 0;
    if (silent) continue;
    tried++;
    for (size_t p = k * MERVOX_FRAME_SAMPLES; p + MERVOX_FRAME_SAMPLES <= out.size(); p++) {
      if (SameAt(out, static_cast<long>(p), pcm)) {
        pos = static_cast<long>(p - k * MERVOX_FRAME_SAMPLES);
        break;
      }
    }
  }
  if (pos < 0) return a;
  a.start = static_cast<size_t>(pos);
  size_t j = 0;
  int pending = 0;  // differing frames since the last frame explained
  while (j < static_cast<size_t>(check) && j < stream.size() &&
         static_cast<size_t>(pos) + MERVOX_FRAME_SAMPLES <= out.size()) {
    a.checked++;
    DecoderCopy got;
    DecodeOn(st, &stream[j], &got, pcm);
    if (SameAt(out, pos, pcm)) {
      a.differing += pending;
      pending = 0;
      a.equal++;
      st = got;
      j++;
      pos += MERVOX_FRAME_SAMPLES;
      continue;
    }
    // Concealment: a frame lost, or one the host added.
    DecoderCopy hid;
    int16_t conc[MERVOX_FRAME_SAMPLES];
    DecodeOn(st, nullptr, &hid, conc);
    if (SameAt(out, pos, conc)) {
      int16_t after[MERVOX_FRAME_SAMPLES];
      DecoderCopy tmp;
      bool nextFollows = j + 1 < stream.size() && (DecodeOn(hid, &stream[j + 1], &tmp, after), SameAt(out, pos + MERVOX_FRAME_SAMPLES, after));
      bool sameFollows = (DecodeOn(hid, &stream[j], &tmp, after), SameAt(out, pos + MERVOX_FRAME_SAMPLES, after));
      a.differing += pending;
      pending = 0;
      st = hid;
      pos += MERVOX_FRAME_SAMPLES;
      if (sameFollows && !nextFollows) {
        a.inserted++;
        a.checked--;
      } else {
        a.concealed++;
        a.concealedFrames.push_back(static_cast<int>(j));
        j++;
      }
      continue;
    }
    // The playout moved: the same frame (or its concealment, if it was
    // lost) a few samples earlier or later.
    bool shifted = false;
    for (int d = 1; d <= 4 * MERVOX_FRAME_SAMPLES && !shifted; d++) {
      for (int sign : {-1, 1}) {
        if (SameAt(out, pos + sign * d, pcm) || SameAt(out, pos + sign * d, conc)) {
          a.shifts.push_back(sign * d);
          a.shiftFrames.push_back(static_cast<int>(j));
          pos += sign * d;
          shifted = true;
          break;
        }
      }
    }
    if (shifted) {
      // The frames since the last one explained held the samples removed
      // (or were split by those added).
      a.shiftedFrames += pending;
      pending = 0;
      a.checked--;
      continue;
    }
    pending++;
    a.differingFrames.push_back(static_cast<int>(j));
    st = got;
    j++;
    pos += MERVOX_FRAME_SAMPLES;
  }
  a.differing += pending;
  return a;
}

}  // namespace ms_test
