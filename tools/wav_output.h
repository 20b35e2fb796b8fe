// SPDX-License-Identifier: BSD-3-Clause
// A WAV file written front to back onto an OutputFile, as both tools write
// theirs: the header first with its sizes unknown (kWavUnknownSize), so that
// a file written to a pipe, or cut short by a kill or a full disk, still
// reads as "as long as there is"; completed at the end where the output can
// seek back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/wav_header.h"

namespace mervox_tool {

class OutputFile;

class WavOutput {
 public:
  WavOutput(OutputFile *f, const WavLayout &layout) : f_(f), layout_(layout) {}

  // Writes the header with unknown sizes.
  bool Begin(std::string *err);
  // Pads an odd data chunk and fills in the sizes, where the output can
  // seek (elsewhere it leaves them unknown).
  //   samples  in  decoded samples for the fact chunk (0 where none)
  //   hint     in  appended to "too long for a WAV file" ("; use --format raw")
  bool End(uint32_t samples, const char *hint, std::string *err);

 private:
  OutputFile *f_;
  WavLayout layout_;
  size_t header_ = 0;
};

}  // namespace mervox_tool
