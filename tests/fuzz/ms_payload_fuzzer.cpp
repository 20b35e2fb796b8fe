// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target of the mediastreamer2 plugin's decoder payload walk: any
// bytes as one RTP payload (in a buffer of exactly its size, so that a
// read past it is caught by the address sanitizer). The frames must lie
// back to back from the payload's first byte, each of its type's size but
// a last one cut short by the payload's end, and cover the payload unless
// it holds more frames than the walk takes; the first few and the last
// are then decoded as the filter does, from buffers of exactly their bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mediastreamer/msmervox.h"

namespace {

void Check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65535) return 0;  // an RTP payload's most
  std::vector<uint8_t> payload(data, data + size);
  payload.shrink_to_fit();
  const int len = static_cast<int>(size);
  static int offsets[MSMERVOX_MAX_PAYLOAD_FRAMES], lengths[MSMERVOX_MAX_PAYLOAD_FRAMES];
  const int count = msmervox_payload_frames(payload.data(), len, offsets, lengths);
  Check(count >= 0 && count <= MSMERVOX_MAX_PAYLOAD_FRAMES, "a frame count out of range");
  Check((count == 0) == (len == 0), "frames from no payload, or none from one");
  int at = 0;
  for (int i = 0; i < count; i++) {
    Check(offsets[i] == at, "frames not back to back");
    const int full = mervox_frame_bytes(payload[static_cast<size_t>(at)]);
    Check(lengths[i] >= 1 && lengths[i] <= full, "a frame longer than its type or empty");
    Check(lengths[i] == full || (i == count - 1 && at + lengths[i] == len), "a frame cut short inside the payload");
    at += lengths[i];
  }
  Check(at <= len, "frames past the payload");
  Check(at == len || count == MSMERVOX_MAX_PAYLOAD_FRAMES, "bytes left over by the walk");

  mervox_decoder *dec = mervox_decoder_create(nullptr);
  Check(dec != nullptr, "no decoder");
  // The first few frames and the last (perhaps cut short): the decoder
  // has a fuzz target of its own, this one is about the walk.
  for (int i = 0; i < count; i = i < 3 || i == count - 1 ? i + 1 : count - 1) {
    std::vector<uint8_t> frame(payload.begin() + offsets[i], payload.begin() + offsets[i] + lengths[i]);
    frame.shrink_to_fit();
    std::vector<int16_t> pcm(MERVOX_FRAME_SAMPLES);
    pcm.shrink_to_fit();
    const int r = mervox_decode(dec, frame.data(), lengths[i], pcm.data());
    Check(r == lengths[i] || r == MERVOX_BAD_FRAME, "a frame decoded from other than its bytes");
  }
  mervox_decoder_destroy(dec);
  return 0;
}
