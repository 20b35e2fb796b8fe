// SPDX-License-Identifier: BSD-3-Clause
// The decoder's measuring bench: encodes a raw 8 kHz file, loses frames on a
// chosen pattern, decodes with the concealment (or a baseline variant) and
// writes the output aligned with the input, for scripts/decoder_quality.py to
// score. It prints, as one JSON line, how many frames after each loss the
// output takes to rejoin the lossless decoding.
//
//   decoder_lab --in X.raw --out Y.raw [--mode M] [--loss PATTERN] [--variant V]
//               [--postfilter 0|1] [--stream Z.g723]
//   PATTERN: none, rand:PERCENT:SEED (each frame lost with that probability),
//         burst:N:SEED (bursts of N frames, one every 20..59 frames)
//   V: designed (default), silence, repetition
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/decode_frame.h"
#include "api/encode_frame.h"
#include "api/encoder.h"
#include "api/encoder_state.h"

namespace {

std::vector<int16_t> ReadRaw(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = static_cast<int16_t>(static_cast<uint8_t>(b[2 * i]) | (static_cast<uint8_t>(b[2 * i + 1]) << 8));
  return v;
}

void WriteFile(const std::string &path, const void *p, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char *>(p), static_cast<std::streamsize>(n));
}

struct Rng {
  uint32_t s;
  uint32_t Next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
  double Uniform() { return Next() / 16777216.0; }
};

// Which frames are lost.
std::vector<bool> LossPattern(const std::string &pattern, size_t frames) {
  std::vector<bool> lost(frames, false);
  if (pattern == "none") return lost;
  const size_t c1 = pattern.find(':'), c2 = pattern.find(':', c1 + 1);
  const std::string kind = pattern.substr(0, c1);
  const double arg = std::atof(pattern.substr(c1 + 1, c2 - c1 - 1).c_str());
  Rng rng{static_cast<uint32_t>(std::atoi(pattern.substr(c2 + 1).c_str())) * 2654435761u + 1u};
  if (kind == "rand") {
    for (size_t f = 0; f < frames; f++) lost[f] = rng.Uniform() * 100.0 < arg;
  } else if (kind == "burst") {
    const size_t n = static_cast<size_t>(arg);
    for (size_t f = 20 + rng.Next() % 40; f + n < frames; f += n + 20 + rng.Next() % 40)
      for (size_t i = 0; i < n; i++) lost[f + i] = true;
  } else {
    std::fprintf(stderr, "unknown loss pattern %s\n", pattern.c_str());
    std::exit(2);
  }
  return lost;
}

double SegSnr(const float *ref, const float *x) {
  double s = 0, e = 0;
  for (int i = 0; i < 240; i++) {
    s += (double)ref[i] * ref[i];
    e += ((double)ref[i] - x[i]) * ((double)ref[i] - x[i]);
  }
  if (e == 0) return 200.0;
  if (s == 0) return -200.0;
  return 10.0 * std::log10(s / e);
}

}  // namespace

int main(int argc, char **argv) {
  std::string in, out, stream, loss = "none", variant = "designed";
  int mode = 1, postfilter = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--in") in = v;
    else if (a == "--out") out = v;
    else if (a == "--stream") stream = v;
    else if (a == "--loss") loss = v;
    else if (a == "--variant") variant = v;
    else if (a == "--mode") mode = std::atoi(v.c_str());
    else if (a == "--postfilter") postfilter = std::atoi(v.c_str());
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const std::vector<int16_t> pcm = ReadRaw(in);
  if (pcm.empty() || out.empty()) {
    std::fprintf(stderr, "usage: see the top of decoder_lab.cpp\n");
    return 2;
  }

  // The input and 60 samples of flush, in whole frames.
  const size_t frames = (pcm.size() + 60 + 239) / 240;
  static mervox::EncoderState enc;
  mervox::EncoderSettings set;
  mervox::StartEncoder(&enc, &set, static_cast<int16_t>(mode));
  std::vector<std::vector<uint8_t>> coded;
  std::vector<uint8_t> bytes;
  for (size_t f = 0; f < frames; f++) {
    int16_t x[240] = {0};
    for (size_t i = 0; i < 240 && f * 240 + i < pcm.size(); i++) x[i] = pcm[f * 240 + i];
    uint8_t buf[24];
    const int32_t n = mervox::EncodeFrame(&enc, set, x, buf, nullptr);
    coded.emplace_back(buf, buf + n);
    bytes.insert(bytes.end(), buf, buf + n);
  }
  if (!stream.empty()) WriteFile(stream, bytes.data(), bytes.size());

  const std::vector<bool> lost = LossPattern(loss, frames);
  static mervox::DecoderState dec, clean;
  mervox::ResetDecoderState(&dec);
  mervox::ResetDecoderState(&clean);
  dec.concealVariant = variant == "silence" ? mervox::kConcealSilence
                       : variant == "repetition" ? mervox::kConcealRepetition
                                                 : mervox::kConcealDesigned;
  std::vector<float> y(frames * 240), ref(frames * 240);
  size_t nLost = 0;
  for (size_t f = 0; f < frames; f++) {
    const uint8_t *p = lost[f] ? nullptr : coded[f].data();
    mervox::DecodeFrame(&dec, p, static_cast<int32_t>(coded[f].size()), postfilter, &y[f * 240]);
    mervox::DecodeFrame(&clean, coded[f].data(), static_cast<int32_t>(coded[f].size()), postfilter, &ref[f * 240]);
    nLost += lost[f] ? 1 : 0;
  }

  // Rejoin: after the last frame of each loss run, the first good frame from
  // which the output stays within 30 dB segmental SNR of the lossless
  // decoding for the rest of the run to the next loss (at most 20 frames).
  size_t runs = 0, rejoinSum = 0, rejoinMax = 0, neverRejoined = 0;
  for (size_t f = 1; f < frames; f++) {
    if (!(lost[f - 1] && !lost[f])) continue;
    size_t end = f;
    while (end < frames && !lost[end] && end < f + 20) end++;
    if (end - f < 20) continue;  // another loss too soon to see the rejoin
    size_t join = end;
    for (size_t g = end; g-- > f;) {
      if (SegSnr(&ref[g * 240], &y[g * 240]) < 30.0) break;
      join = g;
    }
    runs++;
    if (join == end) {
      neverRejoined++;
      continue;
    }
    rejoinSum += join - f;
    if (join - f > rejoinMax) rejoinMax = join - f;
  }

  std::vector<int16_t> o(pcm.size());
  for (size_t i = 0; i < pcm.size(); i++) o[i] = mervox::PreviewSample(y[i + 60]);
  WriteFile(out, o.data(), o.size() * 2);
  std::printf("{\"frames\": %zu, \"lost\": %zu, \"runs\": %zu, \"rejoin_mean\": %.3f, \"rejoin_max\": %zu, \"not_rejoined\": %zu}\n",
              frames, nLost, runs, runs > neverRejoined ? (double)rejoinSum / (double)(runs - neverRejoined) : 0.0,
              rejoinMax, neverRejoined);
  return 0;
}
