// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "weighting/subframe_filters.h"
#include "weighting/synthesis_step.h"

using namespace mervox;

namespace {

// Random filters and memories of one subframe; wsyn = wsynHist + 145 is the
// subframe's slot, as for subframe 0 of a frame.
struct Filters {
  float qlpc[10];
  WeightCoefs wc;
  float synMem[10];
  float wsynHist[205];
  float *wsyn = wsynHist + 145;

  explicit Filters(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> c(-0.35f, 0.35f), m(-3000.0f, 3000.0f);
    for (int i = 0; i < 10; i++) {
      qlpc[i] = c(rng);
      wc.zeroCoef[i] = c(rng);
      wc.poleCoef[i] = 0.5f * c(rng);
      synMem[i] = m(rng);
    }
    for (float &v : wsynHist) v = m(rng);
  }
};

}  // namespace

TEST(ImpulseResp, UnitImpulseWithAndWithoutShaping) {
  const float qlpc[10] = {};
  const WeightCoefs wc = {};
  const HnsParams cases[] = {{30, 0.0f}, {30, -0.0f}, {30, 0.25f}, {15, 0.3125f},
                             {59, 0.1f}, {60, 0.3f},  {145, 0.3f}};
  for (const HnsParams &hns : cases) {
    float h[60];
    CalcImpulseResp(h, qlpc, wc, hns);
    for (int n = 0; n < 60; n++) {
      const float want = n == 0 ? 1.0f : (n == hns.lag && hns.lag < 60 ? -hns.gain : 0.0f);
      ASSERT_EQ(h[n], want) << "lag " << hns.lag << " gain " << hns.gain << " n " << n;
    }
  }
}

// The model of the search loop: the shaped weighted synthesis of a subframe is
// its ringing plus the excitation convolved with h. SubtractRinging,
// CalcImpulseResp and UpdateMemories have to agree on it, for shaping lags
// inside and beyond the subframe (145 reaches wsynHist[0]).
TEST(SubframeFilters, RingingPlusImpulseResponseGivesFilteredExcitation) {
  const HnsParams cases[] = {{50, 0.0f}, {20, 0.3f}, {59, 0.25f}, {80, 0.3125f}, {145, 0.2f}};
  unsigned seed = 1;
  for (const HnsParams &hns : cases) {
    Filters f(seed++);
    std::mt19937 rng(seed * 77);
    std::uniform_real_distribution<float> d(-2000.0f, 2000.0f);
    float exc[60];
    for (float &v : exc) v = d(rng);

    float negRinging[60] = {};
    SubtractRinging(negRinging, f.qlpc, f.wc, hns, f.wsyn, f.synMem);
    float h[60];
    CalcImpulseResp(h, f.qlpc, f.wc, hns);
    EXPECT_EQ(h[0], 1.0f);
    UpdateMemories(exc, f.qlpc, f.wc, f.synMem, f.wsyn, nullptr);

    for (int n = 0; n < 60; n++) {
      double model = -(double)negRinging[n];
      for (int k = 0; k <= n; k++) model += (double)h[n - k] * exc[k];
      const double shaped = (double)f.wsyn[n] - (double)hns.gain * f.wsyn[n - hns.lag];
      ASSERT_NEAR(shaped, model, 1e-5 * (std::fabs(model) + 1000.0))
          << "lag " << hns.lag << " gain " << hns.gain << " n " << n;
    }
  }
}

TEST(SubframeFilters, ZeroExcitationReproducesTheRinging) {
  for (unsigned seed : {5u, 6u, 7u}) {
    Filters f(seed);
    const HnsParams hns = {40, 0.3f};
    float target[60] = {};
    SubtractRinging(target, f.qlpc, f.wc, hns, f.wsyn, f.synMem);
    float ringing[60];
    for (int n = 0; n < 60; n++) ringing[n] = f.wsyn[n];

    // Zero-input synthesis from the memory, oldest first.
    float y[70];
    for (int i = 0; i < 10; i++) y[i] = f.synMem[i];
    for (int n = 10; n < 70; n++) {
      double acc = 0.0;
      for (int i = 1; i <= 10; i++) acc += (double)f.qlpc[i - 1] * y[n - i];
      y[n] = (float)acc;
    }

    const float exc[60] = {};
    float syn[60];
    UpdateMemories(exc, f.qlpc, f.wc, f.synMem, f.wsyn, syn);
    for (int n = 0; n < 60; n++) {
      ASSERT_EQ(f.wsyn[n], ringing[n]) << n;
      ASSERT_EQ(syn[n], y[10 + n]) << n;
    }
    for (int i = 0; i < 10; i++) EXPECT_EQ(f.synMem[i], y[60 + i]) << i;
  }
}

TEST(SubframeFilters, ZeroMemoriesLeaveTheTargetAlone) {
  Filters f(9);
  for (float &v : f.synMem) v = 0.0f;
  for (float &v : f.wsynHist) v = 0.0f;
  float target[60];
  for (int n = 0; n < 60; n++) target[n] = (float)(n * 37 - 1000);
  float before[60];
  for (int n = 0; n < 60; n++) before[n] = target[n];
  SubtractRinging(target, f.qlpc, f.wc, HnsParams{30, 0.3f}, f.wsyn, f.synMem);
  for (int n = 0; n < 60; n++) ASSERT_EQ(target[n], before[n]) << n;
}

