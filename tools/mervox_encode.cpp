// mervox-encode: raw 8 kHz s16le mono PCM in, G.723.1 stream out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mervox.h"

static void Usage(FILE *f) {
  std::fprintf(f,
               "usage: mervox-encode [--mode N] [--vad-threshold X] IN.raw OUT.g723\n"
               "  IN.raw    8000 Hz signed 16-bit little-endian mono PCM ('-' for stdin)\n"
               "  OUT.g723  G.723.1 frames back to back ('-' for stdout)\n"
               "  --mode N           0..5 (default 1: 6.3 kbit/s)\n"
               "  --vad-threshold X  factor on the speech detector's threshold (default 1.0)\n");
}

int main(int argc, char **argv) {
  int mode = 1;
  float thr = 1.0f;
  const char *in = nullptr, *outName = nullptr;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "--mode" || a == "--vad-threshold") && i + 1 < argc) {
      char *end = nullptr;
      const char *v = argv[++i];
      if (a == "--mode") {
        long m = std::strtol(v, &end, 10);
        if (*v == '\0' || *end != '\0' || m < 0 || m > 5) {
          std::fprintf(stderr, "mervox-encode: --mode takes 0..5, not '%s'\n", v);
          return 2;
        }
        mode = static_cast<int>(m);
      } else {
        thr = std::strtof(v, &end);
        if (*v == '\0' || *end != '\0') {
          std::fprintf(stderr, "mervox-encode: --vad-threshold takes a number, not '%s'\n", v);
          return 2;
        }
      }
    } else if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "mervox-encode: unknown or incomplete option '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    } else if (!in) {
      in = argv[i];
    } else if (!outName) {
      outName = argv[i];
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (!in || !outName) {
    Usage(stderr);
    return 2;
  }
  FILE *fi = std::strcmp(in, "-") == 0 ? stdin : std::fopen(in, "rb");
  if (!fi) {
    std::fprintf(stderr, "mervox-encode: cannot open '%s': %s\n", in, std::strerror(errno));
    return 1;
  }
  FILE *fo = std::strcmp(outName, "-") == 0 ? stdout : std::fopen(outName, "wb");
  if (!fo) {
    std::fprintf(stderr, "mervox-encode: cannot create '%s': %s\n", outName, std::strerror(errno));
    return 1;
  }
  INITenc(mode);
  SetVadThr(thr);
  for (;;) {
    unsigned char raw[480];
    size_t got = std::fread(raw, 1, sizeof raw, fi);
    if (got == 0) break;
    std::memset(raw + got, 0, sizeof raw - got);  // pad a partial last frame
    int16_t pcm[240];
    for (int i = 0; i < 240; i++) pcm[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    uint8_t frame[24];
    const int32_t half = EncSoundFrame(pcm, frame);
    const size_t n = half == 0 ? 1 : static_cast<size_t>(half) * 2;
    if (std::fwrite(frame, 1, n, fo) != n) {
      std::fprintf(stderr, "mervox-encode: write error on '%s': %s\n", outName, std::strerror(errno));
      return 1;
    }
    if (got < sizeof raw) break;
  }
  if (std::ferror(fi)) {
    std::fprintf(stderr, "mervox-encode: read error on '%s'\n", in);
    return 1;
  }
  if (std::fflush(fo) != 0 || (fo != stdout && std::fclose(fo) != 0)) {
    std::fprintf(stderr, "mervox-encode: write error on '%s': %s\n", outName, std::strerror(errno));
    return 1;
  }
  return 0;
}
