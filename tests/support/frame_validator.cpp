// SPDX-License-Identifier: BSD-3-Clause
#include "support/frame_validator.h"

#include <cstdio>

#include "api/encoder_state.h"

namespace mervox_test {

namespace {

// Takes bits from the low end of each byte upwards, and the first bit read becomes bit 0 of the
// value. Get does not check the buffer's length, so the frame size must be verified before
// reading.
struct Reader {
  const uint8_t *b;
  int pos;
  int32_t Get(int width) {
    int32_t v = 0;
    for (int i = 0; i < width; i++, pos++) v |= ((b[pos >> 3] >> (pos & 7)) & 1) << i;
    return v;
  }
};

std::string Fail(const char *fmt, int a, int b = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

}  // namespace

// Runs the encoder's own defaults and mode setup, so the checks follow the settings the encoder
// would use.
StreamMode ModeOf(int mode) {
  mervox::EncoderSettings s;
  mervox::DefaultSettings(&s);
  mervox::ApplyMode(&s, static_cast<int16_t>(mode));
  return {s.lowRate, s.searchVariant, s.useVad};
}

std::string ValidateFrame(const uint8_t *frame, int n, const StreamMode &m) {
  if (n < 1) return "empty frame";
  const int type = frame[0] & 3;
  if (type == 3) {
    if (!m.useVad) return "untransmitted frame without silence compression";
    if (n != 1 || frame[0] != 0xFF) return Fail("untransmitted frame must be the single byte 0xFF (got %d bytes)", n);
    return "";
  }
  if (type == 2) {
    if (!m.useVad) return "SID frame without silence compression";
    if (n != 4) return Fail("SID frame of %d bytes", n);
    return "";  // every LSP index and 6-bit gain is valid
  }
  if (type != (m.lowRate ? 1 : 0)) return Fail("speech frame type %d at the wrong rate", type);
  if (n != (m.lowRate ? 20 : 24)) return Fail("speech frame of %d bytes", n);

  // Starts past the two type bits. The length check above keeps every read inside the frame:
  // reading ends at bit 168 of 192, or at bit 142 of 160 at the low rate.
  Reader r{frame, 2};
  r.Get(24);  // LSP indices: any value
  int32_t lag[2], delta[4] = {1, 0, 1, 0};
  lag[0] = r.Get(7);
  delta[1] = r.Get(2);
  lag[1] = r.Get(7);
  delta[3] = r.Get(2);
  for (int h = 0; h < 2; h++) {
    if (lag[h] > 123) return Fail("lag code %d of half frame %d beyond 123", lag[h], h);
    lag[h] += 18;
  }
  for (int k = 1; k < 4; k += 2)
    if (m.searchVariant == 1 && delta[k] == 3) return Fail("lag delta 3 in subframe %d with the fast search", k);
  for (int k = 0; k < 4; k++) {
    const int32_t g = r.Get(12);
    const int32_t L = lag[k / 2];
    int32_t acb, train = 0;
    // Here bit 11 is a separate flag and the row comes from the low 11 bits: 2039 gives row 84,
    // the last valid one, and 2040 gives 85. Both subframes of a half use that half's lag.
    if (!m.lowRate && L < 58) {
      train = g >> 11;
      acb = (g & 2047) / 24;
      if (acb > 84) return Fail("adaptive gain row %d beyond the 85-row table (subframe %d)", acb, k);
    } else {
      acb = g / 24;
      if (acb > 169) return Fail("adaptive gain row %d beyond the 170-row table (subframe %d)", acb, k);
    }
    (void)train;
  }
  r.Get(4);  // grids
  if (!m.lowRate) {
    if (r.Get(1) != 0) return "reserved bit set";
    const int32_t c = r.Get(13);
    if (c > 8099) return Fail("combined position field %d beyond 8099", c);
    // Splits one number into four digits weighted 810, 90, 9 and 1, so 8099 gives 9, 8, 9, 8.
    const int32_t hi[4] = {c / 810, (c / 90) % 9, (c % 90) / 9, (c % 90) % 9};
    // A braced list evaluates left to right, which fixes the order of these reads.
    const int32_t lo[4] = {r.Get(16), r.Get(14), r.Get(16), r.Get(14)};
    for (int k = 0; k < 4; k++) {
      const int32_t p = (hi[k] << ((k & 1) ? 14 : 16)) | lo[k];
      // Only a top digit of 9 (even) or 8 (odd) can pass the limit.
      const int32_t max = (k & 1) ? 142505 : 593774;
      if (p > max) return Fail("position code %d of subframe %d out of range", p, k);
    }
  } else {
    for (int k = 0; k < 4; k++) {
      const int32_t p = r.Get(12);
      for (int t = 2; t < 4; t++)
        if (((p >> (3 * t)) & 7) > 6) return Fail("track %d index 7 in subframe %d lies beyond the subframe", t, k);
    }
  }
  return "";
}

}  // namespace mervox_test
