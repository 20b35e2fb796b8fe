// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "lpc/analyze_lpc.h"
#include "lpc/lpc_to_lsp.h"
#include "lpc/dequant_lsp.h"
#include "lpc/interp_lsp.h"
#include "lpc/lsp_to_lpc.h"
#include "lpc/quant_lsp.h"
#include "lpc/quant_lsp_kernels.h"
#include "tables/lpc_tables.h"
#include "tables/lsp_codebooks.h"
#include "tables/lsp_tables.h"

using namespace mervox;

namespace {

struct Vec {
  float v[10];
};

Vec Mean() {
  Vec m;
  for (int j = 0; j < 10; j++) m.v[j] = LspMeanVector[j];
  return m;
}

void ExpectSame(const float *got, const float *want, const char *what) {
  for (int j = 0; j < 10; j++) EXPECT_EQ(got[j], want[j]) << what << " [" << j << "]";
}

// ---- LPC to LSP -----------------------------------------------------------

TEST(LpcToLsp, FlatFilterGivesEquallySpacedRoots) {
  const float zero[10] = {};
  Vec fallback = Mean();
  for (float &v : fallback.v) v += 0.5f;  // must not show up
  float lsp[10];
  LpcToLsp(lsp, fallback.v, zero);
  for (int k = 0; k < 10; k++) EXPECT_NEAR(lsp[k], 256.0 * (k + 1) / 11, 0.05) << k;
}

// A predictor whose expanded coefficients have the given LSPs.
Vec PredictorFor(const float lsp[10]) {
  Vec a;
  for (int j = 0; j < 10; j++) a.v[j] = lsp[j];
  LspToLpc(a.v);
  for (int j = 0; j < 10; j++) a.v[j] = (float)((double)a.v[j] / bwExpand[j]);
  return a;
}

TEST(LpcToLsp, FallsBackWhenTenRootsAreNotOnTheGrid) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float spread[10] = {20, 44, 68, 92, 116, 140, 164, 188, 212, 0};
  struct Case {
    const char *what;
    float top;         // tenth LSP of the filter; ignored when nanCoef
    bool nanCoef;
    bool wantFallback;
  } cases[] = {
      {"tenth root at 250 is found", 250.0f, false, false},
      {"tenth root above 254 is never examined", 255.0f, false, true},
      {"NaN coefficients never change sign", 0, true, true},
  };
  Vec fallback = Mean();
  for (float &v : fallback.v) v += 0.5f;
  for (const Case &c : cases) {
    float target[10];
    for (int j = 0; j < 10; j++) target[j] = spread[j];
    target[9] = c.top;
    Vec a = PredictorFor(target);
    if (c.nanCoef) a.v[4] = nan;
    float lsp[10];
    LpcToLsp(lsp, fallback.v, a.v);
    if (c.wantFallback) {
      ExpectSame(lsp, fallback.v, c.what);
    } else {
      for (int j = 0; j < 10; j++) EXPECT_NEAR(lsp[j], target[j], 0.1) << c.what << " [" << j << "]";
    }
  }
}

// ---- Quantizer ------------------------------------------------------------

TEST(QuantLsp, VectorOnThePredictionGivesZeroIndices) {
  Vec l = Mean();
  const Vec p = Mean();
  int32_t index[3] = {-1, -1, -1};
  float decoded[10];
  QuantLsp(index, l.v, p.v, decoded);
  EXPECT_EQ(index[0], 0);
  EXPECT_EQ(index[1], 0);
  EXPECT_EQ(index[2], 0);
  for (int j = 0; j < 10; j++) EXPECT_EQ(l.v[j], 0.0f) << "scratch holds 2t";
}

// Band 0 input whose residual is exactly half of entry 38, a row of exact
// binary values: entry 38 then scores exactly 0.0, tying the zero vector,
// while every other entry scores below 0. The previous vector absorbs the
// offsets that set the spacing (and so the weights) apart from the residual.
void TieInput(Vec *l, Vec *p, float shift0) {
  const float *c = lspBand0[38];
  const int k[3] = {0, -26, -83};
  *l = Mean();
  *p = Mean();
  for (int j = 0; j < 3; j++) {
    l->v[j] = (float)((double)LspMeanVector[j] + c[j] * 0.5 + 0.375 * k[j]);
    p->v[j] = (float)((double)LspMeanVector[j] + k[j]);
  }
  l->v[0] += shift0;
}

