#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/webhook/webhook_settings.h"

// The webhook's options of the server's command line, as the shared parser passed them on:
// --webhook URL (repeatable), --webhook-secret-file PATH, --webhook-format json|slack and
// --desk-url BASE. The key is read from its file, never taken from the command line.
namespace WebhookOptions {

using RawOptions = std::vector<std::pair<std::string, std::string>>;

// A key shorter than this is guessable offline from one signed request.
inline constexpr std::size_t kMinimumKeyBytes = 32;

// Fills `settings`; returns an error line for the usage message, or empty.
std::string parse(const RawOptions& options, WebhookSettings& settings);

}  // namespace WebhookOptions
