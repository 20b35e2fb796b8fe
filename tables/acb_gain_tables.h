// Five-tap adaptive-codebook gain codebooks of the G.723.1 bitstream.
// A row is b0..b4, then -b0^2..-b4^2, then the ten cross terms -bi*bj in the
// order (0,1) (0,2) (1,2) (0,3) (1,3) (2,3) (0,4) (1,4) (2,4) (3,4), so that
// its dot product with the correlation vector of a lag is the search
// criterion. Row 0 is all zeros.
#pragma once

namespace mervox {

extern const float acbGainTable85[85][20];
extern const float acbGainTable170[170][20];

}  // namespace mervox