TEST(QuantLsp, TieWithTheRunningBestKeepsTheEarlierEntry) {
  struct Case {
    const char *what;
    float shift0;
    int32_t want0;
  } cases[] = {
      {"criterion exactly 0.0 does not replace entry 0", 0.0f, 0},
      {"a little closer to entry 38 selects it", -0.25f, 38},
  };
  for (const Case &c : cases) {
    Vec l, p;
    TieInput(&l, &p, c.shift0);
    int32_t index[3];
    float decoded[10];
    QuantLsp(index, l.v, p.v, decoded);
    EXPECT_EQ(index[0], c.want0) << c.what;
    EXPECT_EQ(index[1], 0) << c.what;
    EXPECT_EQ(index[2], 0) << c.what;
  }
}

// The three band searches alone, without the stable choice: what QuantLsp
// sent before it checked the decoding.
void SearchesAlone(int32_t index[3], const float lspIn[10], const float prev[10]) {
  float lsp[10], w[6];
  for (int j = 0; j < 10; j++) lsp[j] = lspIn[j];
  w[0] = (float)(1.0 / ((double)lsp[1] - lsp[0]));
  for (int j = 1; j < 6; j++) {
    const double lo = (double)lsp[j] - lsp[j - 1], hi = (double)lsp[j + 1] - lsp[j];
    w[j] = (float)(1.0 / (lo < hi ? lo : hi));
  }
  for (int j = 0; j < 10; j++) {
    const double dc = LspMeanVector[j];
    lsp[j] = (float)(2.0 * (float)((((double)prev[j] - dc) * -0.375 - dc) + lsp[j]));
  }
  index[0] = SearchWeightedPlain(lspBand0, lsp, w);
  index[1] = SearchWeightedPlain(lspBand1, lsp + 3, w + 3);
  index[2] = SearchBand2Plain(lsp + 6);
}

double RmsError(const float a[10], const float b[10]) {
  double e = 0.0;
  for (int j = 0; j < 10; j++) e += ((double)a[j] - b[j]) * ((double)a[j] - b[j]);
  return std::sqrt(e / 10.0);
}

// Frames of a bell-like FM tone (1200 Hz, modulated at 4200 Hz) and of a
// fast exponential chirp, as the encoder met them: the searches' indices
// decode only through the fallback to the previous vector, where decoders
// differ (the far end kept the corrected vector and played -5 dB against the
// encoder's reconstruction, or clipped). QuantLsp sends the best-scoring
// stable triple instead (measured: one band changes), which decodes without
// the fallback and stays nearer the input than the prediction alone.
TEST(QuantLsp, IndicesThatWouldNeedTheFallbackAreReplacedByAStableChoice) {
  struct Case {
    const char *what;
    float lsp[10], prev[10];
    int32_t alone[3], want[3];
  } cases[] = {
      {"bell",
       {0x1.5de104p+5f, 0x1.249c3ep+6f, 0x1.2e028p+6f, 0x1.3df632p+6f, 0x1.4e7ce2p+6f, 0x1.447128p+7f,
        0x1.4cf244p+7f, 0x1.7455b6p+7f, 0x1.813afep+7f, 0x1.9e7efep+7f},
       {0x1.4c4b46p+5f, 0x1.241c4p+6f, 0x1.36d09ap+6f, 0x1.4b04a6p+6f, 0x1.789692p+6f, 0x1.24af16p+7f,
        0x1.4e6444p+7f, 0x1.6fdp+7f, 0x1.7ef60ep+7f, 0x1.956726p+7f},
       {230, 15, 3},
       {230, 115, 3}},
      {"chirp",
       {0x1.9667f4p+4f, 0x1.9f0056p+5f, 0x1.360a32p+6f, 0x1.c207a8p+6f, 0x1.325814p+7f, 0x1.3a30aap+7f,
        0x1.441396p+7f, 0x1.49e33cp+7f, 0x1.648268p+7f, 0x1.c36dfcp+7f},
       {0x1.9b6e5cp+4f, 0x1.b2463p+5f, 0x1.4e29fap+6f, 0x1.eef878p+6f, 0x1.1007f2p+7f, 0x1.1a2e6ap+7f,
        0x1.1e2e6ap+7f, 0x1.3850cap+7f, 0x1.85c6b2p+7f, 0x1.b8101ep+7f},
       {178, 252, 210},
       {178, 250, 210}},
  };
  for (const Case &c : cases) {
    int32_t alone[3];
    SearchesAlone(alone, c.lsp, c.prev);
    float dec[10];
    for (int b = 0; b < 3; b++) ASSERT_EQ(alone[b], c.alone[b]) << c.what << " band " << b;
    ASSERT_FALSE(DequantLsp(dec, c.prev, alone, 0)) << c.what << ": the searches' choice no longer needs the fallback";

    Vec in;
    for (int j = 0; j < 10; j++) in.v[j] = c.lsp[j];
    int32_t index[3];
    float decoded[10];
    QuantLsp(index, in.v, c.prev, decoded);
    for (int b = 0; b < 3; b++) EXPECT_EQ(index[b], c.want[b]) << c.what << " band " << b;
    EXPECT_TRUE(DequantLsp(dec, c.prev, index, 0)) << c.what;
    float predicted[10];
    const int32_t zero[3] = {0, 0, 0};
    DequantLsp(predicted, c.prev, zero, 0);
    EXPECT_LT(RmsError(dec, c.lsp), RmsError(predicted, c.lsp)) << c.what;
  }
}

