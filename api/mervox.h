// SPDX-License-Identifier: BSD-3-Clause
/* mervox: a G.723.1 speech codec (6.3 and 5.3 kbit/s, with optional
 * silence compression): an encoder, and a decoder with a postfilter, comfort
 * noise and lost-frame concealment.
 *
 * Encoder input and decoder output are 8000 Hz mono speech, 240 signed
 * 16-bit samples (30 ms) per call. The coded frame lags the input by 60
 * samples (7.5 ms): each call codes the last 60 samples of the previous
 * call's input and the first 180 of its own, the rest being look-ahead. To
 * flush the end of a stream, feed one more frame (zeros will do).
 *
 * Two encoder interfaces code the same bytes:
 *   - encoder instances (mervox_encoder), any number per process, each
 *     created by the library or placed in memory the caller owns;
 *   - the three original entry points (EncSoundFrame, INITenc, SetVadThr),
 *     which drive one encoder built into the library.
 * Decoder instances (mervox_decoder, "Decoder" below) follow the encoder
 * instances' conventions.
 *
 * Modes: 0 5.3 kbit/s, 1 6.3 kbit/s, 2 5.3 kbit/s thorough search,
 * 3 6.3 kbit/s thorough search, 4 5.3 kbit/s with silence compression,
 * 5 6.3 kbit/s with silence compression.
 *
 * Threads. Different instances may be used from different threads at the
 * same time: an instance holds all of its encoder's or decoder's mutable
 * state, and the library has no other (its tables are constant). One
 * instance must not be used from two threads at once; the host serialises
 * the calls on it. The original entry points share the one built-in
 * instance, so they must be called from one thread at a time, and INITenc
 * or SetVadThr never while EncSoundFrame runs; other threads may meanwhile
 * use instances of their own.
 *
 * Memory. An encoder instance is mervox_encoder_get_size() bytes (about
 * 7 KiB) aligned to MERVOX_ENCODER_ALIGN (16) bytes: mervox_encoder_create
 * returns such memory, and memory given to mervox_encoder_init must be so
 * aligned (malloc's is not everywhere: 8 bytes on 32-bit Windows); a decoder
 * instance likewise (see "Decoder" below). The library allocates nothing
 * after mervox_encoder_create or mervox_decoder_create and nothing at all
 * for caller-owned memory. A call keeps its working storage on the caller's
 * stack: up to about 18 KiB, so a thread that encodes needs at least 32 KiB
 * of stack (mervox_encode_batch: 40 KiB and 64 KiB).
 *
 * Floating point. Every call that computes saves the caller's floating-point
 * control state, sets round-to-nearest with subnormal numbers honoured, and
 * restores the caller's state before it returns, so the bytes do not depend
 * on how the host has set up its floating-point unit.
 *
 * On 32-bit Windows the functions use the __cdecl convention.
 */
#ifndef MERVOX_H
#define MERVOX_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(MERVOX_BUILDING)
#    define MERVOX_API __declspec(dllexport)
#  else
#    define MERVOX_API __declspec(dllimport)
#  endif
#  define MERVOX_CALL __cdecl
#else
#  if defined(MERVOX_BUILDING)
#    define MERVOX_API __attribute__((visibility("default")))
#  else
#    define MERVOX_API
#  endif
#  define MERVOX_CALL
#endif

#define MERVOX_VERSION_MAJOR 1
#define MERVOX_VERSION_MINOR 3
#define MERVOX_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

enum {
  MERVOX_FRAME_SAMPLES = 240,      /* input samples per frame, 8000 Hz */
  MERVOX_DELAY_SAMPLES = 60,       /* coded speech lags the input by this much */
  MERVOX_BYTES_6K3 = 24,           /* 6.3 kbit/s speech frame */
  MERVOX_BYTES_5K3 = 20,           /* 5.3 kbit/s speech frame */
  MERVOX_BYTES_SID = 4,            /* silence descriptor (modes 4 and 5) */
  MERVOX_BYTES_UNTRANSMITTED = 1,  /* the byte 0xFF (modes 4 and 5) */
  MERVOX_MAX_FRAME_BYTES = 24      /* room an output buffer needs */
};

/* Error codes: every mervox_ function that can fail returns one of these
 * (negative) or, for success, MERVOX_OK or a byte count. A call that fails
 * changes nothing: not the instance, not the caller's buffers. */
