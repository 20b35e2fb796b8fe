// SPDX-License-Identifier: BSD-3-Clause
// The mervoxenc element against the library: the same bytes for the same
// samples, exact frame times, the delayed tail flushed at the end, property
// changes while running, RTP over loopback, and clean failures.
#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "gst_fixture.h"
#include "mervox.h"
#include "support/speech.h"

namespace {

using namespace gst_test;

// The plugin built here beside the system's. The registry stays in the
// build tree, and plugins are scanned in this process (a sanitizer build's
// plugin cannot load into the separate scanner program).
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_setenv("GST_PLUGIN_PATH", MERVOX_GST_PLUGIN_DIR, TRUE);
    g_setenv("GST_REGISTRY", MERVOX_GST_REGISTRY, TRUE);
    g_setenv("GST_REGISTRY_FORK", "no", TRUE);
    gst_init(nullptr, nullptr);
  }
  void TearDown() override { gst_deinit(); }
};
const ::testing::Environment *const kGst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// Feeds pcm into a harnessed element in uneven chunks, applying property
// changes once the frames before them are coded, then ends the stream.
struct HarnessRun {
  Frames frames;
  std::vector<GstClockTime> pts, duration;
  std::vector<bool> discont;
  std::vector<guint> bitrateTags;
  std::string codecTag;
};

HarnessRun RunHarness(const std::string &launch, const std::vector<int16_t> &pcm,
                      const std::vector<Change> &changes = {}, size_t chunk = 100) {
  GstHarness *h = gst_harness_new_parse(launch.c_str());
  gst_harness_set_src_caps_str(h, "audio/x-raw, format=S16LE, layout=interleaved, rate=8000, channels=1");
  size_t pos = 0;
  auto push = [&](size_t end) {
    while (pos < end) {
      const size_t n = std::min(chunk, end - pos);
      GstBuffer *b = gst_buffer_new_memdup(pcm.data() + pos, n * 2);
      GST_BUFFER_PTS(b) = gst_util_uint64_scale(pos, GST_SECOND, 8000);
      GST_BUFFER_DURATION(b) = gst_util_uint64_scale(n, GST_SECOND, 8000);
      EXPECT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
      pos += n;
    }
  };
  for (const Change &c : changes) {
    push(std::min(pcm.size(), c.frame * MERVOX_FRAME_SAMPLES));
    GstElement *enc = gst_harness_find_element(h, "mervoxenc");
    gst_util_set_object_arg(G_OBJECT(enc), c.prop, c.value);
    gst_object_unref(enc);
  }
  push(pcm.size());
  gst_harness_push_event(h, gst_event_new_eos());

  HarnessRun r;
  while (GstBuffer *b = gst_harness_try_pull(h)) {
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_READ);
    r.frames.emplace_back(map.data, map.data + map.size);
    gst_buffer_unmap(b, &map);
    r.pts.push_back(GST_BUFFER_PTS(b));
    r.duration.push_back(GST_BUFFER_DURATION(b));
    r.discont.push_back(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT));
    gst_buffer_unref(b);
  }
  while (GstEvent *e = gst_harness_try_pull_event(h)) {
    if (GST_EVENT_TYPE(e) == GST_EVENT_TAG) {
      GstTagList *tags;
      gst_event_parse_tag(e, &tags);
      guint bitrate;
      gchar *codec;
      if (gst_tag_list_get_uint(tags, GST_TAG_BITRATE, &bitrate)) r.bitrateTags.push_back(bitrate);
      if (gst_tag_list_get_string(tags, GST_TAG_AUDIO_CODEC, &codec)) {
        r.codecTag = codec;
        g_free(codec);
      }
    }
    gst_event_unref(e);
  }
  gst_harness_teardown(h);
  return r;
}

// Every buffer holds one frame at k * 30 ms, lasting 30 ms.
void ExpectFrameTimes(const HarnessRun &r) {
  for (size_t k = 0; k < r.frames.size(); k++) {
    EXPECT_EQ(r.pts[k], k * kFrameTime) << "frame " << k;
    EXPECT_EQ(r.duration[k], kFrameTime) << "frame " << k;
  }
}

struct ModeCase {
  const char *name;
  const char *props;
  int mode;
  float threshold;
  size_t samples;  // input length: whole frames, a short tail, a tail past the look-ahead
};

