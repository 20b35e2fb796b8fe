// SPDX-License-Identifier: BSD-3-Clause
// libmsmervox: a mediastreamer2 plugin with a G.723.1 encoder filter and a
// decoder filter (payload "G723", 8000 Hz), on the mervox library's public
// API. The filters only cut the host's audio into 30 ms frames, pack frames
// into RTP payloads and walk them back out; the library encodes, decodes,
// conceals and makes comfort noise.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/mscodecutils.h>
#include <mediastreamer2/msinterfaces.h>
#include <mediastreamer2/msqueue.h>
#include <mediastreamer2/msticker.h>
#include <ortp/payloadtype.h>

#include <mervox.h>

#include "msmervox.h"

#define FRAME_MS 30
#define FRAME_PCM_BYTES (MERVOX_FRAME_SAMPLES * 2)

// The host's flag macros mix signed and unsigned operands.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"
static void mark_concealed(mblk_t *m) { mblk_set_plc_flag(m, 1); }
static void mark_marker(mblk_t *m, int on) { mblk_set_marker_info(m, on); }
#pragma GCC diagnostic pop

// ---- Encoder -------------------------------------------------------------

typedef struct {
  mervox_encoder *enc;
  MSBufferizer *input;
  int rate_5k3;        // 5.3 kbit/s instead of 6.3
  int vad;             // silence compression (SID and untransmitted frames)
  int ptime;           // ms a packet, a multiple of 30
  uint32_t ts;         // RTP timestamp of the next frame to be coded
  int in_pause;        // the last frame was not sent: the next packet opens a talkspurt
  uint8_t packet[MSMERVOX_MAX_FRAMES * MERVOX_MAX_FRAME_BYTES];
  int packet_bytes;
  int packet_frames;
  uint32_t packet_ts;
} EncState;

int msmervox_mode(int rate_5k3, int vad) {
  return vad ? (rate_5k3 ? 4 : 5) : (rate_5k3 ? 0 : 1);
}

int msmervox_frames_per_packet(int ptime) {
  int n = (ptime + FRAME_MS / 2) / FRAME_MS;
  if (n < 1) n = 1;
  if (n > MSMERVOX_MAX_FRAMES) n = MSMERVOX_MAX_FRAMES;
  return n;
}

static void enc_init(MSFilter *f) {
  EncState *s = ms_new0(EncState, 1);
  s->input = ms_bufferizer_new();
  s->vad = 1;  // G.723.1 SDP users expect silence compression unless annexa=no
  s->ptime = FRAME_MS;
  f->data = s;
}

static void enc_uninit(MSFilter *f) {
  EncState *s = (EncState *)f->data;
  mervox_encoder_destroy(s->enc);
  ms_bufferizer_destroy(s->input);
  ms_free(s);
}

static void enc_preprocess(MSFilter *f) {
  EncState *s = (EncState *)f->data;
  int error = MERVOX_OK;
  if (s->enc == NULL) {
    s->enc = mervox_encoder_create(msmervox_mode(s->rate_5k3, s->vad), &error);
    if (s->enc == NULL) ms_error("MSMervoxEnc: cannot create the encoder: %s", mervox_strerror(error));
  }
  s->in_pause = 1;
  s->packet_bytes = 0;
  s->packet_frames = 0;
}

static void enc_flush_packet(MSFilter *f, EncState *s) {
  mblk_t *om;
  if (s->packet_frames == 0) return;
  om = allocb((size_t)s->packet_bytes, 0);
  memcpy(om->b_wptr, s->packet, (size_t)s->packet_bytes);
  om->b_wptr += s->packet_bytes;
  mblk_set_timestamp_info(om, s->packet_ts);
  mark_marker(om, s->in_pause);
  s->in_pause = 0;
  ms_queue_put(f->outputs[0], om);
  s->packet_bytes = 0;
  s->packet_frames = 0;
}