#define MERVOX_OK 0
#define MERVOX_BAD_ARG -1         /* NULL pointer, memory not aligned to MERVOX_ENCODER_ALIGN,
                                     mode outside 0..5, threshold NaN, infinite or negative */
#define MERVOX_ALLOC_FAIL -2      /* mervox_encoder_create could not get memory */
#define MERVOX_INTERNAL_ERROR -3  /* the instance's settings are not those of any mode
                                     (its memory was overwritten) */
#define MERVOX_BAD_FRAME -4       /* mervox_decode: a frame that cannot be decoded (too short
                                     for its type, a field outside its range); it was
                                     concealed as lost and the samples were written */

/* Alignment, in bytes, of memory given to mervox_encoder_init. */
#define MERVOX_ENCODER_ALIGN 16

/* An encoder instance: its settings (mode, threshold) and the whole state of
 * one stream. Every function below that takes one needs an instance made by
 * mervox_encoder_init or mervox_encoder_create. An instance holds no
 * pointers: a byte copy of one (memcpy of mervox_encoder_get_size() bytes
 * into caller-owned memory aligned as for mervox_encoder_init) between frames
 * is an independent instance that continues the same stream. The caller owns
 * such a copy; it is never passed to mervox_encoder_destroy. */
typedef struct mervox_encoder mervox_encoder;

/* Bytes of memory one instance needs (for mervox_encoder_init). */
MERVOX_API int MERVOX_CALL mervox_encoder_get_size(void);

/* Makes an instance in caller-owned memory, starting a fresh stream in the
 * mode with the threshold factor 1.0.
 *   mem   mervox_encoder_get_size() bytes aligned to MERVOX_ENCODER_ALIGN;
 *         the caller frees it (no call is needed before)
 *   mode  0..5
 * Returns MERVOX_OK or MERVOX_BAD_ARG (mem untouched). */
MERVOX_API int MERVOX_CALL mervox_encoder_init(void *mem, int mode);

/* The same in memory the library allocates; release it with
 * mervox_encoder_destroy. Returns the instance, or NULL with *error set to
 * MERVOX_BAD_ARG or MERVOX_ALLOC_FAIL; error may be NULL. */
MERVOX_API mervox_encoder *MERVOX_CALL mervox_encoder_create(int mode, int *error);

/* Frees an instance made by mervox_encoder_create. NULL is fine. */
MERVOX_API void MERVOX_CALL mervox_encoder_destroy(mervox_encoder *enc);

/* Encodes one frame.
 *   pcm  240 samples at 8000 Hz (read only)
 *   out  MERVOX_MAX_FRAME_BYTES of room; only the frame's own bytes are written
 * Returns the bytes written, or a negative error code:
 *   24  a 6.3 kbit/s speech frame,
 *   20  a 5.3 kbit/s speech frame,
 *    4  a silence-descriptor (SID) frame      (modes 4 and 5 only),
 *    1  the byte 0xFF, an untransmitted frame (modes 4 and 5 only).
 * Frames written back to back form a G.723.1 stream. */
MERVOX_API int MERVOX_CALL mervox_encode(mervox_encoder *enc, const int16_t pcm[240],
                                         uint8_t out[24]);

/* mervox_encode, and the encoder's own reconstruction of the coded frame:
 * what a G.723.1 decoder with its postfilter off outputs for it, rounded to
 * the nearest integer (ties to even) and clipped to 16 bits.
 *   preview  240 samples written; preview[i] of the k-th frame of a stream
 *            (k = 0, 1, ...) is input sample 240 k + i - 60: it lags the input
 *            by MERVOX_DELAY_SAMPLES; the first frame's first 60 samples
 *            reconstruct the silence before the stream */
MERVOX_API int MERVOX_CALL mervox_encode_preview(mervox_encoder *enc, const int16_t pcm[240],
                                                 uint8_t out[24], int16_t preview[240]);

