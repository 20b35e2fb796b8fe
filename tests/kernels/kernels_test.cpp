// SPDX-License-Identifier: BSD-3-Clause
// Every entry of every kernel table, on every path this machine runs,
// against the plain entry: the same inputs must give the same bytes. Inputs
// are seeded random data of several kinds (ordinary, zeros, subnormals,
// large values) and the boundaries of the kernels' lags and offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "decoder/postfilter_kernels.h"
#include "dsp/cpu.h"
#include "dsp/pcm16.h"
#include "dsp/scan_best.h"
#include "excitation/adaptive_cb_kernels.h"
#include "excitation/pulse_search_kernels.h"
#include "excitation/tone_guard_kernels.h"
#include "lpc/analyze_lpc_kernels.h"
#include "lpc/high_pass_kernels.h"
#include "lpc/lpc_to_lsp_kernels.h"
#include "lpc/quant_lsp_kernels.h"
#include "lpc/solve_durbin_kernels.h"
#include "tables/acb_gain_tables.h"
#include "tables/lsp_codebooks.h"
#include "weighting/hns_kernels.h"
#include "weighting/open_loop_pitch_kernels.h"
#include "weighting/subframe_filters_kernels.h"
#include "weighting/weight_filter_kernels.h"

using namespace mervox;