static void enc_process(MSFilter *f) {
  EncState *s = (EncState *)f->data;
  int16_t pcm[MERVOX_FRAME_SAMPLES];
  uint8_t frame[MERVOX_MAX_FRAME_BYTES];
  ms_bufferizer_put_from_queue(s->input, f->inputs[0]);
  if (s->enc == NULL) {
    ms_bufferizer_flush(s->input);
    return;
  }
  // The host's methods (fmtp, bitrate, ptime) come from another thread.
  ms_filter_lock(f);
  while (ms_bufferizer_read(s->input, (uint8_t *)pcm, FRAME_PCM_BYTES) == FRAME_PCM_BYTES) {
    int n = mervox_encode(s->enc, pcm, frame);
    uint32_t ts = s->ts;
    s->ts += MERVOX_FRAME_SAMPLES;
    if (n < 0) {
      ms_error("MSMervoxEnc: %s", mervox_strerror(n));
      continue;
    }
    if (n == MERVOX_BYTES_UNTRANSMITTED) {
      // Not sent: the receiver continues its comfort noise through the gap,
      // and the timestamps tell it how long the gap was.
      enc_flush_packet(f, s);
      s->in_pause = 1;
      continue;
    }
    if (s->packet_frames == 0) s->packet_ts = ts;
    memcpy(s->packet + s->packet_bytes, frame, (size_t)n);
    s->packet_bytes += n;
    s->packet_frames++;
    // A SID ends the talkspurt, so it closes its packet: what follows is a
    // gap or a new talkspurt.
    if (n == MERVOX_BYTES_SID || s->packet_frames >= msmervox_frames_per_packet(s->ptime))
      enc_flush_packet(f, s);
  }
  ms_filter_unlock(f);
}

static void enc_postprocess(MSFilter *f) {
  EncState *s = (EncState *)f->data;
  ms_filter_lock(f);
  enc_flush_packet(f, s);
  ms_filter_unlock(f);
}

// Applies the fmtp parameters this encoder knows: bitrate=5.3|6.3,
// annexa=yes|no, ptime=N. The rate and silence compression take effect at
// the next frame boundary (the library switches mode without a new stream).
int msmervox_parse_fmtp(const char *fmtp, int *rate_5k3, int *vad, int *ptime) {
  char value[16];
  int changed = 0;
  if (fmtp_get_value(fmtp, "bitrate", value, sizeof value)) {
    if (strcmp(value, "5.3") == 0 || strcmp(value, "5300") == 0) *rate_5k3 = 1, changed = 1;
    else if (strcmp(value, "6.3") == 0 || strcmp(value, "6300") == 0) *rate_5k3 = 0, changed = 1;
  }
  if (fmtp_get_value(fmtp, "annexa", value, sizeof value)) {
    if (strcmp(value, "no") == 0) *vad = 0, changed = 1;
    else if (strcmp(value, "yes") == 0) *vad = 1, changed = 1;
  }
  if (fmtp_get_value(fmtp, "ptime", value, sizeof value)) {
    int p = atoi(value);
    if (p > 0) *ptime = p, changed = 1;
  }
  return changed;
}

static void enc_apply_mode(EncState *s) {
  if (s->enc != NULL) mervox_encoder_set_mode(s->enc, msmervox_mode(s->rate_5k3, s->vad));
}

static int enc_add_fmtp(MSFilter *f, void *arg) {
  EncState *s = (EncState *)f->data;
  ms_filter_lock(f);
  msmervox_parse_fmtp((const char *)arg, &s->rate_5k3, &s->vad, &s->ptime);
  enc_apply_mode(s);
  ms_filter_unlock(f);
  return 0;
}

static int enc_set_ptime(MSFilter *f, void *arg) {
  EncState *s = (EncState *)f->data;
  int p = *(int *)arg;
  if (p <= 0) return -1;
  ms_filter_lock(f);
  s->ptime = p;
  ms_filter_unlock(f);
  return 0;
}