/* Encodes one frame on each of k instances, as k calls of mervox_encode
 * would, but several streams side by side in the processor's vector lanes:
 * more frames per second on one core than the separate calls (see
 * docs/speed.md). The instances may be in any modes and states (rates,
 * SID and untransmitted frames mix freely); each stream's bytes and state
 * are exactly those mervox_encode gives it.
 *   enc        k distinct instances (the same one twice is an error)
 *   pcm        pcm[i]: 240 samples for enc[i] (read only)
 *   out        out[i]: MERVOX_MAX_FRAME_BYTES of room for enc[i]'s frame
 *   out_bytes  out_bytes[i] receives the frame's byte count (24, 20, 4, 1)
 *   k          0 or more; any number (the streams are taken in groups)
 * Returns MERVOX_OK, or MERVOX_BAD_ARG (k negative, a NULL array or entry,
 * an instance given twice) with no instance and no buffer changed. The call
 * uses up to about 40 KiB of stack, so a thread that calls it needs at least
 * 64 KiB. */
MERVOX_API int MERVOX_CALL mervox_encode_batch(mervox_encoder *const enc[], const int16_t *const pcm[],
                                               uint8_t *const out[], int out_bytes[], int k);

/* Selects the mode from the next frame on, without starting a new stream:
 * the rate, the search and silence compression may change at any frame
 * boundary (decoders follow). Returns MERVOX_OK or MERVOX_BAD_ARG. */
MERVOX_API int MERVOX_CALL mervox_encoder_set_mode(mervox_encoder *enc, int mode);
MERVOX_API int MERVOX_CALL mervox_encoder_get_mode(const mervox_encoder *enc, int *mode);

/* Factor on the speech detector's threshold (1.0 at init; larger values
 * treat more frames as silence), finite and >= 0; it applies from the next
 * frame on and survives mervox_encoder_reset. It only matters in modes 4
 * and 5. Returns MERVOX_OK or MERVOX_BAD_ARG. */
MERVOX_API int MERVOX_CALL mervox_encoder_set_vad_threshold(mervox_encoder *enc, float factor);
MERVOX_API int MERVOX_CALL mervox_encoder_get_vad_threshold(const mervox_encoder *enc,
                                                            float *factor);

/* Starts a new stream: every signal memory and the silence-compression state
 * are reset; the mode and the threshold factor are kept. */
MERVOX_API int MERVOX_CALL mervox_encoder_reset(mervox_encoder *enc);

/* ---- Decoder ------------------------------------------------------------
 *
 * A decoder instance turns a G.723.1 stream back into speech, one frame per
 * call, 240 samples each. It follows the frames' type codes, so rate changes,
 * SID and untransmitted frames need no call. With the postfilter off, the
 * output for a stream mervox encoded is exactly what mervox_encode_preview
 * returned for the same frames. The conventions are the encoder's: an
 * instance holds no pointers (a byte copy between frames continues the
 * stream), nothing is allocated after create or init, every call computes in
 * its own floating-point environment, instances are independent across
 * threads. An instance is mervox_decoder_get_size() bytes (about 2 KiB). */

/* Alignment, in bytes, of memory given to mervox_decoder_init. */
#define MERVOX_DECODER_ALIGN 16

/* A decoder instance: its postfilter setting and the state of one stream. */
typedef struct mervox_decoder mervox_decoder;

/* Bytes of memory one decoder instance needs (for mervox_decoder_init). */
MERVOX_API int MERVOX_CALL mervox_decoder_get_size(void);

/* Makes a decoder in caller-owned memory: a new stream, postfilter on.
 *   mem  mervox_decoder_get_size() bytes aligned to MERVOX_DECODER_ALIGN
 * Returns MERVOX_OK or MERVOX_BAD_ARG (mem untouched). */
MERVOX_API int MERVOX_CALL mervox_decoder_init(void *mem);

/* The same in memory the library allocates; release it with
 * mervox_decoder_destroy. Returns the instance, or NULL with *error set to
 * MERVOX_ALLOC_FAIL; error may be NULL. */
MERVOX_API mervox_decoder *MERVOX_CALL mervox_decoder_create(int *error);

/* Frees an instance made by mervox_decoder_create. NULL is fine. */
MERVOX_API void MERVOX_CALL mervox_decoder_destroy(mervox_decoder *dec);

/* Starts a new stream; the postfilter setting is kept. Returns MERVOX_OK or
 * MERVOX_BAD_ARG. */
MERVOX_API int MERVOX_CALL mervox_decoder_reset(mervox_decoder *dec);

/* Turns the postfilter on (on != 0, the default) or off from the next frame
 * on. Off, the output is the bare synthesis (what mervox_encode_preview
 * shows); on, the pitch and formant postfilter that G.723.1 decoders apply.
 * Switched on mid-stream, it starts from the current signal, with no
 * transient, and within 30 frames its output is, sample for sample, that of
 * a decoder that had it on throughout.
 * Returns MERVOX_OK or MERVOX_BAD_ARG. */
