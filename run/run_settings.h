#pragma once

#include <cstdint>
#include <string>

// What the build fixed that the front ends show, so that they need not reach past the run.
namespace RunSettings {

// The support e-mail address: the mail fallback's recipient.
std::string supportAddress();

// The project's version, as the application's information dictionary gives it ("0" without).
std::string version();

// The archive size above which the command line warns that e-mail may refuse the attachment.
std::uint64_t mailAttachmentWarnBytes();

}  // namespace RunSettings
