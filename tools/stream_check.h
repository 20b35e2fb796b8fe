// SPDX-License-Identifier: BSD-3-Clause
// Telling a G.723.1 stream from other bytes. A bare stream has no header
// and may begin with any byte (0xFF is a whole untransmitted frame), so a
// file is refused up front only when its first bytes are another format's
// signature; past that, a stream is judged by its frames: a real one has
// no undecodable frames, keeps its rate, and has untransmitted frames only
// inside pauses (after a SID), while other data breaks these rules in a
// good share of its frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mervox_tool {

// The format whose signature begins head ("FLAC", "Ogg Opus", "MP3", ...),
// or nullptr if none is recognised.
//   head  in  the input's first n bytes (more bytes recognise more: MPEG
//             audio without a tag needs its first three frame headers)
const char *OtherFormatName(const uint8_t *head, size_t n);

// The frames of a stream in order, and the share that break the rules
// above.
class FrameCheck {
 public:
  // bytes: the frame's size from its type code (24, 20, 4 or 1); bad: the
  // decoder could not decode it.
  void Add(int bytes, bool bad);
  long frames() const { return frames_; }
  long implausible() const { return implausible_; }
  // Enough frames judged, and more than a quarter of them implausible.
  bool MostlyInvalid() const;
  // At least minFrames judged, and almost all (all but 1 in 20) plausible.
  bool LooksValid(long minFrames) const;

 private:
  long frames_ = 0, implausible_ = 0;
  int prev_ = 0, lastSpeech_ = 0;  // sizes; 0: none yet
};

// Whether the first n bytes of an input read as G.723.1 frames (at least
// ten of them, nearly all plausible).
bool LooksLikeG7231(const uint8_t *head, size_t n);

}  // namespace mervox_tool