MERVOX_API int MERVOX_CALL mervox_decoder_set_postfilter(mervox_decoder *dec, int on);
MERVOX_API int MERVOX_CALL mervox_decoder_get_postfilter(const mervox_decoder *dec, int *on);

/* The byte count of a frame from its first byte's type code (its low two
 * bits): 24 (6.3 kbit/s), 20 (5.3 kbit/s), 4 (SID) or 1 (untransmitted).
 * Walks a stream of mixed frames. */
MERVOX_API int MERVOX_CALL mervox_frame_bytes(uint8_t first_byte);

/* Decodes one frame.
 *   frame  the frame's bytes, or NULL for a lost frame (then len is ignored)
 *   len    bytes available at frame; more than the frame needs is fine, only
 *          its own bytes are read
 *   pcm    240 samples at 8000 Hz written, whenever dec and pcm are valid
 * Returns:
 *   24, 20, 4, 1      the bytes the frame used;
 *   0                 frame was NULL: the loss was concealed (after speech,
 *                     the last frame continued and faded out over a few
 *                     losses; in a pause, the comfort noise continued);
 *   MERVOX_BAD_FRAME  len shorter than the frame's type needs (len <= 0
 *                     included) or a field outside its range (a lag code
 *                     above 123, a gain past its table, a position code past
 *                     its range): concealed as lost;
 *   MERVOX_BAD_ARG    dec or pcm NULL: nothing written.
 * An untransmitted frame in a pause whose SID never arrived continues the
 * last SID's noise, or fades the speech out to silence if the stream has had
 * no SID yet: never a burst of noise. */
MERVOX_API int MERVOX_CALL mervox_decode(mervox_decoder *dec, const uint8_t *frame, int len,
                                         int16_t pcm[240]);

/* ---- Both --------------------------------------------------------------- */

/* A short English description of an error code ("unknown error" for a value
 * that is none); never NULL. */
MERVOX_API const char *MERVOX_CALL mervox_strerror(int error);

/* The library's version, "MAJOR.MINOR.PATCH" ("1.3.0"). */
MERVOX_API const char *MERVOX_CALL mervox_version_string(void);

/* The arithmetic path the library runs: "plain", "sse2", "avx2" or "neon",
 * the widest this processor has, or the one the environment variable
 * MERVOX_SIMD names if it has that one (any other value is ignored). Every
 * path writes the same bytes. Never NULL. */
MERVOX_API const char *MERVOX_CALL mervox_simd_path(void);

/* The original entry points, on the built-in instance. They validate
 * nothing and report no errors. Loading the library starts the built-in
 * instance as INITenc(1) would. */

/* Encodes one frame.
 *   pcm  240 samples at 8000 Hz (read only).
 *   out  at least 24 writable bytes; only the frame's own bytes are written.
 * Returns the frame's byte count divided by two:
 *   12  a 24-byte 6.3 kbit/s speech frame,
 *   10  a 20-byte 5.3 kbit/s speech frame,
 *    2  a 4-byte silence-descriptor (SID) frame   (modes 4 and 5 only),
 *    0  the single byte 0xFF, an untransmitted frame (modes 4 and 5 only). */
MERVOX_API int32_t MERVOX_CALL EncSoundFrame(const int16_t *pcm, uint8_t *out);

/* Selects the mode and starts a new stream: every signal memory and the
 * silence-compression state are reset. Only the low 16 bits of mode count.
 *   0  5.3 kbit/s           3  6.3 kbit/s, thorough search
 *   1  6.3 kbit/s           4  5.3 kbit/s with silence compression
 *   2  5.3 kbit/s, thorough 5  6.3 kbit/s with silence compression
 * Any other value keeps the current mode and still resets the stream.
 * Always returns 0. */
MERVOX_API int32_t MERVOX_CALL INITenc(int32_t mode);

/* Sets the factor on the speech detector's threshold (default 1.0; larger
 * values treat more frames as silence). Any value is taken as it is. It
 * applies from the next frame on and survives INITenc. Returns the bit
 * pattern of scale unchanged. */
MERVOX_API int32_t MERVOX_CALL SetVadThr(float scale);

#ifdef __cplusplus
}
#endif

#endif /* MERVOX_H */
