// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include "tables/lpc_tables.h"
#include "tables/lsp_codebooks.h"
#include "tables/lsp_tables.h"

using namespace mervox;

namespace {

// One scalar check: a flat index into a table, the value wanted there, and a name used only in the
// failure message.
struct Entry {
  const float *table;
  int index;
  float want;
  const char *name;
};

TEST(LpcTables, PublishedValues) {
  const Entry entries[] = {
      {cosTable, 0, 1.0f, "cosTable"},
      {cosTable, 1, 0.999939f, "cosTable"},
      {cosTable, 2, 0.999695f, "cosTable"},
      {cosTable, 128, 0.0f, "cosTable"},
      {cosTable, 256, -1.0f, "cosTable"},
      {hammingWindow, 0, 0.080000f, "hammingWindow"},
      {hammingWindow, 1, 0.080283f, "hammingWindow"},
      {hammingWindow, 2, 0.081133f, "hammingWindow"},
      {hammingWindow, 89, 0.999929f, "hammingWindow"},
      {hammingWindow, 90, 0.999929f, "hammingWindow"},
      {hammingWindow, 179, 0.080000f, "hammingWindow"},
      {lagWindow, 0, 1.0009765625f, "lagWindow"},
      {lagWindow, 1, 0.999443f, "lagWindow"},
      {lagWindow, 10, 0.945847f, "lagWindow"},
      {bwExpand, 0, 0.994f, "bwExpand"},
      {bwExpand, 9, 0.9415944f, "bwExpand"},
      {LspMeanVector, 0, 24.4609f, "LspMeanVector"},
      {LspMeanVector, 9, 216.547f, "LspMeanVector"},
  };
  // Equality is exact, so a table recomputed from its formula fails: the cosine of 2 * pi / 512 is
  // about 0.999925, while cosTable[1] must be 0.999939.
  for (const Entry &e : entries) EXPECT_EQ(e.table[e.index], e.want) << e.name << "[" << e.index << "]";
}

struct Row {
  int band, entry;
  float v[5];  // vector, then energy
};

const Row kRows[] = {
    {0, 0, {0, 0, 0, 0}},
    {0, 1, {-2.10938f, -10.7188f, -8.0625f, 184.34605f}},
    {0, 2, {-4.22656f, -12.8906f, -10.7969f, 300.60443f}},
    {0, 3, {-5.64844f, -15.7109f, -17.2891f, 577.65027f}},
    {0, 255, {13.2266f, 37.4453f, 46.9688f, 3783.1616f}},
    {1, 0, {0, 0, 0, 0}},
    {1, 1, {-16.5156f, -10.1719f, 0.59375f, 376.58514f}},
    {1, 2, {-20.7188f, -9.98438f, -10.6875f, 643.17914f}},
    {1, 3, {-22.2422f, -6.46875f, -2.72656f, 543.9944f}},
    {1, 255, {31.5234f, 41.6719f, 38.375f, 4202.9126f}},
    {2, 0, {0, 0, 0, 0, 0}},
    {2, 1, {4.69531f, 4.0f, -4.23438f, 2.60938f, 62.784775f}},
    {2, 2, {3.34375f, 8.49219f, -3.78125f, -1.03125f, 98.65929f}},
    {2, 3, {5.09375f, 4.85938f, -3.05469f, -4.46875f, 78.86072f}},
    {2, 255, {22.8359f, 27.4766f, 20.0547f, 10.2969f, 1784.659f}},
};

TEST(LpcTables, CodebookRowsAndEnergies) {
  for (const Row &r : kRows) {
    const float *row = r.band == 0 ? lspBand0[r.entry] : r.band == 1 ? lspBand1[r.entry] : lspBand2[r.entry];
    // The width counts the energy column; v[4] is unused for bands 0 and 1 and must not be
    // compared.
    const int width = r.band == 2 ? 5 : 4;
    for (int i = 0; i < width; i++) EXPECT_EQ(row[i], r.v[i]) << "band " << r.band << " entry " << r.entry << " col " << i;
  }
}

TEST(LpcTables, GridRowsComeFromTheCosineTable) {
  for (int m = 0; m < 128; m++) {
    const int g = 2 * (m + 1);
    // Column k - 1 holds the k-th multiple of the row's angle, wrapped at 512 steps per turn: for
    // m = 127 and k = 5, 5 * 256 = 1280 wraps to 256, where the cosine is -1.
    for (int k = 1; k <= 5; k++) EXPECT_EQ(lspGridCos[m][k - 1], cosTable[(k * g) % 512]) << m << "," << k;
  }
}

}  // namespace
