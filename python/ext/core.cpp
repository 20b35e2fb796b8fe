// SPDX-License-Identifier: BSD-3-Clause
// mervox._core: the library's public C API for the Python package. The
// Python layer (src/mervox) checks and converts its inputs; this module
// takes whole frames in contiguous arrays, writes into arrays the caller
// allocated, and codes without the GIL so that threads run side by side.
#include <mervox.h>
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>

namespace nb = nanobind;

namespace {

// Read-only view of a one-dimensional, contiguous CPU array. The const element type lets read-only
// arrays bind too, and contiguity is what allows data() to be walked as a plain pointer with the
// GIL released.
template <typename T>
using In = nb::ndarray<const T, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
// Writable counterpart of In for arrays the caller allocated. Results land directly in the
// caller's memory, so the bindings below mark these arguments noconvert.
template <typename T>
using Out = nb::ndarray<T, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

constexpr size_t kFrame = MERVOX_FRAME_SAMPLES;

// Turns a library code into a Python exception: MERVOX_ALLOC_FAIL surfaces as MemoryError, every
// other code as ValueError with the library's text after what.
[[noreturn]] void Fail(const std::string &what, int code) {
  if (code == MERVOX_ALLOC_FAIL) throw std::bad_alloc();
  throw nb::value_error((what + ": " + mervox_strerror(code)).c_str());
}

void Require(bool ok, const char *message) {
  if (!ok) throw nb::value_error(message);
}

// Owns one library encoder and serializes access to it. Encode releases the GIL while it works, so
// the GIL alone does not keep two Python threads off the same instance; mu_ does.
class Encoder {
 public:
  explicit Encoder(int mode) {
    int err = MERVOX_OK;
    enc_ = mervox_encoder_create(mode, &err);
    // Throwing here skips the destructor, which is harmless because enc_ is null and there is
    // nothing to free.
    if (!enc_) Fail("mode " + std::to_string(mode), err);
  }
  ~Encoder() { mervox_encoder_destroy(enc_); }
  // A copy would hold the same enc_ and destroy it a second time.
  Encoder(const Encoder &) = delete;
  Encoder &operator=(const Encoder &) = delete;

  // Codes pcm.size() / 240 frames into out (24 bytes of room per frame) and,
  // if given, their reconstruction into preview; returns the bytes written.
  size_t Encode(In<int16_t> pcm, Out<uint8_t> out, std::optional<Out<int16_t>> preview) {
    // An empty pcm passes: the loop does not run and the result is 0.
    Require(pcm.size() % kFrame == 0, "pcm must hold whole frames of 240 samples");
    const size_t frames = pcm.size() / kFrame;
    // Room is checked for the worst case, since a frame's size is known only once it is coded: 720
    // samples are 3 frames and need 72 bytes, even if fewer get written.
    Require(out.size() >= frames * MERVOX_MAX_FRAME_BYTES, "out is too small");
    Require(!preview || preview->size() >= pcm.size(), "preview is too small");
    const int16_t *in = pcm.data();
    uint8_t *bytes = out.data();
    int16_t *rec = preview ? preview->data() : nullptr;
    size_t written = 0;
    int err = MERVOX_OK;
    {
      // Declared before the lock so that it is destroyed after it: mu_ is released first, then the
      // GIL is taken back. In the opposite order this thread would wait for the GIL while holding
      // mu_, and a thread in state() or Locked(), holding the GIL and waiting for mu_, would
      // deadlock with it.
      nb::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(mu_);
      // Input and preview advance by a fixed 240 samples a frame, the output by what each frame
      // took: a 24-byte frame followed by a 4-byte one leaves written at 28, with no padding
      // between them.
      for (size_t f = 0; f < frames; f++) {
        const int n = rec ? mervox_encode_preview(enc_, in + f * kFrame, bytes + written, rec + f * kFrame)
                          : mervox_encode(enc_, in + f * kFrame, bytes + written);
        if (n < 0) {
          err = n;
          break;
        }
        written += static_cast<size_t>(n);
      }
    }
    // Raised once the lock is released and the GIL held again. Frames coded before the failure
    // have already advanced the stream, and their byte count is not returned.
    if (err != MERVOX_OK) Fail("encode", err);
    return written;
  }

  int mode() const {
    int m = 0;
    Check("mode", Locked([&] { return mervox_encoder_get_mode(enc_, &m); }));
    return m;
  }
  void set_mode(int m) { Check("mode " + std::to_string(m), Locked([&] { return mervox_encoder_set_mode(enc_, m); })); }
  float vad_threshold() const {
    float f = 0.0f;
    Check("vad_threshold", Locked([&] { return mervox_encoder_get_vad_threshold(enc_, &f); }));
    return f;
  }
  void set_vad_threshold(float f) {
    Check("vad_threshold " + std::to_string(f), Locked([&] { return mervox_encoder_set_vad_threshold(enc_, f); }));
  }
  void reset() { Check("reset", Locked([&] { return mervox_encoder_reset(enc_); })); }

