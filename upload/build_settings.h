#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Values fixed when the release is configured (see the README); nothing here has a default.
namespace BuildSettings {

// The upload endpoint, an https:// URL whose path is /upload; empty when none was configured.
std::string_view uploadURL();

// The support e-mail address: the mail fallback's recipient and the done screen's address.
std::string_view supportEmail();

// Extra trust anchors (PEM) for the upload's TLS; empty means the system's store only.
std::string_view caFile();

// The archive size above which the command line warns that e-mail may refuse the attachment.
std::uint64_t mailAttachmentWarnBytes();

// The application's information dictionary ("CFBundleShortVersionString", "QuorvelIngestToken").
std::optional<std::string> infoDictionaryValue(std::string_view key);

}  // namespace BuildSettings