// Cases print as their names in the test log.
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class ModeTest : public GstTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, FramesEqualTheLibrarysWithExactTimes) {
  std::vector<int16_t> pcm = SpeechPauseSpeech();
  pcm.resize(GetParam().samples);
  const Frames want = LibraryFrames(pcm, GetParam().mode, {{0, "", "", GetParam().mode, GetParam().threshold}});
  const HarnessRun got = RunHarness(std::string("mervoxenc ") + GetParam().props, pcm);
  ASSERT_EQ(got.frames.size(), want.size());
  for (size_t k = 0; k < want.size(); k++) ASSERT_EQ(got.frames[k], want[k]) << "frame " << k;
  ExpectFrameTimes(got);
  EXPECT_EQ(got.codecTag, "ITU G.723.1");
  ASSERT_FALSE(got.bitrateTags.empty());
  EXPECT_EQ(got.bitrateTags.back(), (GetParam().mode & 1) ? 6300u : 5300u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    ::testing::Values(ModeCase{"default_6k3", "", 1, 1.0f, 36000},
                      ModeCase{"fast_5k3_short_tail", "bitrate=5300", 0, 1.0f, 36000 + 100},
                      ModeCase{"thorough_6k3_long_tail", "search=thorough", 3, 1.0f, 36000 + 200},
                      ModeCase{"thorough_5k3", "bitrate=5300 search=thorough", 2, 1.0f, 36000},
                      ModeCase{"vad_6k3_long_tail", "vad=true", 5, 1.0f, 36000 + 181},
                      ModeCase{"vad_5k3_short_tail", "vad=true bitrate=5300", 4, 1.0f, 36000 + 180},
                      ModeCase{"vad_threshold", "vad=true vad-threshold=3.5", 5, 3.5f, 36000}),
    [](const ::testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.name); });

// With drop-untransmitted the 1-byte frames are left out, their time stays
// a gap, and the buffer after each gap is marked DISCONT.
TEST_F(GstTest, DroppedUntransmittedFramesLeaveGaps) {
  const std::vector<int16_t> pcm = SpeechPauseSpeech();
  const Frames want = LibraryFrames(pcm, 5);
  const HarnessRun got = RunHarness("mervoxenc vad=true drop-untransmitted=true", pcm);
  size_t j = 0, gaps = 0;
  bool afterGap = false;
  for (size_t k = 0; k < want.size(); k++) {
    if (want[k].size() == MERVOX_BYTES_UNTRANSMITTED) {
      afterGap = true;
      continue;
    }
    ASSERT_LT(j, got.frames.size());
    EXPECT_EQ(got.frames[j], want[k]) << "frame " << k;
    EXPECT_EQ(got.pts[j], k * kFrameTime) << "frame " << k;
    EXPECT_EQ(got.duration[j], kFrameTime);
    if (j > 0) {
      EXPECT_EQ(got.discont[j], afterGap) << "frame " << k;
    }
    gaps += afterGap;
    afterGap = false;
    j++;
  }
  EXPECT_EQ(j, got.frames.size());
  EXPECT_GT(gaps, 0u) << "the pause produced no untransmitted frames";
}

// Changes made while running apply from the next frame, without a restart:
// the stream equals the library's with the same change at that frame.
struct ChangeCase {
  const char *name;
  const char *props;
  int mode;
  Change change;
};

void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

class ChangeTest : public GstTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTest, AppliesAtTheNextFrame) {
  const std::vector<int16_t> pcm = SpeechPauseSpeech();
  const ChangeCase &c = GetParam();
  const Frames want = LibraryFrames(pcm, c.mode, {c.change});
  const HarnessRun got = RunHarness(std::string("mervoxenc ") + c.props, pcm, {c.change}, 333);
  ASSERT_EQ(got.frames.size(), want.size());
  for (size_t k = 0; k < want.size(); k++) ASSERT_EQ(got.frames[k], want[k]) << "frame " << k;
  ExpectFrameTimes(got);
  EXPECT_EQ(got.bitrateTags.back(), (c.change.mode & 1) ? 6300u : 5300u);
}

