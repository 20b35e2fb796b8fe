// SPDX-License-Identifier: BSD-3-Clause
// mervox-encode as a user runs it: audio files made with sox go in, streams
// that a decoder reads back come out, and failures leave no file behind.
#include "tool_fixture.h"

namespace {

// A macro because BadInputFailsAndLeavesOutputsAlone splices the path into a const char * command
// by literal concatenation, which a variable cannot take part in. Elsewhere the commands are built
// as std::string and use kSpeech.
#define SPEECH "/usr/share/codec2/raw/hts1a.raw"

using namespace tool_test;

// Checks lengths only, on two levels: the stream must have the frame count that the input's
// duration at 8000 Hz calls for, and ffmpeg, a decoder from outside this library, must turn it
// into that many whole frames. A wrong resampling ratio, or channels counted as extra samples,
// would show up as a wrong size.
TEST_F(Tool, StreamsDecodeBackToTheInputDuration) {
  struct Case {
    const char *what;
    const char *make;  // shell command that makes the input
    const char *args;  // the encoder's arguments before OUTPUT
    // Duration times 8000 whatever the input's own rate: 1.25 s of 16 kHz FLAC is 20000 samples in
    // the file but 10000 here. -1 means the count is taken from file n, which that case's make
    // command writes with soxi.
    long samples8k;    // input samples at 8000 Hz
  } cases[] = {
      {"44.1 kHz stereo WAV", "sox -n -r 44100 -c 2 -b 16 in.wav synth 0.5 sine 300 sine 440 gain -6", "in.wav",
       4000},
      {"16 kHz FLAC", "sox -n -r 16000 -c 1 in.flac synth 1.25 sine 500 gain -6", "in.flac", 10000},
      {"16 kHz FLAC on standard input", "sox -n -r 16000 -c 1 in.flac synth 1.25 sine 500 gain -6",
       "- <in.flac", 10000},
      {"raw 8 kHz", "sox -n -r 8000 -c 1 -b 16 -e signed -L in.raw synth 0.3125 sine 700 gain -6", "--raw in.raw",
       2500},
      {"raw 8 kHz on standard input", "sox -n -r 8000 -c 1 -b 16 -e signed -L in.raw synth 0.3125 sine 700 gain -6",
       "--raw - <in.raw", 2500},
      {"48 kHz 24-bit AIFF, 3 channels", "sox -n -r 48000 -c 3 -b 24 in.aiff synth 0.3 sine 200 gain -6", "in.aiff",
       2400},
      {"22.05 kHz Ogg Vorbis", "sox -n -r 22050 -c 1 in.ogg synth 0.5 sine 300 gain -6", "in.ogg", 4000},
      {"22.05 kHz float WAV", "sox -n -r 22050 -c 1 -e floating-point -b 32 in.wav synth 0.2 sine 900 gain -6",
       "in.wav", 1600},
      {"the shipped sample", "cp " MERVOX_SOURCE_DIR "/samples/hello.wav in.wav && soxi -s in.wav >n", "in.wav", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Inputs of different extensions share the stem in, so the last case's file and stream are
    // removed first; a run that wrote nothing then cannot pass on an old out.g723.
    Sh(std::string("rm -f in.* out.g723 && ") + c.make);
    long samples = c.samples8k;
    // Halves the 16 kHz count, rounding up: 16001 samples become 8001. This has to follow the Sh
    // call above, which creates n.
    if (samples < 0) samples = (std::atol(ReadText(Path("n")).c_str()) + 1) / 2;  // from 16 kHz
    const Result r = Run(std::string("TOOL ") + c.args + " out.g723");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing on a standard error that is not a terminal";
    const long frames = static_cast<long>(StreamFrames(static_cast<size_t>(samples)));
    // The default rate gives 24 bytes for each frame, and none of these cases turns on silence
    // compression, so the size is a plain product.
    EXPECT_EQ(ReadText(Path("out.g723")).size(), static_cast<size_t>(frames * 24));
    Sh("ffmpeg -v error -y -f g723_1 -i out.g723 -f s16le -acodec pcm_s16le dec.raw");
    // A decoded frame is 240 samples of two bytes, 480 bytes.
    EXPECT_EQ(ReadText(Path("dec.raw")).size(), static_cast<size_t>(frames * 240 * 2));
  }
}

// Compares the tool's output byte for byte with LibraryStream on the same samples. The input is
// already 8000 Hz mono 16-bit, both as raw and as WAV, so no resampling or mixing comes between
// the two and any difference lies in the option handling or in how samples are fed to the encoder.
TEST_F(Tool, StreamIsTheSharedLibrarysBytes) {
  // 10000 samples: 41 frames and a partial one.
  std::vector<int16_t> speech = ReadS16(kSpeech);
  // resize would pad a shorter recording with zeros, and the test would then run partly on silence
  // without saying so.
  ASSERT_GE(speech.size(), 10000u);
  speech.resize(10000);
  WriteS16(Path("in.raw"), speech);
  Sh("sox -t raw -r 8000 -c 1 -b 16 -e signed -L in.raw in.wav");

  // The modes add up from the options: 1 for 6.3 kbit/s or 0 for 5.3, plus 2 for the thorough
  // search, plus 4 for silence compression. So "--bitrate=5.3 -s thorough" is 0 + 2 = 2 and
  // "--vad" is 1 + 4 = 5. The last three rows give the mode directly, and the threshold is 1.0
  // unless an option sets it.
  struct Case {
    const char *args;
    int mode;
    float threshold;
  } cases[] = {
      {"", 1, 1.0f},
      {"-b 5.3", 0, 1.0f},
      {"--search thorough", 3, 1.0f},
      {"--bitrate=5.3 -s thorough", 2, 1.0f},
      {"--vad", 5, 1.0f},
      {"-b 5.3 -d -t 0.5", 4, 0.5f},
      {"--mode 2", 2, 1.0f},
      {"-m 5 --vad-threshold 3", 5, 3.0f},
      {"--mode=4 -t 0", 4, 0.0f},
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> expected = LibraryStream(speech, c.mode, c.threshold);
    for (const char *input : {"--raw in.raw", "in.wav"}) {
      SCOPED_TRACE(std::string(c.args) + " " + input);
      const Result r = Run(std::string("TOOL ") + c.args + " " + input + " out.g723");
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string got = ReadText(Path("out.g723"));
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), expected);
    }
  }
}

