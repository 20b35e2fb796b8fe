// SPDX-License-Identifier: BSD-3-Clause
// Test inputs and encoding helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mervox_test {

// Reads a raw 8 kHz s16le file from the codec2 examples; empty if missing.
std::vector<int16_t> LoadCodec2(const std::string &name);

// Speech with pauses: speech files joined by stretches of digital silence
// and of low-level noise (deterministic, made here, not by an outside tool).
std::vector<int16_t> SpeechWithPauses();

// hts1a amplified four times (clipped to 16 bits), then the given seconds
// of digital silence: the input on which memories decay toward zero.
std::vector<int16_t> LoudThenSilence(int seconds);

// Deterministic pink-ish noise at roughly the given level in dBFS.
std::vector<int16_t> LowNoise(size_t n, double dbfs, uint32_t seed);

struct Encoded {
  std::vector<uint8_t> stream;     // frames back to back
  std::vector<int> frameBytes;     // byte count of each frame
  std::vector<float> recon;        // the encoder's own reconstruction, 240 per frame
};

// Encodes pcm (zero-padded to whole frames) from a fresh state in the mode.
Encoded EncodeWithRecon(const std::vector<int16_t> &pcm, int mode, float vadThrScale = 1.0f);

// Writes bytes to a file in the test's scratch folder and returns its path.
std::string WriteScratch(const std::string &name, const std::vector<uint8_t> &bytes);

// Decodes a stream with the black-box decoder (postfilter off). Returns
// false if the decoder is not installed or fails.
bool DecodeWithFfmpeg(const std::vector<uint8_t> &stream, const std::string &tag,
                      std::vector<int16_t> *pcm);

// 10 log10(sum ref^2 / sum (ref - x)^2) over [begin, end).
double SnrDb(const std::vector<float> &ref, const std::vector<int16_t> &x, size_t begin, size_t end);

// Runs the frame validator over every frame; "" if all are well formed.
std::string ValidateStream(const Encoded &e, int mode);

// 64-bit FNV-1a.
uint64_t Fnv1a(const std::vector<uint8_t> &bytes, uint64_t h = 14695981039346656037ull);

}  // namespace mervox_test
