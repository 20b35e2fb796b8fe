// SPDX-License-Identifier: BSD-3-Clause
// The fixture of the command-line encoder's tests: a private work directory,
// a shell to run the encoder in it, and readers for what it writes.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mervox.h"

namespace tool_test {


inline const char kTool[] = MERVOX_ENCODE;
inline const char kDecoder[] = MERVOX_DECODE;
inline const char kSpeech[] = "/usr/share/codec2/raw/hts1a.raw";  // 8 kHz s16le speech

struct Result {
  int status;  // exit status, or 128 + signal
  std::string out, err;
};

inline std::string ReadText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<int16_t> ReadS16(const std::string &path) {
  const std::string b = ReadText(path);
  std::vector<int16_t> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = static_cast<int16_t>(static_cast<uint8_t>(b[2 * i]) | (static_cast<uint8_t>(b[2 * i + 1]) << 8));
  return v;
}

inline void WriteS16(const std::string &path, const std::vector<int16_t> &v) {
  std::ofstream f(path, std::ios::binary);
  for (int16_t s : v) {
    const char b[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
    f.write(b, 2);
  }
}

using Frame = std::vector<uint8_t>;

// The frames of a raw stream, walked by their type codes (a last one cut
// short as it is).
inline std::vector<Frame> Split(const std::string &stream) {
  std::vector<Frame> frames;
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min<size_t>(static_cast<size_t>(mervox_frame_bytes(static_cast<uint8_t>(stream[at]))), stream.size() - at);
    frames.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
    at += n;
  }
  return frames;
}

// What the library makes of the frames, each given with the bytes it has;
// an empty frame is a lost one.
inline std::vector<int16_t> LibraryDecode(const std::vector<Frame> &frames, bool postfilter = true) {
  mervox_decoder *dec = mervox_decoder_create(nullptr);
  mervox_decoder_set_postfilter(dec, postfilter);
  std::vector<int16_t> out;
  for (const Frame &f : frames) {
    int16_t pcm[240];
    mervox_decode(dec, f.empty() ? nullptr : f.data(), static_cast<int>(f.size()), pcm);
    out.insert(out.end(), pcm, pcm + 240);
  }
  mervox_decoder_destroy(dec);
  return out;
}

// Frames of a stream of n input samples: enough that the last one, which
// lags by 60 samples, reaches it.
inline size_t StreamFrames(size_t n) { return (n + 60 + 239) / 240; }

// The stream that the shared library makes of the same samples.
inline std::vector<uint8_t> LibraryStream(const std::vector<int16_t> &pcm, int mode, float threshold) {
  INITenc(mode);
  SetVadThr(threshold);
  std::vector<uint8_t> out;
  for (size_t f = 0; f < StreamFrames(pcm.size()) * 240; f += 240) {
    int16_t frame[240] = {};
    for (size_t i = 0; i < 240 && f + i < pcm.size(); i++) frame[i] = pcm[f + i];
    uint8_t buf[24];
    const int32_t r = EncSoundFrame(frame, buf);
    out.insert(out.end(), buf, buf + (r == 0 ? 1 : 2 * r));
  }
  SetVadThr(1.0f);
  return out;
}

// A number from the tool's one-line JSON summary.
inline double JsonNumber(const std::string &json, const std::string &key) {
  const size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << key << " in " << json;
    return NAN;
  }
  return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mervox-tool-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    work_ = root_ + "/work";
    ASSERT_EQ(std::system(("mkdir " + work_).c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

  std::string Path(const std::string &name) const { return work_ + "/" + name; }

  // Runs a shell command in the work directory; "TOOL" stands for the
  // encoder, "DECODER" for the decoder.
  Result Run(std::string cmd) const {
    for (size_t at; (at = cmd.find("DECODER")) != std::string::npos;) cmd.replace(at, 7, kDecoder);
    for (size_t at; (at = cmd.find("TOOL")) != std::string::npos;) cmd.replace(at, 4, kTool);
    const std::string full = "cd " + work_ + " && { " + cmd + " ; } >" + root_ + "/stdout 2>" + root_ + "/stderr";
    const int rc = std::system(full.c_str());
    Result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
    r.out = ReadText(root_ + "/stdout");
    r.err = ReadText(root_ + "/stderr");
    return r;
  }

  void Sh(const std::string &cmd) const {
    const Result r = Run(cmd);
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.err;
  }

  // Every name in the work directory, hidden ones included.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    if (DIR *d = opendir(work_.c_str())) {
      while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }

  // Every entry under the work directory, subdirectories included, with its
  // type, permission bits and content; symbolic links are not followed.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> entries;
    Walk("", &entries);
    return entries;
  }

  std::string root_, work_;

 private:
  void Walk(const std::string &rel, std::map<std::string, std::string> *entries) const {
    DIR *d = opendir((work_ + "/" + rel).c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string r = rel.empty() ? name : rel + "/" + name;
      const std::string full = work_ + "/" + r;
      struct stat st {};
      if (lstat(full.c_str(), &st) != 0) continue;
      std::string what = std::to_string(st.st_mode) + " ";
      if (S_ISREG(st.st_mode)) {
        what += ReadText(full);
      } else if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        const ssize_t n = readlink(full.c_str(), buf, sizeof buf);
        what += std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
      } else if (S_ISCHR(st.st_mode)) {
        what += std::to_string(st.st_rdev);
      }
      (*entries)[r] = what;
      if (S_ISDIR(st.st_mode)) Walk(r, entries);
    }
    closedir(d);
  }

 public:
};

}  // namespace tool_test