// The preview must match what ffmpeg decodes from the stream written in the same run. It is
// compared as a signal-to-noise ratio, not sample by sample, so small rounding differences between
// two decoders pass while a shift or a wrong frame does not.
TEST_F(Tool, PreviewIsWhatTheDecoderPlays) {
  Sh(std::string("cp ") + kSpeech + " in.raw");
  const size_t samples = ReadS16(Path("in.raw")).size();
  for (const char *args : {"", "--bitrate 5.3", "--vad"}) {
    SCOPED_TRACE(args);
    const Result r = Run(std::string("TOOL --raw ") + args + " --preview pv.wav in.raw out.g723");
    ASSERT_EQ(r.status, 0) << r.err;
    // Aligned with the input: 8000 Hz mono, one sample for each input sample.
    EXPECT_EQ(Run("soxi -r pv.wav").out, "8000\n");
    EXPECT_EQ(Run("soxi -c pv.wav").out, "1\n");
    Sh("sox pv.wav -t raw -e signed -b 16 -L pv.raw");
    const std::vector<int16_t> pv = ReadS16(Path("pv.raw"));
    ASSERT_EQ(pv.size(), samples);

    // Guards the ratio below: if the preview and the decoded stream were both all zeros, the noise
    // would be 0 and the comparison would pass.
    bool silent = true;
    for (int16_t s : pv) silent = silent && s == 0;
    ASSERT_FALSE(silent) << "the preview is silent";

    // The decoder's output lags the input by the coding delay of 60 samples.
    Sh("ffmpeg -v error -y -postfilter 0 -f g723_1 -i out.g723 -f s16le -acodec pcm_s16le dec.raw");
    // Decoded with the postfilter off, since the preview is the signal without it; the filter
    // would otherwise count as noise.
    const std::vector<int16_t> dec = ReadS16(Path("dec.raw"));
    // The subtraction in the next statement is unsigned and would wrap to a huge count if fewer
    // than 60 samples came out.
    ASSERT_GT(dec.size(), 60u);
    const size_t n = std::min(pv.size(), dec.size() - 60);
    double signal = 0, noise = 0;
    // Sample i of the preview pairs with sample i + 60 of the decoder, which cancels the delay.
    // Without the offset even a perfect preview would fail.
    for (size_t i = 0; i < n; i++) {
      const double d = dec[i + 60];
      signal += d * d;
      noise += (d - pv[i]) * (d - pv[i]);
    }
    // An exact match has no noise to divide by and is given 200 dB. The limit of 35 dB allows
    // noise energy of about 1/3200 of the signal's.
    const double snr = noise > 0 ? 10 * std::log10(signal / noise) : 200;
    EXPECT_GE(snr, 35.0);
  }
}

