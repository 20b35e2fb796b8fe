// SPDX-License-Identifier: BSD-3-Clause
// The mervoxdec element against the library: the same samples for the same
// frames however they are packed into buffers, exact times on the stream's
// 30 ms grid, gaps filled with concealment after speech and comfort noise in
// pauses, flushes, bad caps and garbage; and a full-duplex call over
// loopback RTP, with and without packets dropped on the way.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gst_fixture.h"
#include "mervox.h"
#include "support/speech.h"

namespace {

using namespace gst_test;

// What a frame becomes at the receiver: the bytes that arrived, or, where
// nothing did, a lost frame (nullptr) or an untransmitted one (0xFF).
struct Slot {
  enum Kind { kFrame, kLost, kPause } kind;
  std::vector<uint8_t> bytes;
};

// The library's decoding of the slots.
std::vector<int16_t> LibraryDecode(const std::vector<Slot> &slots, bool postfilter = true) {
  mervox_decoder *dec = mervox_decoder_create(nullptr);
  mervox_decoder_set_postfilter(dec, postfilter);
  std::vector<int16_t> out;
  const uint8_t untransmitted = 0xFF;
  for (const Slot &s : slots) {
    int16_t pcm[MERVOX_FRAME_SAMPLES];
    if (s.kind == Slot::kFrame) {
      mervox_decode(dec, s.bytes.data(), static_cast<int>(s.bytes.size()), pcm);
    } else if (s.kind == Slot::kPause) {
      mervox_decode(dec, &untransmitted, 1, pcm);
    } else {
      mervox_decode(dec, nullptr, 0, pcm);
    }
    out.insert(out.end(), pcm, pcm + MERVOX_FRAME_SAMPLES);
  }
  mervox_decoder_destroy(dec);
  return out;
}

// The frames as a receiver has them when those with missing[k] never come:
// after a SID or untransmitted frame the gap is a pause, after speech a loss.
std::vector<Slot> Received(const Frames &frames, const std::vector<bool> &missing) {
  std::vector<Slot> slots;
  bool pause = false;
  for (size_t k = 0; k < frames.size(); k++) {
    if (missing[k]) {
      slots.push_back({pause ? Slot::kPause : Slot::kLost, {}});
      continue;
    }
    slots.push_back({Slot::kFrame, frames[k]});
    pause = frames[k].size() <= MERVOX_BYTES_SID;
  }
  return slots;
}

std::vector<Slot> AllOf(const Frames &frames) { return Received(frames, std::vector<bool>(frames.size(), false)); }

struct Output {
  std::vector<int16_t> pcm;
  std::vector<GstClockTime> pts, duration;
  std::vector<bool> discont;
  GstFlowReturn last = GST_FLOW_OK;
};

Output Pull(GstHarness *h) {
  Output o;
  while (GstBuffer *b = gst_harness_try_pull(h)) {
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_READ);
    const auto *p = reinterpret_cast<const int16_t *>(map.data);
    o.pcm.insert(o.pcm.end(), p, p + map.size / 2);
    gst_buffer_unmap(b, &map);
    o.pts.push_back(GST_BUFFER_PTS(b));
    o.duration.push_back(GST_BUFFER_DURATION(b));
    o.discont.push_back(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT));
    gst_buffer_unref(b);
  }
  return o;
}

GstHarness *NewDecoder(const std::string &props) {
  GstHarness *h = gst_harness_new_parse(("mervoxdec " + props).c_str());
  gst_harness_set_src_caps_str(h, "audio/G723, rate=8000, channels=1");
  return h;
}

// A buffer of frames [first, first + n) stamped at first * 30 ms (+ jitter).
GstBuffer *FramesBuffer(const Frames &frames, size_t first, size_t n, GstClockTimeDiff jitter = 0) {
  std::vector<uint8_t> bytes;
  for (size_t k = first; k < first + n; k++) bytes.insert(bytes.end(), frames[k].begin(), frames[k].end());
  GstBuffer *b = gst_buffer_new_memdup(bytes.data(), bytes.size());
  GST_BUFFER_PTS(b) = static_cast<GstClockTime>(static_cast<GstClockTimeDiff>(first * kFrameTime) + jitter);
  GST_BUFFER_DURATION(b) = n * kFrameTime;
  return b;
}

