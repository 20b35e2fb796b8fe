// The process-wide encoder behind the exported entry points, for in-process
// checks (fuzzing). Not exported from the shared library.
#pragma once

#include "api/encoder_state.h"

namespace mervox {

const EncoderState &ProcessEncoderState();
const EncoderSettings &ProcessEncoderSettings();

}  // namespace mervox