// Checks the JSON summary against the stream itself and against its own sums, so a miscounted
// frame type shows up even in mode 4, where the split between speech and silence is not known
// beforehand.
TEST_F(Tool, StatsSummariseTheStream) {
  std::vector<int16_t> speech = ReadS16(kSpeech);
  speech.resize(10000);  // 1.25 s, 42 frames
  WriteS16(Path("in.raw"), speech);
  struct Case {
    const char *args;
    long speech63, speech53;  // -1: depends on the detector
  } cases[] = {{"", 42, 0}, {"-b 5.3", 0, 42}, {"-m 4", -1, -1}};
  for (const Case &c : cases) {
    // With OUTPUT "-" the stream takes standard output, so the summary has to move to standard
    // error or it would corrupt the stream.
    for (bool toStdout : {false, true}) {
      SCOPED_TRACE(std::string(c.args) + (toStdout ? " to standard output" : ""));
      const Result r =
          Run(std::string("TOOL --raw --stats=json ") + c.args + (toStdout ? " in.raw - >out.g723" : " in.raw out.g723"));
      ASSERT_EQ(r.status, 0) << r.err;
      // The summary goes where the stream does not.
      const std::string json = toStdout ? r.err : r.out;
      const double bytes = static_cast<double>(ReadText(Path("out.g723")).size());
      EXPECT_EQ(JsonNumber(json, "frames"), 42);
      // The duration is that of the input, 10000 / 8000 = 1.25 s, not of the 42 coded frames,
      // which last 1.26 s.
      EXPECT_DOUBLE_EQ(JsonNumber(json, "duration_s"), 1.25);
      const double s63 = JsonNumber(json, "speech_6300"), s53 = JsonNumber(json, "speech_5300"),
                   sid = JsonNumber(json, "sid"), none = JsonNumber(json, "untransmitted");
      if (c.speech63 >= 0) {
        EXPECT_EQ(s63, c.speech63);
      }
      if (c.speech53 >= 0) {
        EXPECT_EQ(s53, c.speech53);
      }
      // Each frame falls in exactly one of the four counts, so together they give the total even
      // when the detector decides the split.
      EXPECT_EQ(s63 + s53 + sid + none, 42);
      EXPECT_EQ(JsonNumber(json, "bytes"), bytes);
      // Frame sizes by type are 24, 20, 4 and 1 bytes; an untransmitted frame still takes one
      // byte. In the first case 42 * 24 = 1008 bytes.
      EXPECT_EQ(24 * s63 + 20 * s53 + 4 * sid + none, bytes);
      // The rate is taken over the coded time, 42 frames of 30 ms: 1008 * 8 / 1.26 = 6400 bit/s.
      // That is the 6.40 kbit/s the text form must show below.
      EXPECT_NEAR(JsonNumber(json, "average_bitrate"), bytes * 8 / (42 * 0.03), 0.05);
      EXPECT_NEAR(JsonNumber(json, "active_speech"), (s63 + s53) / 42, 1e-4);
    }
  }
  const Result text = Run("TOOL --raw --stats in.raw out.g723");
  EXPECT_NE(text.out.find("6.40 kbit/s"), std::string::npos) << text.out;
}

