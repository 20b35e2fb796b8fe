// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/quant_lsp.h"

#include "lpc/dequant_lsp.h"
#include "lpc/quant_lsp_kernels.h"
#include "tables/lsp_codebooks.h"
#include "tables/lsp_tables.h"

namespace mervox {

namespace {

const double kPredict = 0.375;  // share of last frame's deviation from the mean

// The criteria of the two searches, for entry c (the plain kernels' order of
// terms; the vector kernels choose the same entries).
inline double WeightedCrit(const float c[4], const float x[3], const float w[3]) {
  float cw[3];
  for (int j = 0; j < 3; j++) cw[j] = (float)((double)c[j] * w[j]);
  double crit = (double)x[0] * cw[0];
  crit += (double)x[1] * cw[1];
  crit += (double)x[2] * cw[2];
  crit -= (double)c[0] * cw[0];
  crit -= (double)c[1] * cw[1];
  crit -= (double)c[2] * cw[2];
  return crit;
}

inline double Band2Crit(const float c[5], const float x[4]) {
  double crit = (double)c[1] * x[1];
  crit += (double)x[0] * c[0];
  crit += (double)c[2] * x[2];
  crit += (double)c[3] * x[3];
  crit -= c[4];
  return crit;
}

// Entries kept per band for the stable choice below.
constexpr int kRanked = 8;

// The kRanked entries of one band with the largest criteria, largest first:
// entries 0..255 in order, each inserted after those with a criterion
// greater than or equal to its own (so equal criteria keep the lower index
// first), the list cut to kRanked.
struct Ranked {
  int32_t index[kRanked];
  double crit[kRanked];
  int count;
};

void Insert(Ranked *r, int32_t e, double crit) {
  int at = r->count;
  while (at > 0 && r->crit[at - 1] < crit) at--;
  if (at >= kRanked) return;
  const int last = r->count < kRanked ? r->count : kRanked - 1;
  for (int i = last; i > at; i--) {
    r->index[i] = r->index[i - 1];
    r->crit[i] = r->crit[i - 1];
  }
  r->index[at] = e;
  r->crit[at] = crit;
  if (r->count < kRanked) r->count++;
}

// Indices whose decoding passes the spacing check without falling back to
// the previous vector. Where the searches' choice needs that fallback, a
// decoder that falls back (mervox's does) plays the previous frame's vector
// and others keep the corrected one, so the two would part; this picks a
// choice both decode alike:
//   1. Each band's kRanked best entries by its own criterion (WeightedCrit
//      for bands 0 and 1 with the weights w, Band2Crit for band 2, each
//      evaluated in double as written there; ranked as in Insert).
//   2. The 512 triples (r0, r1, r2) of ranks, r0 outermost and r2 innermost,
//      each ascending from 0: the score is (crit0[r0] + crit1[r1]) +
//      crit2[r2] in double. A triple replaces the running choice if none is
//      held yet, or if its score is strictly greater; only then is it
//      decoded (DequantLsp from prevLsp), and it is taken only if that
//      decoding passes (StabilizeLsp returns true).
//   3. If no triple passes, (0, 0, 0): the prediction alone keeps at least
//      0.625 of the mean vector's spacing (7.76), so it always passes.
// The searches' choice is decoded first; where it passes (every speech
// frame tried), nothing changes.
// On return dec holds the decoding of the indices (DequantLsp from prevLsp).
void ChooseStable(int32_t index[3], float dec[10], const float x[10], const float w[6], const float prevLsp[10]) {
  if (DequantLsp(dec, prevLsp, index, 0)) return;

  Ranked r[3] = {};
  for (int e = 0; e < 256; e++) {
    Insert(&r[0], e, WeightedCrit(lspBand0[e], x, w));
    Insert(&r[1], e, WeightedCrit(lspBand1[e], x + 3, w + 3));
    Insert(&r[2], e, Band2Crit(lspBand2[e], x + 6));
  }
  bool held = false;
  double best = 0.0;
  int32_t chosen[3] = {0, 0, 0};
  float chosenDec[10];
  for (int r0 = 0; r0 < kRanked; r0++)
    for (int r1 = 0; r1 < kRanked; r1++)
      for (int r2 = 0; r2 < kRanked; r2++) {
        const double score = (r[0].crit[r0] + r[1].crit[r1]) + r[2].crit[r2];
        if (held && !(score > best)) continue;
        const int32_t t[3] = {r[0].index[r0], r[1].index[r1], r[2].index[r2]};
        if (!DequantLsp(dec, prevLsp, t, 0)) continue;
        held = true;
        best = score;
        for (int b = 0; b < 3; b++) chosen[b] = t[b];
        for (int j = 0; j < 10; j++) chosenDec[j] = dec[j];
      }
  for (int b = 0; b < 3; b++) index[b] = chosen[b];
  if (held)
    for (int j = 0; j < 10; j++) dec[j] = chosenDec[j];
  else
    DequantLsp(dec, prevLsp, index, 0);
}

}  // namespace

// Weighted search of a three-value band: maximizes x.cw - c.cw with
// cw = c * w, which minimizes sum w (x/2 - c)^2. The zero vector (entry 0)
// is the starting best; ties keep the earlier entry.
int32_t SearchWeightedPlain(const float (*book)[4], const float x[3], const float w[3]) {
  float best = 0.0f;
  int32_t index = 0;
  for (int e = 1; e < 256; e++) {
    const double crit = WeightedCrit(book[e], x, w);
    if (crit > best) {
      best = (float)crit;
      index = e;
    }
  }
  return index;
}

// Band 2: plain squared error, x.c - |c|^2 with the stored energy.
int32_t SearchBand2Plain(const float x[4]) {
  float best = 0.0f;
  int32_t index = 0;
  for (int e = 1; e < 256; e++) {
    const double crit = Band2Crit(lspBand2[e], x);
    if (crit > best) {
      best = (float)crit;
      index = e;
    }
  }
  return index;
}

const QuantLspKernels kQuantLspPlain = {SearchWeightedPlain, SearchBand2Plain};

void QuantLsp(int32_t index[3], float lsp[10], const float prevLsp[10], float decoded[10]) {
  // Closely spaced LSPs (formant peaks) get the larger weights.
  float w[6];
  w[0] = (float)(1.0 / ((double)lsp[1] - lsp[0]));
  for (int j = 1; j < 6; j++) {
    const double lo = (double)lsp[j] - lsp[j - 1];
    const double hi = (double)lsp[j + 1] - lsp[j];
    w[j] = (float)(1.0 / (lo < hi ? lo : hi));
  }

  // Residual of the prediction from the last decoded vector, doubled.
  for (int j = 0; j < 10; j++) {
    const double dc = LspMeanVector[j];
    const float t = (float)((((double)prevLsp[j] - dc) * -kPredict - dc) + lsp[j]);
    lsp[j] = (float)(2.0 * t);
  }

  const QuantLspKernels &k = Active(kQuantLspKernels);
  index[0] = k.searchWeighted(lspBand0, lsp, w);
  index[1] = k.searchWeighted(lspBand1, lsp + 3, w + 3);
  index[2] = k.searchBand2(lsp + 6);
  ChooseStable(index, decoded, lsp, w, prevLsp);
}

}  // namespace mervox