// Crowded vectors (four LSPs within a few units, as narrow resonances give)
// from a running decoded vector: the searches alone often pick indices that
// need the fallback; QuantLsp's never do, and where the searches' choice
// decodes without it, QuantLsp keeps that choice.
TEST(QuantLsp, CrowdedVectorsNeverNeedTheFallback) {
  uint32_t seed = 7;
  auto uniform = [&seed](double lo, double hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * ((seed >> 8) / 16777216.0);
  };
  Vec prev = Mean();
  int needed = 0;
  for (int trial = 0; trial < 3000; trial++) {
    float lsp[10];
    for (int j = 0; j < 10; j++) lsp[j] = (float)uniform(8.0, 248.0);
    std::sort(lsp, lsp + 10);
    const int j0 = (int)uniform(0.0, 6.99);
    const double at = lsp[j0], step = uniform(0.3, 3.0);
    for (int j = 1; j < 4; j++) lsp[j0 + j] = (float)(at + step * j);
    std::sort(lsp, lsp + 10);

    int32_t alone[3], index[3];
    SearchesAlone(alone, lsp, prev.v);
    float dec[10];
    const bool aloneStable = DequantLsp(dec, prev.v, alone, 0);
    needed += !aloneStable;
    Vec scratch;
    for (int j = 0; j < 10; j++) scratch.v[j] = lsp[j];
    float decoded[10];
    QuantLsp(index, scratch.v, prev.v, decoded);
    ASSERT_TRUE(DequantLsp(dec, prev.v, index, 0)) << "trial " << trial;
    // The decoding QuantLsp hands back (the frame driver's quantised LSPs)
    // is DequantLsp's, on both of ChooseStable's ways.
    for (int j = 0; j < 10; j++) ASSERT_EQ(decoded[j], dec[j]) << "trial " << trial << " lsp " << j;
    if (aloneStable) {
      for (int b = 0; b < 3; b++) ASSERT_EQ(index[b], alone[b]) << "trial " << trial;
    }
    for (int j = 0; j < 10; j++) prev.v[j] = dec[j];
  }
  std::printf("%d of 3000 crowded vectors needed another choice\n", needed);
  EXPECT_GT(needed, 30);
}

// ---- Decoding -------------------------------------------------------------

TEST(DequantLsp, ZeroIndicesOnTheMeanDecodeToTheMean) {
  const Vec mean = Mean();
  // Indices are eight bits; wider values must still land inside the books.
  const int32_t indices[][3] = {{0, 0, 0}, {256, -256, 512}};
  for (const auto &index : indices) {
    float lsp[10];
    DequantLsp(lsp, mean.v, index, 0);
    ExpectSame(lsp, mean.v, "mean");
  }
}

// The prediction keeps 0.375 of the previous vector's offset from the mean,
// and each band adds its codebook row (entries 1 of the three books, written
// out here). The result is well spaced, so the stabilisation leaves it alone.
TEST(DequantLsp, PredictionPlusCodebookRows) {
  const Vec mean = Mean();
  Vec prev;
  for (int j = 0; j < 10; j++) prev.v[j] = mean.v[j] + 8.0f;
  const double rows[10] = {-2.10938, -10.7188, -8.0625, -16.5156, -10.1719, 0.59375,
                           4.69531,  4.0,      -4.23438, 2.60938};
  struct Case {
    int32_t index[3];
    bool rowsAdded;
  };
  const Case cases[] = {{{0, 0, 0}, false}, {{1, 1, 1}, true}};
  for (const Case &c : cases) {
    float lsp[10];
    DequantLsp(lsp, prev.v, c.index, 0);
    for (int j = 0; j < 10; j++)
      EXPECT_NEAR(lsp[j], mean.v[j] + 0.375 * 8.0 + (c.rowsAdded ? rows[j] : 0.0), 1e-4)
          << "index " << c.index[0] << " element " << j;
  }
}

