#include "run/collection_stages.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"
#include "collect/au_system_log.h"
#include "collect/collection_notes.h"
#include "collect/command_runner.h"
#include "collect/crash_reports.h"
#include "collect/luna_logs.h"
#include "collect/more_facts.h"
#include "collect/plugin_list.h"
#include "collect/system_info.h"

namespace {

constexpr const char* kAuvalCommand = "auval -v aufx Kzmq Vtrh";
constexpr const char* kAudioHardwareCommand = "system_profiler SPAudioDataType";

// Why the stage running now threw, in words for the bundle.
std::string reasonOfCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "not enough memory";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unexpected error";
  }
}

// Only the texts that the summary shows of this record; the flags stay false.
void markSystemInfo(CollectedData& data, const std::string& sentence) {
  data.commands.system.mac.macOSVersion = sentence;
  data.commands.system.mac.cpuModel = sentence;
  data.commands.system.mac.ramGB = sentence;
}

// Posts the stages' statuses in order, each once every stage before it has finished, whichever
// lane finishes first; the posts are made one at a time.
class StatusAnnouncer {
 public:
  StatusAnnouncer(const std::vector<CollectionStage>& stages, const StatusPoster& post)
      : stages_(stages), post_(post), finished_(stages.size(), false) {
    if (!stages_.empty()) announce(0);
  }

  void finished(std::size_t stage) {
    const std::lock_guard lock(mutex_);
    finished_[stage] = true;
    while (next_ < stages_.size() && finished_[next_ - 1]) announce(next_);
  }

 private:
  void announce(std::size_t stage) {
    next_ = stage + 1;
    // A status that cannot be posted (memory ran out) is only a status: the stages go on, and a
    // throw here would end the program from the commands' thread.
    try {
      post_(stages_[stage].status);
    } catch (...) {
    }
  }

  const std::vector<CollectionStage>& stages_;
  const StatusPoster& post_;
  std::mutex mutex_;
  std::vector<bool> finished_;
  std::size_t next_ = 0;
};

// Runs one stage on its lane's record; returns the notes it made, which leave the record so that
// the two lanes' notes can be put back in stage order.
std::vector<CollectionNote> runStage(const CollectionStage& stage, CollectedData& record) {
  try {
    stage.collect(record);
  } catch (...) {
    // The sentence is short: its own allocation does not fail where a huge one did.
    const std::string sentence = notCollectedSentence(reasonOfCurrentException());
    stage.markNotCollected(record, sentence);
    record.collectionNotes.push_back(
        {.subject = stage.status, .outcome = NoteOutcome::unreadable, .detail = sentence});
  }
  return std::exchange(record.collectionNotes, {});
}

// A thread running `work`, or none when no thread can be started.
template <class Work>
std::jthread startThread(Work work) {
  try {
    return std::jthread(std::move(work));
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace

std::string notCollectedSentence(std::string_view why) {
  return std::string(kNotCollectedPrefix) + Text::printableName(why) + ")";
}

std::vector<CollectionStage> collectionStages() {
  namespace Collector = DiagnosticsCollector;
  return {
      {"Gathering system info...",
       [](CollectedData& data) {
         data.commands.system = Collector::collectSystemInfo(data.collectionNotes);
       },
       markSystemInfo},
      {"Reading LUNA logs...", [](CollectedData& data) { Collector::collectLunaLogs(data); },
       [](CollectedData& data, const std::string& sentence) { data.files.lunaErrors = sentence; },
       Lane::files},
      {"Running auval...",
       [](CollectedData& data) {
         data.commands.auvalOutput = CollectionNotes::run(data.collectionNotes, kAuvalCommand)
                                         .value_or("auval not found or failed");
       },
       [](CollectedData& data, const std::string& sentence) {
         data.commands.auvalOutput = sentence;
       }},
      {"Checking crash reports...",
       [](CollectedData& data) { Collector::collectCrashReports(data); },
       [](CollectedData& data, const std::string& sentence) { data.files.auCrashes = sentence; },
       Lane::files},
      {"Reading system audio info...",
       [](CollectedData& data) {
         data.commands.systemAudio =
             CollectionNotes::run(data.collectionNotes, kAudioHardwareCommand).value_or("");
         Collector::collectMoreFacts(data.commands.system, data.commands.systemAudio,
                                     data.collectionNotes);
       },
       [](CollectedData& data, const std::string& sentence) {
         data.commands.systemAudio = sentence;
       }},
      {"Reading AU system log...",
       [](CollectedData& data) {
         data.commands.auSystemLog = Collector::collectAUSystemLog(data.collectionNotes);
       },
       [](CollectedData& data, const std::string& sentence) {
         data.commands.auSystemLog = sentence;
       }},
      {"Listing installed plugins...",
       [](CollectedData& data) { data.commands.pluginList = Collector::collectPluginList(); },
       [](CollectedData& data, const std::string& sentence) {
         data.commands.pluginList = sentence;
       }},
  };
}

CollectedData runCollectionStages(const std::vector<CollectionStage>& stages,
                                  const StatusPoster& postStatus) {
  std::vector<std::vector<CollectionNote>> notes(stages.size());
  std::array<CollectedData, 2> lanes;
  StatusAnnouncer announcer(stages, postStatus);
  const auto runLane = [&](Lane lane) {
    CollectedData& record = lanes[static_cast<std::size_t>(lane)];
    for (std::size_t i = 0; i < stages.size(); ++i) {
      if (stages[i].lane != lane) continue;
      notes[i] = runStage(stages[i], record);
      announcer.finished(i);
    }
  };
  {
    // The files are read on this thread, which builds the bundle next: the memory its reading
    // made the allocator take is there again for the bundle, instead of each growing its own.
    std::jthread commands = startThread([&] { runLane(Lane::commands); });
    runLane(Lane::files);
    // No thread for the commands' lane: it runs here, after the files.
    if (!commands.joinable()) runLane(Lane::commands);
  }
  // Each lane writes only its own sub-record.
  CollectedData record;
  record.commands = std::move(lanes[static_cast<std::size_t>(Lane::commands)].commands);
  record.files = std::move(lanes[static_cast<std::size_t>(Lane::files)].files);
  for (std::vector<CollectionNote>& stageNotes : notes) {
    std::move(stageNotes.begin(), stageNotes.end(), std::back_inserter(record.collectionNotes));
  }
  return record;
}

CollectedData collectDiagnostics(const StatusPoster& postStatus) {
  return runCollectionStages(collectionStages(), postStatus);
}
