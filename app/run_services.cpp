#include "app/run_services.h"

#include "bundle/bundle_builder.h"

RunServices RunServices::real() {
  return RunServices{
      .collect = collectDiagnostics,
      .build = BundleBuilder::build,
      .upload = UploadService::performUpload,
      .openMailFallback = UploadService::openMailFallback,
  };
}
