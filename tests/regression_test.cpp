// SPDX-License-Identifier: BSD-3-Clause
// The exact output over a fixed speech corpus. A change to any of these
// hashes is a change of behaviour: it needs its reason in the commit message.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "support/speech.h"

using namespace mervox_test;

namespace {

const char *const kCorpus[] = {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw", "kristoff.raw", "mmt1.raw"};

struct Expected {
  int mode;
  uint64_t hash;
};

// Modes 0..3 over the corpus, each file from a fresh stream; modes 4 and 5
// over speech with pauses, where SID and untransmitted frames occur.
const Expected kExpected[] = {
    {0, 0x3913317d85c6105cull}, {1, 0x44ff28fe7a4eb7faull}, {2, 0xc5f64e35cbc97b79ull},
    {3, 0x69c85f553765dce9ull}, {4, 0xf0388a0e67bdb6f2ull}, {5, 0xe72bee8f27560ef2ull},
};

uint64_t HashMode(int mode) {
  uint64_t h = 14695981039346656037ull;
  if (mode >= 4) {
    const Encoded e = EncodeWithRecon(SpeechWithPauses(), mode);
    EXPECT_EQ(ValidateStream(e, mode), "");
    return Fnv1a(e.stream, h);
  }
  for (const char *name : kCorpus) {
    const Encoded e = EncodeWithRecon(LoadCodec2(name), mode);
    EXPECT_EQ(ValidateStream(e, mode), "") << name;
    h = Fnv1a(e.stream, h);
  }
  return h;
}

}  // namespace

TEST(Regression, OutputHashesPerMode) {
  if (LoadCodec2("hts1a.raw").empty()) GTEST_SKIP() << "codec2-examples not installed";
  for (const Expected &e : kExpected) {
    const uint64_t h = HashMode(e.mode);
    EXPECT_EQ(h, e.hash) << "mode " << e.mode << ": output is now 0x" << std::hex << h;
  }
}
