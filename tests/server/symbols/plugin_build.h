#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Two releases of a small stand-in for the plug-in, built for arm64 and x86_64 with Debian's
// LLVM (clang, ld64.lld, llvm-lipo, dsymutil), each with a universal dSYM. Built once into the
// build folder and read by every test process; `skipReason` says which tool is missing when it
// could not be.
//
// Its source has two bugs: a null load in dsp::clampGain (inlined into dsp::helper, called by
// dsp::process_block, called by render), and a null store in dsp::mix_bus (called by
// render_bus), and a null load in dsp::tail_leaf, which dsp::tail_caller reaches by a tail call
// (a jump that leaves no frame of its own), called by render_tail. The second release moves
// every function by adding one before them.
namespace PluginBuild {

// The source lines a symbolicated frame must name.
inline constexpr unsigned kClampGainLoadLine = 5;
inline constexpr unsigned kHelperLine = 8;
inline constexpr unsigned kProcessBlockCallLine = 10;
inline constexpr unsigned kMixBusStoreLine = 14;
inline constexpr unsigned kRenderLine = 17;
inline constexpr unsigned kRenderBusLine = 18;
inline constexpr unsigned kTailLeafLoadLine = 20;
inline constexpr unsigned kTailCallerLine = 21;
inline constexpr unsigned kRenderTailLine = 23;

struct Slice {
  std::string version;  // "2.3.0", "2.4.0"
  std::string architecture;
  std::string uuid;  // as llvm-dwarfdump reads it from the dSYM
  // Offsets into the image: "loadInClampGain" and "storeInMixBus" (where each bug faults),
  // "afterCallToHelper", "afterCallToProcessBlock", "afterCallToMixBus" (return addresses),
  // "loadInTailLeaf" (the third bug's fault), "tailCallToLeaf" (dsp::tail_caller's jump to
  // dsp::tail_leaf) and "afterCallToTailCaller" (in render_tail). 0 when not found.
  std::map<std::string, std::uint64_t> offsets;
};

struct Release {
  std::string version;
  std::string binary;  // the universal dylib, without DWARF
  std::string dsym;    // its universal .dSYM bundle
};

struct Fixture {
  std::string folder;
  std::vector<Release> releases;
  std::vector<Slice> slices;  // each release's arm64 then x86_64
  std::string skipReason;
};

const Fixture& fixture();

// Runs a shell command line; its standard output, or nothing when it fails.
std::string run(const std::string& command);

}  // namespace PluginBuild
