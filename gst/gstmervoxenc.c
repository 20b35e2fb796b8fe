// SPDX-License-Identifier: BSD-3-Clause
// mervoxenc: G.723.1 encoding through the mervox library's handle API.
// The element only cuts the input into 240-sample frames, stamps the
// output and maps properties to the library's mode; the library codes.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include <math.h>
#include <string.h>

#include <gst/audio/audio.h>
#include <gst/tag/tag.h>

#include "gstmervoxenc.h"

GST_DEBUG_CATEGORY_STATIC(mervoxenc_debug);
#define GST_CAT_DEFAULT mervoxenc_debug

// 240 samples at 8000 Hz are exactly 30 ms, so frame k starts exactly
// k * 30 ms after the stream's first input sample.
#define FRAME_DURATION (30 * GST_MSECOND)
#define DELAY_DURATION (GST_SECOND * MERVOX_DELAY_SAMPLES / 8000)

enum {
  PROP_0,
  PROP_BITRATE,
  PROP_VAD,
  PROP_VAD_THRESHOLD,
  PROP_SEARCH,
  PROP_DROP_UNTRANSMITTED,
};

#define DEFAULT_BITRATE GST_MERVOX_ENC_BITRATE_6300
#define DEFAULT_VAD FALSE
#define DEFAULT_VAD_THRESHOLD 1.0f
#define DEFAULT_SEARCH GST_MERVOX_ENC_SEARCH_FAST
#define DEFAULT_DROP_UNTRANSMITTED FALSE

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format=(string)S16LE, layout=(string)interleaved, "
                    "rate=(int)8000, channels=(int)1"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/G723, rate=(int)8000, channels=(int)1"));

#define GST_TYPE_MERVOX_ENC_BITRATE (gst_mervox_enc_bitrate_get_type())
static GType gst_mervox_enc_bitrate_get_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {
      {GST_MERVOX_ENC_BITRATE_6300, "6.3 kbit/s: 24-byte frames, multipulse excitation", "6300"},
      {GST_MERVOX_ENC_BITRATE_5300, "5.3 kbit/s: 20-byte frames, algebraic excitation", "5300"},
      {0, NULL, NULL},
  };
  if (g_once_init_enter(&type)) {
    GType t = g_enum_register_static("GstMervoxEncBitrate", values);
    g_once_init_leave(&type, t);
  }
  return type;
}

#define GST_TYPE_MERVOX_ENC_SEARCH (gst_mervox_enc_search_get_type())
static GType gst_mervox_enc_search_get_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {
      {GST_MERVOX_ENC_SEARCH_FAST, "Fast excitation search", "fast"},
      {GST_MERVOX_ENC_SEARCH_THOROUGH, "Thorough excitation search (slower; not with vad)", "thorough"},
      {0, NULL, NULL},
  };
  if (g_once_init_enter(&type)) {
    GType t = g_enum_register_static("GstMervoxEncSearch", values);
    g_once_init_leave(&type, t);
  }
  return type;
}

G_DEFINE_TYPE(GstMervoxEnc, gst_mervox_enc, GST_TYPE_AUDIO_ENCODER)

// The library's mode for a set of properties: 0 5.3, 1 6.3, 2 5.3 thorough,
// 3 6.3 thorough, 4 5.3 + vad, 5 6.3 + vad; -1 for thorough with vad.
static gint mode_for(GstMervoxEncBitrate bitrate, gboolean vad, GstMervoxEncSearch search) {
  const gint high = bitrate == GST_MERVOX_ENC_BITRATE_6300;
  if (vad) return search == GST_MERVOX_ENC_SEARCH_THOROUGH ? -1 : 4 + high;
  return (search == GST_MERVOX_ENC_SEARCH_THOROUGH ? 2 : 0) + high;
}

static void queue_tags(GstMervoxEnc *self, gint mode) {
  const guint bitrate = (mode & 1) ? 6300u : 5300u;
  GstTagList *tags = gst_tag_list_new(GST_TAG_AUDIO_CODEC, "ITU G.723.1", GST_TAG_NOMINAL_BITRATE, bitrate,
                                      GST_TAG_BITRATE, bitrate, GST_TAG_ENCODER, "mervox",
                                      GST_TAG_ENCODER_VERSION, (guint)MERVOX_VERSION_MAJOR, NULL);
  gst_audio_encoder_merge_tags(GST_AUDIO_ENCODER(self), tags, GST_TAG_MERGE_REPLACE);
  gst_tag_list_unref(tags);
}

