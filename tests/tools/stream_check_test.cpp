// SPDX-License-Identifier: BSD-3-Clause
// Telling G.723.1 from other bytes: the signatures that name a format, the
// near misses that a real stream may begin with, and the judge of frames.
#include <gtest/gtest.h>

#include <string>

#include "tools/stream_check.h"

namespace {

const char *Name(const std::string &head) {
  return mervox_tool::OtherFormatName(reinterpret_cast<const uint8_t *>(head.data()), head.size());
}

// A literal with its zero bytes.
template <size_t N>
std::string B(const char (&lit)[N]) {
  return std::string(lit, N - 1);
}

std::string Mpeg(int frames) {
  std::string b;
  for (int i = 0; i < frames; i++) b += std::string("\xFF\xFB\x90\x64", 4) + std::string(413, 'U');  // 417 bytes
  return b;
}

TEST(StreamCheck, SignaturesNameTheirFormatAndNearMissesDoNot) {
  struct Case {
    std::string head;
    const char *name;  // nullptr: none
  } cases[] = {
      {B("fLaC\0\0\0\x22"), "FLAC"},
      {"OggS" + std::string(24, '\0') + "OpusHead", "Ogg Opus"},
      {"OggS" + std::string(24, '\0') + "\x01vorbis", "Ogg Vorbis"},
      {std::string("ID3\x04\0\0\0\0\x01\x7f", 10), "MP3 (with an ID3 tag)"},
      {std::string("ID3\x09\0\0\0\0\x01\x7f", 10), nullptr},  // no ID3v2 version 9
      {std::string("ID3\x03\0\0\x80\0\0\0", 10), nullptr},    // a size byte with its top bit set
      {Mpeg(3), "MPEG audio (MP3)"},
      {Mpeg(2), nullptr},                                     // two headers in a row are not enough
      {Mpeg(3).replace(417, 1, "\x00"), nullptr},             // the chain broken
      {B("RIFX\0\0\0\0WAVE"), "RIFX (big-endian RIFF)"},
      {B("RIFF\0\0\0\0AVI "), "RIFF (not WAVE)"},
      {B("RIFF\0\0\0\0WAVE"), nullptr},                          // WAV: the header is read
      {B("FORM\0\0\0\0AIFF"), "AIFF"},
      {B("FORM\0\0\0\0ILBM"), nullptr},
      {std::string(".snd\0\0\0\x18\0\0\0\0\0\0\0\x03", 16), "Sun/NeXT AU"},
      {std::string(".snd\0\0\0\x04\0\0\0\0\0\0\0\x03", 16), nullptr},  // a header shorter than its own fields
      {"\xff\xff\xff\xff", nullptr},                          // untransmitted frames
      {std::string(24, '\0'), nullptr},                      // a 6.3 kbit/s frame of zeros
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "none");
    const char *got = Name(c.head);
    if (c.name) {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.name);
    } else {
      EXPECT_EQ(got, nullptr) << got;
    }
  }
}

// The judge counts undecodable frames, changes of rate and untransmitted
// frames right after speech; a pause (speech, SID, untransmitted, speech)
// is none of them.
TEST(StreamCheck, FramesBreakingTheRulesOfAStreamAreCounted) {
  struct Case {
    const char *what;
    std::vector<std::pair<int, bool>> frames;  // bytes, bad
    long implausible;
  } cases[] = {
      {"a pause", {{24, false}, {4, false}, {1, false}, {1, false}, {4, false}, {24, false}}, 0},
      {"a stream cut in a pause", {{1, false}, {1, false}, {4, false}, {20, false}}, 0},
      {"untransmitted after speech", {{20, false}, {1, false}, {1, false}}, 1},
      {"a change of rate, across a pause too", {{24, false}, {20, false}, {4, false}, {24, false}}, 2},
      {"undecodable", {{24, true}, {24, false}, {24, true}}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    mervox_tool::FrameCheck check;
    for (const auto &f : c.frames) check.Add(f.first, f.second);
    EXPECT_EQ(check.frames(), static_cast<long>(c.frames.size()));
    EXPECT_EQ(check.implausible(), c.implausible);
  }
  // More than a quarter, of at least ten frames.
  mervox_tool::FrameCheck edge, over, few;
  for (int i = 0; i < 20; i++) edge.Add(24, i < 5);
  for (int i = 0; i < 20; i++) over.Add(24, i < 6);
  for (int i = 0; i < 9; i++) few.Add(24, true);
  EXPECT_FALSE(edge.MostlyInvalid());
  EXPECT_TRUE(over.MostlyInvalid());
  EXPECT_FALSE(few.MostlyInvalid());
}

}  // namespace
