#include <chrono>
#include <cstdlib>
#include <string>

#include "cli/cli_main.h"
#include "upload/build_settings.h"
#include "upload/mail_fallback.h"
#include "upload/upload_client.h"
#include "upload/upload_config.h"

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

// The command-line front end exactly as shipped, except that the endpoint, its trust anchor, the
// token, the support address and the answer's time bound (in milliseconds) come from the
// environment, so that the end-to-end test can
// point it at a reference server on loopback. Only this test driver reads them.
int main(int argc, char** argv) {
  UploadConfig config = UploadConfig::fromBuild();
  config.endpoint = environment("QUORVEL_E2E_ENDPOINT");
  config.caFile = environment("QUORVEL_E2E_CA_FILE");
  config.infoDictionary = [token = environment("QUORVEL_E2E_TOKEN")](std::string_view key) {
    if (key == "QuorvelIngestToken") return std::optional<std::string>(token);
    return BuildSettings::infoDictionaryValue(key);
  };
  RunServices services = RunServices::real();
  const std::string answerTimeout = environment("QUORVEL_E2E_ANSWER_TIMEOUT_MS");
  if (!answerTimeout.empty())
    config.answerTimeout = std::chrono::milliseconds(std::stol(answerTimeout));
  services.upload = [config](const std::string& archivePath) {
    return UploadService::upload(archivePath, config);
  };
  const std::string address = environment("QUORVEL_E2E_SUPPORT_EMAIL");
  services.openMailFallback = [address](const std::string& archivePath) {
    return UploadService::openMailFallback(archivePath, address);
  };
  return runCli(argc, argv, std::move(services), address);
}
