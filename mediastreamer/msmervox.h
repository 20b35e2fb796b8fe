// SPDX-License-Identifier: BSD-3-Clause
// The plugin's pieces that do not need a running host: the mode from the
// SDP's choices, packetisation, and the walk over a payload's frames.
#ifndef MSMERVOX_H
#define MSMERVOX_H

#include <stdint.h>

#include <mervox.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MSMERVOX_EXPORT __attribute__((visibility("default")))
// Frames in one outgoing packet at most (ptime 180 ms).
#define MSMERVOX_MAX_FRAMES 6
// Frames walked in one incoming payload at most: a 1500-byte packet of
// 1-byte frames; the rest of a longer payload is dropped.
#define MSMERVOX_MAX_PAYLOAD_FRAMES 1500

// The library's mode for a rate (5.3 kbit/s if rate_5k3) and silence
// compression (vad): 0, 1, 4 or 5.
int msmervox_mode(int rate_5k3, int vad);

// Frames a packet for a ptime in ms: the nearest multiple of 30 ms, from 1
// to MSMERVOX_MAX_FRAMES.
int msmervox_frames_per_packet(int ptime);

// Reads bitrate=5.3|6.3 (or 5300|6300), annexa=yes|no and ptime=N from an
// fmtp line into the three settings; other values leave a setting as it
// was. Returns 1 if any setting was given.
int msmervox_parse_fmtp(const char *fmtp, int *rate_5k3, int *vad, int *ptime);

// Splits an RTP payload into frames by their type codes: offsets[i] and
// lengths[i] of each; a last frame cut short gets the bytes that are left.
// Returns the number of frames.
int msmervox_payload_frames(const uint8_t *payload, int len, int offsets[], int lengths[]);

#ifdef __cplusplus
}
#endif

#endif
