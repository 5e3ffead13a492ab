#pragma once

#include <functional>
#include <string>

#include "bundle/bundle_builder.h"
#include "collect/collected_data.h"
#include "run/collection_stages.h"
#include "upload/delivery.h"

// The steps a run delegates, as values so that tests can put fakes in their place.
struct RunServices {
  std::function<CollectedData(const StatusPoster&)> collect;
  std::function<BuildOutcome(const CollectedData&, const std::string& userNote,
                             const BundleBuilder::BuildOptions& options)>
      build;
  std::function<Delivery(const std::string& archivePath)> upload;
  std::function<MailOutcome(const std::string& archivePath)> openMailFallback;

  // The real collectors, bundle builder, upload client and mail fallback, with the build's
  // endpoint and support address.
  static RunServices real();
};
