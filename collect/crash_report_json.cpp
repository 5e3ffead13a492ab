#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "collect/crash_analysis.h"
#include "collect/crash_formats.h"
#include "collect/crash_image.h"

namespace CrashAnalysis {
namespace {

using nlohmann::json;

// Only these parts of the body are kept while parsing; the rest (the memory summary, the shared
// cache, register dumps of every thread ...) is dropped as soon as it is read.
const std::set<std::string, std::less<>> kBodyKeys = {"procName",   "bundleInfo",     "osVersion",
                                                      "exception",  "faultingThread", "threads",
                                                      "usedImages", "captureTime"};

std::string text(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The member, or an empty value of the expected kind; never a copy of the body's bulk.
const json& member(const json& object, const char* key, const json& empty) {
  const auto found = object.find(key);
  return found != object.end() && found->type() == empty.type() ? *found : empty;
}

const json kNoObject = json::object();
const json kNoArray = json::array();

json parseBody(std::string_view body) {
  const json::parser_callback_t keepNeeded = [](int depth, json::parse_event_t event,
                                                json& parsed) {
    if (depth != 1 || event != json::parse_event_t::key) return true;
    return kBodyKeys.contains(parsed.get_ref<const std::string&>());
  };
  return json::parse(body.begin(), body.end(), keepNeeded, /*allow_exceptions=*/false);
}

void readHeader(const json& header, CrashReportAnalysis& out) {
  out.hostProcess = text(header, "app_name");
  if (out.hostProcess.empty()) out.hostProcess = text(header, "name");
  out.hostVersion = text(header, "app_version");
  out.osVersion = text(header, "os_version");
  out.reportTime = text(header, "timestamp");
}

// The body's own fields take over where the header left a gap.
void readProcess(const json& body, CrashReportAnalysis& out) {
  if (out.hostProcess.empty()) out.hostProcess = text(body, "procName");
  if (out.hostVersion.empty()) {
    out.hostVersion = text(member(body, "bundleInfo", kNoObject), "CFBundleShortVersionString");
  }
  if (out.osVersion.empty()) {
    const json& os = member(body, "osVersion", kNoObject);
    out.osVersion = text(os, "train");
    if (const std::string build = text(os, "build"); !build.empty()) {
      out.osVersion += " (" + build + ")";
    }
  }
  if (out.reportTime.empty()) out.reportTime = text(body, "captureTime");
  const json& exception = member(body, "exception", kNoObject);
  out.exceptionType = text(exception, "type");
  if (const std::string signal = text(exception, "signal"); !signal.empty()) {
    out.exceptionType += out.exceptionType.empty() ? signal : " (" + signal + ")";
  }
}

struct Image {
  std::string name;
  bool quorvel = false;
};

std::vector<Image> readImages(const json& body, CrashReportAnalysis& out) {
  std::vector<Image> images;
  const json& list = member(body, "usedImages", kNoArray);
  for (const json& entry : list) {
    Image image{.name = text(entry, "name")};
    image.quorvel = isQuorvelImage(text(entry, "path"), text(entry, "CFBundleIdentifier"));
    if (image.quorvel && out.quorvelVersion.empty()) {
      out.quorvelVersion = text(entry, "CFBundleShortVersionString");
    }
    images.push_back(std::move(image));
  }
  return images;
}

std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + digits;
}

// "3  Quorvel  QuorvelDSP::process + 120", or the offset in the image when there is no symbol.
std::string frameLine(std::size_t index, const json& frame, const Image* image) {
  std::string line = std::to_string(index) + "  " + (image ? image->name : "???") + "  ";
  const std::string symbol = text(frame, "symbol");
  if (!symbol.empty()) {
    line += symbol;
    if (const auto at = frame.find("symbolLocation");
        at != frame.end() && at->is_number_unsigned()) {
      line += " + " + std::to_string(at->get<std::uint64_t>());
    }
  } else if (const auto at = frame.find("imageOffset");
             at != frame.end() && at->is_number_unsigned()) {
    line += "+ " + hex(at->get<std::uint64_t>());
  }
  return line;
}

const Image* imageOf(const json& frame, const std::vector<Image>& images) {
  const auto index = frame.find("imageIndex");
  if (index == frame.end() || !index->is_number_unsigned()) return nullptr;
  const auto at = index->get<std::uint64_t>();
  return at < images.size() ? &images[at] : nullptr;
}

// Walks the whole crashing thread for the verdict; keeps only its top frames for display.
bool readCrashingThread(const json& thread, const std::vector<Image>& images,
                        CrashReportAnalysis& out) {
  if (!thread.is_object()) return false;
  const json& frames = member(thread, "frames", kNoArray);
  bool quorvelOnThread = false;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Image* image = imageOf(frames[i], images);
    quorvelOnThread = quorvelOnThread || (image && image->quorvel);
    if (i < kTopFrames) out.topFrames.push_back(frameLine(i, frames[i], image));
  }
  return quorvelOnThread;
}

void unreadable(CrashReportAnalysis& out, std::string problem) {
  out.verdict = CrashVerdict::unreadable;
  out.problem = std::move(problem);
}

}  // namespace

void readJsonReport(std::string_view header, std::string_view body, CrashReportAnalysis& out) {
  const json head = json::parse(header.begin(), header.end(), nullptr, false);
  if (head.is_discarded() || !head.is_object()) {
    return unreadable(out, "the first line is not a JSON object");
  }
  readHeader(head, out);
  const json parsed = parseBody(body);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return unreadable(out, "the report's body is not complete JSON");
  }
  readProcess(parsed, out);
  const std::vector<Image> images = readImages(parsed, out);
  const auto faulting = parsed.find("faultingThread");
  const json& threads = member(parsed, "threads", kNoArray);
  if (faulting == parsed.end() || !faulting->is_number_unsigned() || !threads.is_array() ||
      faulting->get<std::uint64_t>() >= threads.size()) {
    return unreadable(out, "the report names no crashing thread that it lists");
  }
  const std::uint64_t crashed = faulting->get<std::uint64_t>();
  out.crashedThread = std::to_string(crashed);
  const bool onThread = readCrashingThread(threads[crashed], images, out);
  const bool loaded =
      std::any_of(images.begin(), images.end(), [](const Image& image) { return image.quorvel; });
  out.verdict = onThread ? CrashVerdict::quorvelOnCrashingThread
                : loaded ? CrashVerdict::quorvelLoadedElsewhere
                         : CrashVerdict::quorvelNotLoaded;
}

}  // namespace CrashAnalysis