  // The instance's bytes: its settings and the whole state of its stream.
  // An instance holds no pointers, so these bytes copied into another
  // instance continue the stream there.
  nb::bytes state() const {
    // Taken under the lock so that the snapshot falls between Encode calls, not in the middle of a
    // frame. The bytes object holds its own copy.
    std::lock_guard<std::mutex> lock(mu_);
    return nb::bytes(reinterpret_cast<const char *>(enc_), static_cast<size_t>(mervox_encoder_get_size()));
  }
  void set_state(nb::bytes bytes) {
    const size_t size = static_cast<size_t>(mervox_encoder_get_size());
    Require(bytes.size() == size, "an encoder state must be as long as an instance");
    std::lock_guard<std::mutex> lock(mu_);
    unsigned char *mem = reinterpret_cast<unsigned char *>(enc_);
    // Kept for the rollback: the new bytes can only be checked once they are in the instance.
    std::string before(reinterpret_cast<const char *>(mem), size);
    std::memcpy(mem, bytes.c_str(), size);
    int m = 0;
    // Calls the library directly, because mode() would lock mu_ again. On failure the old bytes go
    // back, so a rejected state leaves the stream where it was.
    if (mervox_encoder_get_mode(enc_, &m) != MERVOX_OK) {
      std::memcpy(mem, before.data(), size);
      throw nb::value_error("not an encoder state: its settings are not those of any mode");
    }
  }

 private:
  static void Check(const std::string &what, int code) {
    if (code < 0) Fail(what, code);
  }
  // Runs f with mu_ held and returns its code; the lock is gone before Check can throw. f must not
  // call another locking method, as mu_ is not recursive. The GIL stays held, so a call made
  // during a long Encode waits for it to finish.
  template <typename F>
  int Locked(F f) const {
    std::lock_guard<std::mutex> lock(mu_);
    return f();
  }

  mervox_encoder *enc_ = nullptr;
  mutable std::mutex mu_;  // one instance must not code on two threads at once
};


// Walks the frames of a stream by their first bytes; the count of whole
// frames, or ValueError if the data ends inside one.
size_t FrameCount(In<uint8_t> data) {
  const uint8_t *p = data.data();
  const size_t len = data.size();
  size_t pos = 0, frames = 0;
  while (pos < len) {
    const size_t need = static_cast<size_t>(mervox_frame_bytes(p[pos]));
    // The loop condition keeps pos below len, so the subtraction cannot wrap. With 30 bytes, a
    // 24-byte frame leaves 6; if the next one needs 20, this throws.
    if (len - pos < need)
      throw nb::value_error(("data ends inside a frame: the frame at byte " + std::to_string(pos) + " needs " +
                             std::to_string(need) + " bytes, " + std::to_string(len - pos) + " remain")
                                .c_str());
    pos += need;
    frames++;
  }
  return frames;
}

class Decoder {
 public:
  explicit Decoder(bool postfilter) {
    int err = MERVOX_OK;
    dec_ = mervox_decoder_create(&err);
    if (!dec_) Fail("decoder", err);
    set_postfilter(postfilter);
  }
  ~Decoder() { mervox_decoder_destroy(dec_); }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  // Decodes the whole frames of data into out (240 samples each); a frame
  // whose lost[i] is nonzero is concealed instead. Returns the number of
  // frames that could not be decoded (concealed by the library).
  int Decode(In<uint8_t> data, Out<int16_t> out, std::optional<In<uint8_t>> lost) {
    // Walks the whole stream before anything is decoded. Data that ends inside a frame is thus
    // refused with the decoder's state untouched, and the loop below can read p[pos] without a
    // bounds check.
    const size_t frames = FrameCount(data);
    Require(out.size() >= frames * kFrame, "out is too small");
    Require(!lost || lost->size() >= frames, "lost is too small");
    const uint8_t *p = data.data();
    const uint8_t *drop = lost ? lost->data() : nullptr;
    int16_t *pcm = out.data();
    int bad = 0, err = MERVOX_OK;
    {
      nb::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(mu_);
      size_t pos = 0;
      for (size_t f = 0; f < frames; f++) {
        const int len = mervox_frame_bytes(p[pos]);
        const bool gone = drop && drop[f];
        // A lost frame is passed as null with length 0, but its bytes must still be present in
        // data: pos moves on by the length its first byte gives.
        const int n = mervox_decode(dec_, gone ? nullptr : p + pos, gone ? 0 : len, pcm + f * kFrame);
        // A bad frame is counted and decoding goes on; any other negative code stops the loop and
        // is raised.
        if (n == MERVOX_BAD_FRAME) {
          bad++;
        } else if (n < 0) {
          err = n;
          break;
        }
        pos += static_cast<size_t>(len);
      }
    }
    if (err != MERVOX_OK) Fail("decode", err);
    return bad;
  }

