#pragma once

#include <string_view>

#include "collect/evidence_records.h"

namespace AudioDevices {

struct DefaultDevices {
  AudioDevice input;
  AudioDevice output;
};

// The devices marked "Default Input Device: Yes" and "Default Output Device: Yes" in the audio
// hardware report (`system_profiler SPAudioDataType`), each with its "Current SampleRate". A
// device not found leaves its record empty; the first device marked wins.
DefaultDevices defaultDevices(std::string_view hardwareReport);

}  // namespace AudioDevices
