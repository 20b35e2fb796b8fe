// SPDX-License-Identifier: BSD-3-Clause
// What mervox-encode reads: headerless PCM described by options, the sample
// count after resampling, lengths that are estimates (MP3), headers with
// impossible rates; several inputs in one run; messages on standard error.
#include "tool_fixture.h"

namespace {

using namespace tool_test;

// Headerless PCM at other rates, channel counts, widths and byte orders
// codes as the same samples in a WAV file do.
TEST_F(Tool, RawOptionsReadWhatTheirWavHolds) {
  struct Case {
    int rate, channels, bits;
    const char *endianness;
  } cases[] = {{8000, 1, 16, "little"}, {16000, 1, 16, "big"}, {44100, 2, 16, "little"},
               {8000, 2, 24, "big"},    {22050, 1, 32, "little"}, {8000, 1, 8, "little"}};
  for (const Case &c : cases) {
    const std::string rate = std::to_string(c.rate), ch = std::to_string(c.channels), bits = std::to_string(c.bits);
    SCOPED_TRACE(rate + " Hz, " + ch + " channels, " + bits + " bits, " + c.endianness);
    // Different tones on the channels, so that keeping one channel fails.
    Sh("rm -f in.* && sox -n -r " + rate + " -c " + ch + " -b " + bits +
       " in.wav synth 0.7 sine 300 sine 1100 gain -3 && sox in.wav -t raw -e signed -b " + bits + " " +
       (std::string(c.endianness) == "big" ? "-B" : "-L") + " in.raw");
    const Result r = Run("TOOL --raw-rate " + rate + " --raw-channels " + ch + " --raw-bits " + bits +
                         " --raw-endianness " + c.endianness + " in.raw raw.g723 && TOOL in.wav wav.g723");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadText(Path("raw.g723")) == ReadText(Path("wav.g723")));
    EXPECT_GT(ReadText(Path("raw.g723")).size(), 20u * 24);
  }
  // A frame of two channels cut in half is a truncated file.
  Sh("head -c 4002 /dev/zero >odd.raw");
  const Result cut = Run("TOOL --raw-channels 2 odd.raw out.g723");
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("middle of a sample frame"), std::string::npos) << cut.err;
  for (const char *bad : {"--raw-rate 0", "--raw-bits 12", "--raw-channels 0", "--raw-endianness middle"}) {
    const Result r = Run(std::string("TOOL ") + bad + " odd.raw out.g723");
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find(std::string(bad).substr(0, std::string(bad).find(' '))), std::string::npos) << r.err;
  }
}

// N input samples at rate R give round(N * 8000 / R) samples at 8000 Hz
// (the preview holds one per sample) and so StreamFrames of them frames.
// Telephony captures in other encodings (companded, unsigned, float) code
// as the 16-bit samples sox expands them to.
TEST_F(Tool, RawEncodingsReadAsTheirSixteenBitExpansion) {
  struct Case {
    const char *encoding;  // sox's -e and the tool's --raw-encoding
    int bits;
    const char *order;     // sox's byte order flag
    const char *options;   // the tool's options beyond --raw-encoding
  } cases[] = {
      {"mu-law", 8, "-L", ""},          {"a-law", 8, "-L", ""},         {"unsigned", 8, "-L", ""},
      {"unsigned", 16, "-B", "--raw-bits 16 --raw-endianness big"}, {"float", 32, "-L", ""},
      {"float", 64, "-B", "--raw-bits 64 --raw-endianness big"},
  };
  const std::string raw = "-t raw -r 8000 -c 1 ";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(c.bits));
    const std::string as = raw + "-e " + c.encoding + " -b " + std::to_string(c.bits) + " " + c.order + " ";
    Sh("head -c 32000 " + std::string(kSpeech) + " >s16.raw && sox " + raw + "-e signed -b 16 -L s16.raw " + as +
       "in.bin && sox -D " + as + "in.bin " + raw + "-e signed -b 16 -L back.raw");
    const Result r = Run(std::string("TOOL --raw-encoding ") + c.encoding + " " + c.options +
                         " in.bin enc.g723 && TOOL --raw back.raw ref.g723");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadText(Path("enc.g723")) == ReadText(Path("ref.g723")));
    // Read as signed 16-bit they would be other samples.
    if (c.bits != 16) {
      Sh("TOOL -q --raw --raw-bits " + std::to_string(c.bits == 64 ? 32 : c.bits) + " in.bin wrong.g723");
      EXPECT_FALSE(ReadText(Path("wrong.g723")) == ReadText(Path("ref.g723")));
    }
  }
  for (const char *bad : {"--raw-encoding mu-law --raw-bits 16", "--raw-encoding float --raw-bits 16",
                          "--raw-bits 64", "--raw-encoding pcm"}) {
    SCOPED_TRACE(bad);
    const Result r = Run(std::string("TOOL ") + bad + " in.bin out.g723");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--raw-"), std::string::npos) << r.err;
  }
}

