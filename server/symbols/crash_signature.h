#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What makes two crash reports the same crash: the exception and the functions of the
// plug-in at the top of the crashed thread. Addresses, lines, parameter lists and inlined
// helpers are left out: they move between releases while the bug stays where it was.
namespace CrashSignature {

// The plug-in's frames that name a crash: deeper ones are the host's way of calling it, which
// differs from one DAW to the next.
inline constexpr std::size_t kFrames = 3;

struct Signature {
  std::string text{};    // "EXC_BAD_ACCESS (SIGSEGV)|dsp::helper|dsp::process_block|render"
  std::string digest{};  // 16 hexadecimal digits of its SHA-256: the group's id
  std::string title{};   // "EXC_BAD_ACCESS (SIGSEGV) in dsp::helper"
};

// `functions`: the crashed thread's symbolicated plug-in frames, top first, each the function
// that holds the code (not an inlined one). Nothing when there is none.
std::optional<Signature> make(std::string_view exceptionType,
                              const std::vector<std::string>& functions);

// "dsp::process_block(float*, int) const" to "dsp::process_block".
std::string withoutParameters(std::string_view function);

}  // namespace CrashSignature
