// SPDX-License-Identifier: BSD-3-Clause
// Type finders for stored G.723.1. A WAV file says what it holds (format
// tag 0x0042); a raw stream has no magic at all: any byte may start a
// frame, and every byte string walks as some sequence of frames. What
// tells a G.723.1 stream from other data is how the frames' types follow
// each other over many frames: one rate, changed seldom; untransmitted
// frames only in a pause (after a SID or another untransmitted frame);
// every speech frame's fields within their ranges. Other data breaks these
// within a few frames (a random byte is an untransmitted frame one time in
// four). Even so the raw finder claims a stream only with a modest
// probability, so that a format with a signature always wins over it.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "gstmervoxtypefind.h"

#include <string.h>

#include "gstmervoxcommon.h"
#include "gstmervoxwav.h"
#include "mervox.h"

// Bytes looked at: 200 frames at 6.3 kbit/s, 240 at 5.3.
#define RAW_PEEK 4800
// Fewer frames than this are no evidence.
#define RAW_MIN_FRAMES 20
// From this many clean frames on, the claim is stronger (still below
// what a signature gives).
#define RAW_MANY_FRAMES 100

enum { TYPE_6K3 = 0, TYPE_5K3 = 1, TYPE_SID = 2, TYPE_UNTRANSMITTED = 3 };

// How well data (size bytes from the stream's start; whole: the file ends
// there) reads as G.723.1 frames: a type-find probability, 0 for not at
// all.
static guint raw_probability(const guint8 *data, gsize size, gboolean whole) {
  guint frames = 0, speech = 0, rate_changes = 0, zeros = 0;
  gint prev = -1, last_rate = -1;
  gboolean varied = FALSE;
  gsize at = 0, prev_at = 0;
  while (at < size) {
    const gint type = data[at] & 3;
    const gsize len = (gsize)mervox_frame_bytes(data[at]);
    if (at + len > size) {
      if (whole) return 0;  // a file that ends inside a frame
      break;
    }
    if (type == TYPE_UNTRANSMITTED && prev != -1 && prev != TYPE_SID && prev != TYPE_UNTRANSMITTED) return 0;
    if (type == TYPE_6K3 || type == TYPE_5K3) {
      if (last_rate != -1 && type != last_rate) rate_changes++;
      last_rate = type;
      speech++;
    }
    if (frames > 0 && !varied)
      varied = len != at - prev_at || memcmp(data + prev_at, data + at, len) != 0;
    for (gsize i = at; i < at + len; i++) zeros += data[i] == 0;
    prev = type;
    prev_at = at;
    at += len;
    frames++;
  }
  // Blank or repeating data (zeros, a fill pattern) walks as a steady
  // stream too.
  if (frames < RAW_MIN_FRAMES || !varied || zeros * 2 > at || rate_changes * 50 > frames) return 0;

  // Last, the speech frames' fields (the costliest test).
  mervox_decoder *dec = mervox_decoder_create(NULL);
  if (dec == NULL) return 0;
  guint bad = 0;
  int16_t pcm[MERVOX_FRAME_SAMPLES];
  for (gsize p = 0; p < at; p += (gsize)mervox_frame_bytes(data[p]))
    if (mervox_decode(dec, data + p, (int)(at - p), pcm) == MERVOX_BAD_FRAME) bad++;
  mervox_decoder_destroy(dec);
  if (bad * 50 > speech) return 0;
  return frames >= RAW_MANY_FRAMES ? GST_TYPE_FIND_LIKELY - 10 : GST_TYPE_FIND_POSSIBLE;
}

static void typefind_raw(GstTypeFind *tf, gpointer user_data) {
  (void)user_data;
  const guint64 length = gst_type_find_get_length(tf);
  // As much of the peek as the stream holds; a stream of unknown length
  // may have fewer bytes ready.
  for (gsize n = RAW_PEEK; n >= RAW_MIN_FRAMES * 24; n /= 2) {
    const gsize want = length > 0 && length < n ? (gsize)length : n;
    const guint8 *data = gst_type_find_peek(tf, 0, (guint)want);
    if (data == NULL) continue;
    const guint p = raw_probability(data, want, length > 0 && want == length);
    if (p > 0) {
      GstCaps *caps = gst_caps_from_string(MERVOX_G723_CAPS ", framed=(boolean)false");
      gst_type_find_suggest(tf, p, caps);
      gst_caps_unref(caps);
    }
    return;
  }
}

// The header's size is the WAV writer's: a LIST or other chunk before the
// fmt chunk may push it past a first look.
#define WAV_PEEK_MAX 65536

static void typefind_wav(GstTypeFind *tf, gpointer user_data) {
  (void)user_data;
  gsize n = 12;
  for (;;) {
    const guint8 *data = gst_type_find_peek(tf, 0, (guint)n);
    if (data == NULL) return;
    MervoxWavHead head;
    const MervoxWavKind kind = mervox_wav_read_head(data, n, &head);
    // A fmt chunk that names G.723.1 is enough, data chunk or not.
    if (kind == MERVOX_WAV_G723 || (kind == MERVOX_WAV_NEED_MORE && head.tag == 0x0042)) {
      GstCaps *caps = gst_caps_from_string(MERVOX_G723_WAV_CAPS);
      gst_type_find_suggest(tf, GST_TYPE_FIND_MAXIMUM, caps);
      gst_caps_unref(caps);
      return;
    }
    if (kind != MERVOX_WAV_NEED_MORE || head.need > WAV_PEEK_MAX) return;
    n = head.need;
  }
}

gboolean mervox_typefind_register(GstPlugin *plugin) {
  GstCaps *raw = gst_caps_from_string(MERVOX_G723_CAPS ", framed=(boolean)false");
  GstCaps *wav = gst_caps_from_string(MERVOX_G723_WAV_CAPS);
  // The WAV finder runs before GStreamer's own RIFF finder (a higher rank,
  // and the same extension, which the type finding tries first): that one
  // would claim the file for a parser that cannot read it. It claims
  // nothing but a G.723.1 WAV file.
  const gboolean ok =
      gst_type_find_register(plugin, "mervox-g723", GST_RANK_MARGINAL, typefind_raw, "g723,723,g7231", raw, NULL,
                             NULL) &&
      gst_type_find_register(plugin, "mervox-g723-wav", GST_RANK_PRIMARY + 1, typefind_wav, "wav", wav, NULL, NULL);
  gst_caps_unref(raw);
  gst_caps_unref(wav);
  return ok;
}