static void restart_stream(GstMervoxEnc *self) {
  self->samples_before = 0;
  self->frames_out = 0;
  self->samples_in = 0;
  self->gap = FALSE;
}

static gboolean gst_mervox_enc_start(GstAudioEncoder *benc) {
  GstMervoxEnc *self = GST_MERVOX_ENC(benc);
  gint mode, error = MERVOX_OK;
  gfloat threshold;

  GST_OBJECT_LOCK(self);
  mode = mode_for(self->bitrate, self->vad, self->search);
  threshold = self->vad_threshold;
  self->settings_changed = FALSE;
  GST_OBJECT_UNLOCK(self);
  if (mode < 0) {
    GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("search=thorough cannot be combined with vad=true"),
                      ("silence compression always uses the fast search"));
    return FALSE;
  }
  self->enc = mervox_encoder_create(mode, &error);
  if (self->enc == NULL || (error = mervox_encoder_set_vad_threshold(self->enc, threshold)) != MERVOX_OK) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Could not create the encoder"), ("%s", mervox_strerror(error)));
    mervox_encoder_destroy(self->enc);
    self->enc = NULL;
    return FALSE;
  }
  self->mode = mode;
  self->threshold = threshold;
  self->tags_pending = TRUE;
  restart_stream(self);
  return TRUE;
}

static gboolean gst_mervox_enc_stop(GstAudioEncoder *benc) {
  GstMervoxEnc *self = GST_MERVOX_ENC(benc);
  mervox_encoder_destroy(self->enc);
  self->enc = NULL;
  return TRUE;
}

