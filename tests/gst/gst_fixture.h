// SPDX-License-Identifier: BSD-3-Clause
// What the GStreamer element tests share: the library's own frames for the
// same input, the speech inputs, file helpers and a pipeline runner.
#pragma once

#include <gio/gio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mervox.h"
#include "support/speech.h"

namespace gst_test {

using Frames = std::vector<std::vector<uint8_t>>;
constexpr GstClockTime kFrameTime = 30 * GST_MSECOND;

struct Change {
  size_t frame;     // applied before this frame is coded
  const char *prop; // element property
  const char *value;
  int mode;         // the library's mode from then on
  float threshold;
};

// What the library writes: every input sample reaches the stream, so
// ceil((n + 60) / 240) frames, the input padded with zeros.
inline Frames LibraryFrames(const std::vector<int16_t> &pcm, int mode, const std::vector<Change> &changes = {}) {
  mervox_encoder *enc = mervox_encoder_create(mode, nullptr);
  const size_t frames = (pcm.size() + MERVOX_DELAY_SAMPLES + MERVOX_FRAME_SAMPLES - 1) / MERVOX_FRAME_SAMPLES;
  Frames out;
  for (size_t k = 0; k < frames; k++) {
    for (const Change &c : changes) {
      if (c.frame != k) continue;
      mervox_encoder_set_mode(enc, c.mode);
      mervox_encoder_set_vad_threshold(enc, c.threshold);
    }
    int16_t in[MERVOX_FRAME_SAMPLES] = {};
    for (size_t i = 0; i < MERVOX_FRAME_SAMPLES && k * MERVOX_FRAME_SAMPLES + i < pcm.size(); i++)
      in[i] = pcm[k * MERVOX_FRAME_SAMPLES + i];
    uint8_t buf[MERVOX_MAX_FRAME_BYTES];
    const int n = mervox_encode(enc, in, buf);
    EXPECT_GT(n, 0);
    out.emplace_back(buf, buf + n);
  }
  mervox_encoder_destroy(enc);
  return out;
}

inline std::vector<uint8_t> Join(const Frames &f) {
  std::vector<uint8_t> s;
  for (const auto &x : f) s.insert(s.end(), x.begin(), x.end());
  return s;
}

// Speech, a pause of low noise, speech: the detector goes quiet in between.
inline std::vector<int16_t> SpeechPauseSpeech() {
  std::vector<int16_t> a = mervox_test::LoadCodec2("hts1a.raw");
  const std::vector<int16_t> b = mervox_test::LoadCodec2("hts2a.raw");
  const std::vector<int16_t> pause = mervox_test::LowNoise(12000, -60.0, 5);
  a.resize(12000);
  a.insert(a.end(), pause.begin(), pause.end());
  a.insert(a.end(), b.begin(), b.begin() + 12000);
  return a;
}

inline std::string WriteRaw(const std::string &name, const std::vector<int16_t> &pcm) {
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return mervox_test::WriteScratch(name, bytes);
}

inline std::vector<uint8_t> ReadFile(const std::string &path) {
  gchar *data = nullptr;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &data, &len, nullptr)) return {};
  std::vector<uint8_t> v(data, data + len);
  g_free(data);
  return v;
}

inline std::string RawSource(const std::string &path) {
  return "filesrc location=" + path +
         " ! rawaudioparse format=pcm pcm-format=s16le sample-rate=8000 num-channels=1";
}

class GstTest : public ::testing::Test {};

// Runs a pipeline to its end; returns the error text ("" for none).
inline std::string RunPipeline(const std::string &launch) {
  GError *err = nullptr;
  GstElement *p = gst_parse_launch(launch.c_str(), &err);
  if (p == nullptr || err != nullptr) {  // e.g. elements that cannot link
    std::string m = err ? err->message : "parse failed";
    g_clear_error(&err);
    if (p) gst_object_unref(p);
    return m;
  }
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(p);
  GstMessage *msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                               (GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::string text;
  if (msg == nullptr) {
    text = "no end of stream";
  } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    GError *e;
    gchar *debug;
    gst_message_parse_error(msg, &e, &debug);
    text = std::string(e->message) + " | " + (debug ? debug : "");
    g_error_free(e);
    g_free(debug);
  }
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  return text;
}

}  // namespace gst_test
