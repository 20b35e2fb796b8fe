// SPDX-License-Identifier: BSD-3-Clause
// The decoder at the far end's side: with its postfilter on, its output
// agrees with an independent decoder's postfiltered output on the speech
// corpus; with it off, with that decoder's bare synthesis at the encoder's
// own speech floors (the preview, tests/far_end_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/decoder.h"
#include "support/speech.h"

using namespace mervox_test;

namespace {

// Measured 23.3 to 24.6 dB per file at both rates; the floor is 1.5 dB
// below the lowest. A postfilter that changes its character (gains, tilt,
// the pitch filter's lag search) drops several dB.
const double kPostfilterFloorDb = 21.8;

bool FfmpegPostfiltered(const std::vector<uint8_t> &stream, const std::string &tag, std::vector<int16_t> *pcm) {
  const std::string in = WriteScratch(tag + ".g723", stream);
  const std::string out = in + ".pf.raw";
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f g723_1 -i '" + in +
                          "' -f s16le -acodec pcm_s16le '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream f(out, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  pcm->resize(b.size() / 2);
  for (size_t i = 0; i < pcm->size(); i++)
    (*pcm)[i] = static_cast<int16_t>(static_cast<uint8_t>(b[2 * i]) | (static_cast<uint8_t>(b[2 * i + 1]) << 8));
  return true;
}

}  // namespace

TEST(FarEndDecoder, PostfilterAgreesWithAnIndependentDecoder) {
  for (int mode : {0, 1}) {
    for (const char *name : {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw", "kristoff.raw"}) {
      const std::vector<int16_t> pcm = LoadCodec2(name);
      if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
      const Encoded e = EncodeWithRecon(pcm, mode);
      std::vector<int16_t> theirs;
      if (!FfmpegPostfiltered(e.stream, std::string("pf_") + name + std::to_string(mode), &theirs))
        GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
      static mervox_decoder dec;
      mervox::StartDecoder(&dec);
      std::vector<float> ours;
      size_t off = 0;
      for (int n : e.frameBytes) {
        int16_t out[240];
        mervox::DecodeOnInstance(&dec, &e.stream[off], n, out);
        ours.insert(ours.end(), out, out + 240);
        off += static_cast<size_t>(n);
      }
      const double db = SnrDb(ours, theirs, 0, ours.size());
      EXPECT_GE(db, kPostfilterFloorDb) << name << " mode " << mode;
      std::printf("%s mode %d: %.2f dB\n", name, mode, db);
    }
  }
}