// Output buffers follow each other on the 30 ms grid from the stream's
// start, together covering frames frames.
void ExpectGrid(const Output &o, size_t frames, GstClockTime start = 0) {
  GstClockTime t = start;
  for (size_t i = 0; i < o.pts.size(); i++) {
    EXPECT_EQ(o.pts[i], t) << "buffer " << i;
    EXPECT_EQ(o.duration[i] % kFrameTime, 0u) << "buffer " << i;
    t += o.duration[i];
  }
  EXPECT_EQ(t - start, frames * kFrameTime);
}

struct PackCase {
  const char *name;
  int mode;
  const char *props;
  std::vector<size_t> groups;  // frames per buffer, taken in turn
  GstClockTimeDiff jitter;     // added to every other buffer's timestamp
};

void PrintTo(const PackCase &c, std::ostream *os) { *os << c.name; }

class DecPackTest : public GstTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(DecPackTest, SamplesEqualTheLibrarysOnTheFrameGrid) {
  const PackCase &c = GetParam();
  const Frames frames = LibraryFrames(SpeechPauseSpeech(), c.mode);
  GstHarness *h = NewDecoder(c.props);
  size_t k = 0, turn = 0;
  while (k < frames.size()) {
    const size_t n = std::min(c.groups[turn % c.groups.size()], frames.size() - k);
    EXPECT_EQ(gst_harness_push(h, FramesBuffer(frames, k, n, turn % 2 ? c.jitter : 0)), GST_FLOW_OK);
    k += n;
    turn++;
  }
  gst_harness_push_event(h, gst_event_new_eos());
  const Output o = Pull(h);
  gst_harness_teardown(h);
  const bool postfilter = std::string(c.props).find("postfilter=false") == std::string::npos;
  EXPECT_EQ(o.pcm, LibraryDecode(AllOf(frames), postfilter));
  ExpectGrid(o, frames.size());
  ASSERT_FALSE(o.discont.empty());
  EXPECT_TRUE(o.discont[0]);
  EXPECT_EQ(std::count(o.discont.begin(), o.discont.end(), true), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Packing, DecPackTest,
    ::testing::Values(PackCase{"one_per_buffer_6k3", 1, "", {1}, 0},
                      PackCase{"three_per_buffer_5k3", 0, "", {3}, 0},
                      PackCase{"mixed_vad_jittered", 5, "", {1, 4, 2, 7}, 9 * GST_MSECOND},
                      PackCase{"no_postfilter", 4, "postfilter=false", {2, 5}, -9 * GST_MSECOND}),
    [](const ::testing::TestParamInfo<PackCase> &i) { return std::string(i.param.name); });

// Frames that never arrive, as a timestamp gap or as a GAP event.
struct GapCase {
  const char *name;
  int mode;
  const char *props;
  bool untransmitted;          // the 1-byte frames are missing (a pause sent as gaps)
  std::vector<size_t> lost;    // and these frames
  bool gapEvents;              // each run of missing frames is announced by a GAP event, and so
                               // are three more frames after the last buffer
  bool filled;                 // the output fills the gaps after speech
};

void PrintTo(const GapCase &c, std::ostream *os) { *os << c.name; }

class DecGapTest : public GstTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(DecGapTest, GapsAreConcealedAfterSpeechAndComfortNoiseInPauses) {
  const GapCase &c = GetParam();
  const Frames frames = LibraryFrames(SpeechPauseSpeech(), c.mode);
  std::vector<bool> missing(frames.size(), false);
  for (size_t k = 0; k < frames.size(); k++) missing[k] = c.untransmitted && frames[k].size() == 1;
  for (size_t k : c.lost) missing[k] = true;
  ASSERT_FALSE(missing.front());
  ASSERT_FALSE(missing.back());

  GstHarness *h = NewDecoder(c.props);
  for (size_t k = 0; k < frames.size(); k++) {
    if (missing[k]) {
      if (c.gapEvents && !missing[k - 1]) {
        size_t end = k;
        while (missing[end]) end++;
        gst_harness_push_event(h, gst_event_new_gap(k * kFrameTime, (end - k) * kFrameTime));
      }
      continue;
    }
    GstBuffer *b = FramesBuffer(frames, k, 1);
    if (k > 0 && missing[k - 1]) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
    EXPECT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
  }
  // Only the GAP event tells of frames after the last buffer.
  size_t total = frames.size();
  if (c.gapEvents) {
    gst_harness_push_event(h, gst_event_new_gap(total * kFrameTime, 3 * kFrameTime));
    total += 3;
  }
  gst_harness_push_event(h, gst_event_new_eos());
  const Output o = Pull(h);
  gst_harness_teardown(h);