struct StabCase {
  const char *what;
  float in[10];
  float out[10];
};

const StabCase kStabCases[] = {
    {"pair closer than 2.0 is pushed apart symmetrically",
     {10, 20, 21, 40, 60, 80, 100, 120, 140, 160},
     {10, 19.5f, 21.5f, 40, 60, 80, 100, 120, 140, 160}},
    {"pair exactly 2.0 apart is left alone",
     {10, 20, 22, 40, 60, 80, 100, 120, 140, 160},
     {10, 20, 22, 40, 60, 80, 100, 120, 140, 160}},
    {"spacing of exactly 1.96875 left by the next pair is accepted",
     {10, 30, 50, 52, 53.9375f, 80, 100, 120, 140, 160},
     {10, 30, 50, 51.96875f, 53.96875f, 80, 100, 120, 140, 160}},
    {"a smaller spacing takes a second pass",
     {10, 30, 50, 52, 53.875f, 80, 100, 120, 140, 160},
     {10, 30, 49.96875f, 51.953125f, 53.953125f, 80, 100, 120, 140, 160}},
    {"outer bounds come before the spacing step only",
     {1, 1, 40, 60, 80, 100, 120, 140, 251.5f, 253},
     {1, 3, 40, 60, 80, 100, 120, 140, 250.75f, 252.75f}},
    {"the first LSP can end up below zero",
     {3, -5, 40, 60, 80, 100, 120, 140, 160, 180},
     {-2, 0, 40, 60, 80, 100, 120, 140, 160, 180}},
    {"three equal values are accepted on the fourth pass",
     {10, 30, 100, 100, 100, 140, 160, 180, 200, 220},
     {10, 30, 98.015625f, 99.9921875f, 101.9921875f, 140, 160, 180, 200, 220}},
};

