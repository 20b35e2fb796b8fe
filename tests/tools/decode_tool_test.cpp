// SPDX-License-Identifier: BSD-3-Clause
// mervox-decode end to end: a round trip through mervox-encode that gives
// the preview back over the input's whole length, from files and through
// pipes; a table of inputs (raw, the encoder's WAV files, WAV headers of
// other writers, damaged streams, empty ones) against the library's own
// decoding; output formats and rates; streaming and bounded memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>

#include "tool_fixture.h"
#include "tools/frame_loss.h"

namespace {

using namespace tool_test;

// The samples of a 16-bit PCM WAV file: what follows its data chunk header.
std::vector<int16_t> WavSamples(const std::string &path, uint32_t *dataSize = nullptr) {
  const std::string b = ReadText(path);
  const size_t at = b.find("data");
  if (b.compare(0, 4, "RIFF") != 0 || at == std::string::npos || at + 8 > b.size()) {
    ADD_FAILURE() << path << " is no WAV file";
    return {};
  }
  if (dataSize) std::memcpy(dataSize, b.data() + at + 4, 4);
  const std::string pcm = b.substr(at + 8);
  std::vector<int16_t> v(pcm.size() / 2);
  if (!v.empty()) std::memcpy(v.data(), pcm.data(), v.size() * 2);
  return v;
}

std::string LE32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// A chunk; size: what its header says, if not the body's size.
std::string Chunk(const std::string &id, const std::string &body, int64_t size = -1) {
  return id + LE32(size < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(size)) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// A G.723.1 fmt chunk body: tag 0x0042, mono, 8000 Hz, 800 bytes/s, block 24,
// 0 bits, and extra bytes after cbSize as some writers add.
std::string FmtBody(const std::string &extra) {
  std::string b = std::string("\x42\0\x01\0", 4) + LE32(8000) + LE32(800) + std::string("\x18\0\0\0", 4);
  b += std::string{static_cast<char>(extra.size()), 0} + extra;
  return b;
}

class Decode : public Tool {
 protected:
  // in.raw: n samples of speech (and, with pauses, low noise between).
  void MakeInput(size_t n) {
    std::vector<int16_t> speech = ReadS16(kSpeech);
    const std::vector<int16_t> more = ReadS16("/usr/share/codec2/raw/hts2a.raw");
    speech.resize(8000);
    for (size_t i = 0; i < 8000; i++) speech.push_back(static_cast<int16_t>((i * 7919 % 61) - 30));  // a quiet pause
    speech.insert(speech.end(), more.begin(), more.end());
    speech.resize(n);
    WriteS16(Path("in.raw"), speech);
  }
};

TEST_F(Decode, RoundTripGivesThePreviewBackOverTheWholeInput) {
  struct Case {
    const char *what;
    size_t samples;
    const char *encode;  // options of mervox-encode
    const char *run;     // the round trip, in.raw to out.wav and the preview prev.wav; @ENC and
                         // @DEC stand for the options of each tool
  } cases[] = {
      {"6.3 kbit/s, files", 20000, "", "TOOL --raw -p prev.wav @ENC in.raw s.g723 && DECODER @DEC s.g723 out.wav"},
      {"5.3 kbit/s, a WAV stream file", 20000 + 77, "-b 5.3",
       "TOOL --raw -p prev.wav @ENC in.raw s.wav && DECODER @DEC s.wav out.wav"},
      {"silence compression, pipes", 24000 + 181, "--vad",
       "cat in.raw | TOOL --raw -p prev.wav @ENC - - | DECODER @DEC - - | cat >out.wav"},
      {"WAV stream through pipes", 20000 + 59, "-f wav",
       "cat in.raw | TOOL --raw -p prev.wav @ENC - - | DECODER @DEC - - | cat >out.wav"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MakeInput(c.samples);
    std::string cmd = c.run;
    cmd.replace(cmd.find("@ENC"), 4, c.encode);
    cmd.replace(cmd.find("@DEC"), 4, "-q --no-postfilter --delay-compensate");
    Sh(cmd);
    const std::vector<int16_t> preview = WavSamples(Path("prev.wav"));
    uint32_t dataSize = 0;
    const std::vector<int16_t> out = WavSamples(Path("out.wav"), &dataSize);
    ASSERT_EQ(preview.size(), c.samples);
    // Whole frames, less the 60-sample lead: it ends less than a frame late.
    EXPECT_EQ(out.size(), StreamFrames(c.samples) * 240 - 60);
    ASSERT_GE(out.size(), c.samples);
    ASSERT_LT(out.size(), c.samples + 240);
    EXPECT_TRUE(std::equal(preview.begin(), preview.end(), out.begin()));
    // On a pipe the header says "unknown length", in a file it is exact.
    EXPECT_EQ(dataSize, std::string(c.run).find("cat >") != std::string::npos ? 0xFFFFFFFFu : out.size() * 2);
  }
}

TEST_F(Decode, InputsDecodeAsTheLibraryDecodesTheirFrames) {
  MakeInput(20000);
  // The encoder writes WAV files at one rate only; the stream the other
  // cases wrap mixes speech, SID and untransmitted frames.
  Sh("TOOL -q --raw --vad in.raw s.g723 && TOOL -q --raw -b 5.3 in.raw s53.g723 && TOOL -q --raw -b 5.3 in.raw s.wav && "
     "cat in.raw | TOOL -q --raw -b 5.3 - - -f wav >pipe.wav");
  const std::string stream = ReadText(Path("s.g723"));
  const std::vector<Frame> frames = Split(stream), frames53 = Split(ReadText(Path("s53.g723")));
  const std::string fact = Chunk("fact", LE32(static_cast<uint32_t>(frames.size() * 240)));
  const std::string list = Chunk("LIST", std::string("INFOISFT\x06\0\0\0other\0", 18));
  auto wav = [&](const std::string &chunks, uint32_t riff) { return "RIFF" + LE32(riff) + "WAVE" + chunks; };
  const uint32_t size = static_cast<uint32_t>(stream.size());

  std::vector<Frame> cut = frames;
  ASSERT_EQ(cut.back().size(), 24u);
  cut.back().resize(5);  // a 24-byte frame cut to 5 bytes
  std::string cutStream;
  for (const Frame &f : cut) cutStream += std::string(f.begin(), f.end());

  // Garbage in the middle: two whole frames with every bit set (a lag code
  // past its range), between frames 20 and 21.
  std::vector<Frame> garbled(frames.begin(), frames.begin() + 21);
  garbled.push_back(Frame(24, 0xFC));
  garbled.push_back(Frame(24, 0xFC));
  garbled.insert(garbled.end(), frames.begin() + 21, frames.end());
  std::string garbledStream;
  for (const Frame &f : garbled) garbledStream += std::string(f.begin(), f.end());

  struct Case {
    const char *what;
    std::string file;          // "" : the named file already made
    const char *name;
    std::vector<Frame> want;   // the frames the output must be the decoding of
    std::string warns;         // a warning that must appear ("" none)
  } cases[] = {
      {"raw stream", "", "s.g723", frames, ""},
      {"the encoder's WAV file", "", "s.wav", frames53, ""},
      {"the encoder's WAV stream, sizes 0xFFFFFFFF", "", "pipe.wav", frames53, ""},
      {"no fact chunk, a LIST chunk, fmt with extra bytes",
       wav(Chunk("fmt ", FmtBody("ab")) + list + Chunk("data", stream), 4 + 28 + 26 + 8 + size + size % 2),
       "odd1.wav", frames, ""},
      {"fact chunk, data size 0 with an open RIFF size",
       wav(Chunk("fmt ", FmtBody("")) + fact + Chunk("data", stream, 0), 0xFFFFFFFFu), "odd2.wav", frames, ""},
      {"an odd-sized chunk and its pad byte before the data",
       wav(Chunk("fmt ", FmtBody("")) + Chunk("LIST", std::string("INFOISFT\x05\0\0\0oddd\0", 17)) +
               Chunk("data", stream), 0),
       "oddlist.wav", frames, ""},
      {"an odd-sized chunk before the data without its pad byte",
       wav(Chunk("fmt ", FmtBody("")) + Chunk("LIST", std::string("INFOISFT\x05\0\0\0oddd\0", 17)).substr(0, 25) +
               Chunk("data", stream), 0),
       "nopadlist.wav", frames, ""},
      {"an odd-sized last chunk without its pad byte",
       wav(Chunk("fmt ", FmtBody("")) + Chunk("data", stream + std::string(1, '\xFF')).substr(0, 8 + size + 1), 0),
       "nopad.wav", [&] { std::vector<Frame> f = frames; f.push_back(Frame(1, 0xFF)); return f; }(), ""},
      {"a data chunk that ends inside a frame, with more of the file after it",
       wav(Chunk("fmt ", FmtBody("")) + Chunk("data", stream.substr(0, size - 1)) + list, 0), "shortdata.wav",
       [&] { std::vector<Frame> f = frames; f.back().pop_back(); return f; }(), "its WAV data chunk ends inside it"},
      {"a chunk after the data is not decoded",
       wav(Chunk("fmt ", FmtBody("")) + Chunk("data", stream) + list, 0), "odd3.wav", frames, ""},
      {"data size past the end of the file", wav(Chunk("fmt ", FmtBody("")) + Chunk("data", stream, size + 48), 0),
       "long.wav", frames, "the header announces"},
      {"last frame cut short", cutStream, "cut.g723", cut,
       "frame " + std::to_string(cut.size() - 1) + " "},
      {"garbage in the middle", garbledStream, "garbage.g723", garbled, "frame 21 (byte"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.file.empty()) {
      std::ofstream(Path(c.name), std::ios::binary) << c.file;
    }
    for (const char *via : {"file", "pipe"}) {
      SCOPED_TRACE(via);
      const std::string in = c.name;
      const Result r = Run(std::string(via) == "file" ? "DECODER " + in + " out.wav" : "DECODER - out.wav <" + in);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(WavSamples(Path("out.wav")), LibraryDecode(c.want));
      if (!c.warns.empty()) {
        EXPECT_NE(r.err.find(c.warns), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

TEST_F(Decode, InputsThatCannotBeReadFailAndLeaveNoOutput) {
  MakeInput(4000);
  Sh("TOOL -q --raw in.raw s.g723 && sox -t raw -r 8000 -c 1 -b 16 -e signed -L in.raw pcm.wav && : >empty.g723");
  const std::string stream = ReadText(Path("s.g723"));
  std::ofstream(Path("nodata.wav"), std::ios::binary) << "RIFF" + LE32(30) + "WAVE" + Chunk("fmt ", FmtBody(""));
  std::string gsm = FmtBody("");
  gsm[0] = 0x31;
  std::ofstream(Path("gsm.wav"), std::ios::binary) << "RIFF" + LE32(36) + "WAVE" + Chunk("fmt ", gsm) + Chunk("data", stream, 0);
  struct Case {
    const char *run;
    const char *says;
  } cases[] = {
      {"DECODER nodata.wav out.wav", "without a data chunk"},
      {"DECODER pcm.wav out.wav", "holds PCM audio"},
      {"DECODER gsm.wav out.wav", "format tag 0x0031"},
      {"DECODER missing.g723 out.wav", "No such file"},
      {"DECODER . out.wav", "is a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.run);
    const Result r = Run(c.run);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Files().count("out.wav"), 0u);
    for (const std::string &f : Files()) EXPECT_NE(f[0], '.') << "left behind: " << f;
  }
}

// No frames give no samples: an empty output (a WAV file of no samples),
// with a warning, and exit status 0.
TEST_F(Decode, EmptyInputGivesAnEmptyOutputWithAWarning) {
  std::ofstream(Path("emptydata.wav"), std::ios::binary)
      << "RIFF" + LE32(36) + "WAVE" + Chunk("fmt ", FmtBody("")) + Chunk("data", "", 0);
  Sh(": >empty.g723");
  struct Case {
    const char *run;
    const char *named;
    size_t bytes;  // of the output
  } cases[] = {
      {"DECODER empty.g723 out.wav", "empty.g723", 44},
      {"DECODER - out.wav </dev/null", "standard input", 44},
      {"DECODER emptydata.wav out.wav", "emptydata.wav", 44},
      {"DECODER empty.g723 out.raw", "empty.g723", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.run);
    const Result r = Run(c.run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("warning: '") + c.named + "': holds no G.723.1 frames"), std::string::npos)
        << r.err;
    const std::string out = ReadText(Path(c.bytes ? "out.wav" : "out.raw"));
    EXPECT_EQ(out.size(), c.bytes);
    if (c.bytes) {
      EXPECT_EQ(WavSamples(Path("out.wav")), std::vector<int16_t>());
    }
    EXPECT_EQ(Run(std::string(c.run) + " -q").err, "");
  }
}

// Other formats, named by their signature, and bytes whose frames break the
// rules of a real stream (the tools' own PCM, noise) are refused unless
// --force; a real stream may begin with any byte, 0xFF included.
TEST_F(Decode, FilesThatAreNotG7231AreRefusedUnlessForced) {
  MakeInput(16000);
  Sh("TOOL -q --raw in.raw s.g723 && TOOL -q --raw --vad in.raw v.g723 && DECODER -q -f raw s.g723 pcm.out && "
     "sox -t raw -r 8000 -c 1 -b 16 -e signed -L in.raw o.flac && cp o.flac flac.wav && "
     "sox -t raw -r 8000 -c 1 -b 16 -e signed -L in.raw o.ogg && "
     "sox -t raw -r 8000 -c 1 -b 16 -e signed -L in.raw o.aiff && "
     "sox -t raw -r 8000 -c 1 -b 16 -e signed -L in.raw o.au && "
     "head -c 30000 /dev/urandom >noise.bin && { printf '\377\377\377'; cat v.g723; } >ff.g723");
  // Signatures made by hand: an ID3 tag, RIFX, and MPEG audio frames.
  std::ofstream(Path("tagged.mp3"), std::ios::binary) << std::string("ID3\x03\0\0\0\0\0\x0a", 10) + std::string(600, '\0');
  std::ofstream(Path("o.rifx"), std::ios::binary) << "RIFX" + std::string(2000, '\x11');
  std::string mpeg;
  for (int i = 0; i < 4; i++) mpeg += std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\x55');  // 128 kbit/s, 44.1 kHz
  std::ofstream(Path("bare.mp3"), std::ios::binary) << mpeg;
  struct Case {
    const char *file;
    const char *says;  // "" decodes
  } cases[] = {
      {"o.flac", "a FLAC file, not a G.723.1 stream"},
      {"flac.wav", "a FLAC file"},
      {"o.ogg", "a Ogg Vorbis file"},
      {"o.aiff", "a AIFF file"},
      {"o.au", "a Sun/NeXT AU file"},
      {"tagged.mp3", "a MP3 (with an ID3 tag) file"},
      {"bare.mp3", "a MPEG audio (MP3) file"},
      {"o.rifx", "a RIFX (big-endian RIFF) file"},
      {"pcm.out", "frames are implausible for G.723.1"},
      {"in.raw", "frames are implausible for G.723.1"},
      {"noise.bin", "frames are implausible for G.723.1"},
      {"s.g723", ""},
      {"v.g723", ""},
      {"ff.g723", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    for (const char *via : {"file", "pipe"}) {
      SCOPED_TRACE(via);
      const std::string in = c.file;
      const Result r = Run(std::string("rm -f out.wav; ") +
                           (std::string(via) == "file" ? "DECODER -q " + in + " out.wav" : "DECODER -q - out.wav <" + in));
      if (*c.says == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
        continue;
      }
      // A pipe shows the decoder only a header's bytes: formats named by
      // what comes later are judged by their frames instead.
      EXPECT_EQ(r.status, 1);
      if (std::string(via) == "file") {
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      } else {
        EXPECT_TRUE(r.err.find(c.says) != std::string::npos || r.err.find("implausible") != std::string::npos)
            << r.err;
      }
      EXPECT_EQ(Files().count("out.wav"), 0u);
      EXPECT_EQ(Run(std::string(via) == "file" ? "DECODER -q --force " + in + " out.wav"
                                               : "DECODER -q --force - out.wav <" + in)
                    .status,
                0);
    }
  }
  EXPECT_EQ(WavSamples(Path("out.wav")).size() % 240, 0u);
}

// The frames --loss drops are those the Python package's roundtrip drops
// for the same seed: numpy.random.default_rng(seed).choice(frames,
// round(share * frames), replace=False), as numpy 2 gives them (the sum of
// the indices, and the first few), by both of its ways of choosing.
TEST(FrameLoss, SeedLosesTheFramesNumpyPicks) {
  struct Case {
    uint64_t frames;
    double share;
    uint64_t seed;
    std::vector<uint64_t> first;
    uint64_t sum;
  } cases[] = {
      {100, 0.05, 1, {3, 45, 49, 74, 94}, 265},
      {1000, 0.3, 42, {5, 18, 19, 21, 22, 25, 29, 30}, 148434},
      {20000, 0.1, 7, {43, 61, 63, 74, 78, 102, 105, 106}, 20279107},  // a shuffle of the tail
      {333, 0.125, (1ull << 33) + 17, {0, 10, 12, 15, 24, 47, 55, 67}, 6622},  // a seed of two words
      {12, 0.5, 0, {0, 2, 3, 4, 5, 7}, 21},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frames);
    const std::vector<bool> lost = mervox_tool::LostFrames(c.frames, c.share, c.seed, 1);
    std::vector<uint64_t> picked;
    uint64_t sum = 0;
    for (uint64_t i = 0; i < c.frames; i++)
      if (lost[i]) picked.push_back(i), sum += i;
    EXPECT_EQ(picked.size(), static_cast<size_t>(std::nearbyint(c.share * static_cast<double>(c.frames))));
    EXPECT_EQ(std::vector<uint64_t>(picked.begin(), picked.begin() + static_cast<long>(std::min(picked.size(), c.first.size()))), c.first);
    EXPECT_EQ(sum, c.sum);
  }
  // Bursts: the same draw over runs of N frames, each run lost whole.
  const std::vector<bool> runs = mervox_tool::LostFrames(25, 0.5, 0, 1), burst = mervox_tool::LostFrames(100, 0.5, 0, 4);
  for (uint64_t f = 0; f < 100; f++) EXPECT_EQ(burst[f], runs[f / 4]) << f;
}

// --loss conceals the drawn frames (as the library does when handed none),
// the rest decodes as it would, and --stats counts them.
TEST_F(Decode, LossConcealsTheDrawnFramesAndCountsThem) {
  MakeInput(24000);
  Sh("TOOL -q --raw in.raw s.g723");
  const std::vector<Frame> frames = Split(ReadText(Path("s.g723")));
  struct Case {
    const char *args;
    double share;
    uint64_t seed, burst;
  } cases[] = {{"--loss 10", 0.1, 0, 1}, {"--loss=25 --seed 99", 0.25, 99, 1}, {"--loss 20 --burst 3 --seed 5", 0.2, 5, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(std::string("DECODER --stats=json ") + c.args + " s.g723 out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<bool> lost = mervox_tool::LostFrames(frames.size(), c.share, c.seed, c.burst);
    mervox_decoder *dec = mervox_decoder_create(nullptr);
    std::vector<int16_t> want;
    long dropped = 0;
    for (size_t k = 0; k < frames.size(); k++) {
      int16_t pcm[240];
      mervox_decode(dec, lost[k] ? nullptr : frames[k].data(), static_cast<int>(frames[k].size()), pcm);
      want.insert(want.end(), pcm, pcm + 240);
      dropped += lost[k];
    }
    mervox_decoder_destroy(dec);
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(WavSamples(Path("out.wav")), want);
    EXPECT_EQ(JsonNumber(r.out, "lost"), dropped);
    EXPECT_EQ(JsonNumber(r.out, "concealed"), dropped);
  }
  const Result pipe = Run("DECODER --loss 5 - out.wav <s.g723");
  EXPECT_EQ(pipe.status, 2);
  EXPECT_NE(pipe.err.find("--loss needs a file INPUT"), std::string::npos) << pipe.err;
  for (const char *bad : {"--loss 101", "--loss -1", "--loss x", "--burst 0", "--seed -3"})
    EXPECT_EQ(Run(std::string("DECODER ") + bad + " s.g723 out.wav").status, 2) << bad;
}

// --each decodes every input beside it, named -decoded, and names the
// inputs that failed (exit 1), never writing over the encoder's input.
TEST_F(Decode, EachDecodesEveryInputBesideItAndNamesTheFailures) {
  MakeInput(8000);
  Sh("cp in.raw speech.raw && TOOL -q --raw speech.raw a.g723 && TOOL -q --raw -b 5.3 speech.raw b.g723.wav && "
     "mkdir d && cp a.g723 d/c.g723 && DECODER -q a.g723 a-ref.wav && DECODER -q b.g723.wav b-ref.wav && "
     "cp in.raw a.wav && cp in.raw b.wav");
  const Result ok = Run("DECODER --each a.g723 b.g723.wav d/c.g723");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.err.find("3 of 3 files decoded"), std::string::npos) << ok.err;
  EXPECT_EQ(ReadText(Path("a-decoded.wav")), ReadText(Path("a-ref.wav")));
  EXPECT_EQ(ReadText(Path("b-decoded.wav")), ReadText(Path("b-ref.wav")));
  EXPECT_EQ(ReadText(Path("d/c-decoded.wav")), ReadText(Path("a-ref.wav")));
  EXPECT_EQ(ReadText(Path("a.wav")), ReadText(Path("in.raw"))) << "the original beside it is left alone";
  Sh("DECODER -q --each -f flac a.g723 && test -s a-decoded.flac");
  const Result bad = Run("DECODER -q --each a.g723 speech.raw missing.g723");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("1 of 3 files decoded; failed: 'speech.raw' 'missing.g723'"), std::string::npos) << bad.err;
  EXPECT_EQ(Run("DECODER --each - <a.g723").status, 2);
  EXPECT_EQ(Run("DECODER --each").status, 2);
}

TEST_F(Decode, OutputFormatsAndRatesCarryTheSameSamples) {
  MakeInput(12000);
  Sh("TOOL -q --raw in.raw s.g723 && DECODER s.g723 ref.wav");
  const std::vector<int16_t> ref = WavSamples(Path("ref.wav"));
  ASSERT_EQ(ref, LibraryDecode(Split(ReadText(Path("s.g723")))));
  struct Case {
    const char *run;
    const char *back;  // shell command turning out.* back into raw s16le at back.raw
  } cases[] = {
      {"DECODER s.g723 out.flac", "sox out.flac -t raw -e signed -b 16 -L back.raw"},
      {"DECODER -f flac s.g723 out.bin", "sox -t flac out.bin -t raw -e signed -b 16 -L back.raw"},
      {"DECODER s.g723 out.aiff", "sox out.aiff -t raw -e signed -b 16 -L back.raw"},
      {"DECODER --raw s.g723 out.wav", "cp out.wav back.raw"},
      {"DECODER s.g723 out.raw", "cp out.raw back.raw"},
      {"DECODER s.g723 out.pcm", "cp out.pcm back.raw"},
      {"DECODER s.g723 out.S16", "cp out.S16 back.raw"},
      {"DECODER s.g723 out.sw", "cp out.sw back.raw"},
      {"DECODER -f raw s.g723 - | cat >out.pipe", "cp out.pipe back.raw"},
      {"DECODER s.g723 - | cat >out.pipe", "tail -c +45 out.pipe >back.raw"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.run);
    Sh(std::string(c.run) + " && " + c.back);
    EXPECT_EQ(ReadS16(Path("back.raw")), ref);
  }
  // Resampled: twice as many samples at 16 kHz, the same energy.
  Sh("DECODER --rate 16000 s.g723 r16.wav");
  EXPECT_NE(ReadText(Path("r16.wav")).find(std::string("\x80\x3E\0\0", 4)), std::string::npos);
  const std::vector<int16_t> up = WavSamples(Path("r16.wav"));
  EXPECT_NEAR(static_cast<double>(up.size()), 2.0 * static_cast<double>(ref.size()), 2.0);
  double e8 = 0, e16 = 0;
  for (int16_t x : ref) e8 += static_cast<double>(x) * x;
  for (int16_t x : up) e16 += static_cast<double>(x) * x;
  EXPECT_NEAR(e16 / (2 * e8), 1.0, 0.05);
}

TEST_F(Decode, PostfilterIsOnUnlessTurnedOff) {
  MakeInput(12000);
  Sh("TOOL -q --raw in.raw s.g723 && DECODER s.g723 on.wav && DECODER --no-postfilter s.g723 off.wav");
  const std::vector<Frame> frames = Split(ReadText(Path("s.g723")));
  EXPECT_EQ(WavSamples(Path("on.wav")), LibraryDecode(frames, true));
  EXPECT_EQ(WavSamples(Path("off.wav")), LibraryDecode(frames, false));
}

TEST_F(Decode, StatsCountFramesByTypeAndTheConcealedOnes) {
  MakeInput(20000);
  Sh("TOOL -q --raw --vad in.raw s.g723 && { cat s.g723; head -c 24 /dev/zero | tr '\\0' '\\374'; printf '\\0\\1\\2'; } >d.g723");
  const std::vector<Frame> frames = Split(ReadText(Path("s.g723")));
  long byType[4] = {0, 0, 0, 0};
  for (const Frame &f : frames) byType[f.size() == 24 ? 0 : f.size() == 20 ? 1 : f.size() == 4 ? 2 : 3]++;
  ASSERT_GT(byType[2] + byType[3], 0) << "the pause gave no SID or untransmitted frame";
  const Result r = Run("DECODER -q --stats=json d.g723 out.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // -q: no warnings
  EXPECT_EQ(JsonNumber(r.out, "frames"), static_cast<double>(frames.size() + 2));
  EXPECT_EQ(JsonNumber(r.out, "speech_6300"), byType[0]);
  EXPECT_EQ(JsonNumber(r.out, "sid"), byType[2]);
  EXPECT_EQ(JsonNumber(r.out, "untransmitted"), byType[3]);
  EXPECT_EQ(JsonNumber(r.out, "bad"), 1);
  EXPECT_EQ(JsonNumber(r.out, "cut_short"), 1);
  EXPECT_EQ(JsonNumber(r.out, "concealed"), 2);
  EXPECT_NEAR(JsonNumber(r.out, "duration_s"), 0.03 * static_cast<double>(frames.size() + 2), 1e-9);
  const Result text = Run("DECODER --stats d.g723 - | cat >/dev/null");
  EXPECT_NE(text.err.find("concealed 2 (1 bad, 1 cut short at the end)"), std::string::npos) << text.err;
}

TEST_F(Decode, NeverWritesOverTheInputOrAFileNotItsOwn) {
  MakeInput(4000);
  Sh("TOOL -q --raw in.raw s.g723 && ln s.g723 hard.g723 && ln -s s.g723 soft.wav && mkfifo f.wav && "
     "echo keep >ro.wav && chmod 444 ro.wav");
  const std::map<std::string, std::string> before = Snapshot();
  const bool root = geteuid() == 0;
  struct Case {
    const char *run;
    int status;
  } cases[] = {
      {"DECODER s.g723 s.g723", 2},
      {"DECODER s.g723 ./hard.g723", 2},
      {"DECODER s.g723 soft.wav", 2},
      {"DECODER - hard.g723 <s.g723", 2},
      {"DECODER s.g723 - >>s.g723", 2},
      {"DECODER s.g723 nodir/out.wav", 1},
      {"DECODER s.g723 ro.wav", root ? 0 : 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.run);
    const Result r = Run(c.run);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(Snapshot(), before);
    }
  }
  // A FIFO and /dev/null are written in place and stay what they are.
  Sh("{ cat f.wav >got.wav & } && DECODER -q s.g723 f.wav && wait && DECODER -q s.g723 /dev/null");
  EXPECT_EQ(WavSamples(Path("got.wav")).size(), StreamFrames(4000) * 240);
  Sh("[ -p f.wav ] && [ -c /dev/null ]");
}

TEST_F(Decode, HelpVersionAndUsageErrors) {
  EXPECT_EQ(Run("DECODER -h").status, 0);
  const Result v = Run("DECODER -V");
  EXPECT_EQ(v.status, 0);
  EXPECT_NE(v.out.find(std::string("libmervox ") + mervox_version_string()), std::string::npos) << v.out;
  struct Case {
    const char *run;
    const char *says;
  } cases[] = {
      {"DECODER in.g723", "needs INPUT and OUTPUT"},
      {"DECODER --r 8000 a b", "ambiguous"},
      {"DECODER --rate 12x a b", "--rate takes"},
      {"DECODER --format nope a b", "--format takes one of wav, raw"},
      {"DECODER --stats=xml a b", "--stats takes"},
      {"DECODER --no-postfilter=1 a b", "takes no value"},
  };
  for (const Case &c : cases) {
    const Result r = Run(c.run);
    EXPECT_EQ(r.status, 2) << c.run;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.run << ": " << r.err;
  }
}

TEST_F(Decode, SamplesComeOutWhileTheStreamIsStillBeingWritten) {
  MakeInput(24000);
  Sh("TOOL -q --raw in.raw s.g723 && TOOL -q --raw in.raw s.wav && mkfifo ready");
  for (const char *in : {"s.g723", "s.wav"}) {
    SCOPED_TRACE(in);
    // The writer sends 40 frames, then waits until the reader has had ten
    // frames' samples (and the WAV header); a decoder that waits for the
    // end of its input never gets the rest: the deadlock is cut by timeout.
    const std::string f = in;
    const Result r = Run("rm -f first rest && timeout 60 sh -c '( head -c 1000 " + f +
                         "; cat ready >/dev/null; tail -c +1001 " + f +
                         " ) | DECODER -q - - | ( head -c 4844 >first; echo go >ready; cat >rest )'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(Path("first")).size(), 4844u);
  }
}

TEST_F(Decode, LongStreamThroughAPipeStaysInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory is not the decoder's";
#endif
  MakeInput(24000);
  Sh("TOOL -q --raw in.raw s.g723");
  const std::string stream = ReadText(Path("s.g723"));
  // Twenty minutes: 19 MB of samples, which a decoder that held its output
  // (or its input) would keep.
  const size_t repeats = 20 * 60 * 8000 / 24000;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[0], 0);
    close(p[0]);
    close(p[1]);
    const std::string out = work_ + "/long.raw";
    execl(kDecoder, kDecoder, "-q", "--raw", "-", out.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(p[0]);
  signal(SIGPIPE, SIG_IGN);
  bool ok = true;
  for (size_t i = 0; ok && i < repeats; i++)
    ok = write(p[1], stream.data(), stream.size()) == static_cast<ssize_t>(stream.size());
  close(p[1]);
  int status = 0;
  struct rusage ru {};
  ASSERT_EQ(wait4(pid, &status, 0, &ru), pid);
  ASSERT_TRUE(ok && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat st {};
  ASSERT_EQ(stat(Path("long.raw").c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), repeats * Split(stream).size() * 480);
  EXPECT_LT(ru.ru_maxrss, 16 * 1024);
  std::printf("maximum resident set size: %ld KiB decoding %zu bytes through a pipe\n", ru.ru_maxrss,
              repeats * stream.size());
}

}  // namespace