  std::vector<Slot> want = Received(frames, missing);
  if (c.gapEvents) want.insert(want.end(), 3, Slot{frames.back().size() <= MERVOX_BYTES_SID ? Slot::kPause : Slot::kLost, {}});
  if (!c.filled) {
    // Lost speech leaves a hole (pauses are still filled): the decoder goes
    // on from the last frame it had.
    std::vector<Slot> kept;
    for (const Slot &s : want)
      if (s.kind != Slot::kLost) kept.push_back(s);
    want = kept;
  }
  ASSERT_EQ(o.pcm.size(), want.size() * MERVOX_FRAME_SAMPLES);
  EXPECT_EQ(o.pcm, LibraryDecode(want));
  if (c.filled) {
    ExpectGrid(o, total);
    EXPECT_EQ(std::count(o.discont.begin(), o.discont.end(), true), 1);  // only the first buffer
  } else {
    // Every buffer still at its frame's time; the one after a hole DISCONT.
    for (size_t i = 1; i < o.pts.size(); i++)
      EXPECT_EQ(o.discont[i], o.pts[i] != o.pts[i - 1] + o.duration[i - 1]) << "buffer " << i;
    EXPECT_EQ(o.pts.back() + o.duration.back(), frames.size() * kFrameTime);
  }
  if (c.untransmitted) {
    EXPECT_GT(std::count_if(want.begin(), want.end(), [](const Slot &s) { return s.kind == Slot::kPause; }), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, DecGapTest,
    ::testing::Values(GapCase{"lost_speech", 1, "", false, {10, 11, 12, 40, 77}, false, true},
                      GapCase{"lost_speech_gap_events", 0, "", false, {10, 11, 12, 40, 77}, true, true},
                      GapCase{"pause_sent_as_gaps", 5, "", true, {}, false, true},
                      GapCase{"pause_as_gap_events_and_losses", 5, "", true, {8, 9, 120}, true, true},
                      GapCase{"plc_off_leaves_lost_speech_out", 1, "plc=false", false, {10, 11, 40}, false, false},
                      GapCase{"plc_off_still_fills_pauses", 5, "plc=false", true, {9}, false, false}),
    [](const ::testing::TestParamInfo<GapCase> &i) { return std::string(i.param.name); });

// A flush starts a new stream: after it the output is a fresh decoding,
// timed from the new first buffer.
TEST_F(GstTest, FlushStartsANewStream) {
  const Frames frames = LibraryFrames(SpeechPauseSpeech(), 1);
  GstHarness *h = NewDecoder("");
  for (size_t k = 0; k < 40; k++) gst_harness_push(h, FramesBuffer(frames, k, 1));
  const Output before = Pull(h);
  gst_harness_push_event(h, gst_event_new_flush_start());
  gst_harness_push_event(h, gst_event_new_flush_stop(TRUE));
  GstSegment seg;
  gst_segment_init(&seg, GST_FORMAT_TIME);
  gst_harness_push_event(h, gst_event_new_segment(&seg));
  const GstClockTime later = 5 * GST_SECOND;
  for (size_t k = 0; k < frames.size(); k++) {
    GstBuffer *b = FramesBuffer(frames, k, 1);
    GST_BUFFER_PTS(b) += later;
    gst_harness_push(h, b);
  }
  const Output after = Pull(h);
  gst_harness_teardown(h);
  EXPECT_EQ(before.pcm.size(), 40u * MERVOX_FRAME_SAMPLES);
  EXPECT_EQ(after.pcm, LibraryDecode(AllOf(frames)));
  ExpectGrid(after, frames.size(), later);
}

// Garbage: random bytes in buffers of random sizes, frames cut short at a
// buffer's end. Every frame the walk finds gives 240 samples (concealed
// where it cannot be decoded), and nothing fails.
TEST_F(GstTest, GarbagePayloadsAreConcealedNotFatal) {
  std::mt19937 rng(22);
  GstHarness *h = NewDecoder("");
  size_t walked = 0;
  for (int i = 0; i < 300; i++) {
    std::vector<uint8_t> bytes(rng() % 60);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
    GstBuffer *b = bytes.empty() ? gst_buffer_new() : gst_buffer_new_memdup(bytes.data(), bytes.size());
    GST_BUFFER_PTS(b) = walked * kFrameTime;
    for (size_t at = 0; at < bytes.size(); walked++) at += static_cast<size_t>(mervox_frame_bytes(bytes[at]));
    ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK) << "buffer " << i;
  }
  gst_harness_push_event(h, gst_event_new_eos());
  const Output o = Pull(h);
  gst_harness_teardown(h);
  EXPECT_EQ(o.pcm.size(), walked * MERVOX_FRAME_SAMPLES);
}

// Caps it cannot decode are refused: at linking, or as not negotiated.
TEST_F(GstTest, DecoderRefusesCapsItCannotDecode) {
  for (const char *caps : {"audio/G723, rate=16000, channels=1", "audio/G723, rate=8000, channels=2",
                           "audio/x-raw, format=S16LE, layout=interleaved, rate=8000, channels=1"}) {
    GstHarness *h = gst_harness_new("mervoxdec");
    gst_harness_set_src_caps_str(h, caps);
    EXPECT_EQ(gst_harness_push(h, gst_buffer_new_allocate(nullptr, 24, nullptr)), GST_FLOW_NOT_NEGOTIATED) << caps;
    gst_harness_teardown(h);
  }
  const std::string err = RunPipeline("audiotestsrc num-buffers=5 ! mervoxdec ! fakesink");
  EXPECT_NE(err.find("could not link audiotestsrc0 to mervoxdec"), std::string::npos) << err;
}

// Timestamps that jitter or drift, with and without frames lost on the
// way: exactly the frames sent come out (the lost ones filled), however
// early or late each buffer is, up to a quarter frame either way.
struct JitterCase {
  const char *name;
  int mode;
  const char *props;
  double jitterMs;          // each buffer up to this much early or late
  bool alternate;           // early, then late, by the full amount in turn
  double drift;             // the sender's clock runs this much fast
  bool losePauseFrames;     // frames after a received untransmitted one are lost too
  std::vector<size_t> lost; // frames that never arrive
};

void PrintTo(const JitterCase &c, std::ostream *os) { *os << c.name; }

class DecJitterTest : public GstTest, public ::testing::WithParamInterface<JitterCase> {};

TEST_P(DecJitterTest, JitteredTimestampsGiveExactlyTheFramesSent) {
  const JitterCase &c = GetParam();
  const Frames frames = LibraryFrames(SpeechPauseSpeech(), c.mode);
  std::vector<bool> missing(frames.size(), false);
  for (size_t k : c.lost) missing[k] = true;
  size_t pauseLost = 0;
  for (size_t k = 1; c.losePauseFrames && k + 1 < frames.size(); k++) {
    if (frames[k - 1].size() == 1 && frames[k].size() == 1 && !missing[k - 1] && pauseLost < 6 && k % 3 == 0) {
      missing[k] = true;
      pauseLost++;
    }
  }
  if (c.losePauseFrames) {
    ASSERT_GT(pauseLost, 0u);
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-c.jitterMs, c.jitterMs);
  GstHarness *h = NewDecoder(c.props);
  for (size_t k = 0; k < frames.size(); k++) {
    if (missing[k]) continue;
    const double ms = c.alternate ? (k % 2 ? c.jitterMs : -c.jitterMs) : jitter(rng);
    const double t = static_cast<double>(k * kFrameTime) / (1.0 + c.drift) + ms * GST_MSECOND;
    GstBuffer *b = FramesBuffer(frames, k, 1);
    GST_BUFFER_PTS(b) = static_cast<GstClockTime>(std::max(0.0, std::round(t)));
    ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
  }
  gst_harness_push_event(h, gst_event_new_eos());
  const Output o = Pull(h);
  gst_harness_teardown(h);
  EXPECT_EQ(o.pcm.size(), frames.size() * MERVOX_FRAME_SAMPLES);
  EXPECT_EQ(o.pcm, LibraryDecode(Received(frames, missing)));
  ExpectGrid(o, frames.size(), o.pts.empty() ? 0 : o.pts[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Jitter, DecJitterTest,
    ::testing::Values(JitterCase{"quarter_frame_random", 1, "", 7.5, false, 0.0, false, {}},
                      JitterCase{"quarter_frame_alternating", 1, "", 7.5, true, 0.0, false, {}},
                      JitterCase{"quarter_frame_across_gaps", 1, "", 7.5, true, 0.0, false, {10, 11, 30, 31, 32, 77}},
                      JitterCase{"drifting_clock_across_gaps", 1, "", 5.0, false, 0.01, false, {20, 21, 120, 121}},
                      JitterCase{"plc_off_fills_gaps_after_untransmitted", 5, "plc=false", 7.5, true, 0.0, true, {}}),
    [](const ::testing::TestParamInfo<JitterCase> &i) { return std::string(i.param.name); });

// A pause of a minute sent as nothing (speech, a SID, then nothing until
// the next talkspurt) comes out as a minute of comfort noise, in buffers
// of bounded size.
TEST_F(GstTest, PausesOfAnyLengthAreFilled) {
  const Frames frames = LibraryFrames(SpeechPauseSpeech(), 5);
  size_t sid = 0;
  while (sid < frames.size() && frames[sid].size() != MERVOX_BYTES_SID) sid++;
  ASSERT_LT(sid + 1, frames.size());
  const size_t pause = 2034;  // 61 s
  GstHarness *h = NewDecoder("");
  for (size_t k = 0; k <= sid; k++) gst_harness_push(h, FramesBuffer(frames, k, 1));
  GstBuffer *b = FramesBuffer(frames, 0, 1);
  GST_BUFFER_PTS(b) = (sid + 1 + pause) * kFrameTime;
  gst_harness_push(h, b);
  gst_harness_push_event(h, gst_event_new_eos());
  const Output o = Pull(h);
  gst_harness_teardown(h);

  std::vector<Slot> want;
  for (size_t k = 0; k <= sid; k++) want.push_back({Slot::kFrame, frames[k]});
  want.insert(want.end(), pause, Slot{Slot::kPause, {}});
  want.push_back({Slot::kFrame, frames[0]});
  EXPECT_EQ(o.pcm, LibraryDecode(want));
  ExpectGrid(o, want.size());
  EXPECT_EQ(std::count(o.discont.begin(), o.discont.end(), true), 1);
  for (GstClockTime d : o.duration) EXPECT_LE(d, 100 * kFrameTime);
}

// A stream that ends in a pause whose last frames were never sent: with
// a segment that says where the stream stops, the pause runs to it.
TEST_F(GstTest, TrailingPauseIsFilledToTheSegmentStop) {
  const Frames all = LibraryFrames(SpeechPauseSpeech(), 5);
  size_t sid = 0;
  while (sid < all.size() && all[sid].size() != MERVOX_BYTES_SID) sid++;
  ASSERT_LT(sid, all.size());
  const size_t total = sid + 1 + 9;
  GstHarness *h = NewDecoder("");
  GstSegment seg;
  gst_segment_init(&seg, GST_FORMAT_TIME);
  seg.stop = total * kFrameTime;
  gst_harness_push_event(h, gst_event_new_segment(&seg));
  for (size_t k = 0; k <= sid; k++) gst_harness_push(h, FramesBuffer(all, k, 1));
  gst_harness_push_event(h, gst_event_new_eos());
  const Output o = Pull(h);
  gst_harness_teardown(h);
  std::vector<Slot> want;
  for (size_t k = 0; k <= sid; k++) want.push_back({Slot::kFrame, all[k]});
  want.insert(want.end(), total - sid - 1, Slot{Slot::kPause, {}});
  EXPECT_EQ(o.pcm, LibraryDecode(want));
  ExpectGrid(o, total);
}

// A frame that cannot be decoded: a warning on the bus, the first at
// once, then at most one per 10 s of stream, with the count since.
TEST_F(GstTest, UndecodableFramesAreWarnedOnTheBusRateLimited) {
  std::mt19937 rng(3);
  std::vector<uint8_t> bad(24);
  mervox_decoder *dec = mervox_decoder_create(nullptr);
  for (int16_t pcm[MERVOX_FRAME_SAMPLES];;) {
    for (uint8_t &x : bad) x = static_cast<uint8_t>(rng());
    bad[0] &= 0xFC;  // a 6.3 kbit/s frame
    if (mervox_decode(dec, bad.data(), 24, pcm) == MERVOX_BAD_FRAME) break;
  }
  mervox_decoder_destroy(dec);
  GstHarness *h = NewDecoder("");
  GstBus *bus = gst_bus_new();
  gst_element_set_bus(h->element, bus);
  const size_t n = 1000;
  for (size_t k = 0; k < n; k++) {
    GstBuffer *b = gst_buffer_new_memdup(bad.data(), bad.size());
    GST_BUFFER_PTS(b) = k * kFrameTime;
    ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
  }
  std::vector<std::string> warnings;
  while (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING)) {
    GError *e = nullptr;
    gst_message_parse_warning(m, &e, nullptr);
    warnings.push_back(e->message);
    g_error_free(e);
    gst_message_unref(m);
  }
  gst_element_set_bus(h->element, nullptr);
  gst_object_unref(bus);
  const Output o = Pull(h);
  gst_harness_teardown(h);
  EXPECT_EQ(o.pcm.size(), n * MERVOX_FRAME_SAMPLES);
  // Frames 0, 333, 666 and 999.
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0].rfind("1 G.723.1 frame", 0), 0u) << warnings[0];
  EXPECT_EQ(warnings[1].rfind("333 G.723.1 frame", 0), 0u) << warnings[1];
}

// Input stamped just below the end of the clock's range: the output's
// times go up to the last one that fits and are never smaller than the
// ones before (no wrap to zero); past the end they are unknown.
TEST_F(GstTest, TimestampsNearTheClocksEndNeverWrap) {
  const Frames frames = LibraryFrames(SpeechPauseSpeech(), 1);
  const size_t fit = 20, n = 40;
  const GstClockTime start = GST_CLOCK_TIME_NONE - 1 - fit * kFrameTime + 1;
  GstHarness *h = NewDecoder("");
  for (size_t k = 0; k < n; k++) {
    GstBuffer *b = FramesBuffer(frames, k, 1);
    GST_BUFFER_PTS(b) = k < fit ? start + k * kFrameTime : GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(b) = kFrameTime;
    ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
  }
  const Output o = Pull(h);
  gst_harness_teardown(h);
  ASSERT_EQ(o.pts.size(), n);
  for (size_t k = 0; k < n; k++) {
    if (k < fit) {
      EXPECT_EQ(o.pts[k], start + k * kFrameTime) << "buffer " << k;
    } else {
      EXPECT_EQ(o.pts[k], GST_CLOCK_TIME_NONE) << "buffer " << k;
    }
  }
  EXPECT_EQ(o.pcm, LibraryDecode(AllOf(Frames(frames.begin(), frames.begin() + n))));
}

// --- A full-duplex call over 127.0.0.1 ------------------------------------

// One end of the call: it sends its file and writes what it receives.
struct End {
  GstElement *pipeline = nullptr;
  std::atomic<size_t> sent{0}, received{0};
  std::set<size_t> drop;  // indices of the buffers the sender drops
  std::atomic<bool> senderDone{false};
  std::vector<GstClockTime> pts, duration;  // mervoxdec's output
  GMutex lock;
};

GstPadProbeReturn DropSome(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *e = static_cast<End *>(data);
  const size_t i = e->sent++;
  (void)info;
  return e->drop.count(i) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

GstPadProbeReturn CountReceived(GstPad *, GstPadProbeInfo *, gpointer data) {
  static_cast<End *>(data)->received++;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn SenderEos(GstPad *, GstPadProbeInfo *info, gpointer data) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) static_cast<End *>(data)->senderDone = true;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn DecodedTimes(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *e = static_cast<End *>(data);
  GstBuffer *b = GST_PAD_PROBE_INFO_BUFFER(info);
  g_mutex_lock(&e->lock);
  e->pts.push_back(GST_BUFFER_PTS(b));
  e->duration.push_back(GST_BUFFER_DURATION(b));
  g_mutex_unlock(&e->lock);
  return GST_PAD_PROBE_OK;
}

GSocket *BindLoopback(guint16 *port) {
  GSocket *sock = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
  GInetAddress *lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress *any = g_inet_socket_address_new(lo, 0);
  const gboolean ok = g_socket_bind(sock, any, FALSE, nullptr);
  GSocketAddress *bound = g_socket_get_local_address(sock, nullptr);
  *port = ok && bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
  if (bound) g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(lo);
  return sock;
}

template <typename T>
T *Named(GstElement *pipeline, const char *name) {
  return reinterpret_cast<T *>(gst_bin_get_by_name(GST_BIN(pipeline), name));
}

void Probe(GstElement *pipeline, const char *element, const char *pad, GstPadProbeType type,
           GstPadProbeCallback cb, End *e) {
  GstElement *el = Named<GstElement>(pipeline, element);
  GstPad *p = gst_element_get_static_pad(el, pad);
  gst_pad_add_probe(p, type, cb, e, nullptr);
  gst_object_unref(p);
  gst_object_unref(el);
}

// The samples of the WAV file wavenc wrote (its data chunk).
std::vector<int16_t> WavSamples(const std::string &path) {
  const std::vector<uint8_t> b = ReadFile(path);
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t size;
    std::memcpy(&size, &b[at + 4], 4);
    if (std::memcmp(&b[at], "data", 4) == 0) {
      std::vector<int16_t> v(std::min<size_t>(size, b.size() - at - 8) / 2);
      std::memcpy(v.data(), &b[at + 8], v.size() * 2);
      return v;
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << path << ": no data chunk";
  return {};
}

struct CallCase {
  const char *name;
  const char *props;  // of both mervoxenc
  int mode;
  size_t drops;       // packets each sender drops, a seeded choice
};

void PrintTo(const CallCase &c, std::ostream *os) { *os << c.name; }

class CallTest : public GstTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallTest, EachEndHearsTheLibrarysDecodingOfTheOther) {
  const CallCase &c = GetParam();
  std::vector<int16_t> in[2] = {SpeechPauseSpeech(), mervox_test::LoadCodec2("morig.raw")};
  in[0].resize(24000);
  std::vector<int16_t> pause = mervox_test::LowNoise(6000, -60.0, 9);
  in[1].resize(12000);
  in[1].insert(in[1].end(), pause.begin(), pause.end());
  in[1].insert(in[1].end(), in[0].begin(), in[0].begin() + 6000);
  const Frames frames[2] = {LibraryFrames(in[0], c.mode), LibraryFrames(in[1], c.mode)};

  guint16 port[2];
  GSocket *sock[2] = {BindLoopback(&port[0]), BindLoopback(&port[1])};
  ASSERT_NE(port[0], 0);
  ASSERT_NE(port[1], 0);
  End ends[2];
  std::string out[2];
  for (int i = 0; i < 2; i++) {
    g_mutex_init(&ends[i].lock);
    // Packets to drop: a seeded choice among those after the first.
    size_t packets = 0;
    for (const auto &f : frames[i]) packets += f.size() != MERVOX_BYTES_UNTRANSMITTED || c.mode < 4;
    std::mt19937 rng(static_cast<uint32_t>(1000 + 10 * i) + static_cast<uint32_t>(c.drops));
    while (ends[i].drop.size() < c.drops) ends[i].drop.insert(1 + rng() % (packets - 2));
    const std::string tag = std::string("call_") + c.name + "_" + std::to_string(i);
    const std::string src = WriteRaw(tag + ".raw", in[i]);
    out[i] = mervox_test::WriteScratch(tag + ".wav", {});
    // End i sends its file to the other end's port and receives on its own.
    // The receiving branch is live: its sink must not wait for a first
    // buffer before the pipeline plays (the other end would wait as well).
    const std::string launch =
        RawSource(src) + " ! mervoxenc " + c.props + " ! rtpg723pay ! identity name=drop ! udpsink host=127.0.0.1 port=" +
        std::to_string(port[1 - i]) + " name=tx  udpsrc name=rx caps=\"application/x-rtp, media=audio, "
        "clock-rate=8000, encoding-name=G723, payload=4\" ! rtpjitterbuffer ! rtpg723depay name=depay ! "
        "mervoxdec name=dec ! queue ! wavenc ! filesink async=false location=" + out[i];
    GError *err = nullptr;
    ends[i].pipeline = gst_parse_launch(launch.c_str(), &err);
    ASSERT_EQ(err, nullptr) << err->message;
    GstElement *rx = Named<GstElement>(ends[i].pipeline, "rx");
    g_object_set(rx, "socket", sock[i], "close-socket", FALSE, nullptr);
    gst_object_unref(rx);
    Probe(ends[i].pipeline, "drop", "src", GST_PAD_PROBE_TYPE_BUFFER, DropSome, &ends[i]);
    Probe(ends[i].pipeline, "depay", "sink", GST_PAD_PROBE_TYPE_BUFFER, CountReceived, &ends[i]);
    Probe(ends[i].pipeline, "tx", "sink", GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, SenderEos, &ends[i]);
    Probe(ends[i].pipeline, "dec", "src", GST_PAD_PROBE_TYPE_BUFFER, DecodedTimes, &ends[i]);
  }
  for (End &e : ends) gst_element_set_state(e.pipeline, GST_STATE_PLAYING);

  // Both files are sent in real time; then each end waits (bounded, not a
  // timing check) for the packets the other sent, gives the jitter buffer
  // time to hand them on, and ends its receiving branch.
  for (int w = 0; w < 600 && !(ends[0].senderDone && ends[1].senderDone); w++) g_usleep(50000);
  for (int i = 0; i < 2; i++) {
    End &peer = ends[1 - i];
    const size_t arriving = peer.sent - std::min(peer.sent.load(), peer.drop.size());
    for (int w = 0; w < 100 && ends[i].received < arriving; w++) g_usleep(50000);
    EXPECT_EQ(ends[i].received, arriving) << "end " << i;
  }
  g_usleep(400000);
  for (End &e : ends) {
    GstElement *rx = Named<GstElement>(e.pipeline, "rx");
    gst_element_send_event(rx, gst_event_new_eos());
    gst_object_unref(rx);
  }
  for (End &e : ends) {
    GstBus *bus = gst_element_get_bus(e.pipeline);
    GstMessage *m = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_NE(m, nullptr) << "no end of stream";
    if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      GError *err = nullptr;
      gst_message_parse_error(m, &err, nullptr);
      ADD_FAILURE() << err->message;
      g_error_free(err);
    }
    if (m) gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(e.pipeline, GST_STATE_NULL);
    gst_object_unref(e.pipeline);
    g_mutex_clear(&e.lock);
  }
  for (GSocket *s : sock) g_object_unref(s);

  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i == 0 ? "end 0 hears end 1" : "end 1 hears end 0");
    // What end i heard: the other's frames up to the last that arrived,
    // the untransmitted ones and the dropped packets missing.
    const Frames &sent = frames[1 - i];
    const std::set<size_t> &drop = ends[1 - i].drop;
    std::vector<bool> missing(sent.size());
    size_t packet = 0, last = 0;
    for (size_t k = 0; k < sent.size(); k++) {
      if (sent[k].size() == MERVOX_BYTES_UNTRANSMITTED && c.mode >= 4) {
        missing[k] = true;
        continue;
      }
      missing[k] = drop.count(packet++) > 0;
      if (!missing[k]) last = k;
    }
    missing.resize(last + 1);
    const Frames heard(sent.begin(), sent.begin() + static_cast<long>(last + 1));
    const std::vector<Slot> slots = Received(heard, missing);
    EXPECT_EQ(WavSamples(out[i]), LibraryDecode(slots));
    // Its length and timing: contiguous buffers on the 30 ms grid.
    ASSERT_FALSE(ends[i].pts.empty());
    Output o;
    o.pts = ends[i].pts;
    o.duration = ends[i].duration;
    ExpectGrid(o, heard.size(), ends[i].pts[0]);
    if (c.drops > 0) {
      EXPECT_GT(std::count_if(slots.begin(), slots.end(), [](const Slot &s) { return s.kind == Slot::kLost; }), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Loopback, CallTest,
                         ::testing::Values(CallCase{"speech_6k3", "", 1, 0}, CallCase{"speech_5k3", "bitrate=5300", 0, 0},
                                           CallCase{"vad_pauses_as_gaps", "vad=true drop-untransmitted=true", 5, 0},
                                           CallCase{"dropped_6k3", "", 1, 7},
                                           CallCase{"dropped_vad", "vad=true drop-untransmitted=true", 5, 5}),
                         [](const ::testing::TestParamInfo<CallCase> &i) { return std::string(i.param.name); });

}  // namespace
