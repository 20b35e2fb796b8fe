// SPDX-License-Identifier: BSD-3-Clause
#include "tools/frame_loss.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace mervox_tool {

namespace {

using u128 = unsigned __int128;

// numpy's SeedSequence of one integer, its pool of four words, and the four
// 64-bit words PCG64 takes from it.
constexpr uint32_t kInitA = 0x43b0d7e5, kMultA = 0x931e8875, kInitB = 0x8b51f9dd, kMultB = 0x58f38ded;
constexpr uint32_t kMixL = 0xca01f9dd, kMixR = 0x4973f715;

// The running hash advances with every call, so the order and number of calls matter: the same
// word hashed second gives another result than hashed first.
uint32_t HashMix(uint32_t value, uint32_t *hash) {
  value ^= *hash;
  *hash *= kMultA;
  value *= *hash;
  return value ^ (value >> 16);
}

uint32_t Mix(uint32_t x, uint32_t y) {
  uint32_t r = kMixL * x - kMixR * y;
  return r ^ (r >> 16);
}

void SeedWords(uint64_t seed, uint64_t out[4]) {
  std::vector<uint32_t> entropy;
  // Cuts the seed into 32-bit words, lowest first: 2^32 + 5 gives 5, then 1. Seed 0 gives none
  // here, so the next line supplies one zero word.
  for (uint64_t s = seed; s > 0; s >>= 32) entropy.push_back(static_cast<uint32_t>(s));
  if (entropy.empty()) entropy.push_back(0);
  uint32_t pool[4];
  uint32_t hash = kInitA;
  for (size_t i = 0; i < 4; i++) pool[i] = HashMix(i < entropy.size() ? entropy[i] : 0, &hash);
  for (size_t src = 0; src < 4; src++)
    for (size_t dst = 0; dst < 4; dst++)
      if (src != dst) pool[dst] = Mix(pool[dst], HashMix(pool[src], &hash));
  for (size_t src = 4; src < entropy.size(); src++)
    for (size_t dst = 0; dst < 4; dst++) pool[dst] = Mix(pool[dst], HashMix(entropy[src], &hash));
  uint32_t words[8];
  uint32_t h = kInitB;
  for (size_t i = 0; i < 8; i++) {
    uint32_t v = pool[i % 4] ^ h;
    h *= kMultB;
    v *= h;
    words[i] = v ^ (v >> 16);
  }
  for (size_t i = 0; i < 4; i++) out[i] = static_cast<uint64_t>(words[2 * i]) | static_cast<uint64_t>(words[2 * i + 1]) << 32;
}

const u128 kMultiplier = (static_cast<u128>(2549297995355413924ull) << 64) | 4865540595714422341ull;

// A set of k distinct values out of 0..n-1 as numpy's choice(n, k,
// replace=False) draws them (only the set matters here, not its order).
std::vector<uint64_t> Choose(Pcg64 *g, uint64_t n, uint64_t k) {
  std::vector<uint64_t> picked;
  if (n > 10000 && k > n / 50) {
    // A shuffle of the tail of 0..n-1.
    std::vector<uint64_t> idx(n);
    for (uint64_t i = 0; i < n; i++) idx[i] = i;
    // The floor of 1 ends the loop before i can go below 0, where an unsigned i would wrap; with k
    // == n, position 0 needs no draw.
    const uint64_t first = std::max<uint64_t>(n - k, 1);
    for (uint64_t i = n - 1; i >= first; i--) {
      const uint64_t j = g->Bounded(i);
      std::swap(idx[i], idx[j]);
    }
    picked.assign(idx.begin() + static_cast<long>(n - k), idx.end());
  } else {
    // Floyd's algorithm.
    std::unordered_set<uint64_t> seen;
    // Needs k <= n, which LostFrames ensures. A repeated draw is replaced by j, which no earlier
    // round could reach, so the picks stay distinct. For n = 4, k = 2: j = 2 may draw 1; if j = 3
    // draws 1 again, 3 is taken.
    for (uint64_t j = n - k; j < n; j++) {
      const uint64_t v = g->Bounded(j);
      picked.push_back(seen.insert(v).second ? v : j);
      if (picked.back() == j) seen.insert(j);
    }
  }
  return picked;
}

}  // namespace

