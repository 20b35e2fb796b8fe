// SPDX-License-Identifier: BSD-3-Clause
// A call between two linphonec instances on loopback, with sound from and
// to WAV files ("soundcard use files"): G.723.1 is the only codec either
// side enables, the call negotiates it (payload 4), and the callee records
// the library's decoding of what the caller's plugin coded from its file.
#include "ms_fixture.h"

#include <memory>

#include "support/speech.h"

namespace {

using namespace ms_test;

// A linphonec driven through its standard input, as a user types.
class Phone {
 public:
  Phone(const std::string &dir, int rtpPort, bool autoAnswer) : dir_(dir) {
    EXPECT_EQ(std::system(("mkdir -p '" + dir + "/.local/share/linphone'").c_str()), 0);
    std::ofstream rc(dir + "/linphonerc");
    rc << "[rtp]\naudio_rtp_port=" << rtpPort << "\nvideo_rtp_port=" << rtpPort + 10
       << "\n[sound]\nechocancellation=0\n[video]\nenabled=0\ncapture=0\ndisplay=0\n";
    rc.close();
    fifo_ = dir + "/stdin";
    EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    std::vector<std::string> args = {"linphonec", "-d", "6", "-c", dir + "/linphonerc"};
    if (autoAnswer) args.push_back("-a");
    host_ = std::make_unique<Host>(args, dir + "/linphonec.log", dir, fifo_);
    in_ = std::fopen(fifo_.c_str(), "w");
  }
  ~Phone() {
    if (in_ != nullptr) std::fclose(in_);
  }
  void Type(const std::string &line) {
    std::fprintf(in_, "%s\n", line.c_str());
    std::fflush(in_);
  }
  std::string Log() const {
    std::vector<uint8_t> b = ReadFile(dir_ + "/linphonec.log");
    return std::string(b.begin(), b.end());
  }
  // Waits until the log holds text (at most seconds).
  bool WaitFor(const std::string &text, double seconds) {
    for (int i = 0; i < seconds * 20; i++) {
      if (Log().find(text) != std::string::npos) return true;
      Sleep(0.05);
    }
    return false;
  }
  // The audio codecs of "codec list": index and name, from lines such as
  // " 17: G723 (8000) disabled".
  std::vector<std::pair<std::string, std::string>> Codecs() const {
    std::vector<std::pair<std::string, std::string>> list;
    std::istringstream log(Log());
    std::string line;
    while (std::getline(log, line)) {
      size_t colon = line.find(": ");
      size_t open = line.find(" (", colon == std::string::npos ? 0 : colon);
      if (colon == std::string::npos || open == std::string::npos || colon == 0) continue;
      std::string index = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
      if (index.find_first_not_of("0123456789") != std::string::npos) continue;
      if (line.find(") enabled") == std::string::npos && line.find(") disabled") == std::string::npos) continue;
      list.emplace_back(index, line.substr(colon + 2, open - colon - 2));
    }
    return list;
  }
  // Leaves G.723.1 as the only audio codec enabled; false if it is not in
  // the list (the plugin was not loaded).
  bool OnlyG723() {
    Type("codec list");
    if (!WaitFor(": G723 (8000)", 5)) return false;
    Sleep(0.2);
    for (const auto &c : Codecs()) Type((c.second == "G723" ? "codec enable " : "codec disable ") + c.first);
    return true;
  }
  int Quit() {
    Type("quit");
    return host_->Wait(10);
  }

 private:
  std::string dir_, fifo_;
  std::unique_ptr<Host> host_;
  FILE *in_ = nullptr;
};

TEST(LinphonecCall, NegotiatesG723AndTheAudioArrives) {
  MS_SKIP_UNDER_SANITIZER();
  const std::string dir = ScratchDir("linphonec_call");
  std::vector<int16_t> pcm = mervox_test::LoadCodec2("hts1a.raw");
  pcm.resize(pcm.size() + 4000, 0);
  WriteWav(dir + "/in.wav", pcm);
  const int sipA = FreePortPair(), sipB = FreePortPair();
  Phone callee(dir + "/callee", FreePortPair(), true);
  Phone caller(dir + "/caller", FreePortPair(), false);
  for (Phone *p : {&callee, &caller}) {
    p->Type(std::string("ports sip ") + std::to_string(p == &callee ? sipA : sipB));
    p->Type("soundcard use files");
    ASSERT_TRUE(p->OnlyG723()) << "G723 is not in linphonec's codec list:\n" << p->Log();
  }
  callee.Type("record " + dir + "/received.wav");
  caller.Type("play " + dir + "/in.wav");
  caller.Type("call sip:callee@127.0.0.1:" + std::to_string(sipA));
  ASSERT_TRUE(caller.WaitFor("Media streams established", 10)) << caller.Log();
  Sleep(static_cast<double>(pcm.size()) / 8000 + 0.5);
  caller.Type("terminate");
  EXPECT_TRUE(caller.WaitFor(" ended (", 5)) << caller.Log();
  const int calleeStatus = callee.Quit(), callerStatus = caller.Quit();
  EXPECT_TRUE(WIFEXITED(calleeStatus)) << calleeStatus;
  EXPECT_TRUE(WIFEXITED(callerStatus)) << callerStatus;

  // Both offered G.723.1 alone, and both ends ran the plugin's filters.
  const std::string log = callee.Log();
  const size_t m = log.find("m=audio ");
  ASSERT_NE(m, std::string::npos) << "no offer in the callee's log";
  const std::string media = log.substr(m, log.find_first_of("\r\n", m) - m);
  // Payload 4 first, and nothing else but telephone events.
  std::istringstream pts(media.substr(media.find(" RTP/AVP ") + 9));
  std::string pt;
  pts >> pt;
  EXPECT_EQ(pt, "4") << media;
  while (pts >> pt) EXPECT_NE(log.find("a=rtpmap:" + pt + " telephone-event/8000"), std::string::npos) << media;
  EXPECT_NE(log.find("MSMervoxDec"), std::string::npos);
  EXPECT_NE(caller.Log().find("MSMervoxEnc"), std::string::npos);
  // linphone's SDP has no fmtp for G723: the defaults, 6.3 kbit/s with
  // silence compression (mode 5).
  const Frames stream = EncodeFrames(pcm, 5);
  const int check = static_cast<int>((pcm.size() - 2000) / MERVOX_FRAME_SAMPLES);
  Alignment a = Align(stream, ReadWav(dir + "/received.wav"), check);
  std::printf("linphonec call: %s\n", a.Describe().c_str());
  EXPECT_EQ(a.checked, check) << a.Describe();
  EXPECT_EQ(a.differing, 0) << a.Describe();
  EXPECT_GE(a.equal, a.checked * 8 / 10) << a.Describe();
}

}  // namespace
