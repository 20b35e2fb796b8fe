// SPDX-License-Identifier: BSD-3-Clause
#include "tools/wav_header.h"

namespace mervox_tool {

namespace {

constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrameSamples = 240;  // samples a G.723.1 frame decodes to

void Put16(std::vector<uint8_t> *b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v & 0xFF));
  b->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t> *b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

void PutTag(std::vector<uint8_t> *b, const char *tag) {
  for (int i = 0; i < 4; i++) b->push_back(static_cast<uint8_t>(tag[i]));
}

uint32_t Get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

WavLayout PcmLayout(uint32_t rate) { return {kWavFormatPcm, rate * 2, 2, 16, false, rate}; }

WavLayout G7231Layout(int frameBytes) {
  // One frame per 30 ms: 800 bytes/s at 6.3 kbit/s, 666.7 (rounded) at 5.3.
  const uint32_t bytes = static_cast<uint32_t>(frameBytes);
  return {kWavFormatG7231, (bytes * kRate + kFrameSamples / 2) / kFrameSamples, static_cast<uint16_t>(bytes), 0,
          true};
}

std::vector<uint8_t> WavHeader(const WavLayout &layout, uint32_t dataBytes, uint32_t samples) {
  const uint32_t fmtBytes = layout.formatTag == kWavFormatPcm ? 16 : 18;  // 18: with a zero cbSize
  const uint32_t factBytes = layout.hasFact ? 12 : 0;
  std::vector<uint8_t> b;
  b.reserve(64);
  PutTag(&b, "RIFF");
  const uint32_t riff = 4 + 8 + fmtBytes + factBytes + 8;
  Put32(&b, dataBytes == kWavUnknownSize ? kWavUnknownSize : riff + dataBytes + (dataBytes & 1));
  PutTag(&b, "WAVE");
  PutTag(&b, "fmt ");
  Put32(&b, fmtBytes);
  Put16(&b, layout.formatTag);
  Put16(&b, 1);  // mono
  Put32(&b, layout.rate);
  Put32(&b, layout.byteRate);
  Put16(&b, layout.blockAlign);
  Put16(&b, layout.bitsPerSample);
  if (fmtBytes == 18) Put16(&b, 0);
  if (layout.hasFact) {
    PutTag(&b, "fact");
    Put32(&b, 4);
    Put32(&b, samples);
  }
  PutTag(&b, "data");
  Put32(&b, dataBytes);
  return b;
}

namespace {

// The offset of the fmt chunk's body in the file's first n bytes, with at
// least need bytes of it there; 0 if there is none.
size_t FindFmt(const uint8_t *head, size_t n, size_t need) {
  if (n < 12 || Get32(head) != Get32(reinterpret_cast<const uint8_t *>("RIFF")) ||
      Get32(head + 8) != Get32(reinterpret_cast<const uint8_t *>("WAVE")))
    return 0;
  // Chunks follow each other, each padded to an even size.
  size_t at = 12;
  while (at + 8 <= n) {
    const uint32_t size = Get32(head + at + 4);
    if (Get32(head + at) == Get32(reinterpret_cast<const uint8_t *>("fmt "))) {
      if (size < need || at + 8 + need > n) return 0;
      return at + 8;
    }
    if (size > n) return 0;
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return 0;
}

}  // namespace

int WavFormatTag(const uint8_t *head, size_t n) {
  const size_t fmt = FindFmt(head, n, 2);
  return fmt ? head[fmt] | head[fmt + 1] << 8 : -1;
}

long long WavSampleRate(const uint8_t *head, size_t n) {
  const size_t fmt = FindFmt(head, n, 8);
  return fmt ? static_cast<long long>(Get32(head + fmt + 4)) : -1;
}

}  // namespace mervox_tool