static gboolean gst_mervox_enc_set_format(GstAudioEncoder *benc, GstAudioInfo *info) {
  GstMervoxEnc *self = GST_MERVOX_ENC(benc);
  GstCaps *caps;
  gboolean ok;

  // The template admits nothing else; a converter goes in front otherwise.
  if (GST_AUDIO_INFO_RATE(info) != 8000 || GST_AUDIO_INFO_CHANNELS(info) != 1 ||
      GST_AUDIO_INFO_FORMAT(info) != GST_AUDIO_FORMAT_S16LE) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("mervoxenc takes 8000 Hz mono S16LE audio"),
                      ("put audioconvert ! audioresample in front"));
    return FALSE;
  }
  // A format change starts a new stream (the base class drained the old one).
  if (self->frames_out > 0 || self->samples_in > 0) {
    mervox_encoder_reset(self->enc);
    restart_stream(self);
  }

  gst_audio_encoder_set_frame_samples_min(benc, MERVOX_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_samples_max(benc, MERVOX_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_max(benc, 1);
  // Output lags input by the 30 ms frame that is gathered before coding
  // plus the 60-sample (7.5 ms) look-ahead inside the frame.
  gst_audio_encoder_set_latency(benc, FRAME_DURATION + DELAY_DURATION, FRAME_DURATION + DELAY_DURATION);

  caps = gst_caps_new_simple("audio/G723", "rate", G_TYPE_INT, 8000, "channels", G_TYPE_INT, 1, NULL);
  ok = gst_audio_encoder_set_output_format(benc, caps);
  gst_caps_unref(caps);
  return ok;
}

// Applies property changes made since the last frame: the library switches
// mode and threshold at the next frame without restarting the stream.
static void apply_settings(GstMervoxEnc *self) {
  gint mode;
  gfloat threshold;

  GST_OBJECT_LOCK(self);
  if (!self->settings_changed) {
    GST_OBJECT_UNLOCK(self);
    return;
  }
  self->settings_changed = FALSE;
  mode = mode_for(self->bitrate, self->vad, self->search);
  threshold = self->vad_threshold;
  GST_OBJECT_UNLOCK(self);

  if (mode >= 0 && mode != self->mode && mervox_encoder_set_mode(self->enc, mode) == MERVOX_OK) {
    GST_DEBUG_OBJECT(self, "mode %d -> %d from frame %" G_GUINT64_FORMAT, self->mode, mode, self->frames_out);
    if ((mode & 1) != (self->mode & 1)) self->tags_pending = TRUE;
    self->mode = mode;
  }
  if (threshold != self->threshold && mervox_encoder_set_vad_threshold(self->enc, threshold) == MERVOX_OK)
    self->threshold = threshold;
}

// Codes one frame of 240 samples and hands it on; samples is how many of
// them came from the input (fewer for the padded frames at the end).
static GstFlowReturn code_frame(GstMervoxEnc *self, const gint16 pcm[MERVOX_FRAME_SAMPLES], gint samples) {
  GstAudioEncoder *benc = GST_AUDIO_ENCODER(self);
  guint8 frame[MERVOX_MAX_FRAME_BYTES];
  GstBuffer *out;
  gint n;

  apply_settings(self);
  if (self->tags_pending) {
    queue_tags(self, self->mode);
    self->tags_pending = FALSE;
  }
  n = mervox_encode(self->enc, pcm, frame);
  if (n < 0) {
    GST_ELEMENT_ERROR(self, STREAM, ENCODE, (NULL), ("mervox_encode: %s", mervox_strerror(n)));
    return GST_FLOW_ERROR;
  }
  self->samples_before = self->samples_in;
  self->samples_in += (guint64)samples;
  self->frames_out++;

  GST_OBJECT_LOCK(self);
  const gboolean drop = self->drop_untransmitted && n == MERVOX_BYTES_UNTRANSMITTED;
  GST_OBJECT_UNLOCK(self);
  if (drop) {
    // Nothing is sent for this frame: its 30 ms become a gap in the
    // timestamps, as RTP carries it.
    self->gap = TRUE;
    return gst_audio_encoder_finish_frame(benc, NULL, samples);
  }
  out = gst_audio_encoder_allocate_output_buffer(benc, (gsize)n);
  gst_buffer_fill(out, 0, frame, (gsize)n);
  return gst_audio_encoder_finish_frame(benc, out, samples);
}

// Frames still owed at the end: the stream must carry every input sample,
// and frame k codes input samples 240k - 60 .. 240k + 179.
static guint64 frames_needed(guint64 samples) {
  return (samples + MERVOX_DELAY_SAMPLES + MERVOX_FRAME_SAMPLES - 1) / MERVOX_FRAME_SAMPLES;
}

static GstFlowReturn gst_mervox_enc_handle_frame(GstAudioEncoder *benc, GstBuffer *buffer) {
  GstMervoxEnc *self = GST_MERVOX_ENC(benc);
  gint16 pcm[MERVOX_FRAME_SAMPLES];
  GstFlowReturn ret = GST_FLOW_OK;

  if (buffer == NULL) {
    // Drain: flush the delayed tail with silence, then start afresh. The
    // base class drains until a call yields nothing.
    if (self->samples_in == 0) return GST_FLOW_OK;
    memset(pcm, 0, sizeof pcm);
    while (ret == GST_FLOW_OK && self->frames_out < frames_needed(self->samples_in))
      ret = code_frame(self, pcm, 0);
    mervox_encoder_reset(self->enc);
    restart_stream(self);
    return ret;
  }

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, (NULL), ("could not map the input buffer"));
    return GST_FLOW_ERROR;
  }
  // The base class hands over exactly one frame, or less at the end.
  const gsize samples = MIN(map.size / sizeof(gint16), (gsize)MERVOX_FRAME_SAMPLES);
  memset(pcm, 0, sizeof pcm);
  memcpy(pcm, map.data, samples * sizeof(gint16));
  gst_buffer_unmap(buffer, &map);
  return code_frame(self, pcm, (gint)samples);
}

// Every buffer gets the time of the frame it codes: frame k starts k * 30 ms
// after the stream's first input sample and lasts 30 ms, padded tail frames
// included. After dropped frames the next buffer is marked DISCONT. This
// runs as the buffer leaves the element, after the base class stamped it
// from the input samples each frame consumed (fewer for the tail).
static GstPadProbeReturn stamp_output(GstPad *pad, GstPadProbeInfo *info, gpointer user_data) {
  GstMervoxEnc *self = GST_MERVOX_ENC(user_data);
  GstBuffer *buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  const guint64 k = self->frames_out - 1;
  (void)pad;

  // The base class put the frame at its first input sample's time; move
  // it to the frame's own start, k * 240 samples into the stream (the
  // two differ for the padded frames at the end).
  if (GST_BUFFER_PTS_IS_VALID(buf)) {
    const GstClockTime stream_start =
        GST_BUFFER_PTS(buf) - gst_util_uint64_scale_int(self->samples_before, GST_SECOND, 8000);
    GST_BUFFER_PTS(buf) = stream_start + k * FRAME_DURATION;
    GST_BUFFER_DTS(buf) = GST_BUFFER_PTS(buf);
  }
  GST_BUFFER_DURATION(buf) = FRAME_DURATION;
  GST_BUFFER_OFFSET(buf) = k * MERVOX_FRAME_SAMPLES;
  GST_BUFFER_OFFSET_END(buf) = (k + 1) * MERVOX_FRAME_SAMPLES;
  if (self->gap) {
    GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
    self->gap = FALSE;
  }
  GST_PAD_PROBE_INFO_DATA(info) = buf;
  return GST_PAD_PROBE_OK;
}

