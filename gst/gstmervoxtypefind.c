// SPDX-License-Identifier: BSD-3-Clause
// Type finders for stored G.723.1. A WAV file says what it holds (format
// tag 0x0042); a raw stream has no magic at all: any byte may start a
// frame, and every byte string walks as some sequence of frames. What
// tells a G.723.1 stream from other data is how the frames' types follow
// each other over many frames: one rate, changed seldom; untransmitted
// frames only in a pause (after a SID or another untransmitted frame);
// every speech frame's fields within their ranges. The tests on the bytes,
// free of GStreamer, are in gstmervoxwalk.c.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "gstmervoxtypefind.h"

#include "gstmervoxcommon.h"
#include "gstmervoxwalk.h"

// A grade of the bytes as a type-find probability. Even a long run of
// clean frames is claimed only with a modest probability, so that a format
// with a signature always wins over it.
static guint raw_probability(const guint8 *data, gsize size, gboolean whole) {
  switch (mervox_raw_grade(data, size, whole)) {
    case MERVOX_RAW_LIKELY:
      return GST_TYPE_FIND_LIKELY - 10;
    case MERVOX_RAW_POSSIBLE:
      return GST_TYPE_FIND_POSSIBLE;
    case MERVOX_RAW_NO:
      break;
  }
  return 0;
}

static void typefind_raw(GstTypeFind *tf, gpointer user_data) {
  (void)user_data;
  const guint64 length = gst_type_find_get_length(tf);
  // As much of the peek as the stream holds; a stream of unknown length
  // may have fewer bytes ready.
  for (gsize n = MERVOX_RAW_PEEK; n >= MERVOX_RAW_MIN_FRAMES * 24; n /= 2) {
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
    gsize need = 0;
    const int claim = mervox_wav_claims(data, n, &need);
    if (claim > 0) {
      GstCaps *caps = gst_caps_from_string(MERVOX_G723_WAV_CAPS);
      gst_type_find_suggest(tf, GST_TYPE_FIND_MAXIMUM, caps);
      gst_caps_unref(caps);
      return;
    }
    if (claim == 0 || need > WAV_PEEK_MAX) return;
    n = need;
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
