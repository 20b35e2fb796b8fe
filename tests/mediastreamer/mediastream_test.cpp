// SPDX-License-Identifier: BSD-3-Clause
// The plugin in mediastreamer2's own program: one mediastream sends a
// speech file as G.723.1 (payload 4) over loopback, another receives it to
// a file, and what it wrote is lined up with the library's decoding of the
// frames sent (mervox-encode's stream of the same file, decoded as
// mervox-decode decodes it, which the test checks too).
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
  const char *bitrate = "";  // the sender's --bitrate ("" for none)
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
  if (*c.bitrate) send.insert(send.end(), {"--bitrate", c.bitrate});
  Host receiver(recv, r.dir + "/recv.log", r.dir);
  EXPECT_TRUE(WaitForLog(r.dir + "/recv.log", kMediastreamRunning)) << "the receiver never ran";
  Sleep(0.1);
  {
    Host sender(send, r.dir + "/send.log", r.dir);
    EXPECT_TRUE(WaitForLog(r.dir + "/send.log", kMediastreamRunning)) << "the sender never ran";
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
  // ... and mervox-decode's samples of it are the library's decoding the
  // alignment below walks along.
  const std::string dec = std::string(MERVOX_DECODE) + " '" + r.dir + "/sent.g723' '" + r.dir + "/decoded.wav'";
  EXPECT_EQ(std::system(dec.c_str()), 0) << dec;
  {
    std::vector<int16_t> tool = ReadWav(r.dir + "/decoded.wav"), lib;
    mervox_decoder *d = mervox_decoder_create(nullptr);
    for (const auto &f : r.stream) {
      int16_t out[MERVOX_FRAME_SAMPLES];
      mervox_decode(d, f.data(), static_cast<int>(f.size()), out);
      lib.insert(lib.end(), out, out + MERVOX_FRAME_SAMPLES);
    }
    mervox_decoder_destroy(d);
    EXPECT_EQ(tool, lib) << "mervox-decode's samples are the library's";
  }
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
  MS_SKIP_UNDER_SANITIZER();
  const Case &c = GetParam();
  Session r = SendAndReceive(c);
  EXPECT_TRUE(ExitedCleanly(r.sendStatus)) << "sender status " << r.sendStatus;
  EXPECT_TRUE(ExitedCleanly(r.recvStatus)) << "receiver status " << r.recvStatus;
  std::printf("%s: %s\n", c.name, r.a.Describe().c_str());
  ASSERT_GT(r.a.checked, 0) << "the library's decoding is nowhere in the received file";
  // Every frame is explained: decoded as the library decodes it, concealed
  // as the library conceals it, or cut by the receiver's playout (its mixer
  // drops what it holds beyond one tick when it enters bypass mode, about a
  // second after the start: 80 samples at 30 ms a packet, more at 90).
  EXPECT_EQ(r.a.differing, 0) << r.a.Describe();
  for (int d : r.a.shifts) EXPECT_LT(d, 0) << "the playout only removes: " << r.a.Describe();
  if (c.lossrate == 0) {
    // On loopback nothing is lost; a packet the jitter buffer finds too late
    // (a loaded machine) is dropped and concealed: at most one or two.
    EXPECT_LE(r.a.concealed, 2) << r.a.Describe();
    EXPECT_GE(r.a.equal, r.a.checked * 9 / 10) << r.a.Describe();
  } else {
    // The simulator's losses, concealed as the library conceals them. (A
    // lost SID leaves the pause after it concealed as lost speech too: its
    // untransmitted frames, never sent, do not count.)
    int sentLost = 0;
    for (int k : r.a.concealedFrames) sentLost += r.stream[static_cast<size_t>(k)].size() > 1;
    EXPECT_GE(sentLost, 2) << r.a.Describe();
    EXPECT_LE(sentLost, r.a.checked * 3 / 10) << r.a.Describe();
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
    // The host's bitrate is a ceiling: below 6300 bit/s, 5.3 kbit/s.
    {"bitrate_ceiling_5300", "", 4, true, 0, "5300"},
    {"bitrate_ceiling_20000", "bitrate=5.3", 4, true, 0, "20000"},
};
INSTANTIATE_TEST_SUITE_P(Loopback, MediastreamTest, ::testing::ValuesIn(kCases),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace

// RTP packets sent by the test itself, every 30 ms a frame.
class RtpSender {
 public:
  explicit RtpSender(int port) : sock_(socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<uint16_t>(port));
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~RtpSender() { close(sock_); }
  void Send(const std::vector<uint8_t> &payload, int frames) {
    uint8_t h[12] = {0x80, static_cast<uint8_t>(4 | (seq_ == 0 ? 0x80 : 0)),
                     static_cast<uint8_t>(seq_ >> 8), static_cast<uint8_t>(seq_),
                     static_cast<uint8_t>(ts_ >> 24), static_cast<uint8_t>(ts_ >> 16),
                     static_cast<uint8_t>(ts_ >> 8), static_cast<uint8_t>(ts_), 0x12, 0x34, 0x56, 0x78};
    std::vector<uint8_t> p(h, h + 12);
    p.insert(p.end(), payload.begin(), payload.end());
    sendto(sock_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr *>(&to_), sizeof to_);
    seq_++;
    ts_ += 240u * static_cast<uint32_t>(frames);
  }

 private:
  int sock_;
  sockaddr_in to_{};
  uint16_t seq_ = 0;
  uint32_t ts_ = 0;
};

// Payloads a broken or hostile sender might send: a frame cut short by the
// payload's end, a frame with a field out of range, an empty payload, and
// two frames of different rates in one payload. The receiver conceals what
// it cannot decode, exactly as the library does, and keeps running.
TEST(MediastreamBadPayload, ConcealedNeverACrash) {
  MS_SKIP_UNDER_SANITIZER();
  const std::string dir = ScratchDir("bad_payloads");
  std::vector<int16_t> pcm = mervox_test::LoadCodec2("hts1a.raw");
  pcm.resize(64 * MERVOX_FRAME_SAMPLES);
  // 6.3 kbit/s, then 5.3 kbit/s from frame 32 on.
  mervox_encoder *enc = mervox_encoder_create(1, nullptr);
  Frames frames;
  for (size_t k = 0; k * MERVOX_FRAME_SAMPLES < pcm.size(); k++) {
    if (k == 32) mervox_encoder_set_mode(enc, 0);
    uint8_t buf[MERVOX_MAX_FRAME_BYTES];
    int n = mervox_encode(enc, &pcm[k * MERVOX_FRAME_SAMPLES], buf);
    ASSERT_GT(n, 0);
    frames.emplace_back(buf, buf + n);
  }
  mervox_encoder_destroy(enc);
  // Frame 12 cut to 10 bytes; frame 20's first lag code set to 127 (above
  // 123, out of range); frame 26 sent as an empty payload.
  frames[12].resize(10);
  frames[20][3] = static_cast<uint8_t>(frames[20][3] | 0xFC);
  frames[20][4] = static_cast<uint8_t>(frames[20][4] | 0x01);
  frames[26].clear();
  {
    mervox_decoder *dec = mervox_decoder_create(nullptr);
    int16_t out[MERVOX_FRAME_SAMPLES];
    EXPECT_EQ(mervox_decode(dec, frames[20].data(), 24, out), MERVOX_BAD_FRAME) << "the planted frame is invalid";
    mervox_decoder_destroy(dec);
  }
  const int rx = FreePortPair(), tx = FreePortPair();
  Host receiver({"mediastream", "--local", std::to_string(rx), "--remote", "127.0.0.1:" + std::to_string(tx),
                 "--payload", "4", "--no-avpf", "--outfile", dir + "/out.wav"},
                dir + "/recv.log", dir);
  EXPECT_TRUE(WaitForLog(dir + "/recv.log", kMediastreamRunning)) << "the receiver never ran";
  Sleep(0.1);
  {
    RtpSender rtp(rx);
    auto start = std::chrono::steady_clock::now();
    for (size_t k = 0; k < frames.size(); k++) {
      std::vector<uint8_t> payload = frames[k];
      int count = 1;
      if (k == 31) {  // frames 31 (6.3 kbit/s) and 32 (5.3 kbit/s) in one payload
        payload.insert(payload.end(), frames[32].begin(), frames[32].end());
        count = 2;
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(30 * static_cast<int>(k + static_cast<size_t>(count) - 1)));
      rtp.Send(payload, count);
      k += static_cast<size_t>(count - 1);
    }
  }
  Sleep(0.4);
  const int status = receiver.Stop();
  EXPECT_TRUE(ExitedCleanly(status)) << "receiver status " << status;
  Alignment a = Align(frames, ReadWav(dir + "/out.wav"), static_cast<int>(frames.size()));
  std::printf("bad payloads: %s\n", a.Describe().c_str());
  EXPECT_EQ(a.checked, static_cast<int>(frames.size())) << a.Describe();
  EXPECT_EQ(a.differing, 0) << a.Describe();
  EXPECT_EQ(a.concealed, 0) << "the bad frames are decoded as the library decodes them: " << a.Describe();
  EXPECT_GE(a.equal, a.checked * 9 / 10) << a.Describe();
}