// The last frames code the delayed tail and the silence after it, so they
// reach past the end of the input: an input segment's stop would clip them
// away downstream. The output segment is left open at the end.
static gboolean gst_mervox_enc_sink_event(GstAudioEncoder *benc, GstEvent *event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment *in;
    gst_event_parse_segment(event, &in);
    if (in->format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(in->stop)) {
      GstSegment seg;
      gst_segment_copy_into(in, &seg);
      seg.stop = GST_CLOCK_TIME_NONE;
      GstEvent *open = gst_event_new_segment(&seg);
      gst_event_set_seqnum(open, gst_event_get_seqnum(event));
      gst_event_unref(event);
      event = open;
    }
  }
  return GST_AUDIO_ENCODER_CLASS(gst_mervox_enc_parent_class)->sink_event(benc, event);
}

static void gst_mervox_enc_flush(GstAudioEncoder *benc) {
  GstMervoxEnc *self = GST_MERVOX_ENC(benc);
  if (self->enc != NULL) mervox_encoder_reset(self->enc);
  restart_stream(self);
}

static void gst_mervox_enc_set_property(GObject *object, guint prop_id, const GValue *value,
                                        GParamSpec *pspec) {
  GstMervoxEnc *self = GST_MERVOX_ENC(object);
  GstMervoxEncBitrate bitrate;
  gboolean vad;
  GstMervoxEncSearch search;

  GST_OBJECT_LOCK(self);
  bitrate = self->bitrate;
  vad = self->vad;
  search = self->search;
  switch (prop_id) {
    case PROP_BITRATE:
      bitrate = (GstMervoxEncBitrate)g_value_get_enum(value);
      break;
    case PROP_VAD:
      vad = g_value_get_boolean(value);
      break;
    case PROP_SEARCH:
      search = (GstMervoxEncSearch)g_value_get_enum(value);
      break;
    case PROP_VAD_THRESHOLD: {
      const gfloat v = g_value_get_float(value);
      if (isfinite(v)) {  // the range check lets NaN through
        self->vad_threshold = v;
        self->settings_changed = TRUE;
      } else {
        GST_WARNING_OBJECT(self, "vad-threshold must be a finite number; kept %g", (double)self->vad_threshold);
      }
      break;
    }
    case PROP_DROP_UNTRANSMITTED:
      self->drop_untransmitted = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  // While running, a change that would combine vad with the thorough
  // search is refused and the running mode kept; before start the
  // combination is kept and start fails, so the mistake is reported.
  if (self->enc != NULL && mode_for(bitrate, vad, search) < 0) {
    GST_OBJECT_UNLOCK(self);
    GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, ("search=thorough cannot be combined with vad=true"),
                        ("property %s change refused", pspec->name));
    return;
  }
  if (bitrate != self->bitrate || vad != self->vad || search != self->search) {
    self->bitrate = bitrate;
    self->vad = vad;
    self->search = search;
    self->settings_changed = TRUE;
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_mervox_enc_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  GstMervoxEnc *self = GST_MERVOX_ENC(object);

  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_BITRATE:
      g_value_set_enum(value, (gint)self->bitrate);
      break;
    case PROP_VAD:
      g_value_set_boolean(value, self->vad);
      break;
    case PROP_VAD_THRESHOLD:
      g_value_set_float(value, self->vad_threshold);
      break;
    case PROP_SEARCH:
      g_value_set_enum(value, (gint)self->search);
      break;
    case PROP_DROP_UNTRANSMITTED:
      g_value_set_boolean(value, self->drop_untransmitted);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_mervox_enc_finalize(GObject *object) {
  GstMervoxEnc *self = GST_MERVOX_ENC(object);
  mervox_encoder_destroy(self->enc);
  self->enc = NULL;
  G_OBJECT_CLASS(gst_mervox_enc_parent_class)->finalize(object);
}

static void gst_mervox_enc_class_init(GstMervoxEncClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstAudioEncoderClass *benc_class = GST_AUDIO_ENCODER_CLASS(klass);
  const GParamFlags flags =
      (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);

  gobject_class->set_property = gst_mervox_enc_set_property;
  gobject_class->get_property = gst_mervox_enc_get_property;
  gobject_class->finalize = gst_mervox_enc_finalize;

  g_object_class_install_property(
      gobject_class, PROP_BITRATE,
      g_param_spec_enum("bitrate", "Bitrate",
                        "Bit rate in bit/s; a change while playing takes effect at the next frame "
                        "without restarting the stream",
                        GST_TYPE_MERVOX_ENC_BITRATE, DEFAULT_BITRATE, flags));
  g_object_class_install_property(
      gobject_class, PROP_VAD,
      g_param_spec_boolean("vad", "Silence compression",
                           "Detect pauses and code them as 4-byte silence descriptor (SID) frames "
                           "and 1-byte untransmitted frames, from which the decoder makes comfort noise",
                           DEFAULT_VAD, flags));
  g_object_class_install_property(
      gobject_class, PROP_VAD_THRESHOLD,
      g_param_spec_float("vad-threshold", "Speech detector threshold",
                         "Factor on the speech detector's threshold (larger values treat more frames "
                         "as silence); used with vad=true",
                         0.0f, G_MAXFLOAT, DEFAULT_VAD_THRESHOLD, flags));
  g_object_class_install_property(
      gobject_class, PROP_SEARCH,
      g_param_spec_enum("search", "Excitation search",
                        "Fast or thorough excitation search; thorough cannot be combined with vad=true",
                        GST_TYPE_MERVOX_ENC_SEARCH, DEFAULT_SEARCH, flags));
  g_object_class_install_property(
      gobject_class, PROP_DROP_UNTRANSMITTED,
      g_param_spec_boolean("drop-untransmitted", "Drop untransmitted frames",
                           "Push nothing for untransmitted (1-byte) frames, leaving a 30 ms gap in the "
                           "timestamps and marking the next buffer DISCONT: set this in front of "
                           "rtpg723pay, where such a frame is no packet but a gap in the RTP "
                           "timestamps. Leave it off when writing a file, which needs every frame",
                           DEFAULT_DROP_UNTRANSMITTED, flags));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "mervox G.723.1 encoder", "Codec/Encoder/Audio",
      "Encodes 8000 Hz mono speech to G.723.1 (6.3 or 5.3 kbit/s, optional silence compression), "
      "one 30 ms frame per buffer",
      "mervox developers");

  benc_class->start = GST_DEBUG_FUNCPTR(gst_mervox_enc_start);
  benc_class->stop = GST_DEBUG_FUNCPTR(gst_mervox_enc_stop);
  benc_class->set_format = GST_DEBUG_FUNCPTR(gst_mervox_enc_set_format);
  benc_class->handle_frame = GST_DEBUG_FUNCPTR(gst_mervox_enc_handle_frame);
  benc_class->flush = GST_DEBUG_FUNCPTR(gst_mervox_enc_flush);
  benc_class->sink_event = GST_DEBUG_FUNCPTR(gst_mervox_enc_sink_event);

  gst_type_mark_as_plugin_api(GST_TYPE_MERVOX_ENC_BITRATE, (GstPluginAPIFlags)0);
  gst_type_mark_as_plugin_api(GST_TYPE_MERVOX_ENC_SEARCH, (GstPluginAPIFlags)0);
  GST_DEBUG_CATEGORY_INIT(mervoxenc_debug, "mervoxenc", 0, "mervox G.723.1 encoder");
}

static void gst_mervox_enc_init(GstMervoxEnc *self) {
  GstAudioEncoder *benc = GST_AUDIO_ENCODER(self);

  self->bitrate = DEFAULT_BITRATE;
  self->vad = DEFAULT_VAD;
  self->vad_threshold = DEFAULT_VAD_THRESHOLD;
  self->search = DEFAULT_SEARCH;
  self->drop_untransmitted = DEFAULT_DROP_UNTRANSMITTED;
  self->enc = NULL;
  restart_stream(self);
  // Output time follows the input sample count, not upstream jitter.
  gst_audio_encoder_set_perfect_timestamp(benc, TRUE);
  gst_audio_encoder_set_drainable(benc, TRUE);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_ENCODER_SINK_PAD(benc));
  gst_pad_add_probe(GST_AUDIO_ENCODER_SRC_PAD(benc), GST_PAD_PROBE_TYPE_BUFFER, stamp_output, self, NULL);
}
