#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collected_data.h"

using StatusPoster = std::function<void(const std::string& statusText)>;

// The seven collection stages, in order, each announced through postStatus before it starts.
CollectedData collectDiagnostics(const StatusPoster& postStatus);

// One stage of the collection: the status posted before it, the work that fills its fields, and
// what those fields hold when the work throws instead.
struct CollectionStage {
  std::string status;
  std::function<void(CollectedData&)> collect;
  std::function<void(CollectedData&, const std::string& sentence)> markNotCollected;
};

// The seven stages, in order, with the real collectors.
std::vector<CollectionStage> collectionStages();

// Runs the stages in order, each announced through postStatus before it starts. Whatever one
// stage throws (an allocation failure included) costs only that stage: its fields get the
// sentence saying it could not be collected and why, and the next stage runs.
CollectedData runCollectionStages(const std::vector<CollectionStage>& stages,
                                  const StatusPoster& postStatus);

// "(could not be collected: <why>)", the why shown printable.
std::string notCollectedSentence(std::string_view why);
