// SPDX-License-Identifier: BSD-3-Clause
// RIFF/WAVE headers for the tool's two kinds of output: 16-bit PCM (the
// preview) and G.723.1 frames (format tag 0x0042, the frames back to back in
// the data chunk, as decoders that read WAV expect them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mervox_tool {

constexpr uint16_t kWavFormatPcm = 0x0001;
constexpr uint16_t kWavFormatG7231 = 0x0042;

// A length not known when the header is written (output to a pipe): the
// sizes say "as much as there is", the convention of writers that cannot
// seek back.
constexpr uint32_t kWavUnknownSize = 0xFFFFFFFFu;

struct WavLayout {
  uint16_t formatTag;
  uint32_t byteRate;    // bytes per second
  uint16_t blockAlign;  // bytes of one block: a sample, or a full-rate frame
  uint16_t bitsPerSample;
  bool hasFact;         // non-PCM formats carry the decoded sample count
  uint32_t rate = 8000; // samples per second
};

// The layouts of this tool's outputs, mono at 8000 Hz.
WavLayout PcmLayout(uint32_t rate = 8000);  // 16-bit PCM
WavLayout G7231Layout(int frameBytes);    // frameBytes: 24 (6.3 kbit/s) or 20 (5.3 kbit/s)

// The header bytes.
//   layout       in  what the data chunk holds
//   dataBytes    in  size of the data chunk, or kWavUnknownSize
//   samples      in  decoded samples (fact chunk), or kWavUnknownSize
// The data chunk follows immediately; when dataBytes is odd the writer adds
// one pad byte after it (counted in the RIFF size given here).
std::vector<uint8_t> WavHeader(const WavLayout &layout, uint32_t dataBytes, uint32_t samples);

// Reads the format tag of a RIFF/WAVE file from its first bytes.
//   head  in   the file's first bytes
//   n     in   their count
// Returns the tag, or -1 if the bytes do not hold a WAVE fmt chunk.
int WavFormatTag(const uint8_t *head, size_t n);

// Reads the sample rate of a RIFF/WAVE file's fmt chunk from its first bytes.
// Returns it, or -1 if the bytes do not hold a WAVE fmt chunk.
long long WavSampleRate(const uint8_t *head, size_t n);

}  // namespace mervox_tool
