// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target of the Wireshark codec plugin's decode callback: any
// bytes as one RTP payload of frames of mixed types. As Wireshark calls
// it, once without an output buffer for the size, once to decode: the size
// is 480 bytes (240 samples) a frame, a last one cut short included; the
// decode into that much room writes exactly that; a room the input's first
// bytes choose (short, odd, generous) gets whole frames only, never a byte
// past it (every buffer is of exactly its size, so the address sanitizer
// sees a write or read past it), and the same samples as the first frames
// of the full decode.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/mervox.h"
#include "wireshark/mervox_payload.h"

namespace {

void Check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

constexpr size_t kFrameOut = 2 * MERVOX_FRAME_SAMPLES;

mervox_decoder *NewDecoder() {
  mervox_decoder *dec = mervox_decoder_create(nullptr);
  Check(dec != nullptr, "no decoder");
  mervox_decoder_set_postfilter(dec, 1);  // as the plugin makes it
  return dec;
}

// Decodes the payload into room bytes with a fresh decoder; returns what
// was written.
std::vector<uint8_t> Decode(const std::vector<uint8_t> &payload, size_t room) {
  mervox_decoder *dec = NewDecoder();
  std::vector<uint8_t> out(room);
  out.shrink_to_fit();
  size_t size = room;
  // A payload of no bytes still has an address, as Wireshark passes it.
  const uint8_t empty = 0;
  const void *in = payload.empty() ? &empty : payload.data();
  uint8_t none = 0;  // Wireshark's buffer, when it has no room
  const size_t got = mervox_ws_decode(dec, in, payload.size(), room ? out.data() : &none, &size);
  mervox_decoder_destroy(dec);
  Check(got == size, "the decode returns other than the bytes it says it wrote");
  Check(got <= room, "the decode writes past its room");
  Check(got % kFrameOut == 0, "the decode writes part of a frame");
  out.resize(got);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A payload of a few hundred bytes is longer than any real one and
  // walks as hundreds of frames.
  if (size < 2 || size > 2 + 512) return 0;
  const unsigned pick = data[0];
  const std::vector<uint8_t> payload(data + 2, data + size);
  const size_t n = payload.size();

  // The size call: no output, and the decoder untouched.
  mervox_decoder *dec = NewDecoder();
  const uint8_t empty = 0;
  const size_t need = mervox_ws_decode(dec, n ? payload.data() : &empty, n, nullptr, nullptr);
  Check(mervox_ws_decode(dec, nullptr, n, nullptr, nullptr) == 0, "a size for no payload");
  mervox_decoder_destroy(dec);
  Check(need % kFrameOut == 0, "a size of part of a frame");
  const size_t frames = need / kFrameOut;
  // Frames are 1 to 24 bytes long: at most one a byte, at least one per 24.
  Check(frames <= n && frames * MERVOX_MAX_FRAME_BYTES >= n, "a frame count the payload cannot hold");

  // The decode call with the room the size call asked for.
  const std::vector<uint8_t> full = Decode(payload, need);
  Check(full.size() == need, "the decode and the size call disagree");

  // Another room: a few frames fewer or more, give or take some bytes.
  const size_t frames_room = (pick & 0x0F) <= frames ? frames - (pick & 0x0F) : 0;
  size_t room = frames_room * kFrameOut + data[1];
  if (pick & 0x10) room += (pick >> 5) * kFrameOut;
  const std::vector<uint8_t> part = Decode(payload, room);
  const size_t whole = room / kFrameOut < frames ? room / kFrameOut : frames;
  Check(part.size() == whole * kFrameOut, "a decode that leaves out a frame there is room for");
  Check(part.empty() || std::memcmp(part.data(), full.data(), part.size()) == 0, "a short room changes the samples");
  return 0;
}
