/*
 * Binds a run's steps to their real functions. The upload and mail lambdas read the build's
 * settings at each call, not when the struct is made.
 */
#include "run/run_services.h"

#include "upload/build_settings.h"
#include "upload/mail_fallback.h"
#include "upload/upload_client.h"

RunServices RunServices::real() {
  return RunServices{
      .collect = collectDiagnostics,
      .build = BundleBuilder::build,
      .upload =
          [](const std::string& archivePath) {
            return UploadService::upload(archivePath, UploadConfig::fromBuild());
          },
      .openMailFallback =
          [](const std::string& archivePath) {
            return UploadService::openMailFallback(archivePath, BuildSettings::supportEmail());
          },
  };
}