// The four responses of a frame run side by side and the cascades run their
// filters skewed; on every arithmetic path each output must be the one the
// one-subframe, one-filter-at-a-time order gives.
TEST(SubframeFilters, SideBySideKernelsMatchOneAtATime) {
  const HnsParams hns[4] = {{15, 0.3125f}, {59, 0.2f}, {60, 0.3f}, {33, 0.0f}};
  // On the active path; tests/kernels checks the others against the plain one.
  {
    for (unsigned seed : {21u, 22u}) {
      float qlpc[4][10];
      WeightCoefs wc[4];
      for (unsigned k = 0; k < 4; k++) {
        Filters f(seed * 4 + k);
        std::memcpy(qlpc[k], f.qlpc, sizeof qlpc[k]);
        wc[k] = f.wc;
      }
      float h4[4][60];
      CalcImpulseResps(h4, qlpc, wc, hns);
      for (int k = 0; k < 4; k++) {
        float h[60];
        CalcImpulseResp(h, qlpc[k], wc[k], hns[k]);
        for (int n = 0; n < 60; n++) ASSERT_EQ(h4[k][n], h[n]) << "subframe " << k << " n " << n;
      }

      // Ringing and memory update against the filters written out one by one.
      Filters f(seed);
      float y[70], z[60], w[70];
      for (int i = 0; i < 10; i++) {
        y[i] = f.synMem[i];
        w[i] = f.wsyn[i - 10];
      }
      float exc[60];
      for (int n = 0; n < 60; n++) exc[n] = (float)((n * 7919) % 4001 - 2000);
      for (int n = 0; n < 60; n++) {
        double acc = exc[n];
        for (int i = 1; i <= 10; i++) acc += (double)f.qlpc[i - 1] * y[10 + n - i];
        y[10 + n] = (float)acc;
      }
      for (int n = 0; n < 60; n++) {
        double acc = y[10 + n];
        for (int i = 1; i <= 10; i++) acc -= (double)f.wc.zeroCoef[i - 1] * y[10 + n - i];
        z[n] = (float)acc;
      }
      for (int n = 0; n < 60; n++) {
        double acc = z[n];
        for (int i = 1; i <= 10; i++) acc += (double)f.wc.poleCoef[i - 1] * w[10 + n - i];
        w[10 + n] = (float)acc;
      }
      float syn[60];
      UpdateMemories(exc, f.qlpc, f.wc, f.synMem, f.wsyn, syn);
      for (int n = 0; n < 60; n++) {
        ASSERT_EQ(syn[n], y[10 + n]) << n;
        ASSERT_EQ(f.wsyn[n], w[10 + n]) << n;
      }
    }
  }
}

// The synthesis step sums newest term last and must still round as the
// filter's order (newest first) does. Sums placed within a few double steps
// of a float rounding boundary are where the two orders part: the step must
// follow the filter's order there too, on every kind of value.
TEST(SynthesisStep, RoundsAsTheFiltersOrderAtFloatRoundingBoundaries) {
  std::mt19937 g(7);
  std::uniform_real_distribution<double> coef(-1.8, 1.8), val(-20000.0, 20000.0), unit(0.0, 1.0);
  int parted = 0;
  for (int t = 0; t < 20000; t++) {
    double a[10], ybuf[10];
    const double scale = t % 4 == 0 ? 1e-30 : t % 4 == 1 ? 1.0 : t % 4 == 2 ? 1e-3 : 1e4;
    for (int i = 0; i < 10; i++) {
      a[i] = (float)coef(g);
      ybuf[i] = (float)(val(g) * scale);
    }
    const double *y = ybuf + 10;
    auto filterOrder = [&](double u) {
      double acc = u;
      for (int i = 0; i < 10; i++) acc += a[i] * y[-1 - i];
      return acc;
    };
    // An input that puts the filter-order sum near the midpoint between two
    // floats (or, one trial in eight, on an ordinary value).
    double u = (float)(val(g) * scale);
    if (t % 8) {
      const double s = filterOrder(u);
      const float f = (float)s;
      const double mid = ((double)f + (double)std::nextafter(f, s > f ? INFINITY : -INFINITY)) / 2;
      u += (mid - s) + (unit(g) - 0.5) * 8 * std::fabs(s) * 0x1p-52;
    }
    double bound = 0;
    for (int i = 0; i < 10; i++) bound += std::fabs(a[i] * y[-1 - i]);
    const float want = (float)filterOrder(u);
    double newestLast = u;
    for (int i = 9; i >= 0; i--) newestLast += a[i] * y[-1 - i];
    if ((float)newestLast != want) parted++;
    const double got = mervox::SynthesisStep(u, a, y, bound), wanted = want;
    ASSERT_EQ(std::memcmp(&got, &wanted, sizeof got), 0) << "trial " << t << ", u " << u;
  }
  // The cases reach the step's second path: the plain newest-last sum would
  // have rounded the other way in some of them.
  EXPECT_GT(parted, 100);
}
