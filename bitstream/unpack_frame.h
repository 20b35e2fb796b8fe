// SPDX-License-Identifier: BSD-3-Clause
// Reading one G.723.1 frame back into FrameParams: the inverse of PackFrame,
// with every field checked against the range the decoder can use.
#pragma once

#include <cstdint>

#include "bitstream/frame_params.h"

namespace mervox {

// The frame's byte count from its type code (the low two bits of its first
// byte): 24 (6.3 kbit/s speech), 20 (5.3 kbit/s speech), 4 (SID) or 1
// (untransmitted).
int32_t FrameBytesOf(uint8_t firstByte);

enum UnpackStatus : int32_t {
  kUnpackOk = 0,
  kUnpackShort = 1,     // fewer bytes than the type code needs
  kUnpackBadField = 2,  // a field outside the range the decoder can use
};

// Reads the frame at in.
//   in       in   len bytes (not read when len <= 0); only the frame's own bytes are read
//   len      in   bytes available
//   fp       out  frameType and the fields the frame carries: lspIndex,
//                 sidGain (SID); lag[0..1], and per subframe lagDelta (1 in
//                 the even subframes, which carry none), acbGainIndex,
//                 fcbGainIndex, train, grid, signs, positions (speech). Other
//                 fields are 0. Filled as far as it could be read also when
//                 the status is not kUnpackOk.
//   lowRate  out  speech frames: 1 for 5.3 kbit/s, 0 for 6.3; else 0
//   bytes    out  the frame's byte count (24, 20, 4 or 1), or 0 when len <= 0
// Returns kUnpackOk, kUnpackShort or kUnpackBadField. Bad fields: a lag code
// above 123, a gain field whose adaptive row lies past its table (85 rows at
// 6.3 kbit/s below lag 58, else 170), the combined position field above
// 8099, a 6.3 kbit/s position code at or past C(30, pulses), a 5.3 kbit/s
// track position at or past sample 60.
int32_t UnpackFrame(const uint8_t *in, int32_t len, FrameParams *fp, int32_t *lowRate,
                    int32_t *bytes);

}  // namespace mervox
