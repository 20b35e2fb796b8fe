// SPDX-License-Identifier: BSD-3-Clause
// mervox beside two speech codecs of similar bitrate, on the same speech,
// in one process: Speex narrowband at quality 2 (5.95 kbit/s) and Opus (SILK)
// at 6 kbit/s, complexity 0. The encoders take turns, round after round, so
// that a busy machine slows them alike; the fastest round of each counts.
// Then the decoders, the same way, on what each encoder wrote: mervox at
// both rates with its postfilter on and off.
//
//   mervox_side_by_side [--rounds N] [--only NAME]
//
// NAME is mode0..mode5, speex or opus: encode the corpus once with that
// encoder alone (for instruction counts under callgrind). mode1-batch8
// (mode5-batch8, ...-batch16) codes it as eight (sixteen) streams with
// mervox_encode_batch, mode1-calls8 (...) as the same streams with separate
// mervox_encode calls: frames per core of a media server.
#include <opus.h>
#include <pthread.h>
#include <speex/speex.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mervox.h"
#include "support/speech.h"

namespace {

// CPU time of this thread in seconds.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::vector<int16_t> Corpus() {
  std::vector<int16_t> v;
  for (const char *n : {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw", "kristoff.raw", "mmt1.raw", "hts.raw"}) {
    const std::vector<int16_t> f = mervox_test::LoadCodec2(n);
    v.insert(v.end(), f.begin(), f.end());
  }
  v.resize(v.size() / 480 * 480);  // whole 20 ms and 30 ms frames
  return v;
}

// Each encoder codes the whole corpus and returns a checksum of its output
// (so that nothing is optimised away).
unsigned EncodeMervox(const std::vector<int16_t> &pcm, int mode) {
  INITenc(mode);
  unsigned sum = 0;
  uint8_t out[24];
  for (size_t f = 0; f + 240 <= pcm.size(); f += 240) sum += static_cast<unsigned>(EncSoundFrame(&pcm[f], out)) + out[0];
  return sum;
}

// The corpus as k streams (k equal parts, one instance each) coded a frame
// of every stream at a time: with mervox_encode_batch, or with k separate
// mervox_encode calls.
unsigned EncodeMervoxStreams(const std::vector<int16_t> &pcm, int mode, int k, bool batch) {
  constexpr int kMax = 64;
  // Not on the stack, so that the stack measurement below sees the call's own.
  static mervox_encoder *enc[kMax];
  static uint8_t out[kMax][24];
  static uint8_t *outp[kMax];
  static const int16_t *in[kMax];
  static int bytes[kMax];
  for (int i = 0; i < k; i++) enc[i] = mervox_encoder_create(mode, nullptr);
  const size_t per = pcm.size() / 240 / static_cast<size_t>(k);
  unsigned sum = 0;
  for (int i = 0; i < k; i++) outp[i] = out[i];
  for (size_t f = 0; f < per; f++) {
    for (int i = 0; i < k; i++) in[i] = &pcm[240 * (static_cast<size_t>(i) * per + f)];
    if (batch) {
      mervox_encode_batch(enc, in, outp, bytes, k);
    } else {
      for (int i = 0; i < k; i++) bytes[i] = mervox_encode(enc[i], in[i], out[i]);
    }
    for (int i = 0; i < k; i++) sum += static_cast<unsigned>(bytes[i]) + out[i][0];
  }
  for (int i = 0; i < k; i++) mervox_encoder_destroy(enc[i]);
  return sum;
}

unsigned EncodeSpeex(const std::vector<int16_t> &pcm) {
  void *enc = speex_encoder_init(&speex_nb_mode);
  int q = 2;
  speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &q);
  SpeexBits bits;
  speex_bits_init(&bits);
  unsigned sum = 0;
  char out[200];
  for (size_t f = 0; f + 160 <= pcm.size(); f += 160) {
    speex_bits_reset(&bits);
    speex_encode_int(enc, const_cast<spx_int16_t *>(&pcm[f]), &bits);
    const int n = speex_bits_write(&bits, out, sizeof out);
    sum += static_cast<unsigned>(n) + static_cast<unsigned char>(out[0]);
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  return sum;
}

unsigned EncodeOpus(const std::vector<int16_t> &pcm) {
  int err = 0;
  OpusEncoder *enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK) return 0;
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(6000));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(0));
  unsigned sum = 0;
  unsigned char out[200];
  for (size_t f = 0; f + 160 <= pcm.size(); f += 160) {
    const opus_int32 n = opus_encode(enc, &pcm[f], 160, out, sizeof out);
    sum += static_cast<unsigned>(n) + out[0];
  }
  opus_encoder_destroy(enc);
  return sum;
}

// Peak stack of the encoder: a thread runs on a stack painted with a pattern,
// and the depth where the pattern ends is measured, less that of a thread
// that does nothing.
struct StackRun {
  const std::vector<int16_t> *pcm;
  int mode;     // -1: do nothing
  int streams;  // 0: EncSoundFrame; k: mervox_encode_batch of k streams
};

