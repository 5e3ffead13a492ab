#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collected_data.h"

using StatusPoster = std::function<void(const std::string& statusText)>;

// The seven collection stages; their statuses are posted in order (see runCollectionStages).
CollectedData collectDiagnostics(const StatusPoster& postStatus);

// Stages run on two lanes side by side: the commands on one, the large files (the LUNA logs and
// the crash reports) on the other, so that waiting for a shell overlaps reading. On a large home
// the two take about as long.
enum class Lane { commands, files };

// One stage of the collection: the status posted for it, the work that fills its fields, what
// those fields hold when the work throws instead, and its lane. A stage writes only its own
// fields and reads only those of earlier stages on its lane.
struct CollectionStage {
  std::string status;
  std::function<void(CollectedData&)> collect;
  std::function<void(CollectedData&, const std::string& sentence)> markNotCollected;
  Lane lane = Lane::commands;
};

// The seven stages, in order, with the real collectors.
std::vector<CollectionStage> collectionStages();

// Runs each lane's stages in order, the two lanes side by side. The statuses are posted in the
// stages' order, each once every stage before it has finished, so they read as they would if
// the stages ran one after another; the record and its notes (in stage order) are the same as
// well. Whatever one stage throws (an allocation failure included) costs only that stage: its
// fields get the sentence saying it could not be collected and why, and the next stage runs.
CollectedData runCollectionStages(const std::vector<CollectionStage>& stages,
                                  const StatusPoster& postStatus);

// "(could not be collected: <why>)", the why shown printable.
std::string notCollectedSentence(std::string_view why);
