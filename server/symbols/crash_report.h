#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What symbolication reads of a crash report: the images with their UUIDs and load addresses,
// the threads' frames as an image and an offset into it, the crashed thread and the exception.
// Reports come from the bundle's au-crashes.txt, which holds each report's first lines: a text
// report cut before its "Binary Images:" reads without images, and says so in `problem`.
namespace CrashReport {

// A host has a few hundred threads at most and a stack rarely 512 frames deep; a report past
// these is cut to them rather than read without end.
inline constexpr std::size_t kMostThreads = 1024;
inline constexpr std::size_t kMostFrames = 512;
inline constexpr std::size_t kMostImages = 4096;

struct Image {
  std::string uuid{};  // as MachOFile::canonicalUuid writes it; empty when the report has none
  std::string name{};  // the identifier or file name the report gives
  std::string version{};
  std::uint64_t base = 0;
  std::uint64_t end = 0;  // text reports only: the last address, for finding a frame's image
  bool quorvel = false;
};

struct Frame {
  int image = -1;  // into Report::images; -1 when the report does not say
  std::uint64_t offset = 0;
};

struct Thread {
  std::size_t number = 0;  // as the report counts its threads
  bool crashed = false;
  std::vector<Frame> frames{};
};

struct Report {
  std::string name{};           // the report's file name, as the bundle shows it
  std::string form{};           // "ips" (JSON body) or "crash" (text body)
  std::string exceptionType{};  // "EXC_BAD_ACCESS (SIGSEGV)"
  std::string host{};           // the crashed process
  std::string macOSVersion{};   // "macOS 14.4.1 (23E224)"
  std::vector<Image> images{};
  std::vector<Thread> threads{};
  std::string problem{};  // why the report could not be read whole; empty when it could
};

// One excerpt of au-crashes.txt: "=== NAME ===" and the report's first lines.
struct Excerpt {
  std::string name{};
  std::string_view text;
};

// The excerpts in their order; text before the first header is not a report.
std::vector<Excerpt> splitExcerpts(std::string_view auCrashes);

// Never fails: what cannot be read is left empty and `problem` says why.
Report read(std::string name, std::string_view text);

// A report's text as it is kept: without surrounding blanks, control characters made '?', at
// most 200 bytes.
std::string field(std::string_view text);

// The image is the plug-in's: a binary inside one of its bundles, or named for it.
bool isQuorvel(std::string_view path, std::string_view identifier);

}  // namespace CrashReport