TEST_F(Tool, ResampledLengthIsTheDocumentedCount) {
  const std::vector<int16_t> speech = ReadS16(kSpeech);
  for (int rate : {44100, 48000, 11025, 22050, 16000, 32000}) {
    for (size_t n : {size_t{441}, size_t{12345}, size_t{23999}}) {
      SCOPED_TRACE(std::to_string(n) + " samples at " + std::to_string(rate) + " Hz");
      WriteS16(Path("in.raw"), std::vector<int16_t>(speech.begin(), speech.begin() + static_cast<long>(n)));
      const Result r = Run("TOOL --raw-rate " + std::to_string(rate) + " --preview pv.wav in.raw out.g723");
      ASSERT_EQ(r.status, 0) << r.err;
      const size_t want = (n * 8000 + static_cast<size_t>(rate) / 2) / static_cast<size_t>(rate);
      EXPECT_EQ(ReadText(Path("pv.wav")).size() - 44, 2 * want);
      EXPECT_EQ(ReadText(Path("out.g723")).size(), StreamFrames(want) * 24);
    }
  }
  // The same through libsndfile: the last input as a 32 kHz WAV file.
  Sh("sox -t raw -r 32000 -c 1 -b 16 -e signed -L in.raw in.wav && TOOL --preview pv.wav in.wav out.g723");
  EXPECT_EQ(ReadText(Path("pv.wav")).size() - 44, 2u * 6000);
  EXPECT_EQ(ReadText(Path("out.g723")).size(), StreamFrames(6000) * 24);
}

// libsndfile estimates an MP3's length from its bitrate unless a length tag
// says it; an intact file without one ("lame -t") was refused as truncated.
TEST_F(Tool, Mp3WithoutLengthTagWasRefusedAsTruncated) {
  if (Run("command -v lame").status != 0) GTEST_SKIP() << "lame is not installed (scripts/install-deps.sh --tests)";
  Sh("sox -n -r 44100 -c 2 -b 16 in.wav synth 6.84 sine 300 sine 440 gain -6");
  for (const char *bitrate : {"128", "320"}) {
    SCOPED_TRACE(bitrate);
    Sh(std::string("lame --quiet -t -b ") + bitrate + " in.wav untagged.mp3 && lame --quiet -b " + bitrate +
       " in.wav tagged.mp3 && head -c 60000 tagged.mp3 >cut.mp3");
    const Result untagged = Run("TOOL --stats=json untagged.mp3 out.g723");
    EXPECT_EQ(untagged.status, 0) << untagged.err;
    EXPECT_NEAR(JsonNumber(untagged.out, "duration_s"), 6.84, 0.1);
    EXPECT_EQ(Run("TOOL tagged.mp3 out.g723").status, 0);
    // With a tag the length is a promise: a cut file is truncated. libmpg123
    // warns about it on its own, which --quiet hides.
    const Result cut = Run("TOOL -q cut.mp3 out.g723");
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("truncated"), std::string::npos) << cut.err;
    EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << "only the tool's message: " << cut.err;
  }
}

TEST_F(Tool, ImpossibleHeaderRateIsNamed) {
  Sh("sox -n -r 8000 -c 1 -b 16 good.wav synth 0.5 sine 300");
  for (const char *rate : {"0", "2000000000"}) {
    SCOPED_TRACE(rate);
    // The sample rate field sits at byte 24 of the canonical header.
    Sh(std::string("python3 -c \"import struct,sys; b=bytearray(open('good.wav','rb').read()); "
                   "struct.pack_into('<I', b, 24, ") + rate + "); open('bad.wav','wb').write(b)\"");
    for (const char *via : {"TOOL bad.wav out.g723", "cat bad.wav | TOOL - out.g723"}) {
      const Result r = Run(via);
      EXPECT_EQ(r.status, 1) << via;
      EXPECT_NE(r.err.find(std::string("sample rate of ") + rate + " Hz"), std::string::npos) << via << ": " << r.err;
    }
  }
}