  // out.size() / 240 lost frames, concealed.
  void Conceal(Out<int16_t> out) {
    Require(out.size() % kFrame == 0, "out must hold whole frames of 240 samples");
    int16_t *pcm = out.data();
    const size_t frames = out.size() / kFrame;
    int err = MERVOX_OK;
    {
      nb::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(mu_);
      // Unlike Decode, stops at any negative code.
      for (size_t f = 0; f < frames && err == MERVOX_OK; f++) {
        const int n = mervox_decode(dec_, nullptr, 0, pcm + f * kFrame);
        if (n < 0) err = n;
      }
    }
    if (err != MERVOX_OK) Fail("conceal", err);
  }

  bool postfilter() const {
    int on = 0;
    std::lock_guard<std::mutex> lock(mu_);
    const int r = mervox_decoder_get_postfilter(dec_, &on);
    if (r < 0) Fail("postfilter", r);
    return on != 0;
  }
  void set_postfilter(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    const int r = mervox_decoder_set_postfilter(dec_, on ? 1 : 0);
    if (r < 0) Fail("postfilter", r);
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    const int r = mervox_decoder_reset(dec_);
    if (r < 0) Fail("reset", r);
  }

  // The instance's bytes, as for the encoder.
  nb::bytes state() const {
    std::lock_guard<std::mutex> lock(mu_);
    return nb::bytes(reinterpret_cast<const char *>(dec_), static_cast<size_t>(mervox_decoder_get_size()));
  }
  void set_state(nb::bytes bytes) {
    const size_t size = static_cast<size_t>(mervox_decoder_get_size());
    Require(bytes.size() == size, "a decoder state must be as long as an instance");
    std::lock_guard<std::mutex> lock(mu_);
    std::memcpy(reinterpret_cast<unsigned char *>(dec_), bytes.c_str(), size);
  }

 private:
  mervox_decoder *dec_ = nullptr;
  // Guards dec_ as in Encoder; not recursive, so a method holding it must not call another that
  // locks.
  mutable std::mutex mu_;
};

}  // namespace

NB_MODULE(_core, m) {
  m.doc() = "Low-level bindings of the mervox C API (use the mervox package instead).";
  m.attr("FRAME_SAMPLES") = static_cast<int>(MERVOX_FRAME_SAMPLES);
  m.attr("DELAY_SAMPLES") = static_cast<int>(MERVOX_DELAY_SAMPLES);
  m.attr("MAX_FRAME_BYTES") = static_cast<int>(MERVOX_MAX_FRAME_BYTES);
  m.def("version", [] { return mervox_version_string(); });

  // noconvert on out and preview makes a mismatched array a TypeError. A converted one would be a
  // temporary copy, and the results written there would be lost to the caller.
  nb::class_<Encoder>(m, "Encoder")
      .def(nb::init<int>(), nb::arg("mode"))
      .def("encode", &Encoder::Encode, nb::arg("pcm"), nb::arg("out").noconvert(),
           nb::arg("preview").noconvert() = nb::none())
      .def_prop_rw("mode", &Encoder::mode, &Encoder::set_mode)
      .def_prop_rw("vad_threshold", &Encoder::vad_threshold, &Encoder::set_vad_threshold)
      .def("reset", &Encoder::reset)
      .def("state", &Encoder::state)
      .def("set_state", &Encoder::set_state, nb::arg("state"));

  m.def("frame_bytes", [](uint8_t first) { return mervox_frame_bytes(first); }, nb::arg("first_byte"));
  m.def("frame_count", &FrameCount, nb::arg("data"));
  // data and lost are only read, so they may be converted; out must be the caller's own array, as
  // for the encoder.
  nb::class_<Decoder>(m, "Decoder")
      .def(nb::init<bool>(), nb::arg("postfilter"))
      .def("decode", &Decoder::Decode, nb::arg("data"), nb::arg("out").noconvert(),
           nb::arg("lost") = nb::none())
      .def("conceal", &Decoder::Conceal, nb::arg("out").noconvert())
      .def_prop_rw("postfilter", &Decoder::postfilter, &Decoder::set_postfilter)
      .def("reset", &Decoder::reset)
      .def("state", &Decoder::state)
      .def("set_state", &Decoder::set_state, nb::arg("state"));
}