// For each unreadable input the run must exit with 1, name the file and the reason, and leave the
// directory as it was. Asking for a preview as well puts both outputs under the check.
TEST_F(Tool, BadInputFailsAndLeavesOutputsAlone) {
  struct Case {
    const char *what;
    const char *make;   // makes the input
    const char *input;  // the encoder's input arguments
    const char *named;  // the file the message names
    const char *says;
  } cases[] = {
      {"missing", "true", "missing.wav", "missing.wav", "No such file"},
      {"a G.723.1 stream", "TOOL -q --raw " SPEECH " s.g723 && mv s.g723 in.bin", "in.bin", "in.bin",
       "G.723.1 stream, not audio: mervox-decode decodes it"},
      {"not audio", "echo 'hello there' >in.wav", "in.wav", "in.wav", "not an audio file"},
      {"WAV cut short", "sox -n -r 16000 -c 1 -b 16 full.wav synth 1 sine 400 && head -c 9001 full.wav >in.wav",
       "in.wav", "in.wav", "truncated"},
      {"FLAC cut short", "sox -n -r 16000 -c 1 full.flac synth 2 sine 400 && head -c 5000 full.flac >in.flac",
       "in.flac", "in.flac", "truncated"},
      {"raw ending mid-sample", "printf 'abc' >in.raw", "--raw in.raw", "in.raw", "truncated"},
      {"a directory", "mkdir in.dir", "in.dir", "in.dir", "directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The pattern ./.[!.]* also clears hidden files while skipping "." and "..". The old out.g723
    // is there so that a run which truncates or replaces its output before it knows the input is
    // good gets caught.
    Sh("rm -rf ./* ./.[!.]* && echo old >out.g723 && " + std::string(c.make));
    // Taken after the make command, so the input itself belongs to the expected set and only files
    // added or removed by the encoder make a difference.
    const std::set<std::string> before = Files();
    const Result r = Run(std::string("TOOL --preview pv.wav ") + c.input + " out.g723");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Files(), before) << "no output, no temporary file";
    EXPECT_EQ(ReadText(Path("out.g723")), "old\n");
  }
}

// No samples give no frames: an empty stream (or a WAV file of none), with
// a warning, and exit status 0.
TEST_F(Tool, EmptyInputGivesAnEmptyStreamWithAWarning) {
  struct Case {
    const char *make;
    const char *run;
    const char *named;
    size_t bytes;  // of out.g723
  } cases[] = {
      {": >in.wav", "TOOL --preview pv.wav in.wav out.g723", "in.wav", 0},
      {": >in.raw", "TOOL --raw in.raw out.g723", "in.raw", 0},
      {"true", "TOOL --raw - out.g723 </dev/null", "standard input", 0},
      {"true", "TOOL - out.g723 </dev/null", "standard input", 0},
      {"sox -n -r 16000 -c 2 -b 16 in.wav trim 0 0", "TOOL in.wav out.g723", "in.wav", 0},
      {"sox -n -r 8000 -c 1 -b 16 in.wav trim 0 0", "TOOL -b 5.3 in.wav out.g723.wav", "in.wav", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.run);
    Sh("rm -rf ./* && " + std::string(c.make));
    const Result r = Run(c.run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("warning: '") + c.named + "': holds no audio; the stream is empty"),
              std::string::npos)
        << r.err;
    // For the WAV case the header remains, so c.bytes does not apply and the end of the file is
    // checked instead.
    if (std::string(c.run).find(".g723.wav") != std::string::npos) {
      // A WAV file of no frames: its header, a data chunk of size 0.
      const std::string wav = ReadText(Path("out.g723.wav"));
      // Without this, size() - 8 would wrap on a shorter file and substr would throw.
      ASSERT_GE(wav.size(), 8u);
      EXPECT_EQ(wav.substr(wav.size() - 8), std::string("data\0\0\0\0", 8));
    } else {
      EXPECT_EQ(ReadText(Path("out.g723")).size(), c.bytes);
    }
    // The -q lands after the operands, and in some rows after a redirection; the shell still
    // passes it as an argument, and the tool accepts options in that place.
    EXPECT_EQ(Run(std::string(c.run) + " -q").err, "");
  }
  // --preview: an empty WAV file too.
  Sh(": >in.wav && TOOL -q --preview pv.wav in.wav out.g723");
  // Just the header of a PCM WAV file: 12 bytes of RIFF and WAVE, 24 of the fmt chunk and 8 of the
  // data chunk header.
  EXPECT_EQ(ReadText(Path("pv.wav")).size(), 44u);
}

