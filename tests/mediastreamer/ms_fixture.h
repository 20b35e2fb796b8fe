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
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// In a build with the address sanitizer the plugin and the library need its
// runtime loaded first, and the hosts (not instrumented) hang at start-up
// with it preloaded (in their sound card set-up, before any of our code
// runs): the end-to-end tests run in the ordinary builds only.
#if defined(__SANITIZE_ADDRESS__)
#define MS_SKIP_UNDER_SANITIZER() GTEST_SKIP() << "the hosts do not start with the address sanitizer's runtime"
#else
#define MS_SKIP_UNDER_SANITIZER() (void)0
#endif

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
// even, for hosts started by tests that run side by side. The hosts bind
// with SO_REUSEADDR, so two of them would share a port without an error:
// each pair is also locked (flock on a file in /tmp/mervox-ms-ports, held until the test
// process ends, released by the kernel even if it crashes), so that no two
// tests on this machine take the same pair at the same time.
inline int FreePortPair() {
  static std::mt19937 rng(static_cast<uint32_t>(getpid()) * 2654435761u ^
                          static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 500; attempt++) {
    int port = 20000 + 2 * static_cast<int>(rng() % 15000);
    mkdir("/tmp/mervox-ms-ports", 0777);
    const std::string lock = "/tmp/mervox-ms-ports/" + std::to_string(port);
    int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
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
    if (free) return port;  // fd stays open: the lock is held to the end
    close(fd);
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

// Waits until the host's log holds text (at most seconds); whether it does.
// A host's start-up (plugins, sound cards) takes from a tenth of a second
// to several on a loaded machine: the tests wait for it to run rather than
// for a fixed time, since a receiver that misses the first packets decodes
// from another state and never matches the library's decoding.
inline bool WaitForLog(const std::string &log, const std::string &text, double seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    const std::vector<uint8_t> d = ReadFile(log);
    if (std::string(d.begin(), d.end()).find(text) != std::string::npos) return true;
    Sleep(0.02);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}
// The log line of a mediastream whose graph runs (its sockets are bound
// and its ticker started before the mixer first ticks).
constexpr const char *kMediastreamRunning = "is entering bypass mode";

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
  int unplayed = 0;      // frames lost before the first one received (the receiver starts after them)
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
    s << "start " << start << ", " << checked << " frames: " << unplayed << " lost before the first, " << equal
      << " equal, " << concealed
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

inline bool Silent(const int16_t pcm[MERVOX_FRAME_SAMPLES]) {
  for (int i = 0; i < MERVOX_FRAME_SAMPLES; i++)
    if (pcm[i] != 0) return false;
  return true;
}

// Whether the output frame after the one at `at` is frame k's decoding, or
// its concealment, from state st (or the stream has ended there).
inline bool NextFits(const DecoderCopy &st, const Frames &stream, size_t k, const std::vector<int16_t> &out, long at) {
  const long next = at + MERVOX_FRAME_SAMPLES;
  if (k >= stream.size() || static_cast<size_t>(next) + MERVOX_FRAME_SAMPLES > out.size()) return true;
  DecoderCopy tmp;
  int16_t pcm[MERVOX_FRAME_SAMPLES];
  DecodeOn(st, &stream[k], &tmp, pcm);
  if (SameAt(out, next, pcm)) return true;
  DecodeOn(st, nullptr, &tmp, pcm);
  return SameAt(out, next, pcm);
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
  // than silence, found in the output's first seconds, less the frames
  // before it; decoded with every frame before it received, or with one or
  // two of them lost (the simulator may drop any packet). The receiver plays
  // nothing before its first packet, so its decoder starts at the first
  // frame received: the stream may also start a few frames in.
  int16_t pcm[MERVOX_FRAME_SAMPLES];
  long pos = -1;
  size_t first = 0;
  const size_t firstFrames = std::min<size_t>(stream.size(), 12);
  const size_t searchEnd = std::min<size_t>(out.size(), 4 * 8000);
  for (first = 0; first < 4 && pos < 0; first++) {
    // lost1, lost2 == firstFrames: none.
    for (size_t lost1 = first + 1; lost1 <= firstFrames && pos < 0; lost1++) {
      for (size_t lost2 = lost1; lost2 <= firstFrames && pos < 0; lost2++) {
        if (lost2 == lost1 && lost1 != firstFrames) continue;
        DecoderCopy probe = st, next;
        for (size_t k = first; k < firstFrames && pos < 0; k++) {
          const bool lost = k == lost1 || k == lost2;
          DecodeOn(probe, lost ? nullptr : &stream[k], &next, pcm);
          probe = next;
          if (Silent(pcm) || lost) continue;
          for (size_t p = (k - first) * MERVOX_FRAME_SAMPLES; p + MERVOX_FRAME_SAMPLES <= searchEnd; p++) {
            if (SameAt(out, static_cast<long>(p), pcm)) {
              pos = static_cast<long>(p - (k - first) * MERVOX_FRAME_SAMPLES);
              break;
            }
          }
        }
      }
    }
  }
  if (pos < 0) return a;
  first--;
  a.unplayed = static_cast<int>(first);
  a.checked = a.unplayed;
  a.start = static_cast<size_t>(pos);
  size_t j = first;
  int pending = 0;  // differing frames since the last frame explained
  // The state had the last differing frame been lost instead (a playout
  // cut may fall on a lost frame's concealment).
  DecoderCopy cutLost;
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
    // Before anything was played the output is silence: the frame was lost
    // before the first one the receiver got, and its decoder is still new.
    if (a.equal == 0 && a.concealed == 0 && a.shifts.empty() && Silent(&out[static_cast<size_t>(pos)])) {
      a.unplayed++;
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
        const long at = pos + sign * d;
        // A frame of silence matches any silence: only a frame with sound
        // in it, and the frame after it in its place too, shows a shift.
        const bool byFrame = !Silent(pcm) && SameAt(out, at, pcm) && NextFits(got, stream, j + 1, out, at);
        const bool byLoss = !byFrame && !Silent(conc) && SameAt(out, at, conc) && NextFits(hid, stream, j + 1, out, at);
        bool byCutLoss = false;
        if (!byFrame && !byLoss && pending == 1) {
          DecoderCopy alt;
          int16_t altPcm[MERVOX_FRAME_SAMPLES];
          for (const std::vector<uint8_t> *f : {&stream[j], static_cast<const std::vector<uint8_t> *>(nullptr)}) {
            DecodeOn(cutLost, f, &alt, altPcm);
            if (!byCutLoss && !Silent(altPcm) && SameAt(out, at, altPcm) && NextFits(alt, stream, j + 1, out, at)) {
              byCutLoss = true;
              st = cutLost;
              a.concealedFrames.push_back(static_cast<int>(j - 1));
            }
          }
        }
        if (byFrame || byLoss || byCutLoss) {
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
    cutLost = hid;
    st = got;
    j++;
    pos += MERVOX_FRAME_SAMPLES;
  }
  a.differing += pending;
  return a;
}

}  // namespace ms_test