void *RunOnStack(void *arg) {
  const StackRun *r = static_cast<const StackRun *>(arg);
  if (r->mode >= 0) {
    std::vector<int16_t> pcm(r->pcm->begin(), r->pcm->begin() + 240 * 400);  // allocated before the frames
    if (r->streams > 0)
      EncodeMervoxStreams(pcm, r->mode, r->streams, true);
    else
      EncodeMervox(pcm, r->mode);
  }
  return nullptr;
}

size_t StackDepth(const std::vector<int16_t> &pcm, int mode, int streams = 0) {
  static unsigned char stack[1 << 20];
  std::memset(stack, 0xA5, sizeof stack);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, sizeof stack);
  StackRun run = {&pcm, mode, streams};
  pthread_t t;
  if (pthread_create(&t, &attr, RunOnStack, &run) != 0) return 0;
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  size_t low = 0;
  while (low < sizeof stack && stack[low] == 0xA5) low++;
  return sizeof stack - low;
}

// ---- Decoding ---------------------------------------------------------------

// What each encoder wrote for the corpus, frame by frame.
using Packets = std::vector<std::vector<unsigned char>>;

Packets PacketsMervox(const std::vector<int16_t> &pcm, int mode) {
  mervox_encoder *enc = mervox_encoder_create(mode, nullptr);
  Packets p;
  uint8_t out[24];
  for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
    const int n = mervox_encode(enc, &pcm[f], out);
    p.emplace_back(out, out + n);
  }
  mervox_encoder_destroy(enc);
  return p;
}

Packets PacketsSpeex(const std::vector<int16_t> &pcm) {
  void *enc = speex_encoder_init(&speex_nb_mode);
  int q = 2;
  speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &q);
  SpeexBits bits;
  speex_bits_init(&bits);
  Packets p;
  char out[200];
  for (size_t f = 0; f + 160 <= pcm.size(); f += 160) {
    speex_bits_reset(&bits);
    speex_encode_int(enc, const_cast<spx_int16_t *>(&pcm[f]), &bits);
    const int n = speex_bits_write(&bits, out, sizeof out);
    p.emplace_back(out, out + n);
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  return p;
}

Packets PacketsOpus(const std::vector<int16_t> &pcm) {
  int err;
  OpusEncoder *enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(6000));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(0));
  Packets p;
  unsigned char out[400];
  for (size_t f = 0; f + 160 <= pcm.size(); f += 160) {
    const opus_int32 n = opus_encode(enc, &pcm[f], 160, out, sizeof out);
    p.emplace_back(out, out + (n > 0 ? n : 0));
  }
  opus_encoder_destroy(enc);
  return p;
}

unsigned DecodeMervox(const Packets &p, int postfilter) {
  mervox_decoder *dec = mervox_decoder_create(nullptr);
  mervox_decoder_set_postfilter(dec, postfilter);
  unsigned sum = 0;
  int16_t out[240];
  for (const auto &f : p) {
    mervox_decode(dec, f.data(), static_cast<int>(f.size()), out);
    sum += static_cast<unsigned>(out[17]);
  }
  mervox_decoder_destroy(dec);
  return sum;
}

