// SPDX-License-Identifier: BSD-3-Clause
#include "tools/wav_output.h"

#include <vector>

#include "tools/output_file.h"

namespace mervox_tool {

// Brackets the data of a WAV file. Begin writes a provisional header and keeps its length, the
// caller then writes the data to the same OutputFile, and End takes the bytes written since Begin
// as the data size.
bool WavOutput::Begin(std::string *err) {
  const std::vector<uint8_t> h = WavHeader(layout_, kWavUnknownSize, kWavUnknownSize);
  header_ = h.size();
  return f_->Write(h.data(), h.size(), err) && f_->EndFrame(err);
}

bool WavOutput::End(uint32_t samples, const char *hint, std::string *err) {
  if (!f_->seekable()) return true;
  const uint64_t data = f_->written() - header_;
  // The RIFF size adds header_ - 8 and possibly a pad byte to data, so this bound keeps it within
  // 32 bits and below the unknown-size marker.
  if (data >= kWavUnknownSize - header_) {
    *err = "'" + f_->label() + "': too long for a WAV file" + hint;
    return false;
  }
  if (data & 1) {
    const uint8_t pad = 0;
    if (!f_->Write(&pad, 1, err)) return false;
  }
  // data was taken before the pad byte went out, so the data chunk size excludes it while the RIFF
  // size counts it.
  const std::vector<uint8_t> h = WavHeader(layout_, static_cast<uint32_t>(data), samples);
  return f_->Rewrite(0, h.data(), h.size(), err);
}

}  // namespace mervox_tool
