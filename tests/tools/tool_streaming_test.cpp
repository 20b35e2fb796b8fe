// SPDX-License-Identifier: BSD-3-Clause
// mervox-encode on pipes: frames come out while the input is still being
// written, and a long input is coded in memory that does not grow with it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include "tool_fixture.h"

namespace {

using namespace tool_test;

TEST_F(Tool, FramesComeOutWhileTheInputIsStillBeingWritten) {
  Sh(std::string("cp ") + kSpeech + " in.raw && sox -t raw -r 8000 -c 1 -b 16 -e signed -L in.raw in8.wav && "
     "sox in8.wav -r 16000 -c 2 in16.wav && mkfifo ready");
  struct Case {
    const char *what;
    const char *input;
    const char *args;
  } cases[] = {
      {"raw PCM", "in.raw", "--raw"},
      {"8 kHz WAV", "in8.wav", ""},
      {"16 kHz stereo WAV, resampled", "in16.wav", ""},
      {"into a WAV stream", "in8.wav", "--format wav"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The writer sends the first 40000 bytes, then waits until the reader
    // has had 240 bytes (ten frames) of output before it sends the rest. An
    // encoder that waits for the end of its input never gets the rest: the
    // deadlock is cut by timeout.
    const std::string in = c.input;
    const Result r = Run(
        "rm -f first rest && timeout 60 sh -c '( head -c 40000 " + in + "; cat ready >/dev/null; tail -c +40001 " + in +
        " ) | TOOL " + c.args + " - - | ( head -c 240 >first; echo go >ready; cat >rest )'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(Path("first")).size(), 240u);
  }
}

// The maximum resident set size of the encoder, in KiB, coding `seconds` of
// 16 kHz stereo that it reads from a pipe, with the sizes of a WAV header
// left open as a recorder writing to a pipe leaves them.
long MaxRssCoding(const std::string &work, int seconds) {
  int p[2];
  if (pipe(p) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[0], 0);
    close(p[0]);
    close(p[1]);
    const std::string out = work + "/out.g723";
    execl(kTool, kTool, "-q", "-", out.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(p[0]);
  signal(SIGPIPE, SIG_IGN);
  const uint8_t header[44] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0x3E, 0, 0, 0x00, 0xFA, 0, 0, 4, 0, 16, 0,
                              'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF};
  bool ok = write(p[1], header, sizeof header) == static_cast<ssize_t>(sizeof header);
  const std::vector<int16_t> speech = ReadS16(kSpeech);
  std::vector<int16_t> block(2 * 16000);  // one second
  size_t at = 0;
  for (int s = 0; ok && s < seconds; s++) {
    for (size_t i = 0; i < 16000; i++) {
      block[2 * i] = speech[at / 2];                                        // speech, each sample twice
      block[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));  // a tone
      at = (at + 1) % (2 * speech.size());
    }
    const size_t bytes = block.size() * sizeof block[0];
    ok = write(p[1], block.data(), bytes) == static_cast<ssize_t>(bytes);
  }
  close(p[1]);
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid || !ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

TEST_F(Tool, LongInputThroughAPipeStaysInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory is not the encoder's";
#endif
  // Ten minutes, 77 MB of input: an encoder that held it would need more
  // than the bound.
  const int kSeconds = 600;
  const long kBoundKiB = 32 * 1024;
  const long rss = MaxRssCoding(work_, kSeconds);
  ASSERT_GT(rss, 0) << "the encoder failed";
  EXPECT_LT(rss, kBoundKiB);
  EXPECT_EQ(ReadText(Path("out.g723")).size(), StreamFrames(kSeconds * 8000) * 24);
  std::printf("maximum resident set size: %ld KiB for %d s through a pipe\n", rss, kSeconds);
}

TEST_F(Tool, PipeHeaderClaimingAHugeRateDoesNotExhaustMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
  // 514 channels at 33.5 MHz: one coded frame's worth of such input would
  // be 4 GB. Under a 1 GB address-space limit the encoder must still finish,
  // coding or refusing it.
  const Result r = Run(
      "{ printf 'RIFF\\377\\377\\377\\377WAVEfmt \\020\\0\\0\\0\\001\\0\\002\\002\\200>\\377\\001"
      "\\0\\372\\0\\0\\004\\004\\020\\0data\\377\\377\\377\\377'; head -c 200000 /dev/urandom; } | "
      "( ulimit -v 1000000; TOOL - out.g723 ); echo $? >status");
  const int status = std::atoi(ReadText(Path("status")).c_str());
  EXPECT_TRUE(status == 0 || status == 1) << status << " " << r.err;
}

}  // namespace
