// SPDX-License-Identifier: BSD-3-Clause
// Stored G.723.1 in GStreamer: mervoxparse cuts raw and WAV files into
// whole frames on the 30 ms grid however the bytes arrive, a file cut
// inside a frame ends as mervox-decode ends it, a seek lands on a frame,
// the type finders recognise both kinds of file (and nothing else), and
// decodebin and gst-play-1.0 play them with the library's samples.
#include <gst/app/gstappsink.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gst_fixture.h"
#include "mervox.h"
#include "support/speech.h"

namespace {

using namespace gst_test;

// All four frame types: 6.3 kbit/s with silence compression (speech,
// SID, untransmitted), then 5.3 kbit/s from the middle on.
Frames MixedFrames() {
  const std::vector<int16_t> pcm = SpeechPauseSpeech();
  const size_t half = (pcm.size() / MERVOX_FRAME_SAMPLES) / 2;
  return LibraryFrames(pcm, 5, {{half, "", "", 4, 1.0f}});
}

// The library's decoding of a stored stream, walked as mervox-decode walks
// it: a last frame cut short is decoded (concealed) too.
std::vector<int16_t> DecodeStream(const std::vector<uint8_t> &s) {
  mervox_decoder *dec = mervox_decoder_create(nullptr);
  std::vector<int16_t> out;
  for (size_t at = 0; at < s.size(); at += static_cast<size_t>(mervox_frame_bytes(s[at]))) {
    int16_t pcm[MERVOX_FRAME_SAMPLES];
    mervox_decode(dec, s.data() + at, static_cast<int>(s.size() - at), pcm);
    out.insert(out.end(), pcm, pcm + MERVOX_FRAME_SAMPLES);
  }
  mervox_decoder_destroy(dec);
  return out;
}

void Put32(std::vector<uint8_t> *b, uint32_t v) {
  for (int i = 0; i < 4; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutChunk(std::vector<uint8_t> *b, const char *id, const std::vector<uint8_t> &body) {
  b->insert(b->end(), id, id + 4);
  Put32(b, static_cast<uint32_t>(body.size()));
  b->insert(b->end(), body.begin(), body.end());
  if (body.size() & 1) b->push_back(0);
}

// A WAV file of the stream as mervox-encode writes one (fmt with format
// tag 0x0042, fact), with an odd-sized chunk before the data and another
// after it, neither of which is audio.
std::vector<uint8_t> WavFile(const std::vector<uint8_t> &stream, uint32_t dataSize) {
  std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
  PutChunk(&body, "fmt ", {0x42, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x20, 3, 0, 0, 24, 0, 0, 0, 0, 0});
  PutChunk(&body, "fact", {0, 0, 0, 0});
  PutChunk(&body, "LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 1, 0, 0, 0, 'm'});
  body.insert(body.end(), {'d', 'a', 't', 'a'});
  Put32(&body, dataSize);
  body.insert(body.end(), stream.begin(), stream.end());
  if (stream.size() & 1) body.push_back(0);
  PutChunk(&body, "junk", std::vector<uint8_t>(30, 0x55));
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  Put32(&file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

struct Played {
  std::vector<int16_t> pcm;
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<GstClockTime> pts, duration;
  std::string caps, error;
};

// Runs launch (its last element an appsink named out) to its end, after a
// seek to seekTo if that is valid, and keeps what reached the sink.
Played Play(const std::string &launch, GstClockTime seekTo = GST_CLOCK_TIME_NONE) {
  Played r;
  GError *err = nullptr;
  GstElement *p = gst_parse_launch(launch.c_str(), &err);
  if (p == nullptr || err != nullptr) {
    r.error = err ? err->message : "parse failed";
    g_clear_error(&err);
    if (p) gst_object_unref(p);
    return r;
  }
  GstAppSink *sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(p), "out"));
  if (GST_CLOCK_TIME_IS_VALID(seekTo)) {
    gst_element_set_state(p, GST_STATE_PAUSED);
    if (gst_element_get_state(p, nullptr, nullptr, 20 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS)
      r.error = "no preroll";
    else if (!gst_element_seek_simple(p, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, static_cast<gint64>(seekTo)))
      r.error = "seek refused";
  }
  gst_element_set_state(p, GST_STATE_PLAYING);
  while (r.error.empty()) {
    GstSample *s = gst_app_sink_try_pull_sample(sink, 20 * GST_SECOND);
    if (s == nullptr) break;
    GstBuffer *b = gst_sample_get_buffer(s);
    if (r.caps.empty()) {
      gchar *c = gst_caps_to_string(gst_sample_get_caps(s));
      r.caps = c;
      g_free(c);
    }
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_READ);
    r.buffers.emplace_back(map.data, map.data + map.size);
    const auto *x = reinterpret_cast<const int16_t *>(map.data);
    r.pcm.insert(r.pcm.end(), x, x + map.size / 2);
    gst_buffer_unmap(b, &map);
    r.pts.push_back(GST_BUFFER_PTS(b));
    r.duration.push_back(GST_BUFFER_DURATION(b));
    gst_sample_unref(s);
  }
  GstBus *bus = gst_element_get_bus(p);
  if (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError *e = nullptr;
    gst_message_parse_error(m, &e, nullptr);
    r.error = e->message;
    g_error_free(e);
    gst_message_unref(m);
  } else if (r.error.empty() && !gst_app_sink_is_eos(sink)) {
    r.error = "no end of stream";
  }
  gst_object_unref(bus);
  gst_object_unref(sink);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  return r;
}

const char *const kDecodeTail =
    " ! audioconvert ! audio/x-raw, format=S16LE, rate=8000, channels=1 ! appsink name=out sync=false";

// Output on the 30 ms grid from start, frames of it in all.
void ExpectFrameGrid(const Played &o, size_t frames, GstClockTime start = 0) {
  GstClockTime t = start;
  for (size_t i = 0; i < o.pts.size(); i++) {
    ASSERT_EQ(o.pts[i], t) << "buffer " << i;
    t += o.duration[i];
  }
  EXPECT_EQ(t - start, frames * kFrameTime);
}

// --- The parser ----------------------------------------------------------

// However filesrc cuts the file, every buffer out of the parser is one
// whole frame at k * 30 ms, lasting 30 ms, with framed caps.
TEST_F(GstTest, ParserGivesWholeFramesForEveryBufferSize) {
  const Frames frames = MixedFrames();
  const std::string path = mervox_test::WriteScratch("parse_sizes.g723", Join(frames));
  for (int size = 1; size <= 100; size++) {
    const Played o =
        Play("filesrc location=" + path + " blocksize=" + std::to_string(size) + " ! mervoxparse ! appsink name=out sync=false");
    ASSERT_EQ(o.error, "") << "blocksize " << size;
    ASSERT_EQ(o.buffers, frames) << "blocksize " << size;
    for (size_t k = 0; k < frames.size(); k++) {
      ASSERT_EQ(o.pts[k], k * kFrameTime) << "blocksize " << size << ", frame " << k;
      ASSERT_EQ(o.duration[k], kFrameTime) << "blocksize " << size << ", frame " << k;
    }
    EXPECT_NE(o.caps.find("framed=(boolean)true"), std::string::npos) << o.caps;
  }
}

// The stored-file pipeline, on a raw stream and on a WAV file: the
// library's samples, on the grid.
struct StoredCase {
  const char *name;
  bool wav;
  const char *pipeline;  // between filesrc and the tail
};

void PrintTo(const StoredCase &c, std::ostream *os) { *os << c.name; }

class StoredTest : public GstTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredTest, StoredFilesPlayAsTheLibraryDecodesThem) {
  const StoredCase &c = GetParam();
  const std::vector<uint8_t> stream = Join(c.wav ? LibraryFrames(SpeechPauseSpeech(), 1) : MixedFrames());
  const std::string path = mervox_test::WriteScratch(std::string("stored_") + c.name + (c.wav ? ".wav" : ".g723"),
                                                     c.wav ? WavFile(stream, static_cast<uint32_t>(stream.size())) : stream);
  const Played o = Play("filesrc location=" + path + " ! " + c.pipeline + kDecodeTail);
  ASSERT_EQ(o.error, "");
  const std::vector<int16_t> want = DecodeStream(stream);
  EXPECT_EQ(o.pcm, want);
  ExpectFrameGrid(o, want.size() / MERVOX_FRAME_SAMPLES);
}

INSTANTIATE_TEST_SUITE_P(
    Stored, StoredTest,
    ::testing::Values(StoredCase{"raw_parser", false, "mervoxparse ! mervoxdec"},
                      StoredCase{"wav_parser", true, "mervoxparse ! mervoxdec"},
                      StoredCase{"raw_decodebin", false, "decodebin"},
                      StoredCase{"wav_decodebin", true, "decodebin"}),
    [](const ::testing::TestParamInfo<StoredCase> &i) { return std::string(i.param.name); });

// A file that ends inside a frame (or a WAV file whose data chunk does):
// the frames before it, then the cut frame concealed, as mervox-decode
// does; the end of the stream arrives.
TEST_F(GstTest, StreamEndingInsideAFrameEndsAsTheToolDoes) {
  const std::vector<uint8_t> stream = Join(MixedFrames());
  // Where each frame starts, and one of each kind to cut inside.
  std::vector<size_t> starts;
  for (size_t at = 0; at < stream.size(); at += static_cast<size_t>(mervox_frame_bytes(stream[at]))) starts.push_back(at);
  std::vector<size_t> cuts;
  for (int bytes : {24, 20, 4}) {
    for (size_t s : starts) {
      if (mervox_frame_bytes(stream[s]) != bytes || s < stream.size() / 4) continue;
      cuts.push_back(s + 1);
      cuts.push_back(s + static_cast<size_t>(bytes) - 1);
      break;
    }
  }
  ASSERT_EQ(cuts.size(), 6u);
  for (size_t cut : cuts) {
    const std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<long>(cut));
    const std::vector<int16_t> want = DecodeStream(part);
    const std::string raw = mervox_test::WriteScratch("cut.g723", part);
    const Played o = Play("filesrc location=" + raw + " ! mervoxparse ! mervoxdec" + std::string(kDecodeTail));
    ASSERT_EQ(o.error, "") << "cut at " << cut;
    EXPECT_EQ(o.pcm, want) << "cut at " << cut;
    // The data chunk ends there; the file goes on with the next chunk.
    const std::string wav = mervox_test::WriteScratch("cut.wav", WavFile(part, static_cast<uint32_t>(cut)));
    const Played w = Play("filesrc location=" + wav + " ! mervoxparse ! mervoxdec" + std::string(kDecodeTail));
    ASSERT_EQ(w.error, "") << "cut at " << cut;
    EXPECT_EQ(w.pcm, want) << "WAV, cut at " << cut;
  }
}

// mervoxdec straight after filesrc (a segment in bytes) or after caps
// that say unframed: it frames the bytes itself, however the buffers cut
// them, and ends a file cut inside a frame as the tool does.
TEST_F(GstTest, FileStraightIntoTheDecoderPlaysInsteadOfFailing) {
  const std::vector<uint8_t> stream = Join(MixedFrames());
  const std::vector<uint8_t> cut(stream.begin(), stream.end() - 3);
  for (const std::vector<uint8_t> *file : {&stream, &cut}) {
    const std::string path = mervox_test::WriteScratch("bytes.g723", *file);
    const std::vector<int16_t> want = DecodeStream(*file);
    for (const char *caps : {"audio/G723, rate=8000, channels=1", "audio/G723, rate=8000, channels=1, framed=false"}) {
      for (int size : {1, 7, 12, 25, 100, 4096}) {
        const Played o = Play("filesrc location=" + path + " blocksize=" + std::to_string(size) + " ! " + caps +
                              " ! mervoxdec" + kDecodeTail);
        ASSERT_EQ(o.error, "") << caps << ", blocksize " << size;
        EXPECT_EQ(o.pcm, want) << caps << ", blocksize " << size << ", " << file->size() << " bytes";
        ExpectFrameGrid(o, want.size() / MERVOX_FRAME_SAMPLES);
      }
    }
  }
}

// A seek to the middle of a file of frames of every size lands on a
// frame: the output starts at the target, runs to the file's end on the
// grid, and its first frames are a decoding of the frames from a frame at
// or before the target (the decoder starts afresh there), never a misread.
TEST_F(GstTest, SeekToTheMiddleLandsOnAFrame) {
  // Over 64 KiB, so that the target lies far past what the parser has
  // read by the time the pipeline has prerolled.
  const Frames once = MixedFrames();
  Frames frames;
  for (int i = 0; i < 40; i++) frames.insert(frames.end(), once.begin(), once.end());
  const std::vector<uint8_t> stream = Join(frames);
  ASSERT_GT(stream.size(), 65536u);
  const std::string raw = mervox_test::WriteScratch("seek.g723", stream);
  const std::string wav = mervox_test::WriteScratch("seek.wav", WavFile(stream, static_cast<uint32_t>(stream.size())));
  const size_t target = frames.size() * 3 / 4 + 7, compared = 50;
  // The parser pulls from filesrc, or (behind a queue) has the bytes
  // pushed and seeks upstream in bytes.
  for (const std::string &src : {"filesrc location=" + raw, "filesrc location=" + wav,
                                 "filesrc location=" + raw + " ! queue", "filesrc location=" + wav + " ! queue"}) {
    const Played o = Play(src + " ! mervoxparse ! mervoxdec" + std::string(kDecodeTail), target * kFrameTime);
    ASSERT_EQ(o.error, "") << src;
    ASSERT_FALSE(o.pts.empty()) << src;
    EXPECT_EQ(o.pts.front(), target * kFrameTime) << src;
    ExpectFrameGrid(o, frames.size() - target, target * kFrameTime);
    ASSERT_GE(o.pcm.size(), compared * MERVOX_FRAME_SAMPLES);
    const std::vector<int16_t> head(o.pcm.begin(), o.pcm.begin() + compared * MERVOX_FRAME_SAMPLES);
    bool found = false;
    for (size_t from = target + 1; from-- > target - 100 && !found;) {
      const Frames part(frames.begin() + static_cast<long>(from), frames.begin() + static_cast<long>(target + compared));
      const std::vector<int16_t> d = DecodeStream(Join(part));
      found = std::equal(head.begin(), head.end(), d.begin() + static_cast<long>((target - from) * MERVOX_FRAME_SAMPLES));
    }
    EXPECT_TRUE(found) << src << ": the output is no decoding from a frame's start";
  }
}

// --- Type finding ---------------------------------------------------------

struct FindCase {
  const char *name;
  std::vector<uint8_t> (*bytes)();
  const char *want;  // media type found ("" for not G.723.1)
};

void PrintTo(const FindCase &c, std::ostream *os) { *os << c.name; }

class FindTest : public GstTest, public ::testing::WithParamInterface<FindCase> {};

std::vector<uint8_t> PcmBytes() {
  const std::vector<int16_t> pcm = mervox_test::LoadCodec2("hts1a.raw");
  std::vector<uint8_t> b(pcm.size() * 2);
  std::memcpy(b.data(), pcm.data(), b.size());
  return b;
}

std::vector<uint8_t> PcmWavBytes() {
  std::vector<uint8_t> pcm = PcmBytes();
  std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
  PutChunk(&body, "fmt ", {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0});
  PutChunk(&body, "data", pcm);
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  Put32(&file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

std::vector<uint8_t> RandomBytes() {
  std::mt19937 rng(5);
  std::vector<uint8_t> b(6000);
  for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

std::vector<uint8_t> Text() {
  std::string t;
  while (t.size() < 6000) t += "The stream's frames follow each other; a text file is no stream of them. ";
  return std::vector<uint8_t>(t.begin(), t.end());
}

const FindCase kFindCases[] = {
    {"raw_6k3", [] { return Join(LibraryFrames(SpeechPauseSpeech(), 1)); }, "audio/G723"},
    {"raw_5k3", [] { return Join(LibraryFrames(SpeechPauseSpeech(), 0)); }, "audio/G723"},
    {"raw_mixed", [] { return Join(MixedFrames()); }, "audio/G723"},
    {"raw_short", [] { return Join(Frames(30, LibraryFrames(SpeechPauseSpeech(), 1)[40])); }, ""},
    {"wav_g723", [] { const auto s = Join(LibraryFrames(SpeechPauseSpeech(), 1)); return WavFile(s, static_cast<uint32_t>(s.size())); },
     "audio/x-mervox-g723-wav"},
    {"pcm", PcmBytes, ""},
    {"pcm_wav", PcmWavBytes, "audio/x-wav"},
    {"random", RandomBytes, ""},
    {"zeros", [] { return std::vector<uint8_t>(6000, 0); }, ""},
    {"ones", [] { return std::vector<uint8_t>(6000, 0xFF); }, ""},
    {"text", Text, ""},
};

// Each kind of data is found as what it is; G.723.1 claims nothing else.
TEST_P(FindTest, TypeFindersClaimG7231AndNothingElse) {
  const FindCase &c = GetParam();
  const std::vector<uint8_t> bytes = c.bytes();
  GstBuffer *b = gst_buffer_new_memdup(bytes.data(), bytes.size());
  GstTypeFindProbability prob = GST_TYPE_FIND_NONE;
  GstCaps *caps = gst_type_find_helper_for_buffer(nullptr, b, &prob);
  gst_buffer_unref(b);
  const std::string found = caps ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
  if (caps) gst_caps_unref(caps);
  if (std::string(c.want).empty()) {
    EXPECT_EQ(found.find("G723"), std::string::npos) << found;
    EXPECT_EQ(found.find("mervox"), std::string::npos) << found;
  } else {
    EXPECT_EQ(found, c.want);
  }
  if (found == "audio/G723") {
    EXPECT_LT(prob, GST_TYPE_FIND_LIKELY);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FindTest, ::testing::ValuesIn(kFindCases),
                         [](const ::testing::TestParamInfo<FindCase> &i) { return std::string(i.param.name); });

// gst-play-1.0 plays both kinds of file, also under a name that says
// nothing, writing the library's samples.
TEST_F(GstTest, GstPlayPlaysRawAndWavFiles) {
#if defined(__SANITIZE_ADDRESS__)
  // The plugin of a sanitized build needs the sanitizer's runtime loaded
  // first, which gst-play-1.0 does not; decodebin is tested in-process.
  GTEST_SKIP() << "gst-play-1.0 cannot load a sanitized plugin";
#endif
  gchar *play = g_find_program_in_path("gst-play-1.0");
  if (play == nullptr) GTEST_SKIP() << "gst-play-1.0 is not installed (gstreamer1.0-plugins-base-apps)";
  const std::vector<uint8_t> stream = Join(LibraryFrames(SpeechPauseSpeech(), 1));
  const std::vector<int16_t> want = DecodeStream(stream);
  for (const auto &[name, bytes] : {std::pair<std::string, std::vector<uint8_t>>{"play.g723", stream},
                                    {"play-noext", stream},
                                    {"play.wav", WavFile(stream, static_cast<uint32_t>(stream.size()))}}) {
    const std::string in = mervox_test::WriteScratch(name, bytes);
    const std::string out = in + ".pcm";
    const std::string sink = "--audiosink=audioconvert ! audio/x-raw,format=S16LE,rate=8000,channels=1 ! filesink location=" + out;
    const gchar *argv[] = {play, "-q", "--no-interactive", sink.c_str(), in.c_str(), nullptr};
    gint status = -1;
    GError *err = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                             nullptr, &status, &err))
        << (err ? err->message : "");
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << name;
    const std::vector<uint8_t> got = ReadFile(out);
    std::vector<int16_t> pcm(got.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), got.data(), pcm.size() * 2);
    EXPECT_EQ(pcm, want) << name;
  }
  g_free(play);
}

}  // namespace