INSTANTIATE_TEST_SUITE_P(
    Properties, ChangeTest,
    ::testing::Values(ChangeCase{"bitrate", "", 1, {40, "bitrate", "5300", 0, 1.0f}},
                      ChangeCase{"vad_on", "bitrate=5300", 0, {40, "vad", "true", 4, 1.0f}},
                      ChangeCase{"vad_off", "vad=true", 5, {70, "vad", "false", 1, 1.0f}},
                      ChangeCase{"threshold", "vad=true", 5, {40, "vad-threshold", "6.0", 5, 6.0f}},
                      ChangeCase{"search", "", 1, {40, "search", "thorough", 3, 1.0f}},
                      // refused while running: vad keeps the fast search
                      ChangeCase{"thorough_with_vad", "vad=true", 5, {40, "search", "thorough", 5, 1.0f}}),
    [](const ::testing::TestParamInfo<ChangeCase> &i) { return std::string(i.param.name); });

TEST_F(GstTest, ReportsFrameAndLookAheadAsLatency) {
  GstHarness *h = gst_harness_new("mervoxenc");
  gst_harness_set_src_caps_str(h, "audio/x-raw, format=S16LE, layout=interleaved, rate=8000, channels=1");
  gst_harness_push(h, gst_buffer_new_allocate(nullptr, 480, nullptr));
  // the 240-sample frame it gathers plus the 60-sample look-ahead
  EXPECT_EQ(gst_harness_query_latency(h), 30 * GST_MSECOND + 7500 * GST_USECOND);
  gst_harness_teardown(h);
}

// Two elements in one pipeline, in different modes on different inputs,
// each write to a file what the library writes.
TEST_F(GstTest, TwoEncodersInOnePipelineWriteTheLibrarysFiles) {
  const std::vector<int16_t> a = SpeechPauseSpeech();
  std::vector<int16_t> b = mervox_test::LoadCodec2("morig.raw");
  b.resize(40000 + 77);
  const std::string inA = WriteRaw("two_a.raw", a), inB = WriteRaw("two_b.raw", b);
  const std::string outA = inA + ".g723", outB = inB + ".g723";
  ASSERT_EQ(RunPipeline(RawSource(inA) + " ! mervoxenc vad=true ! filesink location=" + outA + " " +
                        RawSource(inB) + " ! mervoxenc bitrate=5300 ! filesink location=" + outB),
            "");
  EXPECT_EQ(ReadFile(outA), Join(LibraryFrames(a, 5)));
  EXPECT_EQ(ReadFile(outB), Join(LibraryFrames(b, 0)));
}

// Wrong input without a converter, or settings the encoder refuses, stop
// the pipeline with an error that says what is wrong.
struct BadCase {
  const char *name;
  const char *launch;
  const char *says;
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class BadInputTest : public GstTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInputTest, FailsWithAClearError) {
  const std::string err = RunPipeline(GetParam().launch);
  EXPECT_NE(err.find(GetParam().says), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        // caught when linking: the caps filter and the element share no caps
        BadCase{"rate_link", "audiotestsrc num-buffers=5 ! audio/x-raw,rate=16000,channels=1 ! mervoxenc ! fakesink",
                "mervoxenc0 can't handle caps"},
        BadCase{"channels_link",
                "audiotestsrc num-buffers=5 ! audio/x-raw,rate=8000,channels=2 ! mervoxenc ! fakesink",
                "mervoxenc0 can't handle caps"},
        BadCase{"format_link",
                "audiotestsrc num-buffers=5 ! audio/x-raw,format=F32LE,rate=8000,channels=1 ! mervoxenc ! fakesink",
                "mervoxenc0 can't handle caps"},
        BadCase{"thorough_with_vad", "audiotestsrc num-buffers=5 ! mervoxenc vad=true search=thorough ! fakesink",
                "search=thorough cannot be combined with vad=true"}),
    [](const ::testing::TestParamInfo<BadCase> &i) { return std::string(i.param.name); });

// Caps that reach the element while streaming (no link-time check caught
// them) are refused: the stream stops as not negotiated.
TEST_F(GstTest, RefusesCapsItCannotCode) {
  for (const char *caps : {"audio/x-raw, format=S16LE, layout=interleaved, rate=16000, channels=1",
                           "audio/x-raw, format=S16LE, layout=interleaved, rate=8000, channels=2"}) {
    GstHarness *h = gst_harness_new("mervoxenc");
    gst_harness_set_src_caps_str(h, caps);
    EXPECT_EQ(gst_harness_push(h, gst_buffer_new_allocate(nullptr, 960, nullptr)), GST_FLOW_NOT_NEGOTIATED) << caps;
    gst_harness_teardown(h);
  }
}

// --- RTP over 127.0.0.1 ---------------------------------------------------

