// SPDX-License-Identifier: BSD-3-Clause
// The excitation held within 16 bits (LimitExcitation): in the encoder and
// the decoder on a loud periodic input, on every path, and in a
// comfort-noise half frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "api/decode_frame.h"
#include "api/decoder_state.h"
#include "api/encode_frame.h"
#include "api/encoder_state.h"
#include "bitstream/frame_params.h"
#include "dsp/cpu.h"
#include "silence/comfort_exc.h"
#include "tables/silence_tables.h"

using namespace mervox;

// A full-scale 150 Hz square wave (one second) drives the excitation past
// both ends of the 16-bit range in every mode. Both sides must clamp it
// there, and the decoder's excitation must stay the encoder's, on every
// path this machine runs.
TEST(ExcitationLimit, LoudSquareWaveKeepsBothSidesWithin16Bits) {
  std::vector<int16_t> x(8000);
  for (size_t n = 0; n < x.size(); n++) x[n] = std::fmod(150.0 * (double)n / 8000.0, 1.0) < 0.5 ? 32767 : -32767;
  const SimdPath saved = ActiveSimdPath();
  for (int32_t p = 0; p < kSimdPathCount; p++) {
    if (!ForceSimdPath(static_cast<SimdPath>(p))) continue;
    const char *path = SimdPathName(static_cast<SimdPath>(p));
    for (int mode = 0; mode < 6; mode++) {
      static EncoderState st;
      static DecoderState ds;
      EncoderSettings set;
      StartEncoder(&st, &set, (int16_t)mode);
      ResetDecoderState(&ds);
      int high = 0, low = 0;
      for (size_t f = 0; 240 * (f + 1) <= x.size(); f++) {
        uint8_t out[24];
        float pcm[240];
        const int32_t bytes = EncodeFrame(&st, set, x.data() + 240 * f, out, nullptr);
        DecodeFrame(&ds, out, bytes, 0, pcm);
        // excHist[145..384]: the frame just coded (the histories move below it).
        for (int n = 145; n < 385; n++) {
          const float e = st.hist.excHist[n];
          ASSERT_LE(e, 32767.0f) << path << " mode " << mode << " frame " << f;
          ASSERT_GE(e, -32768.0f) << path << " mode " << mode << " frame " << f;
          ASSERT_EQ(ds.excHist[n], e) << path << " mode " << mode << " frame " << f << " sample " << n;
          high += e == 32767.0f;
          low += e == -32768.0f;
        }
      }
      EXPECT_GT(high, 0) << path << " mode " << mode;
      EXPECT_GT(low, 0) << path << " mode " << mode;
    }
  }
  ForceSimdPath(saved);
}

// A comfort-noise half frame reaches the limit only from a history near the
// rail: from 145 samples at 32767 (a loud frame that ends at full scale),
// 1332 of the 65536 seeds draw rows, signs and positions whose pitch
// contribution (up to 0.9 of the history) plus a pulse (up to 5000) passes
// 32767; three of them here, at the loudest and the quietest gain. (Seed
// 12345, the first of every pause the encoder codes, is not among them.)
TEST(ExcitationLimit, ComfortNoiseHalfFrameFromAHistoryAtTheRail) {
  for (float gain : {sidGainTable[63], 0.0f})
    for (int16_t seed0 : {int16_t{-32759}, int16_t{-32748}, int16_t{-32672}}) {
      float buf[145 + 240];
      for (int n = 0; n < 145; n++) buf[n] = 32767.0f;
      FrameParams fp;
      std::memset(&fp, 0, sizeof fp);
      int16_t seed = seed0;
      MakeComfortExc(buf + 145, &fp, &seed, gain);
      int atRail = 0;
      for (int n = 145; n < 385; n++) {
        ASSERT_LE(buf[n], 32767.0f) << "seed " << seed0 << " sample " << n;
        ASSERT_GE(buf[n], -32768.0f) << "seed " << seed0 << " sample " << n;
        atRail += buf[n] == 32767.0f;
      }
      EXPECT_GT(atRail, 0) << "seed " << seed0 << " gain " << gain;
    }
}
