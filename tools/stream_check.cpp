// SPDX-License-Identifier: BSD-3-Clause
#include "tools/stream_check.h"

#include <cstring>

#include "mervox.h"

namespace mervox_tool {

namespace {

bool Starts(const uint8_t *h, size_t n, const char *sig, size_t at = 0) {
  const size_t k = std::strlen(sig);
  return n >= at + k && std::memcmp(h + at, sig, k) == 0;
}

// The length of the MPEG audio frame whose header is at h, or 0 if h holds
// no valid header (layer I to III, any version, no free-format bitrate).
size_t MpegFrameBytes(const uint8_t *h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;  // version 1: reserved; layer 0: reserved
  const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  static const int kRates[3] = {44100, 48000, 32000};
  static const int kKbps[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},   // MPEG-1 layer I
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},      // layer II
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},      // layer III
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},      // MPEG-2/2.5 layer I
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},           // layers II and III
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  const int v1 = version == 3;
  const int rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int l = 3 - layer;  // 0: layer I
  const long bps = kKbps[v1 ? 0 : 1][l][bitrateIndex] * 1000L;
  if (l == 0) return static_cast<size_t>((12 * bps / rate + pad) * 4);
  const long perFrame = (l == 2 && !v1) ? 72 : 144;
  return static_cast<size_t>(perFrame * bps / rate + pad);
}

// Three MPEG audio frame headers in a row, each where the one before ends.
bool MpegFrames(const uint8_t *h, size_t n) {
  size_t at = 0;
  for (int k = 0; k < 3; k++) {
    if (at + 4 > n) return false;
    const size_t len = MpegFrameBytes(h + at);
    if (len < 4) return false;
    at += len;
  }
  return true;
}

}  // namespace

const char *OtherFormatName(const uint8_t *h, size_t n) {
  if (Starts(h, n, "fLaC")) return "FLAC";
  if (Starts(h, n, "OggS")) {
    // The first page's first packet names the codec.
    if (Starts(h, n, "OpusHead", 28)) return "Ogg Opus";
    if (Starts(h, n, "\x01vorbis", 28)) return "Ogg Vorbis";
    if (Starts(h, n, "\x7f" "FLAC", 28)) return "Ogg FLAC";
    if (Starts(h, n, "Speex   ", 28)) return "Ogg Speex";
    return "Ogg";
  }
  // Short signatures are checked further where a stream could begin with
  // them: an ID3v2 tag has a version of 2 to 4 and a size of 7-bit bytes.
  if (Starts(h, n, "ID3") && (n < 10 || (h[3] >= 2 && h[3] <= 4 && ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0)))
    return "MP3 (with an ID3 tag)";
  if (Starts(h, n, "RIFX")) return "RIFX (big-endian RIFF)";
  if (Starts(h, n, "RF64") || Starts(h, n, "BW64")) return "RF64";
  if (Starts(h, n, "riff\x2e\x91\xcf\x11")) return "Sony Wave64";
  if (Starts(h, n, "RIFF") && n >= 12 && !Starts(h, n, "WAVE", 8)) return "RIFF (not WAVE)";
  if (Starts(h, n, "FORM") && (Starts(h, n, "AIFF", 8) || Starts(h, n, "AIFC", 8))) return "AIFF";
  // An AU header is at least 24 bytes, its encoding 1 to 27.
  if (Starts(h, n, ".snd") &&
      (n < 16 || (((h[4] | h[5] | h[6]) != 0 || h[7] >= 24) && (h[12] | h[13] | h[14]) == 0 && h[15] >= 1 &&
                  h[15] <= 27)))
    return "Sun/NeXT AU";
  if (Starts(h, n, "caff")) return "CAF";
  if (Starts(h, n, "#!AMR")) return "AMR";
  if (Starts(h, n, "MAC ")) return "Monkey's Audio";
  if (Starts(h, n, "wvpk")) return "WavPack";
  if (Starts(h, n, "\x1a\x45\xdf\xa3")) return "Matroska/WebM";
  if (Starts(h, n, "ftyp", 4)) return "MP4/M4A";
  if (Starts(h, n, "#!SILK")) return "SILK";
  if (n >= 4 && MpegFrames(h, n)) return "MPEG audio (MP3)";
  return nullptr;
}

void FrameCheck::Add(int bytes, bool bad) {
  const bool speech = bytes == MERVOX_BYTES_6K3 || bytes == MERVOX_BYTES_5K3;
  bool odd = bad;
  // Untransmitted frames follow a SID (or begin a stream cut in a pause).
  if (bytes == MERVOX_BYTES_UNTRANSMITTED && (prev_ == MERVOX_BYTES_6K3 || prev_ == MERVOX_BYTES_5K3)) odd = true;
  // A coder keeps its rate; another rate is a change of mode mid-stream.
  if (speech && lastSpeech_ != 0 && bytes != lastSpeech_) odd = true;
  frames_++;
  if (odd) implausible_++;
  prev_ = bytes;
  if (speech) lastSpeech_ = bytes;
}

bool FrameCheck::MostlyInvalid() const { return frames_ >= 10 && implausible_ * 4 > frames_; }

bool FrameCheck::LooksValid(long minFrames) const { return frames_ >= minFrames && implausible_ * 20 <= frames_; }

bool LooksLikeG7231(const uint8_t *head, size_t n) {
  mervox_decoder *dec = mervox_decoder_create(nullptr);
  if (!dec) return false;
  FrameCheck check;
  for (size_t at = 0; at < n;) {
    const int bytes = mervox_frame_bytes(head[at]);
    if (at + static_cast<size_t>(bytes) > n) break;
    int16_t pcm[MERVOX_FRAME_SAMPLES];
    check.Add(bytes, mervox_decode(dec, head + at, bytes, pcm) == MERVOX_BAD_FRAME);
    at += static_cast<size_t>(bytes);
  }
  mervox_decoder_destroy(dec);
  return check.LooksValid(10);
}

}  // namespace mervox_tool
