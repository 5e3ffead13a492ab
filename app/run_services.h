#pragma once

#include <functional>
#include <string>

#include "app/collection_stages.h"
#include "base/result.h"
#include "bundle/bundle_writer.h"
#include "collect/collected_data.h"
#include "upload/mail_fallback.h"
#include "upload/upload_client.h"

// The steps a run delegates, as values so that tests can put fakes in their place. The build and
// the upload may yield a bare Result; the real ones add what the command line reports.
struct RunServices {
  std::function<CollectedData(const StatusPoster&)> collect;
  std::function<BuildOutcome(const CollectedData&, const std::string& userNote)> build;
  // Empty: the run stops once the archive is built (the command line's --no-upload).
  std::function<UploadAttempt(const std::string& archivePath)> upload;
  std::function<UploadResult(const std::string& archivePath)> openMailFallback;

  // The real collectors, bundle writer, upload client and mail fallback.
  static RunServices real();
};