unsigned DecodeSpeex(const Packets &p) {
  void *dec = speex_decoder_init(&speex_nb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  unsigned sum = 0;
  spx_int16_t out[160];
  for (const auto &f : p) {
    speex_bits_read_from(&bits, reinterpret_cast<const char *>(f.data()), static_cast<int>(f.size()));
    speex_decode_int(dec, &bits, out);
    sum += static_cast<unsigned>(out[17]);
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(dec);
  return sum;
}

unsigned DecodeOpus(const Packets &p) {
  int err;
  OpusDecoder *dec = opus_decoder_create(8000, 1, &err);
  unsigned sum = 0;
  opus_int16 out[160];
  for (const auto &f : p) {
    const int n = opus_decode(dec, f.data(), static_cast<opus_int32>(f.size()), out, 160, 0);
    sum += static_cast<unsigned>(out[17] + n);
  }
  opus_decoder_destroy(dec);
  return sum;
}

struct Decoder {
  std::string name;
  const Packets *packets;
  int kind;  // 0 mervox, 1 speex, 2 opus
  int postfilter;
  double best = 1e30;
};

unsigned RunDecoder(const Decoder &d) {
  if (d.kind == 0) return DecodeMervox(*d.packets, d.postfilter);
  return d.kind == 1 ? DecodeSpeex(*d.packets) : DecodeOpus(*d.packets);
}

struct Encoder {
  std::string name;
  int mode;  // mervox mode, or -1 speex, -2 opus
  int streams = 0;     // k streams at a time (mervox), 0 for one
  bool batch = false;  // the k streams by mervox_encode_batch, else by k calls
  double best = 1e30;
};

// Frames of 30 ms an encoder codes of the corpus.
double Frames30(const Encoder &e, const std::vector<int16_t> &pcm) {
  const size_t f = pcm.size() / 240;
  return static_cast<double>(e.streams > 0 ? f / static_cast<size_t>(e.streams) * static_cast<size_t>(e.streams) : f);
}

unsigned Run(const Encoder &e, const std::vector<int16_t> &pcm) {
  if (e.mode >= 0 && e.streams > 0) return EncodeMervoxStreams(pcm, e.mode, e.streams, e.batch);
  if (e.mode >= 0) return EncodeMervox(pcm, e.mode);
  return e.mode == -1 ? EncodeSpeex(pcm) : EncodeOpus(pcm);
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 7;
  std::string only;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
      only = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--only mode0..mode5|speex|opus|mode1-batch8|...]\n", argv[0]);
      return 2;
    }
  }
  const std::vector<int16_t> pcm = Corpus();
  if (pcm.empty()) {
    std::fprintf(stderr, "codec2-examples not installed\n");
    return 1;
  }
  std::vector<Encoder> encs;
  for (int m = 0; m < 6; m++) encs.push_back({"mode" + std::to_string(m), m});
  const size_t speexAt = encs.size();
  encs.push_back({"speex", -1});
  encs.push_back({"opus", -2});
  // Many streams on one core: a batch of 8 against 8 separate calls.
  for (int m : {1, 5})
    for (int k : {8, 16}) {
      encs.push_back({"mode" + std::to_string(m) + "-batch" + std::to_string(k), m, k, true});
      encs.push_back({"mode" + std::to_string(m) + "-calls" + std::to_string(k), m, k, false});
    }

  unsigned check = 0;
  if (!only.empty()) {
    for (const Encoder &e : encs)
      if (e.name == only) {
        check = Run(e, pcm);
        std::printf("%s: %zu frames of 30 ms, checksum %u\n", e.name.c_str(), pcm.size() / 240, check);
        return 0;
      }
    std::fprintf(stderr, "unknown encoder %s\n", only.c_str());
    return 2;
  }

  const double frames30 = static_cast<double>(pcm.size()) / 240.0;
  for (int r = 0; r < rounds; r++)
    for (Encoder &e : encs) {
      const double t0 = CpuSeconds();
      check += Run(e, pcm);
      const double t = CpuSeconds() - t0;
      if (t < e.best) e.best = t;
    }
  const double speex = encs[speexAt].best / Frames30(encs[speexAt], pcm);
  const double opus = encs[speexAt + 1].best / Frames30(encs[speexAt + 1], pcm);
  std::printf("%.1f s of speech, fastest of %d interleaved rounds, CPU time per 30 ms of audio\n",
              frames30 * 0.03, rounds);
  std::printf("%-14s %10s %14s %14s\n", "encoder", "us/30ms", "speex/mervox", "opus/mervox");
  for (const Encoder &e : encs) {
    const double per = e.best / Frames30(e, pcm);
    const double us = per * 1e6;
    if (e.mode >= 0)
      std::printf("%-14s %10.1f %14.2f %14.2f\n", e.name.c_str(), us, speex / per, opus / per);
    else
      std::printf("%-14s %10.1f\n", e.name.c_str(), us);
  }

  const Packets hi = PacketsMervox(pcm, 1), lo = PacketsMervox(pcm, 0), spx = PacketsSpeex(pcm),
                ops = PacketsOpus(pcm);
  std::vector<Decoder> decs = {{"6.3 pf on", &hi, 0, 1}, {"6.3 pf off", &hi, 0, 0}, {"5.3 pf on", &lo, 0, 1},
                               {"5.3 pf off", &lo, 0, 0}, {"speex", &spx, 1, 0}, {"opus", &ops, 2, 0}};
  for (int r = 0; r < rounds; r++)
    for (Decoder &d : decs) {
      const double t0 = CpuSeconds();
      check += RunDecoder(d);
      const double t = CpuSeconds() - t0;
      if (t < d.best) d.best = t;
    }
  const double speexDec = decs[4].best, opusDec = decs[5].best;
  std::printf("%-10s %8s %14s %14s\n", "decoder", "us/30ms", "speex/mervox", "opus/mervox");
  for (const Decoder &d : decs) {
    const double us = d.best / frames30 * 1e6;
    if (d.kind == 0)
      std::printf("%-10s %8.2f %14.2f %14.2f\n", d.name.c_str(), us, speexDec / d.best, opusDec / d.best);
    else
      std::printf("%-10s %8.2f\n", d.name.c_str(), us);
  }

  const size_t idle = StackDepth(pcm, -1);
  std::printf("one encoder: %d bytes of state (mervox_encoder_get_size); peak stack of EncSoundFrame per mode:",
              mervox_encoder_get_size());
  for (int m = 0; m < 6; m++) std::printf(" %zu", StackDepth(pcm, m) - idle);
  std::printf(" bytes;\npeak stack of mervox_encode_batch of 8 streams (mode 1, mode 5): %zu %zu bytes\n",
              StackDepth(pcm, 1, 8) - idle, StackDepth(pcm, 5, 8) - idle);
  std::printf("(checksum %u)\n", check);
  return 0;
}
