/* mervox: a G.723.1 speech encoder (6.3 and 5.3 kbit/s, with optional
 * silence compression).
 *
 * The library holds a single encoder for the whole process. It is not
 * re-entrant: call the three functions from one thread at a time, and never
 * call INITenc or SetVadThr while EncSoundFrame runs.
 *
 * Input is 8000 Hz mono speech, 240 signed 16-bit samples (30 ms) per call.
 * The coded frame lags the input by 60 samples (7.5 ms): each call codes the
 * last 60 samples of the previous call's input and the first 180 of its own,
 * the rest being look-ahead. To flush the end of a stream, feed one more
 * frame (zeros will do).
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

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes one frame.
 *   pcm  240 samples at 8000 Hz (read only).
 *   out  at least 24 writable bytes; only the frame's own bytes are written.
 * Returns the frame's byte count divided by two:
 *   12  a 24-byte 6.3 kbit/s speech frame,
 *   10  a 20-byte 5.3 kbit/s speech frame,
 *    2  a 4-byte silence-descriptor (SID) frame   (modes 4 and 5 only),
 *    0  the single byte 0xFF, an untransmitted frame (modes 4 and 5 only).
 * Frames are written back to back to form a G.723.1 stream. */
MERVOX_API int32_t MERVOX_CALL EncSoundFrame(const int16_t *pcm, uint8_t *out);

/* Selects the mode and starts a new stream: every signal memory and the
 * silence-compression state are reset. Only the low 16 bits of mode count.
 *   0  5.3 kbit/s           3  6.3 kbit/s, thorough search
 *   1  6.3 kbit/s           4  5.3 kbit/s with silence compression
 *   2  5.3 kbit/s, thorough 5  6.3 kbit/s with silence compression
 * Any other value keeps the current mode and still resets the stream.
 * Before the first call the library behaves as after INITenc(1).
 * Always returns 0. */
MERVOX_API int32_t MERVOX_CALL INITenc(int32_t mode);

/* Sets the factor on the speech detector's threshold (default 1.0; larger
 * values treat more frames as silence). It applies from the next frame on
 * and survives INITenc. Returns the bit pattern of scale unchanged. */
MERVOX_API int32_t MERVOX_CALL SetVadThr(float scale);

#ifdef __cplusplus
}
#endif

#endif /* MERVOX_H */