// One spelling, one meaning in both tools: -b/--bitrate is the encoder's
// rate, -r/--rate a sample rate, --raw a headerless input; the old
// spellings still do what they did, with a warning (none with -q).
TEST_F(Tool, OldSpellingsStillWorkWithAWarning) {
  // Makes the references with the current spellings: new.g723 for the encoder rows and new.pcm for
  // the decoder row. 9600 bytes are 4800 samples.
  Sh(std::string("head -c 9600 ") + kSpeech + " >in.raw && TOOL -q --raw -b 5.3 in.raw new.g723 && "
     "DECODER -q -f raw new.g723 new.pcm");
  struct Case {
    const char *run, *same, *warns;
  } cases[] = {
      {"TOOL --raw -r 5.3 in.raw old.g723", "new.g723", "warning: -r is deprecated"},
      {"TOOL --raw --rate=5.3 in.raw old.g723", "new.g723", "warning: --rate is deprecated"},
      {"DECODER --raw new.g723 old.g723", "new.pcm", "warning: --raw is deprecated (mervox-encode's --raw describes its input); use --format raw"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.run);
    const Result r = Run(c.run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.warns), std::string::npos) << r.err;
    // old.g723 is only a common output name; in the decoder row it holds raw samples. EXPECT_TRUE
    // on the comparison keeps a mismatch from printing both binary files.
    EXPECT_TRUE(ReadText(Path("old.g723")) == ReadText(Path(c.same)));
    EXPECT_EQ(Run(std::string(c.run) + " -q").err, "");
  }
  // A value given as the next word of an optional-value option is an
  // operand: the message says how to join it.
  for (const char *run : {"TOOL --raw --stats json in.raw o.g723", "DECODER --stats json new.g723 o.wav"}) {
    const Result r = Run(run);
    EXPECT_EQ(r.status, 2) << run;
    EXPECT_NE(r.err.find("too many arguments (an option's value joins it with '=', as in --stats=json"),
              std::string::npos)
        << r.err;
  }
}

// --version names the arithmetic path; MERVOX_SIMD naming one the library
// does not run (unknown, or not on this processor) is warned about, since
// the library ignores it silently.
TEST_F(Tool, VersionNamesTheArithmeticPathAndAnUnfollowedChoiceIsWarned) {
  Sh(std::string("head -c 4800 ") + kSpeech + " >in.raw");
  for (const char *tool : {"TOOL", "DECODER"}) {
    SCOPED_TRACE(tool);
    const std::string t = tool;
    const Result plain = Run("MERVOX_SIMD=plain " + t + " --version");
    EXPECT_NE(plain.out.find("arithmetic path plain)"), std::string::npos) << plain.out;
    // Drops any MERVOX_SIMD set by the caller, so the version line names the path the library
    // picks for itself.
    const Result def = Run("env -u MERVOX_SIMD " + t + " --version");
    const size_t at = def.out.find("arithmetic path ");
    ASSERT_NE(at, std::string::npos) << def.out;
    // "arithmetic path " is 16 characters long, so this takes the text from there up to the
    // closing parenthesis, for example avx2.
    const std::string widest = def.out.substr(at + 16, def.out.find(')', at) - at - 16);
    // A path of another processor family from the one in use: neon and avx2 never exist in the
    // same build, so the name is known but cannot be run.
    const std::string missing = widest == "neon" ? "avx2" : "neon";
    // The TOOL round writes the s.g723 that the DECODER round reads, so the order of the outer
    // loop matters.
    const std::string run = t == "TOOL" ? " TOOL --raw in.raw s.g723" : " DECODER s.g723 out.wav";
    struct Case {
      std::string env, says;
    } cases[] = {
        {"MERVOX_SIMD=plain", ""},
        {"MERVOX_SIMD=" + widest, ""},
        {"MERVOX_SIMD=bogus", "warning: MERVOX_SIMD=bogus names no arithmetic path (plain, sse2, avx2 or neon); running " + widest},
        {"MERVOX_SIMD=" + missing, "warning: MERVOX_SIMD=" + missing + " is a path this processor or build does not have; running " + widest},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.env);
      const Result r = Run(c.env + run);
      EXPECT_EQ(r.status, 0) << r.err;
      if (c.says.empty()) {
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      }
      EXPECT_EQ(Run(c.env + run + " -q").err, "");
    }
  }
}

