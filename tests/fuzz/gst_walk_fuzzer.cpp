// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target of the GStreamer plugin's byte logic: mervoxparse's walk
// over a stream (raw frames, or a WAV file's header and data chunk) and
// the raw and WAV type finders' tests of a stream's first bytes. The walk
// runs as the parser's base class drives it: the bytes arrive in pieces,
// each step is handed all the bytes not yet taken (in a buffer of exactly
// that size, so that a read past it is caught by the address sanitizer),
// at least the minimum frame size it asked for until the stream's end,
// then it drains. The same stream in one piece and in pieces cut where the
// input's first byte says must give the same frames and the same outcome;
// every byte is taken as a frame or skipped; a frame has its type's size
// unless the stream's or the data chunk's end cuts it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/mervox.h"
#include "gst/gstmervoxwalk.h"

namespace {

void Check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

struct Frame {
  uint64_t at;
  size_t bytes;
  bool operator==(const Frame &o) const { return at == o.at && bytes == o.bytes; }
};

struct Outcome {
  std::vector<Frame> frames;
  int error = -1;  // the failing step (NO_DATA, OTHER), -1 for none
  uint64_t taken = 0;
};

// Pieces of 1 to 2^k bytes (k from the seed's low bits), their sizes from
// a small generator seeded by the rest; seed 0: the whole stream at once.
struct Pieces {
  uint32_t state;
  unsigned shift;
  explicit Pieces(uint8_t seed) : state(seed), shift(seed & 7) {}
  size_t Next(size_t left) {
    if (state == 0) return left;
    state = state * 1103515245u + 12345u;
    const size_t n = 1 + ((state >> 16) & ((1u << shift) - 1));
    return n < left ? n : left;
  }
};

Outcome Walk(const uint8_t *s, size_t n, uint8_t seed) {
  Outcome out;
  Pieces pieces(seed);
  MervoxWalk walk;
  mervox_walk_init(&walk);
  size_t fed = 0, pos = 0, min = MERVOX_WALK_MAX_FRAME_BYTES;
  bool draining = false;
  for (size_t steps = 0;; steps++) {
    Check(steps <= 4 * n + 64, "the walk makes no progress");
    const size_t avail = fed - pos;
    if (!draining && avail < min) {
      if (fed < n) {
        fed += pieces.Next(n - fed);
        continue;
      }
      draining = true;
    }
    if (avail == 0) break;
    std::vector<uint8_t> buf(s + pos, s + fed);
    buf.shrink_to_fit();
    size_t k = 0;
    MervoxWavHead head;
    const MervoxStep step = mervox_walk_step(&walk, pos, buf.data(), avail, draining ? 1 : 0, &k, &head);
    switch (step) {
      case MERVOX_STEP_FRAME: {
        const size_t full = static_cast<size_t>(mervox_frame_bytes(buf[0]));
        Check(k >= 1 && k <= avail && k <= full, "a frame of more bytes than it has or is given");
        const bool data_ends = walk.data_end >= 0 && pos + k == static_cast<uint64_t>(walk.data_end);
        Check(k == full || (draining && k == avail) || data_ends, "a frame cut short inside the stream");
        Check(walk.data_end < 0 || pos + k <= static_cast<uint64_t>(walk.data_end), "a frame past the data chunk");
        out.frames.push_back({pos, k});
        pos += k;
        break;
      }
      case MERVOX_STEP_SKIP:
        Check(k >= 1 && k <= avail, "a skip of nothing or of more than is given");
        Check(pos > 0 || k == head.data_start, "a WAV header skipped to somewhere else than its data");
        pos += k;
        min = MERVOX_WALK_MAX_FRAME_BYTES;
        break;
      case MERVOX_STEP_MORE:
        Check(!draining, "more bytes wanted while draining");
        Check(k > avail, "more bytes wanted than are there already");
        min = k > MERVOX_WALK_MAX_FRAME_BYTES ? k : MERVOX_WALK_MAX_FRAME_BYTES;
        if (fed < n)
          fed += pieces.Next(n - fed);
        else
          draining = true;
        break;
      case MERVOX_STEP_NO_DATA:
      case MERVOX_STEP_OTHER:
        Check(pos == 0, "a WAV header's error after its header");
        out.error = step;
        out.taken = pos;
        return out;
      default:
        Check(false, "an unknown step");
    }
  }
  Check(pos == n, "bytes neither framed nor skipped");
  out.taken = pos;
  return out;
}

// The type finders as the plugin drives them, over a stream of n bytes:
// the raw finder looks at its first peek (the whole stream, if shorter),
// or, where the stream's length is unknown (wide set), at half of it.
void TypeFind(const uint8_t *s, size_t n, bool unknown_length) {
  {
    const size_t peek = unknown_length ? MERVOX_RAW_PEEK / 2 : MERVOX_RAW_PEEK;
    const size_t want = n < peek ? n : peek;
    std::vector<uint8_t> buf(s, s + want);
    buf.shrink_to_fit();
    const MervoxRawGrade g = mervox_raw_grade(buf.data(), want, !unknown_length && want == n ? 1 : 0);
    Check(g == MERVOX_RAW_NO || g == MERVOX_RAW_POSSIBLE || g == MERVOX_RAW_LIKELY, "a raw grade out of range");
    // Twenty frames take twenty bytes at least; a hundred, a hundred.
    Check(g == MERVOX_RAW_NO || want >= MERVOX_RAW_MIN_FRAMES, "a raw claim on fewer bytes than its frames");
    Check(g != MERVOX_RAW_LIKELY || want >= 100, "a strong raw claim on a short stream");
  }
  for (size_t peek = 12; peek <= n;) {
    std::vector<uint8_t> buf(s, s + peek);
    buf.shrink_to_fit();
    size_t need = 0;
    const int claim = mervox_wav_claims(buf.data(), peek, &need);
    Check(claim >= -1 && claim <= 1, "a WAV claim out of range");
    if (claim != -1) break;
    Check(need > peek, "the WAV finder asks for no more bytes than it has");
    if (need > 65536) break;
    peek = need;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t *s = data + 1;
  const size_t n = size - 1;
  const Outcome whole = Walk(s, n, 0);
  const Outcome cut = Walk(s, n, data[0]);
  Check(whole.error == cut.error && whole.taken == cut.taken, "a split changes the walk's outcome");
  Check(whole.frames == cut.frames, "a split changes the frames");
  // A stream that is no WAV file is its frames, back to back.
  if (n >= 4 && std::memcmp(s, "RIFF", 4) != 0) {
    uint64_t at = 0;
    for (const Frame &f : whole.frames) {
      Check(f.at == at, "a raw stream's frames leave a gap");
      at += f.bytes;
    }
    Check(at == n, "a raw stream's frames do not add up to it");
  }
  TypeFind(s, n, (data[0] & 0x80) != 0);
  return 0;
}
