// SPDX-License-Identifier: BSD-3-Clause
// The plugin in mediastreamer2's own program: one mediastream sends a
// speech file as G.723.1 (payload 4) over loopback, another receives it to
// a file, and what it wrote is lined up with the library's decoding of the
// frames sent (mervox-encode's stream of the same file, decoded as
// mervox-decode decodes it).
#include "ms_fixture.h"

#include "support/speech.h"

namespace {

using namespace ms_test;

struct Case {
  const char *name;
  const char *fmtp;   // the sender's fmtp ("" for the defaults)
  int mode;           // the library mode the fmtp selects
  bool pauses;        // the input has a pause in it
  int lossrate;       // % of packets the receiver's network simulator drops
};

// hts1a, and with pauses: a second of silence and forig after it; half a
// second of silence at the end, so that the look-ahead of the frames that
// are compared never sees the file player start again from the top.
std::vector<int16_t> Input(bool pauses) {
  std::vector<int16_t> v = mervox_test::LoadCodec2("hts1a.raw");
  if (pauses) {
    v.resize(v.size() + 8000, 0);
    std::vector<int16_t> f = mervox_test::LoadCodec2("forig.raw");
    v.insert(v.end(), f.begin(), f.end());
  }
  v.resize(v.size() + 4000, 0);
  return v;
}

struct Session {
  Alignment a;
  int sendStatus = 0, recvStatus = 0;
  Frames stream;
  std::string dir;
};

Session SendAndReceive(const Case &c) {
  Session r;
  r.dir = ScratchDir(c.name);
  const std::vector<int16_t> pcm = Input(c.pauses);
  WriteWav(r.dir + "/in.wav", pcm);
  const int rx = FreePortPair(), tx = FreePortPair();
  std::vector<std::string> recv = {"mediastream", "--local", std::to_string(rx), "--remote",
                                   "127.0.0.1:" + std::to_string(tx), "--payload", "4", "--no-avpf",
                                   "--outfile", r.dir + "/out.wav"};
  if (c.lossrate > 0) {
    recv.insert(recv.end(), {"--netsim-lossrate", std::to_string(c.lossrate)});
  }
  std::vector<std::string> send = {"mediastream", "--local", std::to_string(tx), "--remote",
                                   "127.0.0.1:" + std::to_string(rx), "--payload", "4", "--no-avpf",
                                   "--infile", r.dir + "/in.wav"};
  if (*c.fmtp) send.insert(send.end(), {"--fmtp", c.fmtp});
  Host receiver(recv, r.dir + "/recv.log", r.dir);
  Sleep(0.3);
  {
    Host sender(send, r.dir + "/send.log", r.dir);
    Sleep(static_cast<double>(pcm.size()) / 8000 + 0.3);
    r.sendStatus = sender.Stop();
  }
  Sleep(0.3);
  r.recvStatus = receiver.Stop();
  // mervox-encode's stream of the same file.
  const std::string cmd = std::string(MERVOX_ENCODE) + " -m " + std::to_string(c.mode) + " '" + r.dir +
                          "/in.wav' '" + r.dir + "/sent.g723'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<uint8_t> bytes = ReadFile(r.dir + "/sent.g723");
  for (size_t i = 0; i < bytes.size();) {
    size_t n = static_cast<size_t>(mervox_frame_bytes(bytes[i]));
    r.stream.emplace_back(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(std::min(i + n, bytes.size())));
    i += n;
  }
  EXPECT_EQ(r.stream, EncodeFrames(pcm, c.mode)) << "the tool's stream is the library's";
  // Every frame whose look-ahead stays inside the file.
  const int check = static_cast<int>((pcm.size() - 2000) / MERVOX_FRAME_SAMPLES);
  r.a = Align(r.stream, ReadWav(r.dir + "/out.wav"), check);
  EXPECT_EQ(r.a.checked, check) << "the receiver's file stops early: " << r.a.Describe();
  return r;
}

bool ExitedCleanly(int status) { return WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT); }

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class MediastreamTest : public ::testing::TestWithParam<Case> {};

// Loss-free: every frame is the library's decoding of the frame sent, but
// where the receiver's playout dropped a few samples to keep its latency
// down (a shift, each of which leaves the frame it happened in differing).
TEST_P(MediastreamTest, ReceivedAudioIsTheLibrarysDecoding) {
  const Case &c = GetParam();
  Session r = SendAndReceive(c);
  EXPECT_TRUE(ExitedCleanly(r.sendStatus)) << "sender status " << r.sendStatus;
  EXPECT_TRUE(ExitedCleanly(r.recvStatus)) << "receiver status " << r.recvStatus;
  std::printf("%s: %s\n", c.name, r.a.Describe().c_str());
  ASSERT_GT(r.a.checked, 0) << "the library's decoding is nowhere in the received file";
  if (c.lossrate == 0) {
    EXPECT_EQ(r.a.concealed, 0) << r.a.Describe();
    EXPECT_EQ(r.a.differing, 0) << r.a.Describe();
  } else {
    // The simulator's losses are concealed as the library conceals them.
    EXPECT_GE(r.a.concealed, 1) << r.a.Describe();
    EXPECT_EQ(r.a.differing, 0) << r.a.Describe();
  }
  bool sid = false, untransmitted = false;
  for (const auto &f : r.stream) {
    sid = sid || f.size() == MERVOX_BYTES_SID;
    untransmitted = untransmitted || f.size() == MERVOX_BYTES_UNTRANSMITTED;
  }
  EXPECT_EQ(sid && untransmitted, c.mode >= 4) << "the pause was coded with silence compression";
}

const Case kCases[] = {
    {"rate63_annexa_default", "", 5, true, 0},
    {"rate53_annexa_yes", "bitrate=5.3;annexa=yes", 4, true, 0},
    {"rate63_annexa_no", "annexa=no", 1, false, 0},
    {"rate53_annexa_no", "bitrate=5.3;annexa=no", 0, false, 0},
    {"rate63_ptime90", "annexa=no;ptime=90", 1, false, 0},
    {"rate63_loss10", "annexa=no", 1, false, 10},
    {"rate53_annexa_loss10", "bitrate=5.3", 4, true, 10},
};
INSTANTIATE_TEST_SUITE_P(Loopback, MediastreamTest, ::testing::ValuesIn(kCases),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