namespace {

// A table struct holds function pointers only; its size tells how many. A
// kernel added to a table fails the count below until it has a case here.
template <typename K>
constexpr int Entries() {
  // Holds only while a table is nothing but function pointers of one size: two 8-byte pointers
  // make 16 bytes, so 16 / 8 = 2. A data member or padding would upset this count and the null
  // check that ForEachPath bases on it.
  return static_cast<int>(sizeof(K) / sizeof(void (*)()));
}

// Runs check(kernels of path p, plain kernels) for every available path
// but the plain one, and checks that no entry of any path is empty.
template <typename K, typename F>
void ForEachPath(const K *const (&table)[kSimdPathCount], F check) {
  // Tables of paths this machine cannot run are checked for null as well, since reading a pointer
  // needs no special instructions. A null entry ends the helper here, before any kernel is called.
  for (int p = 0; p < kSimdPathCount; p++) {
    void (*fn[Entries<K>()])();
    // Copying the struct's bytes into an array lets one loop look at the entries without knowing
    // their names or signatures. The pointers are compared with null here, not called through this
    // type.
    std::memcpy(fn, table[p], sizeof fn);
    for (auto f : fn) ASSERT_NE(f, nullptr) << SimdPathName(static_cast<SimdPath>(p));
  }
  ASSERT_EQ(table[kSimdPlain], table[kSimdPlain]);
  // Starting at 1 leaves out the plain path, which relies on kSimdPlain being the first path,
  // number 0.
  for (int p = 1; p < kSimdPathCount; p++) {
    // Kernels of an unavailable path must not be called, so such a path gets the null check above
    // and nothing more.
    if (!SimdPathAvailable(static_cast<SimdPath>(p))) continue;
    SCOPED_TRACE(SimdPathName(static_cast<SimdPath>(p)));
    // A fatal assertion inside check returns from the lambda alone, so after a mismatch on one
    // path the loop still goes on to the next.
    check(*table[p], *table[kSimdPlain]);
  }
}

// Compares bytes, not values: 0.0f and -0.0f differ here although == calls them equal, and two
// NaNs match if their bits do. For a struct with n = 1 the padding counts too. With n = 0 the
// result is true.
template <typename T>
bool Same(const T *a, const T *b, size_t n) {
  return std::memcmp(a, b, n * sizeof(T)) == 0;
}

// Kinds of input: ordinary speech-like values, small values, zeros,
// subnormals, large values, and a mix of all of them.
enum Kind { kOrdinary, kSmall, kZero, kSubnormal, kLarge, kMixed, kKinds };
// Indexed by Kind, so the names must keep the enum's order. A kind added without a name would
// leave a null pointer at the end.
const char *const kKindName[kKinds] = {"ordinary", "small", "zero", "subnormal", "large", "mixed"};

// Seeded source of all test input. The tests create it inside the lambda given to ForEachPath, so
// each path starts again from the same seed. The draws are sequential: adding or removing one
// shifts the values of the cases after it. The standard fixes the output of mt19937 but not that
// of the distributions, so the numbers may differ between standard libraries.
struct Rng {
  std::mt19937 g;
  explicit Rng(uint32_t seed) : g(seed) {}
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
  // Both ends are included, unlike Uniform, whose upper end is left out; callers picking an index
  // therefore pass size - 1.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
  float Value(Kind k) {
    switch (k) {
      case kOrdinary: return (float)Uniform(-20000.0, 20000.0);
      case kSmall: return (float)Uniform(-1.0, 1.0);
      case kZero: return 0.0f;
      // The smallest normal float is about 1.18e-38, so a magnitude of at most 1e-39 is subnormal
      // once rounded to float, or zero. A path that flushes subnormals to zero would show up here.
      case kSubnormal: return (float)(Uniform(-1.0, 1.0) * 1e-39);
      // The square of 1e15 is 1e30, which a float can still hold (its limit is about 3.4e38),
      // while a product of three such values, 1e45, cannot be held.
      case kLarge: return (float)(Uniform(-1.0, 1.0) * 1e15);
      // kMixed chooses a kind anew for each value, so neighbours in one array can differ by many
      // orders of magnitude. The draw stops at kMixed - 1, so the recursion goes one level deep.
      default: return Value(static_cast<Kind>(Int(0, kMixed - 1)));
    }
  }
  // With n = 0 nothing is written or drawn, which the postfilter's empty directions and the pulse
  // search's keep = 60 rely on.
  void Fill(float *x, int n, Kind k) {
    for (int i = 0; i < n; i++) x[i] = Value(k);
  }
  // Filter coefficients small enough for a stable recursion.
  void Coefs(float *c, int n, double scale = 0.09) {
    // The callers ask for ten coefficients. Ten magnitudes of at most 0.09 sum to at most 0.9,
    // below 1, so a recursion over the last ten outputs cannot grow without bound. A larger scale
    // or order would need this sum checked again.
    for (int i = 0; i < n; i++) c[i] = (float)Uniform(-scale, scale);
  }
  WeightCoefs Weights() {
    WeightCoefs w;
    Coefs(w.zeroCoef, 10);
    Coefs(w.poleCoef, 10);
    return w;
  }
};

// The trial number also selects edge cases, such as the first ten trials that walk through the
// edge lags in AdaptiveCb. Fewer than ten trials would silently drop some of them.
constexpr int kTrials = 40;  // random cases per kind

// ---- dsp ----------------------------------------------------------------------

TEST(Kernels, ScanBest) {
  static_assert(Entries<ScanBestKernels>() == 1, "a new kernel needs its case here");
  // Scores within a float's rounding of each other (a later, smaller score
  // can still beat the rounded best), NaN and infinite ones, any start value.
  const float f1 = 1.5f, f2 = std::nextafter(f1, 2.0f);
  // Halfway between the neighbouring floats 1.5 and 1.5 + 2^-23, and exact as a double. Rounded to
  // float it becomes 1.5 (the tie goes to even), while the next double above it becomes f2. Scores
  // that differ as doubles can thus be equal as floats, and the reverse order can appear after
  // rounding.
  const double mid = ((double)f1 + (double)f2) / 2;
  const double near[] = {mid, std::nextafter(mid, 0.0), std::nextafter(mid, 2.0), (double)f1, (double)f2,
                         std::nextafter((double)f1, 0.0), std::nextafter((double)f2, 2.0), mid + 1e-12,
                         mid - 1e-12, 0.5, -1.0, 0.0, std::numeric_limits<double>::quiet_NaN(), HUGE_VAL,
                         -HUGE_VAL, 1e300};
  // f1 and f2 as start values put the incoming best itself among the near-ties, so a scan may have
  // to return without improving on it.
  const float starts[] = {0.0f, -1.0f, f1, f2, 0.875f};
  ForEachPath(kScanBestKernels, [&](const ScanBestKernels &k, const ScanBestKernels &plain) {
    Rng rng(99);
    for (int trial = 0; trial < 20000; trial++) {
      // Lengths from 0 to 45 cover the empty scan, scans shorter than one vector, and the
      // remainders left after whole vectors.
      const int n = rng.Int(0, 45);
      std::vector<double> c(static_cast<size_t>(n));
      const bool rising = trial % 3 == 0;  // as in a lag scan
      for (int i = 0; i < n; i++) {
        const double v = near[static_cast<size_t>(rng.Int(0, static_cast<int>(std::size(near)) - 1))];
        // The ramp adds 0.01 per index, while the values of ordinary size, scaled by 1e-3, span
        // only -0.001 to about 0.0015. Such scores keep rising, so the best is replaced again and
        // again. The NaN, infinite and 1e300 entries still break the ramp.
        c[static_cast<size_t>(i)] = rising ? 0.01 * i + v * 1e-3 : v;
      }
      // The best score is passed by pointer and updated in place, so each kernel needs its own
      // copy of the same start value. Five start values against a ramp every third trial meet in
      // all 15 combinations.
      float a = starts[static_cast<size_t>(trial) % std::size(starts)], b = a;
      ASSERT_EQ(k.scanBest(c.data(), n, &a), plain.scanBest(c.data(), n, &b)) << "trial " << trial;
      ASSERT_TRUE(Same(&a, &b, 1)) << "trial " << trial;
    }
  });
}

// ---- lpc ----------------------------------------------------------------------

TEST(Kernels, HighPass) {
  static_assert(Entries<HighPassKernels>() == 2, "a new kernel needs its case here");
  ForEachPath(kHighPassKernels, [](const HighPassKernels &k, const HighPassKernels &plain) {
    Rng rng(1);
    // The loop runs one step past the named kinds; kind == kKinds stands for the extra range of
    // small values and has no entry in kKindName.
    for (int kind = 0; kind <= kKinds; kind++) {
      SCOPED_TRACE(kind < kKinds ? kKindName[kind] : "around the dead zone");
      for (int t = 0; t < kTrials; t++) {
        // One sample more than a frame, because the input of poles is the difference of
        // neighbouring samples: d[0] needs both x[0] and x[1].
        float x[kFrameLen + 1];
        if (kind < kKinds) {
          rng.Fill(x, kFrameLen + 1, static_cast<Kind>(kind));
        } else {
          for (float &v : x) v = (float)rng.Uniform(-0.05, 0.05);
        }
        double d[kFrameLen];
        // The difference is taken in double, before any rounding to float. It is computed once and
        // given to both kernels, so this part compares the recursive half of the filter alone.
        for (int n = 0; n < kFrameLen; n++) d[n] = (double)x[n + 1] - x[n];
        float a[kFrameLen], b[kFrameLen];
        const float y1 = kind < kKinds ? x[0] : 0.03125f;
        k.poles(a, d, y1);
        plain.poles(b, d, y1);
        ASSERT_TRUE(Same(a, b, kFrameLen)) << "trial " << t;
      }
    }
    // The lanes: each stream as the single-stream recurrence filters it,
    // lanes of different kinds side by side (and of the dead zone's edge).
    for (int t = 0; t < kTrials; t++) {
      // Static to keep these arrays off the stack. Nothing carries over between trials, as each
      // lane's history is refilled and copied to want before use.
      static float hist[kBatchLanes][kSpeechHistLen], want[kBatchLanes][kSpeechHistLen];
      float *s[kBatchLanes];
      float prevIn[kBatchLanes], wantPrev[kBatchLanes];
      for (int l = 0; l < kBatchLanes; l++) {
        // Lanes rotate through seven kinds: in trial 0 lane 0 is ordinary and lane 1 small, in
        // trial 1 lane 0 is small. A value leaking from one lane into its neighbour then changes
        // the result visibly.
        const int kind = (t + l) % (kKinds + 1);
        if (kind < kKinds) {
          rng.Fill(hist[l], kSpeechHistLen, static_cast<Kind>(kind));
        } else {
          for (float &v : hist[l]) v = (float)rng.Uniform(-0.05, 0.05);
        }
        // The lanes filter in place, so the sample before the frame, at index 119, is taken as the
        // previous output. The previous input has to be carried separately, and this is it.
        prevIn[l] = rng.Value(kOrdinary);
        std::memcpy(want[l], hist[l], sizeof want[l]);
        double d[kFrameLen];
        float prev = prevIn[l];
        // All differences must be formed before poles writes its output over the same samples.
        // After the loop prev is the frame's last unfiltered sample, which the lanes kernel must
        // leave in prevIn for the next frame.
        for (int n = 0; n < kFrameLen; n++) {
          d[n] = (double)want[l][120 + n] - prev;
          prev = want[l][120 + n];
        }
        wantPrev[l] = prev;
        plain.poles(want[l] + 120, d, want[l][119]);
        s[l] = hist[l];
      }
      k.lanes(s, prevIn);
      // The whole history is compared, not just the frame, so a write to the first 120 samples is
      // caught too.
      for (int l = 0; l < kBatchLanes; l++) {
        ASSERT_TRUE(Same(hist[l], want[l], kSpeechHistLen)) << "lanes, trial " << t << ", lane " << l;
        ASSERT_TRUE(Same(&prevIn[l], &wantPrev[l], 1)) << "lanes, trial " << t << ", lane " << l;
      }
    }
  });
}

// The result is four windows of 11 values each, compared as one run of 44 floats. Both kernels
// read the same signal, which is rebuilt for each trial.
TEST(Kernels, AnalyzeLpc) {
  static_assert(Entries<AnalyzeLpcKernels>() == 1, "a new kernel needs its case here");
  ForEachPath(kAnalyzeLpcKernels, [](const AnalyzeLpcKernels &k, const AnalyzeLpcKernels &plain) {
    Rng rng(2);
    for (int kind = 0; kind < kKinds; kind++) {
      SCOPED_TRACE(kKindName[kind]);
      for (int t = 0; t < kTrials; t++) {
        float s[kSpeechHistLen];
        rng.Fill(s, kSpeechHistLen, static_cast<Kind>(kind));
        if (t % 4 == 1) std::memset(s, 0, sizeof(float) * 180);  // a silent first window
        float a[4][11], b[4][11];
        k.windowAutocorr4(a, s);
        plain.windowAutocorr4(b, s);
        ASSERT_TRUE(Same(&a[0][0], &b[0][0], 44)) << "trial " << t;
      }
    }
  });
}

TEST(Kernels, SolveDurbin) {
  static_assert(Entries<SolveDurbinKernels>() == 1, "a new kernel needs its case here");
  ForEachPath(kSolveDurbinKernels, [](const SolveDurbinKernels &k, const SolveDurbinKernels &plain) {
    Rng rng(3);
    // The remainder of t by 3 chooses the source: 0 takes autocorrelations computed from a signal,
    // 1 random rows with moderate lags, 2 random rows whose lags may come close to lag 0.
    for (int t = 0; t < 400; t++) {
      float r[4][11];
      if (t % 3 == 0) {
        // Autocorrelations of signals, each window stopping where it may.
        float s[kSpeechHistLen];
        rng.Fill(s, kSpeechHistLen, static_cast<Kind>(t % kKinds));
        // The plain routine is called directly, so the input of the solver does not depend on the
        // path under test.
        WindowAutocorr4Plain(r, s);
      } else {
        // Anything, so that the four windows stop at different orders.
        for (auto &row : r) {
          row[0] = (float)rng.Uniform(0.0, 2.0);
          // Scaling by row[0] keeps each lag no larger in magnitude than lag 0, as in a true
          // autocorrelation. With row[0] = 2 the lags lie within 1 of zero when t % 3 is 1, and
          // within 2 otherwise.
          for (int i = 1; i < 11; i++) row[i] = (float)rng.Uniform(-1.0, 1.0) * row[0] * (t % 3 == 1 ? 0.5f : 1.0f);
        }
        // Clears one whole window, lag 0 included, beside three that have energy: t = 7 clears row
        // 3, t = 14 row 2. A solver that divides by lag 0 meets a zero in one lane and must still
        // leave the others as the plain kernel has them.
        if (t % 7 == 0) std::memset(r[t % 4], 0, sizeof r[0]);
      }
      // Each window yields ten coefficients and one more float in ra or rb; both outputs are
      // compared.
      float a[4][10], b[4][10], ra[4], rb[4];
      k.solveDurbin4(a, r, ra);
      plain.solveDurbin4(b, r, rb);
      ASSERT_TRUE(Same(&a[0][0], &b[0][0], 40)) << "trial " << t;
      ASSERT_TRUE(Same(ra, rb, 4)) << "trial " << t;
    }
  });
}

TEST(Kernels, LpcToLsp) {
  static_assert(Entries<LpcToLspKernels>() == 1, "a new kernel needs its case here");
  ForEachPath(kLpcToLspKernels, [](const LpcToLspKernels &k, const LpcToLspKernels &plain) {
    Rng rng(4);
    for (int kind = 0; kind < kKinds; kind++) {
      SCOPED_TRACE(kKindName[kind]);
      for (int t = 0; t < kTrials; t++) {
        // The two rows of six are contiguous, so one Fill of 12 covers them. In the same way the
        // two rows of 128 grid values are compared as 256 floats.
        float f[2][6];
        rng.Fill(&f[0][0], 12, static_cast<Kind>(kind));
        float a[2][128], b[2][128];
        k.gridValues(a, f);
        plain.gridValues(b, f);
        ASSERT_TRUE(Same(&a[0][0], &b[0][0], 256)) << "trial " << t;
      }
    }
  });
}

TEST(Kernels, QuantLsp) {
  static_assert(Entries<QuantLspKernels>() == 2, "a new kernel needs its case here");
  ForEachPath(kQuantLspKernels, [](const QuantLspKernels &k, const QuantLspKernels &plain) {
    Rng rng(5);
    for (int kind = 0; kind < kKinds; kind++) {
      SCOPED_TRACE(kKindName[kind]);
      for (int t = 0; t < kTrials; t++) {
        float x[4], w[3];
        // The ordinary kind is narrowed here to the range -1.5 to 1.5 instead of the usual 20000
        // either way; the other kinds keep their usual values.
        for (float &v : x) v = kind == kOrdinary ? (float)rng.Uniform(-1.5, 1.5) : rng.Value(static_cast<Kind>(kind));
        for (float &v : w) v = (float)rng.Uniform(1.0, 200.0);
        if (t == 0) x[0] = x[1] = x[2] = 0.0f;  // nothing beats the zero entry
        // The searches return an index, so a path must also settle equal scores on the same entry
        // as the plain search, not merely on one that is as good.
        ASSERT_EQ(k.searchWeighted(lspBand0, x, w), plain.searchWeighted(lspBand0, x, w));
        ASSERT_EQ(k.searchWeighted(lspBand1, x, w), plain.searchWeighted(lspBand1, x, w));
        ASSERT_EQ(k.searchBand2(x), plain.searchBand2(x));
      }
    }
  });
}

// ---- weighting ----------------------------------------------------------------

TEST(Kernels, WeightFilter) {
  static_assert(Entries<WeightFilterKernels>() == 3, "a new kernel needs its case here");
  ForEachPath(kWeightFilterKernels, [](const WeightFilterKernels &k, const WeightFilterKernels &plain) {
    Rng rng(6);
    for (int kind = 0; kind < kKinds; kind++) {
      SCOPED_TRACE(kKindName[kind]);
      for (int t = 0; t < kTrials; t++) {
        // One set of coefficients for each of the four 60-sample subframes that make up the 240
        // outputs.
        WeightCoefs wc[4];
        for (auto &c : wc) c = rng.Weights();
        static WeightWork a, b;
        // Clearing the whole struct gives a definite value to the parts that are not filled below,
        // before b is copied from a.
        std::memset(&a, 0, sizeof a);
        // Ten past inputs followed by 240 new ones. Of y only the first ten values, the past
        // outputs, are set; poles produces the other 240.
        for (int n = 0; n < 250; n++) a.x[n] = rng.Value(static_cast<Kind>(kind));
        for (int n = 0; n < 10; n++) a.y[n] = rng.Value(static_cast<Kind>(kind));
        b = a;
        k.prefixes(&a, wc);
        plain.prefixes(&b, wc);
        ASSERT_TRUE(Same(a.pre, b.pre, 240)) << "prefixes, trial " << t;
        float wa[240], wb[240];
        // The poles step reads what prefixes left in the same struct, so the order matters. As the
        // prefixes have been asserted equal by now, a mismatch from here on belongs to poles.
        k.poles(wa, &a, wc);
        plain.poles(wb, &b, wc);
        ASSERT_TRUE(Same(wa, wb, 240)) << "poles, trial " << t;
        ASSERT_TRUE(Same(a.y, b.y, 250)) << "poles, trial " << t;
      }
    }
    // The lanes: each stream's subframe as prefixes and poles give it.
    for (int t = 0; t < kTrials; t++) {
      // The arrays are indexed by sample first and lane second, so the values of all streams at
      // one time lie side by side. Each stream has ten past values and then a 60-sample subframe.
      static WeightLanes lanes;
      WeightCoefs wc[kBatchLanes];
      for (int l = 0; l < kBatchLanes; l++) {
        const Kind kd = static_cast<Kind>((t + l) % kKinds);
        wc[l] = rng.Weights();
        for (int i = 0; i < 10; i++) {
          lanes.z[i][l] = wc[l].zeroCoef[i];
          lanes.p[i][l] = wc[l].poleCoef[i];
        }
        for (int n = 0; n < 70; n++) lanes.x[n][l] = rng.Value(kd);
        for (int n = 0; n < 10; n++) lanes.y[n][l] = rng.Value(kd);
      }
      // The kernel writes its outputs into the struct it reads from, so the reference below has to
      // work from a copy taken beforehand.
      static WeightLanes in;
      in = lanes;
      k.lanes(&lanes);
      for (int l = 0; l < kBatchLanes; l++) {
        static WeightWork w;
        std::memset(&w, 0, sizeof w);
        for (int n = 0; n < 70; n++) w.x[n] = in.x[n][l];
        for (int n = 0; n < 10; n++) w.y[n] = in.y[n][l];
        // The plain kernels filter four subframes at a time. The stream's coefficients are
        // repeated to fill the call, and only the first 60 outputs are compared with the lane; the
        // inputs beyond sample 70 stay zero.
        const WeightCoefs four[4] = {wc[l], wc[l], wc[l], wc[l]};
        float out[240];
        plain.prefixes(&w, four);
        plain.poles(out, &w, four);
        for (int n = 0; n < 60; n++)
          ASSERT_EQ(std::memcmp(&lanes.y[10 + n][l], &w.y[10 + n], sizeof(double)), 0)
              << "lanes, trial " << t << ", lane " << l << ", n " << n;
      }
    }
  });
}

TEST(Kernels, Hns) {
  static_assert(Entries<HnsKernels>() == 2, "a new kernel needs its case here");
  ForEachPath(kHnsKernels, [](const HnsKernels &k, const HnsKernels &plain) {
    Rng rng(7);
    // At most first + 6 = 139 + 6 = 145 samples back are asked for through the lag, which the 150
    // samples in front of x cover.
    float buf[150 + 60];
    const float *x = buf + 150;
    for (int kind = 0; kind < kKinds; kind++) {
      SCOPED_TRACE(kKindName[kind]);
      for (int t = 0; t < kTrials; t++) {
        rng.Fill(buf, 210, static_cast<Kind>(kind));
        // The open-loop lags 18..142: shortest lags 15..139, and the edges.
        const int first = t < 4 ? (const int[]){15, 16, 138, 139}[t] : rng.Int(15, 139);
        // Neither struct is initialised, and the comparison takes in all their bytes, so a kernel
        // has to write every field of HnsSums.
        HnsSums a, b;
        k.sums(&a, x, first);
        plain.sums(&b, x, first);
        ASSERT_TRUE(Same(&a, &b, 1)) << "sums, first " << first;
        // Picks one of the seven lags first to first + 6. For first = 15 these are 15 to 21,
        // centred on the open-loop lag 18.
        const int lag = first + rng.Int(0, 6);
        const float gain = (float)rng.Uniform(0.0, 0.3125);
        float ta[60], tb[60];
        k.shape(ta, x, gain, lag);
        plain.shape(tb, x, gain, lag);
        ASSERT_TRUE(Same(ta, tb, 60)) << "shape, lag " << lag;
      }
    }
  });
}

TEST(Kernels, OpenLoopPitch) {
  static_assert(Entries<OpenLoopPitchKernels>() == 2, "a new kernel needs its case here");
  ForEachPath(kOpenLoopPitchKernels, [](const OpenLoopPitchKernels &k, const OpenLoopPitchKernels &plain) {
    Rng rng(8);
    // Room for 143 samples before w and 120 from w on, filled as one run of 263.
    float buf[143 + 120];
    const float *w = buf + 143;
    for (int kind = 0; kind < kKinds; kind++) {
      SCOPED_TRACE(kKindName[kind]);
      for (int t = 0; t < kTrials; t++) {
        rng.Fill(buf, 263, static_cast<Kind>(kind));
        float ea[3], eb[3];
        k.phaseEnergies(ea, w);
        plain.phaseEnergies(eb, w);
        ASSERT_TRUE(Same(ea, eb, 3)) << "energies, trial " << t;
        // Each phase is a separate call giving its own kOlpLags correlations. They are compared as
        // doubles, so a path may not round them to float on the way.
        for (int p = 0; p < 3; p++) {
          double ca[kOlpLags], cb[kOlpLags];
          k.phaseCorrs(ca, w, p);
          plain.phaseCorrs(cb, w, p);
          ASSERT_TRUE(Same(ca, cb, kOlpLags)) << "correlations, phase " << p << ", trial " << t;
        }
      }
    }
  });
}

TEST(Kernels, SubframeFilters) {
  static_assert(Entries<SubframeFiltersKernels>() == 4, "a new kernel needs its case here");
  ForEachPath(kSubframeFiltersKernels, [](const SubframeFiltersKernels &k, const SubframeFiltersKernels &plain) {
    Rng rng(9);
    for (int kind = 0; kind < kKinds; kind++) {
      SCOPED_TRACE(kKindName[kind]);
      for (int t = 0; t < kTrials; t++) {
        const Kind kd = static_cast<Kind>(kind);
        // hist holds 145 past samples, the longest shaping lag, followed by the 60 that the
        // cascade writes. synMem is the filter's ten-sample memory.
        float q[4][10], e[60], synMem[10], hist[145 + 60];
        WeightCoefs wc[4];
        for (int s = 0; s < 4; s++) {
          rng.Coefs(q[s], 10);
          wc[s] = rng.Weights();
        }
        rng.Fill(e, 60, kd);
        rng.Fill(synMem, 10, kd);
        rng.Fill(hist, 205, kd);
        // With an input and without one (the ringing).
        for (const float *in : {(const float *)e, (const float *)nullptr}) {
          // The cascade writes into the history from index 145 on, so each kernel works on its own
          // copy. Comparing all 205 floats also shows a write into the past samples.
          float ha[205], hb[205], sa[60], sb[60];
          std::memcpy(ha, hist, sizeof ha);
          std::memcpy(hb, hist, sizeof hb);
          k.cascade(sa, in, q[0], wc[0], synMem, ha + 145);
          plain.cascade(sb, in, q[0], wc[0], synMem, hb + 145);
          ASSERT_TRUE(Same(sa, sb, 60)) << "cascade, trial " << t;
          ASSERT_TRUE(Same(ha, hb, 205)) << "cascade, trial " << t;
        }
        // Shaping lags up to the history's 145.
        const int lag = t < 3 ? (const int[]){18, 60, 145}[t] : rng.Int(18, 145);
        // Every fifth trial has a gain of exactly zero, where a kernel's handling of signed zeros
        // in the target can show.
        const float gain = t % 5 == 0 ? 0.0f : (float)rng.Uniform(0.0, 0.3125);
        float ta[60], tb[60];
        // The target is changed in place, so both kernels must start from the same contents.
        rng.Fill(ta, 60, kd);
        std::memcpy(tb, ta, sizeof tb);
        k.subtractShaped(ta, hist + 145, gain, lag);
        plain.subtractShaped(tb, hist + 145, gain, lag);
        ASSERT_TRUE(Same(ta, tb, 60)) << "shaped, lag " << lag;
        float ra[4][60], rb[4][60];
        // This call takes all four coefficient sets at once, unlike the cascade above, which used
        // the first set only. The result is 4 x 60 = 240 floats.
        k.responses(ra, q, wc);
        plain.responses(rb, q, wc);
        ASSERT_TRUE(Same(&ra[0][0], &rb[0][0], 240)) << "responses, trial " << t;
      }
    }
    // The lanes: each stream's subframe as the single-stream cascade gives
    // it, with an input and without (the ringing), streams of different
    // kinds side by side.
    for (int t = 0; t < kTrials; t++) {
      for (bool input : {true, false}) {
        static CascadeLanes lanes, in;
        float q[kBatchLanes][10], e[kBatchLanes][60], synMem[kBatchLanes][10], w[kBatchLanes][70];
        WeightCoefs wc[kBatchLanes];
        for (int l = 0; l < kBatchLanes; l++) {
          const Kind kd = static_cast<Kind>((t + l) % kKinds);
          rng.Coefs(q[l], 10);
          wc[l] = rng.Weights();
          rng.Fill(e[l], 60, kd);
          // The lanes have no null pointer to say that there is no input, so ringing is written as
          // an input of zeros. The reference below gets nullptr instead, and the two must agree to
          // the last bit.
          if (!input) std::memset(e[l], 0, sizeof e[l]);
          rng.Fill(synMem[l], 10, kd);
          rng.Fill(w[l], 70, kd);
          for (int i = 0; i < 10; i++) {
            lanes.q[i][l] = q[l][i];
            lanes.z[i][l] = wc[l].zeroCoef[i];
            lanes.p[i][l] = wc[l].poleCoef[i];
            lanes.s[i][l] = synMem[l][i];
            lanes.w[i][l] = w[l][i];
          }
          // The input goes into the slots after the ten memory values, and the kernel replaces it
          // there with its output.
          for (int n = 0; n < 60; n++) lanes.s[10 + n][l] = e[l][n];
        }
        in = lanes;
        k.cascadeLanes(&lanes);
        for (int l = 0; l < kBatchLanes; l++) {
          float s[60];
          // The offset of 10 leaves the stream's ten past weighted samples in front of the 60 that
          // the cascade writes.
          plain.cascade(s, input ? e[l] : nullptr, q[l], wc[l], synMem[l], w[l] + 10);
          for (int n = 0; n < 60; n++) {
            // The lanes hold doubles while the single-stream cascade returns floats. Widening a
            // float is exact, so the bytes can match only if the lane's value was itself rounded
            // to float at the same point.
            const double sd = s[n], wd = w[l][10 + n];
            ASSERT_EQ(std::memcmp(&lanes.s[10 + n][l], &sd, sizeof sd), 0) << "lanes, trial " << t << ", lane " << l;
            ASSERT_EQ(std::memcmp(&lanes.w[10 + n][l], &wd, sizeof wd), 0) << "lanes, trial " << t << ", lane " << l;
          }
        }
      }
    }
  });
}

// ---- decoder ------------------------------------------------------------------

// Every kind of value, ties and near-ties at every magnitude, both clip
// edges, infinities, NaNs, at every position of a frame.
TEST(Kernels, Pcm16) {
  static_assert(Entries<Pcm16Kernels>() == 1, "a new kernel needs its case here");
  ForEachPath(kPcm16Kernels, [](const Pcm16Kernels &k, const Pcm16Kernels &plain) {
    Rng rng(13);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The values sit at and around the 16-bit limits, then go beyond. 2.1e9 still fits a 32-bit
    // integer and -2.2e9 does not, so a path that converts through 32 bits must clip correctly on
    // both sides of that limit.
    const float special[] = {32767.0f, 32767.5f, 32767.49998f, 32768.0f, 32768.5f, -32768.0f, -32768.5f,
                             -32767.5f, -32769.0f, 65536.5f, 2.1e9f, -2.2e9f, 3e38f, -3e38f, inf, -inf,
                             nan, -nan, 0.5f, -0.5f, 1.5f, -1.5f, 0.0f, -0.0f, 1e-45f, -1e-45f};
    for (int kind = 0; kind <= kKinds; kind++) {
      for (int t = 0; t < kTrials; t++) {
        float v[240];
        if (kind < kKinds) {
          rng.Fill(v, 240, static_cast<Kind>(kind));
          // Spreads the kinds over the range of the conversion: a small value below 1 can grow to
          // nearly 40000, past the 16-bit limit, and an ordinary one to 8e8.
          for (float &x : v) x *= (float)rng.Uniform(0.5, 40000.0);
        } else {
          // Ties, and a step either side of them.
          for (float &x : v) {
            // An integer of at most 40000 plus 0.5 is exact in a float, so this is a true tie. The
            // range extends beyond 32767 so that ties also fall in the clipped region.
            const float tie = (float)rng.Int(-40000, 40000) + 0.5f;
            // The two draws give the three outcomes equal odds: one step down, one step up, or the
            // tie itself, since nextafter(tie, tie) returns tie.
            x = std::nextafter(tie, rng.Int(0, 2) == 0 ? -inf : rng.Int(0, 1) ? inf : tie);
          }
        }
        // 11 has no common factor with 240, so the special values land on distinct positions and
        // none overwrites another. Each trial moves them on by 7; as 7 is odd, the 40 trials bring
        // each value to every offset within a group of 8 or 16 samples.
        for (size_t i = 0; i < std::size(special); i++) v[(7 * static_cast<size_t>(t) + 11 * i) % 240] = special[i];
        int16_t a[240], b[240];
        k.frame(v, a);
        plain.frame(v, b);
        ASSERT_TRUE(Same(a, b, 240)) << "kind " << kind << ", trial " << t;
      }
    }
  });
}

TEST(Kernels, Postfilter) {
  static_assert(Entries<PostfilterKernels>() == 2, "a new kernel needs its case here");
  ForEachPath(kPostfilterKernels, [](const PostfilterKernels &k, const PostfilterKernels &plain) {
    Rng rng(12);
    for (int kind = 0; kind < kKinds; kind++) {
      SCOPED_TRACE(kKindName[kind]);
      for (int t = 0; t < kTrials; t++) {
        // Every count in each direction, a direction without copies among them.
        const int count[2] = {(t * 5) % (kPostfilterLags + 1), (t / 2) % (kPostfilterLags + 1)};
        float e[60];
        rng.Fill(e, 60, static_cast<Kind>(kind));
        // Exactly the floats the copies span: a read past them is the
        // address sanitizer's to catch.
        std::vector<float> p[2];
        LagCopies copies{};
        for (int d = 0; d < 2; d++) {
          // The copies are 60 samples long and start one sample apart, so three of them span 3 +
          // 59 = 62 floats. A count of zero gets an empty buffer, and a null pointer below.
          p[d].resize(static_cast<size_t>(count[d] ? count[d] + 59 : 0));
          rng.Fill(p[d].data(), static_cast<int>(p[d].size()), static_cast<Kind>(kind));
          if (t % 5 == 4 && count[d]) std::memcpy(p[d].data(), e, sizeof e);  // a perfect copy
          copies.p[d] = count[d] ? p[d].data() : nullptr;
          copies.count[d] = count[d];
        }
        double ca[2][kPostfilterLags], ea[2][kPostfilterLags], cb[2][kPostfilterLags], eb[2][kPostfilterLags];
        // The two start values differ on purpose: a kernel that failed to write the energy could
        // not pass by leaving both variables alike.
        double sa = 0, sb = 1;
        k.lagSums(e, copies, ca, ea, &sa);
        plain.lagSums(e, copies, cb, eb, &sb);
        for (int d = 0; d < 2; d++) {
          // Only the first count entries are meaningful; the arrays are not initialised, and what
          // lies beyond is not compared.
          const size_t n = static_cast<size_t>(count[d]);
          ASSERT_TRUE(Same(ca[d], cb[d], n)) << "correlations, direction " << d << ", count " << n << ", trial " << t;
          ASSERT_TRUE(Same(ea[d], eb[d], n)) << "energies, direction " << d << ", count " << n << ", trial " << t;
        }
        ASSERT_TRUE(Same(&sa, &sb, 1)) << "the subframe's energy, trial " << t;
        // The pole-zero filter's zeros: float coefficients and doubles of
        // any value as the input.
        float nf[10], xf[70];
        rng.Coefs(nf, 10);
        rng.Fill(xf, 70, static_cast<Kind>(kind));
        double num[10], x[70], va[60], vb[60];
        for (int i = 0; i < 10; i++) num[i] = nf[i];
        // Neighbouring floats are about 1e-7 apart in relative terms, so this small change moves
        // the doubles off the float grid. A kernel that narrowed its input to float would then
        // give other results.
        for (int i = 0; i < 70; i++) x[i] = (double)xf[i] * (1.0 + rng.Uniform(-1e-7, 1e-7));
        // The filter looks ten samples back, hence the offset; 60 outputs follow from the
        // remaining inputs.
        k.zeros(num, x + 10, va);
        plain.zeros(num, x + 10, vb);
        ASSERT_TRUE(Same(va, vb, 60)) << "zeros, trial " << t;
      }
    }
  });
}

// ---- excitation ---------------------------------------------------------------

TEST(Kernels, ToneGuard) {
  static_assert(Entries<ToneGuardKernels>() == 1, "a new kernel needs its case here");
  ForEachPath(kToneGuardKernels, [](const ToneGuardKernels &k, const ToneGuardKernels &plain) {
    Rng rng(10);
    for (int kind = 0; kind < kKinds; kind++) {
      SCOPED_TRACE(kKindName[kind]);
      for (int t = 0; t < kTrials; t++) {
        float x[kSpeechHistLen];
        rng.Fill(x, kSpeechHistLen, static_cast<Kind>(kind));
        // A quiet first or second half fails the level check; a half at a
        // quarter of the energy of the other sits at its edge.
        if (t % 4 == 1) for (int n = 0; n < 180; n++) x[n] *= 0.25f;
        // Half the amplitude means a quarter of the energy, but the halves are independent random
        // data, so the ratio falls near the edge rather than on it.
        if (t % 4 == 2) for (int n = 180; n < 360; n++) x[n] *= 0.5f;
        // Here the second half is a scaled copy of the first, so the energies stand at 1 to 4
        // exactly, apart from rounding of subnormals. A path that adds in another order may decide
        // the check differently.
        if (t % 4 == 3) for (int n = 0; n < 180; n++) x[n + 180] = 0.5f * x[n];
        double ca[5][5] = {}, cb[5][5] = {};
        const bool a = k.levelAndSums(ca, x), b = plain.levelAndSums(cb, x);
        ASSERT_EQ(a, b) << "trial " << t;
        // The sums are compared only if the level check passed, so a path may leave them
        // unfinished when it returns false.
        if (a) {
          // The table is triangular: row d has kToneOrder + 1 - d entries, one fewer for each
          // further lag.
          for (int d = 0; d <= kToneOrder; d++)
            ASSERT_TRUE(Same(ca[d], cb[d], static_cast<size_t>(kToneOrder + 1 - d))) << "lag " << d << ", trial " << t;
        }
      }
    }
  });
}

// Views of one gain table in the layouts the kernels read: rows of 20 floats, columns in float,
// and columns in double. It points at static tables and owns nothing. The columns are scored in
// four groups of group slots each, so group r begins at slot r * group.
struct GainTab {
  const float (*rows)[20];
  const float *cols;
  const double *colsD;
  int n, group;
};
const GainTab kGainTabs[2] = {
    {acbGainTable85, acbGainCols85[0], acbGainColsD85[0], 85, kAcbGainGroup85},
    {acbGainTable170, acbGainCols170[0], acbGainColsD170[0], 170, kAcbGainGroup170},
};

TEST(Kernels, AdaptiveCb) {
  static_assert(Entries<AdaptiveCbKernels>() == 9, "a new kernel needs its case here");
  ForEachPath(kAdaptiveCbKernels, [](const AdaptiveCbKernels &k, const AdaptiveCbKernels &plain) {
    Rng rng(11);
    // The lags 17..145 and the restart offsets n0 = T - 2 of the lags below
    // 62, with their edges.
    const int edgeLags[] = {17, 18, 19, 58, 61, 62, 63, 140, 143, 145};
    for (int kind = 0; kind < kKinds; kind++) {
      SCOPED_TRACE(kKindName[kind]);
      const Kind kd = static_cast<Kind>(kind);
      for (int t = 0; t < kTrials; t++) {
        // The first ten trials take the edge lags in order and the later ones draw a lag at
        // random, so each kind of input meets all the edges.
        const int T = t < (int)std::size(edgeLags) ? edgeLags[t] : rng.Int(17, 145);
        // The taps of lag 145 reach 147 samples back.
        constexpr int kBack = 147;
        float buf[kBack + 64], imp[60];
        rng.Fill(buf, kBack + 64, kd);
        rng.Fill(imp, 60, kind == kOrdinary ? kSmall : kd);
        float *exc = buf + kBack;
        CopyPeriodic(exc, exc - T);
        if (T <= 143) {
          // For T = 17 the restart offset is 15 and for T = 61 it is 59, the last sample of the
          // subframe. From T = 62 on it would fall outside, so 0 is used instead.
          for (int n0 : {0, T < 62 ? T - 2 : 0, rng.Int(0, 59), 57, 59}) {
            float a[60], b[60];
            // Both outputs start from the same byte pattern and all 60 floats are compared.
            // Samples a kernel leaves alone stay equal, and a write that the plain kernel does not
            // make shows up.
            std::memset(a, 0x55, sizeof a);
            std::memset(b, 0x55, sizeof b);
            k.filterLeastDelayed(a, exc, imp, T, n0);
            plain.filterLeastDelayed(b, exc, imp, T, n0);
            ASSERT_TRUE(Same(a, b, 60)) << "least delayed, T " << T << ", n0 " << n0;
            const float s0 = rng.Value(kd);
            float c[60], d[60];
            // The output starts as a copy of the input vector, so any samples that the step leaves
            // unwritten are equal on both sides.
            std::memcpy(c, a, sizeof c);
            std::memcpy(d, a, sizeof d);
            k.filterOneStep(c, a, s0, imp, n0);
            plain.filterOneStep(d, a, s0, imp, n0);
            ASSERT_TRUE(Same(c, d, 60)) << "one step, n0 " << n0;
          }
        }
        AcbTaps ta;
        rng.Fill(&ta.vec[0][0], (kMaxAcbLags + 4) * 60, kd);
        rng.Fill(ta.corr, 20, kd);
        // step is a position within the range of lags; walking it with t tests the correlations at
        // different places in vec.
        ta.step = t % kMaxAcbLags;
        ta.lag = T;
        // Copied only after every field is set. corr was filled with random values as well, so
        // entries that a kernel skips must come through unchanged.
        AcbTaps tb = ta;
        float target[60];
        rng.Fill(target, 60, kd);
        k.correlateT0(&ta, target);
        plain.correlateT0(&tb, target);
        ASSERT_TRUE(Same(ta.corr, tb.corr, 20)) << "correlations of t_0, step " << ta.step;
        k.correlateAll(&ta, target);
        plain.correlateAll(&tb, target);
        ASSERT_TRUE(Same(ta.corr, tb.corr, 20)) << "correlations, step " << ta.step;

        float corr[20];
        rng.Fill(corr, 20, kd);
        for (const GainTab &g : kGainTabs) {
          // Sized for the larger table's groups and used for both tables.
          double ca[4 * kAcbGainGroup170], cb[4 * kAcbGainGroup170];
          // Every slot, and residue group 1 alone (the coarse grid).
          for (int part = 0; part < 2; part++) {
            // Part 1 starts at slot group and runs for one group. The scores are read back from
            // the start of ca in both parts, not from index first.
            const int first = part == 0 ? 0 : g.group, count = part == 0 ? 4 * g.group : g.group;
            k.scoreSlots(ca, g.cols, g.colsD, 4 * g.group, first, count, corr);
            plain.scoreSlots(cb, g.cols, g.colsD, 4 * g.group, first, count, corr);
            ASSERT_TRUE(Same(ca, cb, static_cast<size_t>(count))) << "slots, " << g.n << " rows, from " << first;
          }
          k.scoreAllRows(ca, g.cols, g.colsD, g.group, corr);
          plain.scoreAllRows(cb, g.cols, g.colsD, g.group, corr);
          ASSERT_TRUE(Same(ca, cb, static_cast<size_t>(4 * g.group))) << "all rows, " << g.n;
          // scoreRows gives eight scores per call, so the last possible start is n - 8: row 77 of
          // 85 and row 162 of 170.
          for (int w0 : {0, rng.Int(0, g.n - 8), g.n - 8}) {
            k.scoreRows(ca, g.rows + w0, corr);
            plain.scoreRows(cb, g.rows + w0, corr);
            ASSERT_TRUE(Same(ca, cb, 8)) << "rows from " << w0 << " of " << g.n;
          }
        }

        const float *row = kGainTabs[t & 1].rows[rng.Int(0, kGainTabs[t & 1].n - 1)];
        // The excitation is built in place from the samples before it. Comparing the full buffers
        // also covers the history and the four floats after the subframe.
        float ea[kBack + 64], eb[kBack + 64];
        std::memcpy(ea, buf, sizeof ea);
        std::memcpy(eb, buf, sizeof eb);
        k.buildFromTaps(ea + kBack, T, row);
        plain.buildFromTaps(eb + kBack, T, row);
        ASSERT_TRUE(Same(ea, eb, kBack + 64)) << "build, T " << T;
        float taps[5][60], ra[60], rb[60];
        rng.Fill(&taps[0][0], 300, kd);
        rng.Fill(ra, 60, kd);
        std::memcpy(rb, ra, sizeof rb);
        k.removeContribution(ra, taps, row);
        plain.removeContribution(rb, taps, row);
        ASSERT_TRUE(Same(ra, rb, 60)) << "remove, trial " << t;
      }
    }
  });
}

TEST(Kernels, PulseSearch) {
  static_assert(Entries<PulseSearchKernels>() == 5, "a new kernel needs its case here");
  ForEachPath(kPulseSearchKernels, [](const PulseSearchKernels &k, const PulseSearchKernels &plain) {
    Rng rng(12);
    for (int kind = 0; kind < kKinds; kind++) {
      SCOPED_TRACE(kKindName[kind]);
      const Kind kd = static_cast<Kind>(kind);
      for (int t = 0; t < kTrials; t++) {
        float target[60], hOld[60], h[60];
        rng.Fill(target, 60, kd);
        rng.Fill(hOld, 60, kd);
        // The operands are compared as whole structs. Static storage starts out as zeros, so bytes
        // that neither kernel writes agree.
        static PulseOperands oa, ob, old;
        k.loadOperands(&oa, target, hOld);
        plain.loadOperands(&ob, target, hOld);
        ASSERT_TRUE(Same(&oa, &ob, 1)) << "operands, trial " << t;
        // Keeps the operands of the first response, because ob is loaded again below with the
        // changed one.
        old = ob;
        // The pulse-train pass: the response changes from keep on, and the
        // sums reading only samples below keep may be kept from before.
        const int keep = t < 4 ? (const int[]){0, 2, 58, 60}[t] : 2 * rng.Int(0, 30);
        // h equals hOld below keep and is new from keep on. With keep = 0 everything changes, with
        // keep = 60 nothing does; keep is even in all cases.
        std::memcpy(h, hOld, sizeof h);
        rng.Fill(h + keep, 60 - keep, kd);
        // Loaded by the plain kernel, so both paths get the same operands and the checks below
        // concern the sums alone.
        plain.loadOperands(&ob, target, h);
        static FcbScratch before, sa, sb;
        std::memset(&before, 0x55, sizeof before);
        // Fills before with the complete sums of the old response (keep = 0). Both kernels then
        // update copies of it, so sums that they keep hold real earlier results.
        plain.energyDiagonals(&before, old, 0);
        plain.targetCorr(&before, old, 0);
        sa = before;
        sb = before;
        k.energyDiagonals(&sa, ob, keep);
        plain.energyDiagonals(&sb, ob, keep);
        // Energy step s pairs positions s apart among 30, which leaves 30 - s pairs: 30 for step 0
        // and one for step 29. The rest of each row is not compared.
        for (int s = 0; s < 30; s++)
          ASSERT_TRUE(Same(sa.energy[s], sb.energy[s], static_cast<size_t>(30 - s))) << "energy step " << s << ", keep " << keep;
        k.targetCorr(&sa, ob, keep);
        plain.targetCorr(&sb, ob, keep);
        for (int g = 0; g < 2; g++) ASSERT_TRUE(Same(sa.targetCorr[g], sb.targetCorr[g], 30)) << "target grid " << g << ", keep " << keep;

        // Pulse picks, with ties of equal magnitudes and of both signs.
        alignas(32) float r[32], ra[32], rb[32], lc[32];
        // The arrays have 32 slots for 30 positions, which makes whole vectors. The mask is always
        // zero in the last two, so the padding is never free to be picked.
        alignas(32) uint32_t freeMask[32];
        rng.Fill(r, 32, kd);
        rng.Fill(lc, 32, kd);
        if (t % 3 == 0) {
          // Makes neighbours equal in magnitude and opposite in sign: r[1] = 3 gives r[0] = -3.
          // The choice between them must then fall as in the plain kernel.
          for (int p = 0; p < 32; p += 2) r[p] = -r[p + 1];
          for (float &v : lc) v = 0.0f;
        }
        for (int p = 0; p < 32; p++) freeMask[p] = p < 30 && rng.Int(0, 3) != 0 ? 0xffffffffu : 0u;
        // The random mask could have come out with no free position at all; this guarantees that
        // nextPulse has at least one to choose.
        freeMask[rng.Int(0, 29)] = 0xffffffffu;
        const float aprev = rng.Value(kind == kOrdinary ? kSmall : kd);
        // nextPulse changes the residual in place, so each kernel gets a copy, and r stays intact
        // for the firstPulse check that follows.
        std::memcpy(ra, r, sizeof ra);
        std::memcpy(rb, r, sizeof rb);
        ASSERT_EQ(k.nextPulse(ra, freeMask, lc, aprev), plain.nextPulse(rb, freeMask, lc, aprev)) << "trial " << t;
        ASSERT_TRUE(Same(ra, rb, 32)) << "residual, trial " << t;
        alignas(32) float tc[32];
        std::memcpy(tc, r, sizeof tc);
        // firstPulse takes no mask, so the two padding slots are set to zero and cannot hold the
        // largest magnitude ahead of a real position.
        tc[30] = tc[31] = 0.0f;
        float ma, mb;
        ASSERT_EQ(k.firstPulse(tc, &ma), plain.firstPulse(tc, &mb)) << "trial " << t;
        ASSERT_TRUE(Same(&ma, &mb, 1)) << "trial " << t;
      }
    }
  });
}

}  // namespace
