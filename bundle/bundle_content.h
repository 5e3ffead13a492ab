#pragma once

#include <optional>
#include <string>

#include "bundle/bundle_builder.h"
#include "bundle/bundle_folder.h"

namespace BundleBuilder {

// Everything one bundle holds, rendered before anything is written: the record (redacted when
// asked), the note, the summary and the added files. The bundle's entries point into it.
class BundleContent {
 public:
  BundleContent(const CollectedData& data, const std::string& userNote, const BuildOptions& options,
                FileAccess::TimePoint moment);
  BundleContent(const BundleContent&) = delete;
  BundleContent& operator=(const BundleContent&) = delete;

  const CollectedData& data() const { return redacted_ ? *redacted_ : original_; }
  std::vector<BundleFile> files() const { return bundleFiles(data(), texts_); }

 private:
  const CollectedData& original_;
  std::optional<CollectedData> redacted_;
  std::string note_;
  std::string summary_;
  std::string crashAnalysis_;
  std::string collectionNotes_;
  std::string facts_;
  BundleTexts texts_;
};

}  // namespace BundleBuilder
