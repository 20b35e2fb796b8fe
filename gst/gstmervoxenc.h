// SPDX-License-Identifier: BSD-3-Clause
// mervoxenc: a GstAudioEncoder that turns 8000 Hz mono S16LE speech into
// G.723.1 frames (audio/G723), one frame per output buffer.
#ifndef GST_MERVOX_ENC_H
#define GST_MERVOX_ENC_H

#include <gst/audio/gstaudioencoder.h>
#include <gst/gst.h>

#include "mervox.h"

G_BEGIN_DECLS

#define GST_TYPE_MERVOX_ENC (gst_mervox_enc_get_type())
G_DECLARE_FINAL_TYPE(GstMervoxEnc, gst_mervox_enc, GST, MERVOX_ENC, GstAudioEncoder)

typedef enum {
  GST_MERVOX_ENC_BITRATE_5300 = 5300,
  GST_MERVOX_ENC_BITRATE_6300 = 6300,
} GstMervoxEncBitrate;

typedef enum {
  GST_MERVOX_ENC_SEARCH_FAST = 0,
  GST_MERVOX_ENC_SEARCH_THOROUGH = 1,
} GstMervoxEncSearch;

struct _GstMervoxEnc {
  GstAudioEncoder parent;

  // Properties; guarded by the object lock, read by the streaming thread
  // at the start of each frame.
  GstMervoxEncBitrate bitrate;
  gboolean vad;
  gfloat vad_threshold;
  GstMervoxEncSearch search;
  gboolean drop_untransmitted;
  gboolean settings_changed;

  // Streaming state, touched by the streaming thread only (and by start,
  // stop and flush, which the base class serialises with it).
  mervox_encoder *enc;
  gint mode;                 // mode in force in enc
  gfloat threshold;          // threshold in force in enc
  gboolean tags_pending;     // codec and bitrate tags still to send
  guint64 frames_out;        // frames coded since the stream started (pushed or dropped)
  guint64 samples_in;        // input samples taken since the stream started
  guint64 samples_before;    // input samples taken before the frame being pushed
  gboolean gap;              // a frame was dropped since the last push
};

G_END_DECLS

#endif
