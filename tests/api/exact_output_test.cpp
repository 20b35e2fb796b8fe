// SPDX-License-Identifier: BSD-3-Clause
// Exact output through the exported entry points: the reference vectors byte
// for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mervox.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<int16_t> ReadS16(const std::string &path) {
  const std::vector<uint8_t> b = ReadFile(path);
  std::vector<int16_t> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return v;
}

// A fresh stream in the mode with the default detector threshold, as a host
// sees it: only the exported functions.
std::vector<uint8_t> Encode(int mode, const std::vector<int16_t> &pcm) {
  SetVadThr(1.0f);
  INITenc(mode);
  std::vector<uint8_t> out;
  for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
    uint8_t buf[24];
    const int32_t r = EncSoundFrame(&pcm[f], buf);
    out.insert(out.end(), buf, buf + (r == 0 ? 1 : 2 * r));
  }
  return out;
}

// Index of the first differing byte, or -1.
long FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

struct Vector {
  const char *name;
  int mode;
};
const Vector kVectors[] = {
    {"click_then_silence", 1},    // subnormal weighting memories decide the next lag
    {"long_pause_then_loud", 4},  // subnormal target in the pulse search
    {"noise_burst_noise", 5},     // SID spectrum summed in single precision
};

std::string VectorPath(const Vector &v, const char *ext) {
  std::string p = std::string(MERVOX_VECTORS_DIR) + "/" + v.name;
  if (std::strcmp(ext, ".g723") == 0) p += ".mode" + std::to_string(v.mode);
  return p + ext;
}

}  // namespace

TEST(ReferenceVectors, EncodeByteForByte) {
  for (const Vector &v : kVectors) {
    const std::vector<int16_t> pcm = ReadS16(VectorPath(v, ".raw"));
    const std::vector<uint8_t> expected = ReadFile(VectorPath(v, ".g723"));
    ASSERT_FALSE(pcm.empty()) << v.name;
    ASSERT_FALSE(expected.empty()) << v.name;
    const std::vector<uint8_t> got = Encode(v.mode, pcm);
    EXPECT_EQ(FirstDifference(got, expected), -1)
        << v.name << " in mode " << v.mode << ": " << got.size() << " bytes, expected " << expected.size();
  }
}
