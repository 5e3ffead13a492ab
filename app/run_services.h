#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "bundle/bundle_builder.h"
#include "collect/collected_data.h"
#include "upload/upload_service.h"

using StatusPoster = std::function<void(const std::string& statusText)>;

// The steps a run delegates, as values so that tests can put fakes in their place. The build and
// the upload may yield a bare Result; the real ones add what the command line reports.
struct RunServices {
  std::function<CollectedData(const StatusPoster&)> collect;
  std::function<BuildOutcome(const CollectedData&, const std::string& userNote)> build;
  // Empty: the run stops once the archive is built (the command line's --no-upload).
  std::function<UploadAttempt(const std::string& zipURL)> upload;
  std::function<UploadResult(const std::string& zipURL)> openMailFallback;

  // The real collectors, bundle writer, upload client and mail fallback.
  static RunServices real();
};

// The seven collection stages, in order, each announced through postStatus before it starts.
CollectedData collectDiagnostics(const StatusPoster& postStatus);
