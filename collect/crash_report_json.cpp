#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "collect/crash_analysis.h"
#include "collect/crash_formats.h"
#include "collect/crash_image.h"
#include "collect/json_outline.h"

namespace CrashAnalysis {
namespace {

using nlohmann::json;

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

void fill(std::string& field, const json& header, const char* key) {
  if (field.empty()) field = text(header, key);
}

void readHeader(const json& header, CrashReportAnalysis& out) {
  fill(out.hostProcess, header, "app_name");
  fill(out.hostProcess, header, "name");
  fill(out.hostVersion, header, "app_version");
  fill(out.osVersion, header, "os_version");
  fill(out.reportTime, header, "timestamp");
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
std::string frameLine(std::size_t index, const json& frame, const std::string* imageName) {
  std::string line = std::to_string(index) + "  " + (imageName ? *imageName : "???") + "  ";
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

// The body's members that the verdict reads. The thread list and the image list make up nearly
// all of a report; they are only outlined, and of them only the crashing thread and the few
// images that matter are parsed.
struct Body {
  json small = json::object();  // every member needed except the two lists
  std::optional<std::string_view> threads;
  std::optional<std::string_view> images;
};

const std::set<std::string, std::less<>> kSmallKeys = {
    "procName", "bundleInfo", "osVersion", "exception", "faultingThread", "captureTime"};

json parsePart(std::string_view part) {
  return json::parse(part.begin(), part.end(), nullptr, /*allow_exceptions=*/false);
}

// A key as the parser would decode it; keys with escapes are rare enough to parse alone.
std::string decodedKey(std::string_view rawKey) {
  if (rawKey.find('\\') == std::string_view::npos) return std::string(rawKey);
  const json key = parsePart("\"" + std::string(rawKey) + "\"");
  return key.is_string() ? key.get<std::string>() : std::string();
}

// Nothing when the body is not one complete JSON object. A member named twice counts as its last.
std::optional<Body> outlineBody(std::string_view text) {
  Body body;
  bool isObject = false;
  const bool complete =
      JsonOutline::readDocument(text, [&](std::string_view rawKey, std::string_view value) {
        isObject = true;
        const std::string key = decodedKey(rawKey);
        const bool isArray = value.starts_with('[');
        if (key == "threads") {
          body.threads = isArray ? std::optional(value) : std::nullopt;
        } else if (key == "usedImages") {
          body.images = isArray ? std::optional(value) : std::nullopt;
        } else if (kSmallKeys.contains(key)) {
          body.small[key] = parsePart(value);
        }
      });
  const std::size_t start = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  isObject = isObject || (start != std::string_view::npos && text[start] == '{');
  if (!complete || !isObject) return std::nullopt;
  return body;
}

// Parsing an image only to find it is not the plug-in's is wasted: an image can only be the
// plug-in's when its text names it, or hides letters behind \u escapes.
bool mayBeQuorvel(std::string_view image) {
  return Text::containsNoCase(image, "quorvel") || image.find("\\u") != std::string_view::npos;
}

// Of the used images: which are the plug-in's, and the names of those the top frames show.
struct Images {
  std::vector<bool> quorvel;
  std::map<std::uint64_t, std::string> names;
};

Images readImages(std::optional<std::string_view> list, const std::set<std::uint64_t>& named,
                  CrashReportAnalysis& out) {
  Images images;
  if (!list) return images;
  JsonOutline::forEachElement(*list, [&](std::string_view element) {
    const std::uint64_t index = images.quorvel.size();
    const bool wanted = named.contains(index);
    bool quorvel = false;
    if (wanted || mayBeQuorvel(element)) {
      const json entry = parsePart(element);
      quorvel = isQuorvelImage(text(entry, "path"), text(entry, "CFBundleIdentifier"));
      if (quorvel && out.quorvelVersion.empty()) {
        out.quorvelVersion = text(entry, "CFBundleShortVersionString");
      }
      if (wanted) images.names[index] = text(entry, "name");
    }
    images.quorvel.push_back(quorvel);
    return true;
  });
  return images;
}

std::optional<std::uint64_t> imageIndex(const json& frame) {
  const auto index = frame.find("imageIndex");
  if (index == frame.end() || !index->is_number_unsigned()) return std::nullopt;
  return index->get<std::uint64_t>();
}

// The thread list's element at `wanted` (a thread, whatever its form), and how many elements
// were seen: all of them when the list is shorter.
std::pair<std::optional<std::string_view>, std::uint64_t> threadAt(
    std::optional<std::string_view> list, std::uint64_t wanted) {
  std::optional<std::string_view> found;
  std::uint64_t seen = 0;
  if (!list) return {found, seen};
  JsonOutline::forEachElement(*list, [&](std::string_view element) {
    if (seen++ == wanted) found = element;
    return !found;
  });
  return {found, seen};
}

std::set<std::uint64_t> topFrameImages(const json& frames) {
  std::set<std::uint64_t> named;
  for (std::size_t i = 0; i < frames.size() && i < kTopFrames; ++i) {
    if (const auto index = imageIndex(frames[i])) named.insert(*index);
  }
  return named;
}

// Walks the whole crashing thread for the verdict; keeps only its top frames for display.
std::optional<std::uint64_t> imageOf(const json& frame, const Images& images) {
  const std::optional<std::uint64_t> index = imageIndex(frame);
  return index && *index < images.quorvel.size() ? index : std::nullopt;
}

bool readCrashingThread(const json& frames, const Images& images, CrashReportAnalysis& out) {
  bool quorvelOnThread = false;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::optional<std::uint64_t> index = imageOf(frames[i], images);
    quorvelOnThread = quorvelOnThread || (index && images.quorvel[*index]);
    if (i < kTopFrames) {
      out.topFrames.push_back(frameLine(i, frames[i], index ? &images.names.at(*index) : nullptr));
    }
  }
  return quorvelOnThread;
}

void unreadable(CrashReportAnalysis& out, std::string problem) {
  out.verdict = CrashVerdict::unreadable;
  out.problem = std::move(problem);
}

}  // namespace

bool readJsonHeader(std::string_view header, CrashReportAnalysis& out) {
  const json head = json::parse(header.begin(), header.end(), nullptr, false);
  if (head.is_discarded() || !head.is_object()) return false;
  readHeader(head, out);
  return true;
}

void readJsonReport(std::string_view header, std::string_view body, CrashReportAnalysis& out) {
  if (!readJsonHeader(header, out)) return unreadable(out, "the first line is not a JSON object");
  // The report is valid UTF-8 (analyse's precondition), so the parts the outline hands to the
  // parser are too: a part that does not parse is malformed JSON, never a text problem.
  const std::optional<Body> parsed = outlineBody(body);
  if (!parsed) return unreadable(out, "the report's body is not complete JSON");
  readProcess(parsed->small, out);
  const auto faulting = parsed->small.find("faultingThread");
  const bool named = faulting != parsed->small.end() && faulting->is_number_unsigned();
  const std::uint64_t crashed = named ? faulting->get<std::uint64_t>() : 0;
  const auto [threadText, threadCount] = threadAt(parsed->threads, crashed);
  const json thread = threadText ? parsePart(*threadText) : json();
  const json& frames = thread.is_object() ? member(thread, "frames", kNoArray) : kNoArray;
  const Images images = readImages(parsed->images, topFrameImages(frames), out);
  if (!named || !parsed->threads || crashed >= threadCount) {
    return unreadable(out, "the report names no crashing thread that it lists");
  }
  out.crashedThread = std::to_string(crashed);
  const bool onThread = thread.is_object() && readCrashingThread(frames, images, out);
  const bool loaded =
      std::find(images.quorvel.begin(), images.quorvel.end(), true) != images.quorvel.end();
  out.verdict = onThread ? CrashVerdict::quorvelOnCrashingThread
                : loaded ? CrashVerdict::quorvelLoadedElsewhere
                         : CrashVerdict::quorvelNotLoaded;
}

}  // namespace CrashAnalysis
