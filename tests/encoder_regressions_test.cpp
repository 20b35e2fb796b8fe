// One test per fixed fault, each named after its symptom.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/encode_frame.h"
#include "api/encoder_state.h"
#include "support/speech.h"

using namespace mervox;

namespace {

template <size_t N>
int CountSubnormal(const float (&a)[N]) {
  int c = 0;
  for (float v : a) c += std::fpclassify(v) == FP_SUBNORMAL;
  return c;
}

}  // namespace

// Long digital silence after loud speech let the comfort-noise gain decay to
// the smallest subnormal, where x * 7/8 rounds back to x, and the synthesis
// memories followed it: they stayed subnormal for as long as the silence lasted.
TEST(EncoderRegressions, SubnormalsStuckInMemoriesDuringLongSilence) {
  if (mervox_test::LoadCodec2("hts1a.raw").empty()) GTEST_SKIP() << "codec2-examples not installed";
  const std::vector<int16_t> pcm = mervox_test::LoudThenSilence(30);
  for (int mode : {4, 5}) {
    EncoderSettings set;
    static EncoderState st;
    StartEncoder(&st, &set, static_cast<int16_t>(mode));
    int worst = 0;
    for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
      uint8_t out[24];
      EncodeFrame(&st, set, &pcm[f], out, nullptr);
      const int n = CountSubnormal(st.synMem) + CountSubnormal(st.cngEnergy) + CountSubnormal(st.cngAutocorr) +
                    CountSubnormal(st.vadFilter) + (std::fpclassify(st.cngGain) == FP_SUBNORMAL);
      int hist = 0;
      for (int i = 0; i < kHistOffset; i++)
        hist += (std::fpclassify(st.wsynHist[i]) == FP_SUBNORMAL) + (std::fpclassify(st.excHist[i]) == FP_SUBNORMAL) +
                (std::fpclassify(st.wspHist[i]) == FP_SUBNORMAL);
      worst = std::max(worst, n + hist);
    }
    EXPECT_EQ(worst, 0) << "mode " << mode;
  }
}
