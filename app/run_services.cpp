/*
 * Binds the four steps that a run calls, from collecting to the mail fallback, to their real
 * implementations.
 */
#include "app/run_services.h"

#include "bundle/bundle_writer.h"

RunServices RunServices::real() {
  return RunServices{
      .collect = collectDiagnostics,
      .build =
          [](const CollectedData& data, const std::string& note) {
            // The run passes only the record and the note, so default options are supplied here.
            return BundleBuilder::buildInto(data, note, BundleBuilder::BuildOptions{});
          },
      .upload =
          [](const std::string& archivePath) { return UploadService::attemptUpload(archivePath); },
      .openMailFallback = UploadService::openMailFallback,
  };
}