struct RtpPacket {
  guint16 seq;
  guint32 ts;
  bool marker;
  std::vector<uint8_t> payload;
};

struct Receiver {
  GstElement *pipeline = nullptr;
  GMutex lock;
  std::vector<RtpPacket> packets;   // as they reach the depayloader
  std::vector<uint8_t> depayloaded; // what the depayloader hands on
  guint16 port = 0;
};

GstPadProbeReturn OnRtp(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *rx = static_cast<Receiver *>(data);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
    const auto *p = static_cast<const uint8_t *>(gst_rtp_buffer_get_payload(&rtp));
    RtpPacket pk{gst_rtp_buffer_get_seq(&rtp), gst_rtp_buffer_get_timestamp(&rtp),
                 gst_rtp_buffer_get_marker(&rtp) != FALSE,
                 std::vector<uint8_t>(p, p + gst_rtp_buffer_get_payload_len(&rtp))};
    gst_rtp_buffer_unmap(&rtp);
    g_mutex_lock(&rx->lock);
    rx->packets.push_back(std::move(pk));
    g_mutex_unlock(&rx->lock);
  }
  return GST_PAD_PROBE_OK;
}

GstFlowReturn OnDepayloaded(GstAppSink *sink, gpointer data) {
  auto *rx = static_cast<Receiver *>(data);
  GstSample *s = gst_app_sink_pull_sample(sink);
  GstMapInfo map;
  gst_buffer_map(gst_sample_get_buffer(s), &map, GST_MAP_READ);
  g_mutex_lock(&rx->lock);
  rx->depayloaded.insert(rx->depayloaded.end(), map.data, map.data + map.size);
  g_mutex_unlock(&rx->lock);
  gst_buffer_unmap(gst_sample_get_buffer(s), &map);
  gst_sample_unref(s);
  return GST_FLOW_OK;
}

// Listens on a port the system picks, so parallel tests never collide.
void StartReceiver(Receiver *rx) {
  g_mutex_init(&rx->lock);
  GSocket *sock = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
  GInetAddress *lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress *any = g_inet_socket_address_new(lo, 0);
  ASSERT_TRUE(g_socket_bind(sock, any, FALSE, nullptr));
  GSocketAddress *bound = g_socket_get_local_address(sock, nullptr);
  rx->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  rx->pipeline = gst_parse_launch(
      "udpsrc name=rx caps=\"application/x-rtp, media=audio, clock-rate=8000, encoding-name=G723, payload=4\" ! "
      "rtpjitterbuffer ! rtpg723depay name=depay ! appsink name=out sync=false emit-signals=true",
      nullptr);
  ASSERT_NE(rx->pipeline, nullptr);
  GstElement *src = gst_bin_get_by_name(GST_BIN(rx->pipeline), "rx");
  g_object_set(src, "socket", sock, "close-socket", FALSE, nullptr);
  GstElement *depay = gst_bin_get_by_name(GST_BIN(rx->pipeline), "depay");
  GstPad *pad = gst_element_get_static_pad(depay, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnRtp, rx, nullptr);
  GstElement *out = gst_bin_get_by_name(GST_BIN(rx->pipeline), "out");
  g_signal_connect(out, "new-sample", G_CALLBACK(OnDepayloaded), rx);
  gst_element_set_state(rx->pipeline, GST_STATE_PLAYING);
  for (GstElement *e : {src, depay, out}) gst_object_unref(e);
  gst_object_unref(pad);
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(lo);
  g_object_unref(sock);  // udpsrc holds its own reference
}

// Waits (with a generous bound, not a timing check) until the packets the
// sender sent have arrived, then stops the receiver.
void StopReceiver(Receiver *rx, size_t expectedPackets) {
  for (int i = 0; i < 100; i++) {
    g_mutex_lock(&rx->lock);
    const bool done = rx->packets.size() >= expectedPackets;
    g_mutex_unlock(&rx->lock);
    if (done) break;
    g_usleep(50000);
  }
  g_usleep(300000);  // the jitter buffer hands on the last packets
  gst_element_set_state(rx->pipeline, GST_STATE_NULL);
  gst_object_unref(rx->pipeline);
  g_mutex_clear(&rx->lock);
}

size_t FrameBytes(uint8_t first) {
  static const size_t kBytes[4] = {MERVOX_BYTES_6K3, MERVOX_BYTES_5K3, MERVOX_BYTES_SID, MERVOX_BYTES_UNTRANSMITTED};
  return kBytes[first & 3];
}

