// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target of the decoder, differential: one instance in the
// library's memory decodes a fuzzer-chosen sequence of frames (any bytes,
// any length, lost frames, postfilter switches, resets); at a chosen point a
// byte copy of it in caller memory joins, and from then on both get the same
// calls and must return the same values and write the same samples. Every
// frame is passed in a buffer of exactly its length, so that a read past it
// is caught by the address sanitizer. An input drives at most 64 frames
// (enough for a fade to silence, a pause and a postfilter switch settling):
// the fuzzer's time goes to many short scripts rather than a few long ones.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/mervox.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void Check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

using mervox_fuzz::Input;

constexpr size_t kFramesPerInput = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  const size_t copyAt = in.U8() % kFramesPerInput;  // record index at which the copy joins
  mervox_decoder *a = mervox_decoder_create(nullptr);
  Check(a != nullptr, "create");
  std::vector<unsigned char> mem(static_cast<size_t>(mervox_decoder_get_size()) + MERVOX_DECODER_ALIGN);
  void *bmem = mem.data() + (MERVOX_DECODER_ALIGN - reinterpret_cast<uintptr_t>(mem.data()) % MERVOX_DECODER_ALIGN) % MERVOX_DECODER_ALIGN;
  mervox_decoder *b = nullptr;

  size_t frames = 0;
  for (size_t record = 0; in.n > 0 && frames < kFramesPerInput; record++) {
    if (record == copyAt) {
      std::memcpy(bmem, a, static_cast<size_t>(mervox_decoder_get_size()));
      b = static_cast<mervox_decoder *>(bmem);
    }
    const uint8_t op = in.U8();
    switch (op & 7) {
      case 0: {  // the postfilter switched
        const int on = (op >> 3) & 1;
        Check(mervox_decoder_set_postfilter(a, on) == MERVOX_OK, "set_postfilter");
        if (b) mervox_decoder_set_postfilter(b, on);
        continue;
      }
      case 1:  // a new stream
        Check(mervox_decoder_reset(a) == MERVOX_OK, "reset");
        if (b) mervox_decoder_reset(b);
        continue;
      default:
        break;
    }
    // A frame: lost (op 2), or the next bytes, as many as op's high bits say
    // (31: as many as the type code asks for), passed with a length that may
    // differ from the bytes there are.
    const uint8_t *frame = nullptr;
    std::vector<uint8_t> buf;
    int len = 0;
    if ((op & 7) != 2) {
      size_t want = op >> 3;
      if (want == 31) want = in.n ? static_cast<size_t>(mervox_frame_bytes(*in.p)) : 0;
      if (want > in.n) want = in.n;
      buf.assign(in.p, in.p + want);
      in.p += want;
      in.n -= want;
      frame = buf.data();
      len = (op & 7) == 7 ? -static_cast<int>(want) : static_cast<int>(want);
      if (buf.empty()) frame = reinterpret_cast<const uint8_t *>(&buf);  // non-null, nothing to read
    }
    int16_t pa[240], pb[240];
    for (int i = 0; i < 240; i++) {
      pa[i] = 0x1111;
      pb[i] = 0x7777;
    }
    frames++;
    const int ra = mervox_decode(a, frame, len, pa);
    if (!frame) {
      Check(ra == 0, "a lost frame returns 0");
    } else if (ra != MERVOX_BAD_FRAME) {
      Check(len > 0 && ra == mervox_frame_bytes(frame[0]) && ra <= len, "bytes used");
    }
    if (b) {
      const int rb = mervox_decode(b, frame, len, pb);
      Check(ra == rb, "the copy returns what the original returns");
      Check(std::memcmp(pa, pb, sizeof pa) == 0, "the copy writes what the original writes");
    }
  }
  mervox_decoder_destroy(a);
  return 0;
}
