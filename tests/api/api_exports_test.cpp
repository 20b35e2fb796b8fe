// The library as a host sees it: only the three exported functions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mervox.h"

namespace {

std::vector<int16_t> Tone(int frames) {
  std::vector<int16_t> v(240 * frames);
  uint32_t s = 1;
  for (size_t i = 0; i < v.size(); i++) {
    s = s * 1103515245u + 12345u;
    v[i] = static_cast<int16_t>(static_cast<int32_t>((s >> 16) & 0x3FFF) - 0x2000 +
                                (i % 57 < 3 ? 12000 : 0));
  }
  return v;
}

std::vector<uint8_t> EncodeAll(int mode, const std::vector<int16_t> &pcm) {
  INITenc(mode);
  std::vector<uint8_t> out;
  for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
    uint8_t buf[24];
    int32_t r = EncSoundFrame(&pcm[f], buf);
    out.insert(out.end(), buf, buf + (r == 0 ? 1 : 2 * r));
  }
  return out;
}

}  // namespace

TEST(EntryPoints, FrameSizesAndTypeBitsPerMode) {
  struct Case {
    int32_t mode;
    int32_t result;
    int typeCode;
  } cases[] = {{0, 10, 1}, {1, 12, 0}, {2, 10, 1}, {3, 12, 0},
               // A non-zero high half is ignored: only the low 16 bits select.
               {0x10001, 12, 0}, {static_cast<int32_t>(0xFFFF0000u), 10, 1}};
  std::vector<int16_t> pcm = Tone(1);
  for (const Case &c : cases) {
    INITenc(c.mode);
    uint8_t out[32];
    std::memset(out, 0xAA, sizeof out);
    ASSERT_EQ(EncSoundFrame(pcm.data(), out), c.result) << "mode " << c.mode;
    EXPECT_EQ(out[0] & 3, c.typeCode) << "mode " << c.mode;
    for (int i = 2 * c.result; i < 32; i++) EXPECT_EQ(out[i], 0xAA) << "mode " << c.mode << " byte " << i;
  }
}

TEST(EntryPoints, ModeOutsideTableKeepsSettingsAndResets) {
  std::vector<int16_t> pcm = Tone(6);
  const std::vector<uint8_t> fresh = EncodeAll(0, pcm);
  INITenc(0);
  uint8_t buf[24];
  EncSoundFrame(pcm.data(), buf);  // leave some state behind
  for (int32_t bad : {6, -1, 0x7FFF, 0x8000}) {
    EXPECT_EQ(INITenc(bad), 0);
    std::vector<uint8_t> out;
    for (size_t f = 0; f < pcm.size(); f += 240) {
      int32_t r = EncSoundFrame(&pcm[f], buf);
      ASSERT_EQ(r, 10) << "mode " << bad << " must keep 5.3 kbit/s";
      out.insert(out.end(), buf, buf + 20);
    }
    EXPECT_EQ(out, fresh) << "mode " << bad << " must reset the stream";
  }
}

TEST(EntryPoints, SetVadThrReturnsItsBitPattern) {
  const uint32_t patterns[] = {0x3F800000u, 0x00000000u, 0x80000000u, 0x7F800000u,
                               0x7FC00001u, 0x00000001u, 0xC0490FDBu};
  for (uint32_t p : patterns) {
    float f;
    std::memcpy(&f, &p, 4);
    EXPECT_EQ(static_cast<uint32_t>(SetVadThr(f)), p);
  }
  SetVadThr(1.0f);
}

// The threshold factor is set before INITenc and must still hold for the
// frames after it. A factor of 0 makes every frame speech, even quiet noise
// that the default factor calls a pause; a huge factor makes loud input a
// pause once the hangover has run out.
TEST(EntryPoints, VadThresholdSetBeforeInitencStillHoldsAfterIt) {
  std::vector<int16_t> quiet(240 * 30);
  uint32_t s = 7;
  for (int16_t &x : quiet) {
    s = s * 1103515245u + 12345u;
    x = static_cast<int16_t>(static_cast<int32_t>((s >> 16) & 31) - 16);
  }
  const std::vector<int16_t> loud = Tone(30);
  struct Case {
    const char *name;
    float scale;
    const std::vector<int16_t> *pcm;
    bool allSpeech;
  };
  const Case cases[] = {{"default, quiet", 1.0f, &quiet, false},
                        {"0, quiet", 0.0f, &quiet, true},
                        {"default, loud", 1.0f, &loud, true},
                        {"1e30, loud", 1e30f, &loud, false}};
  for (const Case &c : cases) {
    SetVadThr(c.scale);
    INITenc(5);
    int speech = 0, frames = 0;
    for (size_t f = 0; f + 240 <= c.pcm->size(); f += 240, frames++) {
      uint8_t buf[24];
      speech += EncSoundFrame(&(*c.pcm)[f], buf) == 12;
    }
    if (c.allSpeech)
      EXPECT_EQ(speech, frames) << c.name;
    else
      EXPECT_LT(speech, frames / 2) << c.name;
  }
  SetVadThr(1.0f);
}

TEST(EntryPoints, RunsFromInitAreIdentical) {
  std::vector<int16_t> pcm = Tone(20);
  for (int mode = 0; mode < 6; mode++) {
    const std::vector<uint8_t> a = EncodeAll(mode, pcm);
    EncodeAll((mode + 3) % 6, Tone(7));  // something else in between
    const std::vector<uint8_t> b = EncodeAll(mode, pcm);
    EXPECT_EQ(a, b) << "mode " << mode;
  }
}