// Output failures exit with 1, unlike usage errors, which exit with 2. /dev/full accepts the open
// and fails the write, so that row covers an error which appears only once data is written.
TEST_F(Tool, OutputThatCannotBeWrittenFails) {
  struct Case {
    const char *what;
    const char *make;
    const char *output;
    const char *named;
  } cases[] = {
      {"no such directory", "true", "nodir/out.g723", "nodir/out.g723"},
      {"a directory in the way", "mkdir out.g723", "out.g723", "out.g723"},
      {"a full device", "true", "- >/dev/full", "standard output"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sh(std::string("rm -rf ./* ./.[!.]* && cp ") + kSpeech + " in.raw && " + c.make);
    const std::set<std::string> before = Files();
    const Result r = Run(std::string("TOOL --raw in.raw ") + c.output);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(Files(), before) << "no temporary file left";
  }
}

// SIGKILL cannot be caught, so no cleanup handler can pass that round: the outputs must have no
// name in the directory until the run is complete.
TEST_F(Tool, InterruptedRunLeavesNoFile) {
  // The encoder reads a pipe that stays open; it is stopped mid-stream, once
  // it holds its two outputs open (unnamed files, "(deleted)" in /proc).
  for (const char *sig : {"TERM", "KILL"}) {
    SCOPED_TRACE(sig);
    // Both files are left over from the previous signal. An old seen would hide a run that never
    // got as far as opening its outputs.
    Sh("rm -f seen status");
    // Opening the FIFO for writing on descriptor 3 waits for the encoder to open it for reading,
    // and holding it open keeps the encoder from seeing the end of its input. The loop polls up to
    // 200 times at 0.05 s, about 10 s, until two deleted files show among its descriptors; only
    // then is the signal sent.
    const Result r = Run(std::string(
        "mkfifo in.fifo && { TOOL --raw --preview pv.wav in.fifo out.g723 & pid=$!; exec 3>in.fifo; "
        "head -c 24000 ") + kSpeech + " >&3; "
        "open() { ls -l /proc/$pid/fd | grep -c \"$PWD/.*(deleted)\"; }; "
        "i=0; while [ $i -lt 200 ] && [ $(open) -lt 2 ]; do sleep 0.05; i=$((i+1)); done; "
        "open >seen; kill -" + sig + " $pid; wait $pid; echo $? >status; exec 3>&-; rm in.fifo; }");
    EXPECT_EQ(ReadText(Path("seen")), "2\n") << "the run had started";
    // The shell reports death by a signal as 128 plus its number: 128 + 15 for TERM, 128 + 9 for
    // KILL.
    EXPECT_EQ(ReadText(Path("status")), std::string(sig) == "TERM" ? "143\n" : "137\n");
    std::set<std::string> left = Files();
    left.erase("seen");
    left.erase("status");
    EXPECT_EQ(left, std::set<std::string>()) << r.err;
  }
}

// A signal ignored by whoever started the tool (nohup, trap '') must not end
// it: under nohup a hangup killed it with status 129.
TEST_F(Tool, HangupUnderNohupKillsTheRun) {
  // The empty trap makes the shell ignore HUP, and an ignored signal stays ignored in the programs
  // it starts. The signal falls between two writes of 24000 bytes, so the encoder has to go on
  // reading after it to reach the full length.
  const Result r = Run(std::string(
      "mkfifo in.fifo && trap '' HUP && { TOOL --raw in.fifo out.g723 & pid=$!; exec 3>in.fifo; "
      "head -c 24000 ") + kSpeech + " >&3; sleep 0.3; kill -HUP $pid; head -c 24000 " + kSpeech + " >&3; "
      "exec 3>&-; wait $pid; echo $? >status; rm in.fifo; }");
  EXPECT_EQ(ReadText(Path("status")), "0\n") << r.err;
  // Two writes of 24000 bytes are 24000 samples. A run that stopped at the hangup but still exited
  // with 0 would leave about half the stream and fail here.
  EXPECT_EQ(ReadText(Path("out.g723")).size(), StreamFrames(24000) * 24);
}

TEST_F(Tool, UsageErrorsExitWithTwo) {
  Sh(std::string("cp ") + kSpeech + " in.raw");
  // Covers values out of range, options that exclude each other (a mode with a bitrate, silence
  // compression with the thorough search), a missing or extra operand, an option at the end
  // without its value, and a preview or output that would overwrite the input.
  const char *cases[] = {
      "--bitrate 7 in.raw out.g723", "--mode 6 in.raw out.g723", "--mode 1 --bitrate 5.3 in.raw out.g723",
      "--vad --search thorough in.raw out.g723", "--search slow in.raw out.g723",
      "--vad-threshold x in.raw out.g723", "-t -1 in.raw out.g723",     "--stats=xml in.raw out.g723",
      "--bogus in.raw out.g723",       "in.raw",                           "in.raw out.g723 extra",
      "in.raw out.g723 -t",            "--preview in.raw in.raw out.g723", "in.raw in.raw",
  };
  for (const char *args : cases) {
    SCOPED_TRACE(args);
    const Result r = Run(std::string("TOOL --raw ") + args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    // The mistake must be found before any output is created, and in.raw must still be there after
    // the rows that name it as an output.
    EXPECT_EQ(Files(), std::set<std::string>({"in.raw"}));
  }
  const Result help = Run("TOOL --help");
  EXPECT_EQ(help.status, 0);
  for (const char *opt : {"--bitrate", "--rate", "--raw-encoding", "--vad", "--vad-threshold", "--search", "--mode", "--raw", "--preview", "--stats",
                          "--quiet", "--version", "--raw-rate", "--raw-channels", "--raw-bits", "--raw-endianness",
                          "--each"})
    EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
  EXPECT_EQ(Run("TOOL --version").status, 0);
}

TEST_F(Tool, ChannelsAreMixedDownToTheirMean) {
  // Different speech on each channel: a tool that kept one channel, or
  // summed them, would code other samples.
  std::vector<int16_t> left = ReadS16(kSpeech), right = ReadS16("/usr/share/codec2/raw/morig.raw");
  // Cuts both recordings to one length, so every output sample is the mean of two real ones.
  left.resize(12000);
  right.resize(12000);
  WriteS16(Path("l.raw"), left);
  WriteS16(Path("r.raw"), right);
  Sh("sox -M -t raw -r 8000 -c 1 -b 16 -e signed -L l.raw -t raw -r 8000 -c 1 -b 16 -e signed -L r.raw in.wav");
  std::vector<int16_t> mean(left.size());
  // The division is done in double to keep the half, and nearbyint then rounds it to the even
  // neighbour in the default rounding mode: 3 and 4 give 3.5, then 4, while 2 and 3 give 2.5, then
  // 2. Integer division would give other samples and so another stream.
  for (size_t i = 0; i < mean.size(); i++)
    mean[i] = static_cast<int16_t>(std::nearbyint((static_cast<double>(left[i]) + right[i]) / 2));
  const Result r = Run("TOOL in.wav out.g723");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string got = ReadText(Path("out.g723"));
  EXPECT_TRUE(std::vector<uint8_t>(got.begin(), got.end()) == LibraryStream(mean, 1, 1.0f));
  // Shows that the check above can tell the difference: the left channel alone codes to another
  // stream.
  EXPECT_FALSE(std::vector<uint8_t>(got.begin(), got.end()) == LibraryStream(left, 1, 1.0f));
}

TEST_F(Tool, OptionMistakesAreNamedAndUselessOptionsWarned) {
  Sh(std::string("cp ") + kSpeech + " in.raw");
  // Long options may be shortened as far as they stay unique, so --rat works while --r does not.
  // Short ones may be joined, and the last may carry its value: -dqt2 is -d, -q and -t 2. -q
  // silences warnings wherever it stands, but not errors, as -qx shows.
  struct Case {
    const char *args;  // before INPUT and OUTPUT
    int status;
    const char *says;  // on standard error; "" nothing at all
  } cases[] = {
      {"--vad=1", 2, "option '--vad' takes no value"},
      {"--help=foo", 2, "option '--help' takes no value"},
      {"--r 5.3", 2, "option '--r' is ambiguous: it could be --rate, --raw"},
      {"--bogus", 2, "unknown option '--bogus'"},
      {"-x", 2, "unknown option '-x'"},
      {"-qx", 2, "unknown option '-x'"},
      {"--format=mp3", 2, "--format takes raw or wav"},
      {"--bitr 5.3", 0, ""},
      {"-b5.3", 0, ""},
      {"--rat 5.3", 0, "warning: --rate is deprecated (mervox-decode's --rate is a sample rate); use -b/--bitrate"},
      {"-r 5.3 -q", 0, ""},
      {"-r 8000", 2, "-r is the bitrate, 6.3 or 5.3; a raw input's sample rate is --raw-rate"},
      {"--vad-t=2 -d", 0, ""},
      {"-dqt2", 0, ""},
      {"-t 3", 0, "warning: --vad-threshold has no effect without silence compression"},
      {"-m 3 --vad-threshold 2", 0, "warning: --vad-threshold has no effect"},
      {"-q -t 3", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(std::string("TOOL --raw ") + c.args + " in.raw out.g723");
    EXPECT_EQ(r.status, c.status);
    if (*c.says) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    } else {
      // An empty says demands complete silence, so an unexpected warning on a valid spelling fails
      // the row too.
      EXPECT_EQ(r.err, "");
    }
  }
  const Result tail = Run("TOOL --raw in.raw out.g723 --rate");
  EXPECT_EQ(tail.status, 2);
  EXPECT_NE(tail.err.find("option '--rate' needs a value"), std::string::npos) << tail.err;
}

TEST_F(Tool, TruncatedInputFailsInEveryContainerUnlessLengthIsIgnored) {
  struct Case {
    const char *container;
    int keepPercent;  // of the file's bytes
  } cases[] = {{"wav", 60}, {"aiff", 60}, {"flac", 60}, {"au", 60}, {"ogg", 90}};
  for (const Case &c : cases) {
    const std::string ext = c.container;
    Sh("rm -f full.* cut.* && sox -n -r 16000 -c 1 full." + ext + " synth 5 whitenoise gain -12 && "
       "head -c $(( $(stat -c %s full." + ext + ") * " + std::to_string(c.keepPercent) + " / 100 )) full." + ext +
       " >cut." + ext);
    // The same cut file by name, as redirected standard input, which can still seek, and through a
    // pipe, which cannot. %s is the place for an extra option and E for the extension; E must be
    // the first capital E in the command, since only the first is replaced.
    for (const char *via : {"TOOL%s cut.E out.g723", "TOOL%s - <cut.E out.g723", "cat cut.E | TOOL%s - out.g723"}) {
      std::string cmd = via;
      cmd.replace(cmd.find("E"), 1, ext);
      SCOPED_TRACE(cmd);
      auto with = [&](const std::string &opt) {
        // Works on a copy, so cmd keeps its %s for the second call.
        std::string c2 = cmd;
        return c2.replace(c2.find("%s"), 2, opt);
      };
      const Result refused = Run(with(""));
      EXPECT_EQ(refused.status, 1);
      EXPECT_NE(refused.err.find("truncated"), std::string::npos) << refused.err;
      const Result taken = Run(with(" --ignore-length"));
      EXPECT_EQ(taken.status, 0) << taken.err;
      EXPECT_NE(taken.err.find("warning"), std::string::npos) << taken.err;
      // 24 bytes * 50 frames is 1.5 s of the 5 s recorded, well below what the cut leaves of a WAV
      // file, so the bound catches a run that accepts the file but codes next to nothing.
      EXPECT_GT(ReadText(Path("out.g723")).size(), 24u * 50) << "what the file holds is coded";
    }
  }
}

}  // namespace