static int enc_get_ptime(MSFilter *f, void *arg) {
  EncState *s = (EncState *)f->data;
  *(int *)arg = msmervox_frames_per_packet(s->ptime) * FRAME_MS;
  return 0;
}

static int get_rate(MSFilter *f, void *arg) {
  (void)f;
  *(int *)arg = 8000;
  return 0;
}

static int set_rate(MSFilter *f, void *arg) {
  (void)f;
  return *(int *)arg == 8000 ? 0 : -1;
}

static int get_nchannels(MSFilter *f, void *arg) {
  (void)f;
  *(int *)arg = 1;
  return 0;
}

static int set_nchannels(MSFilter *f, void *arg) {
  (void)f;
  return *(int *)arg == 1 ? 0 : -1;
}

// A host's bitrate is a ceiling: below 6300 bit/s the encoder drops to
// 5.3 kbit/s; a higher ceiling keeps the rate the fmtp chose.
static int enc_set_bitrate(MSFilter *f, void *arg) {
  EncState *s = (EncState *)f->data;
  ms_filter_lock(f);
  if (*(int *)arg < 6300) {
    s->rate_5k3 = 1;
    enc_apply_mode(s);
  }
  ms_filter_unlock(f);
  return 0;
}

static int enc_get_bitrate(MSFilter *f, void *arg) {
  EncState *s = (EncState *)f->data;
  *(int *)arg = s->rate_5k3 ? 5300 : 6300;
  return 0;
}

static MSFilterMethod enc_methods[] = {
  {MS_FILTER_ADD_FMTP, enc_add_fmtp},
  {MS_FILTER_GET_SAMPLE_RATE, get_rate},
  {MS_FILTER_SET_SAMPLE_RATE, set_rate},
  {MS_FILTER_GET_NCHANNELS, get_nchannels},
  {MS_FILTER_SET_NCHANNELS, set_nchannels},
  {MS_FILTER_SET_BITRATE, enc_set_bitrate},
  {MS_FILTER_GET_BITRATE, enc_get_bitrate},
  {MS_AUDIO_ENCODER_SET_PTIME, enc_set_ptime},
  {MS_AUDIO_ENCODER_GET_PTIME, enc_get_ptime},
  {0, NULL},
};

static MSFilterDesc enc_desc = {
  MS_FILTER_PLUGIN_ID, "MSMervoxEnc", "G.723.1 encoder (mervox), 6.3 and 5.3 kbit/s",
  MS_FILTER_ENCODER, "G723", 1, 1,
  enc_init, enc_preprocess, enc_process, enc_postprocess, enc_uninit,
  enc_methods, 0};

// ---- Decoder -------------------------------------------------------------

typedef struct {
  mervox_decoder *dec;
  MSConcealerContext *concealer;
  int plc;  // the host asked for concealment (MS_DECODER_ENABLE_PLC)
} DecState;

static void dec_init(MSFilter *f) {
  DecState *s = ms_new0(DecState, 1);
  int error = MERVOX_OK;
  s->dec = mervox_decoder_create(&error);
  if (s->dec == NULL) ms_error("MSMervoxDec: cannot create the decoder: %s", mervox_strerror(error));
  s->concealer = ms_concealer_context_new(UINT32_MAX);
  s->plc = 1;
  f->data = s;
}

static void dec_uninit(MSFilter *f) {
  DecState *s = (DecState *)f->data;
  mervox_decoder_destroy(s->dec);
  ms_concealer_context_destroy(s->concealer);
  ms_free(s);
}

static mblk_t *dec_frame(DecState *s, const uint8_t *frame, int len) {
  mblk_t *om = allocb(FRAME_PCM_BYTES, 0);
  // A frame that did not come (frame NULL) is concealed after speech; in a
  // pause the library goes on with the comfort noise, exactly as for the
  // untransmitted frames the sender did not send.
  mervox_decode(s->dec, frame, len, (int16_t *)om->b_wptr);
  om->b_wptr += FRAME_PCM_BYTES;
  return om;
}

