#pragma once

#include <string>

#include "tests/support/temp_home.h"

// Crash reports written after the public formats, one of each form a Mac writes: the JSON form of
// macOS 12 and later (a one-line header, then a body with the exception, the faulting thread, the
// threads' frames by image index and the used images), a JSON header line before a text body
// that names its thread with `Triggered by Thread:`, and the text form with `Crashed Thread:`.
// Each is small but shaped like what a Mac writes.
namespace CrashFixtures {

// LUNA crashed on its render thread (thread 2) inside the Audio Unit, version 1.4.0.
std::string quorvelOnCrashingThreadIps();
// Ableton Live crashed in CoreAudio on thread 0 with the VST3 loaded (version 1.4.1).
std::string quorvelLoadedElsewhereIps();
// Logic Pro crashed with no plug-in of ours loaded.
std::string quorvelNotLoadedIps();
// The Quorvel crash above, cut off in the middle of its JSON body.
std::string truncatedIps();
// Pro Tools, text form: crashed thread 12 inside the Audio Unit (matched by address range).
std::string quorvelOnCrashingThreadCrash();
// LUNA, a JSON header line (host, version, system, time) before a text body of the macOS 12 form:
// the exception, `Triggered by Thread: 3`, the threads and the images, with no host, system or time
// fields of its own. Crashed inside the Audio Unit, version 1.4.0.
std::string quorvelOnCrashingThreadHeaderAndText();
// REAPER, text form: the AU loaded, the crash in the host's own code.
std::string quorvelLoadedElsewhereCrash();
// Logic Pro, text form: no Quorvel image at all.
std::string quorvelNotLoadedCrash();
// A JSON report of many threads and images, about `megabytes` large, whose crashing thread
// (number 150) holds a Quorvel frame below its first ten frames.
std::string hugeIps(std::size_t megabytes);

// Writes into ~/Library/Logs/DiagnosticReports of the home: a Quorvel crash, a host crash with
// Quorvel loaded elsewhere, a crash without Quorvel and an unreadable (truncated) report, aged
// 1, 2, 3 and 4 hours in that order, so that the newest-first order is the order above.
void writeFourVerdicts(const TempHome& home);

}  // namespace CrashFixtures
