// SPDX-License-Identifier: BSD-3-Clause
// Where mervox-encode writes: the named target and nothing else, whatever
// sits at the name (a file, a link, a FIFO, a device, the input itself);
// the WAV container; the frames that flush the input's end; failures of the
// preview and of the summary.
#include "tool_fixture.h"

namespace {

using namespace tool_test;

class Outputs : public Tool {
 protected:
  // in.wav: 1.25 s of speech at 8000 Hz; ref.g723: its stream, written to a new file.
  void MakeInput() {
    std::vector<int16_t> speech = ReadS16(kSpeech);
    speech.resize(10000);
    WriteS16(Path("in.raw"), speech);
    Sh("sox -t raw -r 8000 -c 1 -b 16 -e signed -L in.raw in.wav && rm in.raw && TOOL in.wav ../ref.g723");
    ref_ = ReadText(root_ + "/ref.g723");
    ASSERT_EQ(ref_.size(), StreamFrames(10000) * 24);
  }
  std::string ref_;
};

TEST_F(Outputs, OnlyTheNamedTargetChanges) {
  MakeInput();
  const bool root = geteuid() == 0;
  // The longest name a directory takes: no room for a longer temporary one.
  const std::string longName = std::string(250, 'n') + ".g723";
  const std::string longRun = "TOOL in.wav " + longName;
  // Permissions bind root only through a user without its privileges.
  const std::string roDirRun =
      std::string(root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") + "TOOL in.wav ro/out.g723";
  struct Case {
    const char *what;
    const char *make;     // sets the scene
    const char *run;      // TOOL and its arguments
    int status;
    const char *written;  // the entry that then holds the stream; "" none
    const char *check;    // a shell test that must hold afterwards
    const char *says = "";  // on standard error, if anything in particular
  } cases[] = {
      {"a new file", "true", "TOOL in.wav out.g723", 0, "out.g723", "true"},
      {"an existing file keeps its permission bits", "echo old >out.g723 && chmod 640 out.g723",
       "TOOL in.wav out.g723", 0, "out.g723", "[ $(stat -c %a out.g723) = 640 ]"},
      // cp refuses a read-only file, unless run by root, who may write it.
      {"a read-only file", "echo old >out.g723 && chmod 444 out.g723", "TOOL in.wav out.g723", root ? 0 : 1,
       root ? "out.g723" : "", "[ $(stat -c %a out.g723) = 444 ]"},
      {"a symbolic link: its target is written", "mkdir d && echo old >d/t.g723 && ln -s d/t.g723 link.g723",
       "TOOL in.wav link.g723", 0, "d/t.g723", "[ -L link.g723 ] && [ \"$(ls -A d)\" = t.g723 ]"},
      {"a dangling symbolic link", "ln -s nowhere.g723 link.g723", "TOOL in.wav link.g723", 1, "",
       "[ ! -e nowhere.g723 ]"},
      {"a FIFO with a reader", "mkfifo f.g723", "{ cat f.g723 >got.g723 & } && TOOL in.wav f.g723 && wait", 0,
       "got.g723", "[ -p f.g723 ]"},
      {"a name of 255 bytes", "true", longRun.c_str(), 0, longName.c_str(), "true"},
      {"a writable file in a read-only directory: written in place",
       "chmod 755 .. . && mkdir ro && echo old >ro/out.g723 && chmod 666 ro/out.g723 && chmod 555 ro", roDirRun.c_str(), 0,
       "ro/out.g723", "[ $(stat -c %a ro) = 555 ]", "overwritten in place"},
      {"/dev/null", "true", "TOOL in.wav /dev/null", 0, "", "[ -c /dev/null ]"},
      {"/dev/null as OUTPUT and preview", "true", "TOOL --preview /dev/null in.wav /dev/null", 0, "",
       "[ -c /dev/null ]"},
      {"a character device", root ? "mknod null.dev c 1 3" : "true", root ? "TOOL in.wav null.dev" : "true", 0, "",
       root ? "[ -c null.dev ]" : "true"},
      {"the input as ./in.wav", "true", "TOOL in.wav ./in.wav", 2, "", "true"},
      {"the input by its absolute name", "true", "TOOL in.wav \"$PWD/in.wav\"", 2, "", "true"},
      {"the input as sub/../in.wav", "mkdir sub", "TOOL in.wav sub/../in.wav", 2, "", "true"},
      {"the input through a link", "ln -s in.wav alias.wav", "TOOL in.wav alias.wav", 2, "", "true"},
      {"the input through a hard link", "ln in.wav hard.wav", "TOOL hard.wav in.wav", 2, "", "true"},
      {"the input as the preview", "ln -s in.wav pv.wav", "TOOL --preview pv.wav in.wav out.g723", 2, "", "true"},
      {"the output as the preview", "true", "TOOL --preview ./out.g723 in.wav out.g723", 2, "", "true"},
      {"standard input as the output", "cp in.wav copy.wav", "TOOL - copy.wav <copy.wav", 2, "", "true"},
      {"standard output appended to the input", "true", "TOOL in.wav - >>in.wav", 2, "", "true"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sh(std::string("chmod -R u+w . && find . -mindepth 1 ! -name in.wav -exec rm -rf {} + && ") + c.make);
    std::map<std::string, std::string> before = Snapshot();
    const Result r = Run(c.run);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_TRUE(r.err.find("is the input") != std::string::npos || r.err.find("is OUTPUT") != std::string::npos)
          << r.err;
    }
    std::map<std::string, std::string> after = Snapshot();
    if (*c.written) {
      ASSERT_EQ(after.count(c.written), 1u);
      const std::string &got = after[c.written];
      EXPECT_TRUE(got.size() >= ref_.size() && got.compare(got.size() - ref_.size(), ref_.size(), ref_) == 0)
          << "the stream is in " << c.written;
      before.erase(c.written);
      after.erase(c.written);
    }
    EXPECT_EQ(after, before) << "nothing but the target changes";
    EXPECT_EQ(Run(c.check).status, 0) << c.check;
  }
}

TEST_F(Outputs, WavFileHoldsTheStreamAndDecodesLikeIt) {
  MakeInput();
  for (const char *mode : {"1", "0"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    const std::string m = std::string("TOOL -m ") + mode;
    Sh("rm -f appended.wav && " + m + " in.wav out.g723 && " + m + " in.wav out.wav && " + m + " --format wav in.wav - | cat >pipe.wav && " + m + " --format wav in.wav - >>appended.wav && " + m +
       " --format raw in.wav raw.wav");
    const std::string raw = ReadText(Path("out.g723")), wav = ReadText(Path("out.wav"));
    EXPECT_TRUE(ReadText(Path("raw.wav")) == raw) << "--format raw keeps the bare stream";
    ASSERT_GT(wav.size(), 58u);
    auto u16 = [&](const std::string &b, size_t at) {
      return static_cast<unsigned>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
    };
    auto u32 = [&](const std::string &b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(wav, 20), 0x0042u) << "format tag";
    EXPECT_EQ(u16(wav, 22), 1u) << "channels";
    EXPECT_EQ(u32(wav, 24), 8000u) << "sample rate";
    EXPECT_EQ(u16(wav, 32), std::string(mode) == "0" ? 20u : 24u) << "block align: the frame size";
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(u32(wav, data + 4), raw.size());
    EXPECT_TRUE(wav.substr(data + 8, raw.size()) == raw) << "the frames in the data chunk";
    // Through a pipe the sizes cannot be known: they say "as long as there is".
    const std::string piped = ReadText(Path("pipe.wav"));
    EXPECT_EQ(u32(piped, 4), 0xFFFFFFFFu);
    EXPECT_TRUE(piped.substr(piped.size() - raw.size()) == raw);
    // Appended to (">>"), a file cannot be rewritten in place either.
    const std::string appended = ReadText(Path("appended.wav"));
    EXPECT_EQ(u32(appended, 4), 0xFFFFFFFFu);
    EXPECT_TRUE(appended == piped);

    // A decoder makes of each the samples it makes of the raw stream.
    Sh("ffmpeg -v error -y -postfilter 0 -f g723_1 -i out.g723 -f s16le raw.s16 && "
       "ffmpeg -v error -y -postfilter 0 -i out.wav -f s16le wav.s16 && "
       "ffmpeg -v error -y -postfilter 0 -i - -f s16le pipe.s16 <pipe.wav");
    const std::string decoded = ReadText(Path("raw.s16"));
    EXPECT_EQ(decoded.size(), StreamFrames(10000) * 480);
    EXPECT_TRUE(ReadText(Path("wav.s16")) == decoded);
    EXPECT_TRUE(ReadText(Path("pipe.s16")) == decoded);

    // Fed back in, it is recognised, not coded as noise.
    for (const char *in : {"out.wav", "- <pipe.wav"}) {
      const Result r = Run(std::string("TOOL ") + in + " again.g723");
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("already G.723.1"), std::string::npos) << r.err;
    }
  }
}

// Frames of 24, 4 and 1 bytes in a WAV file: ffmpeg cuts the data chunk into
// blocks and loses its place in them from about 4 KB on (7089 frames for a
// 202 s stream of 6736, measured), whatever the block align says.
TEST_F(Outputs, WavWithSilenceCompressionDecodesWronglySoIsRefused) {
  MakeInput();
  for (const char *args : {"-m 5 in.wav out.wav", "-m 4 in.wav out.wav", "--vad in.wav out.WAV",
                           "-d -f wav in.wav out.g723", "-d -f wav in.wav - >piped"}) {
    SCOPED_TRACE(args);
    const Result r = Run(std::string("TOOL ") + args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("write the raw stream instead"), std::string::npos) << r.err;
    EXPECT_EQ(Run("[ ! -s out.wav ] && [ ! -e out.WAV ] && [ ! -e out.g723 ] && [ ! -s piped ]").status, 0);
  }
  EXPECT_EQ(Run("TOOL -m 5 in.wav out.g723 && TOOL -m 5 -f raw in.wav out.wav").status, 0);
}

// A header written with its sizes left at 0 until the end would claim an
// empty file if the run is killed; "unknown" makes readers take what is there.
TEST_F(Outputs, KilledWavClaimsUnknownLengthNotZero) {
  const Result r = Run(std::string(
      "mkfifo in.fifo && { TOOL --raw -f wav in.fifo - >out.wav & pid=$!; exec 3>in.fifo; "
      "for i in $(seq 40); do cat ") + kSpeech + "; done >&3; "
      "i=0; while [ $i -lt 200 ] && [ $(stat -c %s out.wav) -lt 65536 ]; do sleep 0.05; i=$((i+1)); done; "
      "kill -KILL $pid; wait $pid; echo $? >status; exec 3>&-; rm in.fifo; }");
  EXPECT_EQ(ReadText(Path("status")), "137\n") << r.err;
  const std::string wav = ReadText(Path("out.wav"));
  ASSERT_GE(wav.size(), 65536u) << "the frames written before the kill";
  auto u32 = [&](size_t at) {  // little-endian
    uint32_t v = 0;
    for (size_t k = 4; k-- > 0;) v = v << 8 | static_cast<uint8_t>(wav[at + k]);
    return v;
  };
  EXPECT_EQ(u32(4), 0xFFFFFFFFu) << "RIFF size";
  EXPECT_EQ(u32(54), 0xFFFFFFFFu) << "data size";
  Sh("ffmpeg -v error -y -postfilter 0 -i out.wav -f s16le dec.s16");
  EXPECT_EQ(ReadText(Path("dec.s16")).size(), (wav.size() - 58) / 24 * 480) << "every frame written decodes";
}

TEST_F(Outputs, WholeFramesOfInputAllReachTheStream) {
  // 10 frames of a tone: without the flush the stream would end 60 samples
  // before the input does.
  Sh("sox -n -r 8000 -c 1 -b 16 -e signed -L in.raw synth 0.3 sine 440 gain -6");
  const std::vector<int16_t> in = ReadS16(Path("in.raw"));
  ASSERT_EQ(in.size(), 2400u);
  const Result r = Run("TOOL --raw --stats=json --preview pv.wav in.raw out.g723");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(JsonNumber(r.out, "frames"), 11);
  EXPECT_EQ(JsonNumber(r.out, "flush_frames"), 1);
  Sh("ffmpeg -v error -y -postfilter 0 -f g723_1 -i out.g723 -f s16le dec.s16");
  const std::vector<int16_t> dec = ReadS16(Path("dec.s16"));
  ASSERT_GE(dec.size(), in.size() + 60) << "the decoder's output lags by 60 samples";
  // The last 60 input samples come out of the decoder, not silence.
  auto rms = [](const std::vector<int16_t> &v, size_t from, size_t n) {
    double e = 0;
    for (size_t i = from; i < from + n; i++) e += static_cast<double>(v[i]) * v[i];
    return std::sqrt(e / static_cast<double>(n));
  };
  EXPECT_GT(rms(dec, in.size(), 60), 0.3 * rms(in, in.size() - 60, 60));
  // And the preview, aligned with the input, ends in the coded tone too.
  Sh("sox pv.wav -t raw -e signed -b 16 -L pv.raw");
  const std::vector<int16_t> pv = ReadS16(Path("pv.raw"));
  ASSERT_EQ(pv.size(), in.size());
  EXPECT_GT(rms(pv, in.size() - 60, 60), 0.3 * rms(in, in.size() - 60, 60));
}

TEST_F(Outputs, PreviewOrSummaryThatCannotBeWrittenFailsTheRun) {
  MakeInput();
  struct Case {
    const char *what;
    const char *run;
    const char *says;
  } cases[] = {
      {"preview in a missing directory", "TOOL --preview nodir/pv.wav in.wav out.g723", "nodir/pv.wav"},
      {"preview onto a full device", "TOOL --preview /dev/full in.wav out.g723", "/dev/full"},
      {"preview that is a directory", "mkdir pv.wav && TOOL --preview pv.wav in.wav out.g723", "directory"},
      {"summary onto a full device", "TOOL --stats in.wav out.g723 >/dev/full", "summary"},
      {"json summary onto a full device", "TOOL --stats=json in.wav out.g723 >/dev/full", "summary"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sh("find . -mindepth 1 ! -name in.wav -exec rm -rf {} +");
    const Result r = Run(c.run);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Run("[ ! -e out.g723 ] && ! ls -A | grep -q '^\\.'").status, 0) << "no output, no temporary file";
  }
}

}  // namespace