// Puts the received frames back on the timeline: each packet's frames at
// their RTP time, and an untransmitted frame (0xFF) wherever nothing came.
std::vector<uint8_t> Rebuild(const std::vector<RtpPacket> &packets, size_t frames) {
  std::map<size_t, std::vector<uint8_t>> at;
  for (const RtpPacket &p : packets) {
    size_t k = static_cast<guint32>(p.ts - packets[0].ts) / MERVOX_FRAME_SAMPLES;
    for (size_t off = 0; off < p.payload.size(); k++) {
      const size_t n = FrameBytes(p.payload[off]);
      at[k].assign(p.payload.begin() + static_cast<long>(off), p.payload.begin() + static_cast<long>(off + n));
      off += n;
    }
  }
  std::vector<uint8_t> s;
  for (size_t k = 0; k < frames; k++) {
    auto it = at.find(k);
    if (it == at.end()) {
      s.push_back(0xFF);
    } else {
      s.insert(s.end(), it->second.begin(), it->second.end());
    }
  }
  return s;
}

struct RtpCase {
  const char *name;
  const char *props;
  int mode;
  size_t samples;
};

void PrintTo(const RtpCase &c, std::ostream *os) { *os << c.name; }

class RtpTest : public GstTest, public ::testing::WithParamInterface<RtpCase> {};

TEST_P(RtpTest, StreamCrossesLoopbackCompleteAndDecodes) {
  const RtpCase &c = GetParam();
  std::vector<int16_t> pcm = SpeechPauseSpeech();
  pcm.resize(c.samples);
  const Frames want = LibraryFrames(pcm, c.mode);
  std::vector<uint8_t> sent;  // what goes into packets: all but untransmitted frames
  size_t sid = 0, packets = 0;
  for (const auto &f : want) {
    if (f.size() == MERVOX_BYTES_UNTRANSMITTED) continue;
    sent.insert(sent.end(), f.begin(), f.end());
    sid += f.size() == MERVOX_BYTES_SID;
    packets++;
  }

  Receiver rx;
  StartReceiver(&rx);
  ASSERT_NE(rx.port, 0);
  const std::string in = WriteRaw(std::string("rtp_") + c.name + ".raw", pcm);
  const std::string err = RunPipeline(RawSource(in) + " ! mervoxenc " + c.props +
                                      " ! rtpg723pay ! udpsink host=127.0.0.1 port=" + std::to_string(rx.port));
  StopReceiver(&rx, packets);
  ASSERT_EQ(err, "");

  // Complete: one packet per transmitted frame, in order, nothing lost.
  ASSERT_EQ(rx.packets.size(), packets);
  for (size_t i = 1; i < rx.packets.size(); i++)
    ASSERT_EQ(static_cast<guint16>(rx.packets[i].seq - rx.packets[i - 1].seq), 1) << "packet " << i;
  EXPECT_EQ(rx.depayloaded, sent);
  if (c.mode >= 4) {
    EXPECT_GT(sid, 0u) << "the pause produced no SID frame";
  }

  // Timing: back on the RTP timeline the stream is the library's, and a
  // talkspurt after a gap starts with the marker bit.
  const std::vector<uint8_t> rebuilt = Rebuild(rx.packets, want.size());
  EXPECT_EQ(rebuilt, Join(want));
  for (size_t i = 1; i < rx.packets.size(); i++) {
    const guint32 step = rx.packets[i].ts - rx.packets[i - 1].ts;
    EXPECT_EQ(rx.packets[i].marker, step != MERVOX_FRAME_SAMPLES) << "packet " << i;
  }

  std::vector<int16_t> decoded;
  ASSERT_TRUE(mervox_test::DecodeWithFfmpeg(rebuilt, std::string("rtp_") + c.name, &decoded));
  EXPECT_EQ(decoded.size(), want.size() * MERVOX_FRAME_SAMPLES);
}

INSTANTIATE_TEST_SUITE_P(Loopback, RtpTest,
                         ::testing::Values(RtpCase{"speech_6k3", "", 1, 24000 + 100},
                                           RtpCase{"speech_5k3", "bitrate=5300", 0, 24000},
                                           RtpCase{"vad_pause", "vad=true drop-untransmitted=true", 5, 36000}),
                         [](const ::testing::TestParamInfo<RtpCase> &i) { return std::string(i.param.name); });

}  // namespace