static void dec_process(MSFilter *f) {
  DecState *s = (DecState *)f->data;
  mblk_t *im;
  while ((im = ms_queue_get(f->inputs[0])) != NULL) {
    int offsets[MSMERVOX_MAX_PAYLOAD_FRAMES], lengths[MSMERVOX_MAX_PAYLOAD_FRAMES];
    int len, count, i;
    if (s->dec == NULL) {
      freemsg(im);
      continue;
    }
    // A payload may come in several blocks: walk it in one.
    if (im->b_cont != NULL) msgpullup(im, (size_t)-1);
    len = (int)(im->b_wptr - im->b_rptr);
    count = msmervox_payload_frames(im->b_rptr, len, offsets, lengths);
    if (count == 0) {
      // An empty payload stands for one frame that did not come through.
      mblk_t *om = dec_frame(s, NULL, 0);
      mark_concealed(om);
      ms_queue_put(f->outputs[0], om);
      ms_concealer_inc_sample_time(s->concealer, f->ticker->time, FRAME_MS, FALSE);
    }
    for (i = 0; i < count; i++) {
      mblk_t *om = dec_frame(s, im->b_rptr + offsets[i], lengths[i]);
      mblk_meta_copy(im, om);
      ms_queue_put(f->outputs[0], om);
      ms_concealer_inc_sample_time(s->concealer, f->ticker->time, FRAME_MS, TRUE);
    }
    freemsg(im);
  }
  // No packet in time: the library conceals the lost frame, or continues the
  // comfort noise in a pause.
  if (s->dec != NULL && s->plc && ms_concealer_context_is_concealement_required(s->concealer, f->ticker->time)) {
    mblk_t *om = dec_frame(s, NULL, 0);
    mark_concealed(om);
    ms_queue_put(f->outputs[0], om);
    ms_concealer_inc_sample_time(s->concealer, f->ticker->time, FRAME_MS, FALSE);
  }
}

static int dec_have_plc(MSFilter *f, void *arg) {
  (void)f;
  *(int *)arg = 1;
  return 0;
}

static int dec_enable_plc(MSFilter *f, void *arg) {
  DecState *s = (DecState *)f->data;
  s->plc = *(int *)arg != 0;
  return 0;
}

// The decoder follows the frames' own type codes: an fmtp changes nothing.
static int dec_add_fmtp(MSFilter *f, void *arg) {
  (void)f;
  (void)arg;
  return 0;
}

static MSFilterMethod dec_methods[] = {
  {MS_FILTER_ADD_FMTP, dec_add_fmtp},
  {MS_FILTER_GET_SAMPLE_RATE, get_rate},
  {MS_FILTER_SET_SAMPLE_RATE, set_rate},
  {MS_FILTER_GET_NCHANNELS, get_nchannels},
  {MS_FILTER_SET_NCHANNELS, set_nchannels},
  {MS_AUDIO_DECODER_HAVE_PLC, dec_have_plc},
  {MS_DECODER_ENABLE_PLC, dec_enable_plc},
  {0, NULL},
};

static MSFilterDesc dec_desc = {
  MS_FILTER_PLUGIN_ID, "MSMervoxDec", "G.723.1 decoder (mervox) with postfilter, concealment and comfort noise",
  MS_FILTER_DECODER, "G723", 1, 1,
  dec_init, NULL, dec_process, NULL, dec_uninit,
  dec_methods, MS_FILTER_IS_PUMP};

// ---- Entry ---------------------------------------------------------------

MSMERVOX_EXPORT void libmsmervox_init(MSFactory *factory) {
  ms_factory_register_filter(factory, &enc_desc);
  ms_factory_register_filter(factory, &dec_desc);
  ms_message("libmsmervox %s (mervox %s) loaded", MSMERVOX_VERSION, mervox_version_string());
}