// A data size of 0x7F000000 or more is a placeholder ("as long as there
// is"), below that a length: the documented rule, at its edge.
TEST_F(Tool, HugeDataSizeIsAPlaceholderNotALength) {
  Sh("sox -n -r 8000 -c 1 -b 16 good.wav synth 1 sine 300");  // 16 KB of data
  struct Case {
    const char *size;
    int status;
  } cases[] = {{"0xFFFFFFFF", 0}, {"0x80000000", 0}, {"0x7F000000", 0}, {"0x7EFFFFFF", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    // The data size field sits at byte 40 of the canonical header.
    Sh(std::string("python3 -c \"import struct; b=bytearray(open('good.wav','rb').read()); "
                   "struct.pack_into('<I', b, 40, ") + c.size + "); open('big.wav','wb').write(b)\"");
    const Result r = Run("TOOL --stats=json big.wav out.g723");
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_DOUBLE_EQ(JsonNumber(r.out, "duration_s"), 1.0);
    } else {
      EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
    }
  }
}

TEST_F(Tool, EachCodesEveryInputBesideItAndNamesTheFailures) {
  Sh("mkdir d && sox -n -r 16000 -c 1 -b 16 d/a.wav synth 0.5 sine 300 && "
     "sox -n -r 8000 -c 2 -b 16 d/b.flac synth 0.4 sine 500 && cp d/a.wav d/noext && echo no >d/bad.wav");
  const Result r = Run("TOOL --each d/a.wav d/b.flac d/bad.wav d/noext");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'d/bad.wav': not an audio file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("3 of 4 files coded; failed: 'd/bad.wav'"), std::string::npos) << r.err;
  Sh("TOOL d/a.wav a.g723 && TOOL d/b.flac b.g723");
  EXPECT_TRUE(ReadText(Path("d/a.g723")) == ReadText(Path("a.g723")));
  EXPECT_TRUE(ReadText(Path("d/b.g723")) == ReadText(Path("b.g723")));
  EXPECT_TRUE(ReadText(Path("d/noext.g723")) == ReadText(Path("a.g723")));
  EXPECT_EQ(Run("[ ! -e d/bad.g723 ]").status, 0);

  // With --format wav the name is .g723.wav (a .wav input keeps its name);
  // all coded, exit 0 and, with -q, nothing said.
  const Result wav = Run("TOOL -q -f wav --each d/a.wav d/b.flac");
  EXPECT_EQ(wav.status, 0) << wav.err;
  EXPECT_EQ(wav.err, "");
  EXPECT_EQ(Run("[ -s d/a.g723.wav ] && [ -s d/b.g723.wav ]").status, 0);
  for (const char *bad : {"--each", "--each -", "--each --preview p.wav d/a.wav"})
    EXPECT_EQ(Run(std::string("TOOL ") + bad).status, 2) << bad;
}

// The bar on a terminal of 40 columns stays on one line.
TEST_F(Tool, ProgressBarFitsTheTerminal) {
  if (Run("command -v script").status != 0) GTEST_SKIP() << "script (util-linux) is not installed";
  std::vector<int16_t> speech = ReadS16(kSpeech);
  WriteS16(Path("half.raw"), speech);
  // A WAV header announcing both halves, so that the share done is known;
  // the pause makes the run long enough for the bar to appear.
  Sh("cat half.raw half.raw >both.raw && sox -t raw -r 8000 -c 1 -b 16 -e signed -L both.raw both.wav && "
     "head -c $(( $(stat -c %s both.wav) - 48000 )) both.wav >first && tail -c 48000 both.wav >second");
  for (int cols : {40, 200}) {
    SCOPED_TRACE(cols);
    Sh("script -q -c 'stty cols " + std::to_string(cols) + " && { cat first; sleep 1.2; cat second; } | " + kTool +
       " - out.g723' /dev/null >tty.txt");
    const std::string tty = ReadText(Path("tty.txt"));
    size_t longest = 0, bars = 0;
    for (size_t at = 0; at < tty.size();) {
      size_t end = tty.find('\r', at);
      if (end == std::string::npos) end = tty.size();
      std::string line = tty.substr(at, end - at);
      if (line.size() >= 3 && line.compare(line.size() - 3, 3, "\033[K") == 0) line.resize(line.size() - 3);
      longest = std::max(longest, line.size());
      if (line.find("] ") != std::string::npos) bars++;
      at = end + 1;
    }
    EXPECT_LT(longest, static_cast<size_t>(cols)) << tty;
    EXPECT_GT(bars, 0u) << "the bar was drawn: " << tty;
  }
}

}  // namespace