TEST(StabilizeLsp, SpacingCorrection) {
  const float prev[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // must not show up
  for (const StabCase &c : kStabCases) {
    float lsp[10];
    for (int j = 0; j < 10; j++) lsp[j] = c.in[j];
    StabilizeLsp(lsp, prev);
    ExpectSame(lsp, c.out, c.what);
  }
}

TEST(StabilizeLsp, FourFailedPassesFallBackToThePreviousVector) {
  const Vec prev = Mean();
  // Would be accepted on a fifth pass.
  float lsp[10] = {10, 30, 100, 100, 100, 103.75f, 160, 180, 200, 220};
  StabilizeLsp(lsp, prev.v);
  ExpectSame(lsp, prev.v, "fallback");
}

// ---- LSP to LPC -----------------------------------------------------------

Vec Lpc(const float lsp[10]) {
  Vec a;
  for (int j = 0; j < 10; j++) a.v[j] = lsp[j];
  LspToLpc(a.v);
  return a;
}

TEST(LspToLpc, OutOfRangeValuesStayInsideTheCosineTable) {
  const float base[10] = {20, 40, 60, 80, 100, 120, 140, 160, 180, 200};
  struct Case {
    const char *what;
    int slot;
    float value;
    float reference;  // a value in range with nearly the same cosine
  } cases[] = {
      {"slightly below zero", 0, -0.25f, 0.0f},
      {"well below zero", 0, -3.0f, 0.0f},
      {"last segment, extrapolated", 9, 511.5f, 0.5f},
  };
  for (const Case &c : cases) {
    float v[10], r[10];
    for (int j = 0; j < 10; j++) v[j] = r[j] = base[j];
    v[c.slot] = c.value;
    r[c.slot] = c.reference;
    const Vec got = Lpc(v), want = Lpc(r);
    for (int j = 0; j < 10; j++) EXPECT_NEAR(got.v[j], want.v[j], 0.02) << c.what << " [" << j << "]";
  }

  // Far outside: the end segment is extrapolated, nothing else is read.
  for (float big : {600.0f, 1.0e4f, -1.0e4f}) {
    float v[10];
    for (int j = 0; j < 10; j++) v[j] = base[j];
    v[9] = big;
    const Vec got = Lpc(v);
    for (int j = 0; j < 10; j++) EXPECT_TRUE(std::isfinite(got.v[j])) << big << " [" << j << "]";
  }
  // NaN must not turn into a table index; the result is simply not a number.
  float v[10];
  for (int j = 0; j < 10; j++) v[j] = base[j];
  v[3] = std::numeric_limits<float>::quiet_NaN();
  const Vec got = Lpc(v);
  EXPECT_TRUE(std::isnan(got.v[0]));
}

TEST(InterpLspToLpc, SubframeWeights) {
  const float cur[10] = {20, 40, 60, 80, 100, 120, 140, 160, 180, 200};
  const Vec prev = Mean();
  float qlpc[4][10];
  InterpLspToLpc(qlpc, cur, prev.v);
  ExpectSame(qlpc[3], Lpc(cur).v, "subframe 3 is the current vector");
  // Halfway between the two vectors for subframe 1 (exact in binary).
  Vec mid;
  for (int j = 0; j < 10; j++) mid.v[j] = (float)(((double)cur[j] + prev.v[j]) * 0.5);
  ExpectSame(qlpc[1], Lpc(mid.v).v, "subframe 1");
  // An unchanged vector gives four identical filters.
  InterpLspToLpc(qlpc, prev.v, prev.v);
  for (int k = 0; k < 4; k++) ExpectSame(qlpc[k], Lpc(prev.v).v, "steady");
}

// ---- Real speech ----------------------------------------------------------

std::vector<int16_t> ReadSpeech(const char *path) {
  std::vector<int16_t> pcm;
  if (FILE *f = std::fopen(path, "rb")) {
    int16_t buf[240];
    while (std::fread(buf, 2, 240, f) == 240) pcm.insert(pcm.end(), buf, buf + 240);
    std::fclose(f);
  }
  return pcm;
}

// Every LPC set of a real utterance survives LPC -> LSP -> LPC up to the
// cosine table's interpolation error, and the quantizer keeps its decoded
// vectors close to the input and well spaced.
TEST(LspRoundTrip, RealSpeech) {
  const std::vector<int16_t> pcm = ReadSpeech("/usr/share/codec2/raw/hts1a.raw");
  if (pcm.empty()) GTEST_SKIP() << "no speech file";

  float hist[360] = {}, lpc[4][10];
  LpcAnalysisState an = {};
  Vec prev = Mean();
  double sq = 0.0, worstLpc = 0.0;
  int sets = 0, frames = 0;
  for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
    for (int i = 0; i < 120; i++) hist[i] = hist[i + 240];
    for (size_t i = 0; i < 240; i++) hist[120 + i] = pcm[f + i];
    AnalyzeLpc(lpc, &an, hist);
    for (int k = 0; k < 4; k++) {
      Vec fallback = Mean();
      fallback.v[0] = -1.0f;  // marks a failed search
      float lsp[10];
      LpcToLsp(lsp, fallback.v, lpc[k]);
      ASSERT_NE(lsp[0], -1.0f) << "frame " << f / 240 << " set " << k;
      const Vec back = Lpc(lsp);
      for (int j = 0; j < 10; j++) {
        const double want = (double)lpc[k][j] * bwExpand[j];
        worstLpc = std::fmax(worstLpc, std::fabs(back.v[j] - want));
      }
      sets++;
      if (k != 3) continue;

      float scratch[10], dec[10];
      for (int j = 0; j < 10; j++) scratch[j] = lsp[j];
      int32_t index[3];
      float decoded[10];
      QuantLsp(index, scratch, prev.v, decoded);
      DequantLsp(dec, prev.v, index, 0);
      for (int j = 0; j < 10; j++) sq += ((double)dec[j] - lsp[j]) * ((double)dec[j] - lsp[j]);
      for (int j = 1; j < 10; j++) ASSERT_GE(dec[j] - dec[j - 1], 1.96875f);
      for (int j = 0; j < 10; j++) prev.v[j] = dec[j];
      frames++;
    }
  }
  ASSERT_GT(sets, 300);
  EXPECT_LT(worstLpc, 0.01);
  EXPECT_LT(std::sqrt(sq / (10.0 * frames)), 3.0) << "LSP quantization error, rms";
}

}  // namespace