Pcg64::Pcg64(uint64_t seed) {
  uint64_t w[4];
  SeedWords(seed, w);
  const u128 init = static_cast<u128>(w[0]) << 64 | w[1];
  const u128 seq = static_cast<u128>(w[2]) << 64 | w[3];
  // The low bit is forced to 1: the generator needs an odd increment for its full period.
  inc_ = seq << 1 | 1;
  state_ = 0;
  state_ = state_ * kMultiplier + inc_;
  state_ += init;
  state_ = state_ * kMultiplier + inc_;
}

uint64_t Pcg64::Next64() {
  state_ = state_ * kMultiplier + inc_;
  const uint64_t x = static_cast<uint64_t>(state_ >> 64) ^ static_cast<uint64_t>(state_);
  const unsigned rot = static_cast<unsigned>(state_ >> 122);
  // A right rotation by the state's top six bits. The mask makes the left shift 0 when rot is 0; a
  // shift by 64 would be undefined.
  return (x >> rot) | (x << ((64 - rot) & 63));
}

uint32_t Pcg64::Next32() {
  if (hasHalf_) {
    hasHalf_ = false;
    return half_;
  }
  // The low half goes out first and the high half waits; Next64 neither uses nor clears it.
  const uint64_t v = Next64();
  hasHalf_ = true;
  half_ = static_cast<uint32_t>(v >> 32);
  return static_cast<uint32_t>(v);
}

uint64_t Pcg64::Bounded(uint64_t top) {
  if (top == 0) return 0;
  if (top <= 0xFFFFFFFFull) {
    // excl would wrap to 0 here, and the remainder below would divide by it.
    if (top == 0xFFFFFFFFull) return Next32();
    const uint32_t excl = static_cast<uint32_t>(top) + 1;
    uint64_t m = static_cast<uint64_t>(Next32()) * excl;
    uint32_t left = static_cast<uint32_t>(m);
    if (left < excl) {
      // This equals 2^32 mod excl. Redrawing below it evens out the odds: for top = 2, excl is 3
      // and the threshold 1, so a left of 0 is redrawn.
      const uint32_t threshold = (0xFFFFFFFFu - static_cast<uint32_t>(top)) % excl;
      while (left < threshold) {
        m = static_cast<uint64_t>(Next32()) * excl;
        left = static_cast<uint32_t>(m);
      }
    }
    return m >> 32;
  }
  // Streams of more than 2^32 frames (over four years) draw 64-bit values.
  const u128 excl = static_cast<u128>(top) + 1;
  u128 m = static_cast<u128>(Next64()) * excl;
  uint64_t left = static_cast<uint64_t>(m);
  if (left < excl) {
    const uint64_t threshold = (0xFFFFFFFFFFFFFFFFull - top) % static_cast<uint64_t>(excl);
    while (left < threshold) {
      m = static_cast<u128>(Next64()) * excl;
      left = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

std::vector<bool> LostFrames(uint64_t frames, double share, uint64_t seed, uint64_t burst) {
  std::vector<bool> lost(frames, false);
  if (burst < 1) burst = 1;
  // Rounded up so that a shorter last run counts: 10 frames in bursts of 4 make 3 runs, the last
  // holding frames 8 and 9. A share of 0.5 then gives 1.5, rounded to 2 lost runs.
  const uint64_t runs = (frames + burst - 1) / burst;
  // Python's round(): halves to even.
  const uint64_t drop = static_cast<uint64_t>(std::nearbyint(share * static_cast<double>(runs)));
  if (drop == 0) return lost;
  Pcg64 g(seed);
  for (uint64_t r : Choose(&g, runs, std::min(drop, runs)))
    for (uint64_t f = r * burst; f < std::min(frames, (r + 1) * burst); f++) lost[f] = true;
  return lost;
}

}  // namespace mervox_tool
