// libFuzzer target for the command-line encoder's input path: arbitrary
// bytes as an audio file must give samples or a clear error, never a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/audio_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = "/tmp/mervox-audio-fuzz-" + std::to_string(getpid());
  if (size == 0) return 0;
  const bool raw = data[0] == 'R';
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  mervox_tool::AudioInput in;
  std::string err;
  if (!in.Open(path, raw, &err)) {
    if (err.empty()) std::abort();  // a failure must say why
    return 0;
  }
  int16_t buf[4096];
  long total = 0;
  for (;;) {
    const long n = in.Read(buf, 4096, &err);
    if (n < 0) {
      if (err.empty()) std::abort();
      break;
    }
    if (n == 0 || (total += n) > (1L << 22)) break;
  }
  return 0;
}
