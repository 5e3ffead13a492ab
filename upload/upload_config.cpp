/*
 * Fills an UploadConfig from the build's settings, leaving the timeouts at their defaults, and
 * filters the ingest token read through its dictionary.
 */
#include "upload/upload_config.h"

#include "upload/build_settings.h"

UploadConfig UploadConfig::fromBuild() {
  return UploadConfig{
      .endpoint = std::string(BuildSettings::uploadURL()),
      .caFile = std::string(BuildSettings::caFile()),
      .infoDictionary = BuildSettings::infoDictionaryValue,
  };
}

namespace UploadService {

std::optional<std::string> ingestToken(const InfoDictionary& infoDictionary) {
  // The function must hold a target: calling an empty std::function throws.
  std::optional<std::string> token = infoDictionary("QuorvelIngestToken");
  if (!token || token->empty() || token->starts_with("$(")) return std::nullopt;
  return token;
}

}  // namespace UploadService
