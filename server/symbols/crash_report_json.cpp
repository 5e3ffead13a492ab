#include "server/symbols/crash_report_json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/symbols/macho_file.h"

namespace CrashReportJson {
namespace {

using CrashReport::field;
using nlohmann::json;

// Where in the body an event is: only the places symbolication reads are told apart.
enum class Place : std::uint8_t {
  Body,
  OsVersion,
  Exception,
  Images,
  Image,
  Threads,
  Thread,
  Frames,
  Frame,
};

// What the next value is: the field named by the key just read, or an element of an array.
enum class Slot : std::uint8_t {
  Skipped,
  Top,
  ImageEntry,
  ThreadEntry,
  FrameEntry,
  ProcName,
  OsVersion,
  Exception,
  UsedImages,
  Threads,
  FaultingThread,
  Train,
  Build,
  Type,
  Signal,
  Uuid,
  Name,
  Version,
  Path,
  Identifier,
  Base,
  Triggered,
  Frames,
  ImageIndex,
  ImageOffset,
};

struct RawImage {
  std::string uuid{};
  std::string name{};
  std::string version{};
  std::string path{};
  std::string identifier{};
  std::uint64_t base = 0;
};

struct RawFrame {
  bool hasIndex = false;  // any value, as the document's contains() reads it
  std::uint64_t index = 0;
  std::uint64_t offset = 0;
};

struct RawThread {
  bool triggered = false;
  bool framesEnded = false;  // a frame that is not an object ends the list, as the bound does
  std::vector<RawFrame> frames{};
};

struct Body {
  bool object = false;
  std::string procName{};
  bool osVersionObject = false;
  std::string train{};
  std::string build{};
  bool exceptionObject = false;
  std::string type{};
  std::string signal{};
  std::optional<std::uint64_t> faultingThread{};
  std::vector<RawImage> images{};
  std::vector<RawThread> threads{};
};

Slot slotOf(Place place, const std::string& key) {
  switch (place) {
    case Place::Body:
      if (key == "procName") return Slot::ProcName;
      if (key == "osVersion") return Slot::OsVersion;
      if (key == "exception") return Slot::Exception;
      if (key == "usedImages") return Slot::UsedImages;
      if (key == "threads") return Slot::Threads;
      if (key == "faultingThread") return Slot::FaultingThread;
      break;
    case Place::OsVersion:
      if (key == "train") return Slot::Train;
      if (key == "build") return Slot::Build;
      break;
    case Place::Exception:
      if (key == "type") return Slot::Type;
      if (key == "signal") return Slot::Signal;
      break;
    case Place::Image:
      if (key == "uuid") return Slot::Uuid;
      if (key == "name") return Slot::Name;
      if (key == "CFBundleShortVersionString") return Slot::Version;
      if (key == "path") return Slot::Path;
      if (key == "CFBundleIdentifier") return Slot::Identifier;
      if (key == "base") return Slot::Base;
      break;
    case Place::Thread:
      if (key == "triggered") return Slot::Triggered;
      if (key == "frames") return Slot::Frames;
      break;
    case Place::Frame:
      if (key == "imageIndex") return Slot::ImageIndex;
      if (key == "imageOffset") return Slot::ImageOffset;
      break;
    default:
      break;
  }
  return Slot::Skipped;
}

// The events of nlohmann's SAX interface. Nesting that is not read is counted, not stacked, so
// the memory held stays that of the places read whatever the body's depth.
class BodyEvents {
 public:
  explicit BodyEvents(Body& body) : body_(body) {}

  bool null() { return scalar(); }
  bool boolean(bool value) {
    if (slot() == Slot::Triggered) body_.threads.back().triggered = value;
    return scalar();
  }
  bool number_integer(json::number_integer_t /*value*/) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t value) {
    switch (slot()) {
      case Slot::FaultingThread:
        body_.faultingThread = value;
        break;
      case Slot::Base:
        body_.images.back().base = value;
        break;
      case Slot::ImageIndex:
        body_.threads.back().frames.back().index = value;
        break;
      case Slot::ImageOffset:
        body_.threads.back().frames.back().offset = value;
        break;
      default:
        break;
    }
    return scalar();
  }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
    return scalar();
  }
  bool string(json::string_t& value) {
    if (std::string* target = textOf(slot())) *target = field(value);
    return scalar();
  }
  bool binary(json::binary_t& /*value*/) { return scalar(); }

  bool start_object(std::size_t /*elements*/) {
    switch (slot()) {
      case Slot::Top:
        body_.object = true;
        return enter(Place::Body);
      case Slot::OsVersion:
        body_.osVersionObject = true;
        return enter(Place::OsVersion);
      case Slot::Exception:
        body_.exceptionObject = true;
        return enter(Place::Exception);
      case Slot::ImageEntry:
        if (body_.images.size() == CrashReport::kMostImages) return skip();
        body_.images.emplace_back();
        return enter(Place::Image);
      case Slot::ThreadEntry:
        if (body_.threads.size() == CrashReport::kMostThreads) return skip();
        body_.threads.emplace_back();
        return enter(Place::Thread);
      case Slot::FrameEntry: {
        RawThread& thread = body_.threads.back();
        if (thread.framesEnded || thread.frames.size() == CrashReport::kMostFrames) return skip();
        thread.frames.emplace_back();
        return enter(Place::Frame);
      }
      default:
        return skip();
    }
  }
  bool start_array(std::size_t /*elements*/) {
    switch (slot()) {
      case Slot::Top:
        return false;
      case Slot::UsedImages:
        return enter(Place::Images);
      case Slot::Threads:
        return enter(Place::Threads);
      case Slot::Frames:
        return enter(Place::Frames);
      case Slot::ImageEntry:
      case Slot::ThreadEntry:
      case Slot::FrameEntry:
        scalar();
        return skip();
      default:
        return skip();
    }
  }
  bool end_object() { return leave(); }
  bool end_array() { return leave(); }

  bool key(json::string_t& name) {
    if (skipped_ > 0) return true;
    key_ = slotOf(places_.back(), name);
    forget(key_);
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

 private:
  Slot slot() const {
    if (skipped_ > 0) return Slot::Skipped;
    if (places_.empty()) return Slot::Top;
    switch (places_.back()) {
      case Place::Images:
        return Slot::ImageEntry;
      case Place::Threads:
        return Slot::ThreadEntry;
      case Place::Frames:
        return Slot::FrameEntry;
      default:
        return key_;
    }
  }

  // A key given again replaces its value: what the first one set is dropped.
  void forget(Slot key) {
    if (std::string* text = textOf(key)) text->clear();
    switch (key) {
      case Slot::OsVersion:
        body_.osVersionObject = false;
        body_.train.clear();
        body_.build.clear();
        break;
      case Slot::Exception:
        body_.exceptionObject = false;
        body_.type.clear();
        body_.signal.clear();
        break;
      case Slot::UsedImages:
        body_.images.clear();
        break;
      case Slot::Threads:
        body_.threads.clear();
        break;
      case Slot::FaultingThread:
        body_.faultingThread.reset();
        break;
      case Slot::Base:
        body_.images.back().base = 0;
        break;
      case Slot::Triggered:
        body_.threads.back().triggered = false;
        break;
      case Slot::Frames:
        body_.threads.back().frames.clear();
        body_.threads.back().framesEnded = false;
        break;
      case Slot::ImageIndex:
        body_.threads.back().frames.back().hasIndex = true;
        body_.threads.back().frames.back().index = 0;
        break;
      case Slot::ImageOffset:
        body_.threads.back().frames.back().offset = 0;
        break;
      default:
        break;
    }
  }

  std::string* textOf(Slot slot) {
    switch (slot) {
      case Slot::ProcName:
        return &body_.procName;
      case Slot::Train:
        return &body_.train;
      case Slot::Build:
        return &body_.build;
      case Slot::Type:
        return &body_.type;
      case Slot::Signal:
        return &body_.signal;
      case Slot::Uuid:
        return &body_.images.back().uuid;
      case Slot::Name:
        return &body_.images.back().name;
      case Slot::Version:
        return &body_.images.back().version;
      case Slot::Path:
        return &body_.images.back().path;
      case Slot::Identifier:
        return &body_.images.back().identifier;
      default:
        return nullptr;
    }
  }

  // An element that is not an object: an image of nothing, a thread without frames, or the
  // end of a thread's frames. The whole body must be an object.
  bool scalar() {
    switch (slot()) {
      case Slot::Top:
        return false;
      case Slot::ImageEntry:
        if (body_.images.size() < CrashReport::kMostImages) body_.images.emplace_back();
        break;
      case Slot::ThreadEntry:
        if (body_.threads.size() < CrashReport::kMostThreads) body_.threads.emplace_back();
        break;
      case Slot::FrameEntry:
        body_.threads.back().framesEnded = true;
        break;
      default:
        break;
    }
    return true;
  }

  bool enter(Place place) {
    places_.push_back(place);
    key_ = Slot::Skipped;
    return true;
  }
  bool skip() {
    ++skipped_;
    return true;
  }
  bool leave() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      places_.pop_back();
    }
    key_ = Slot::Skipped;
    return true;
  }

  Body& body_;
  std::vector<Place> places_{};
  std::size_t skipped_ = 0;
  Slot key_ = Slot::Skipped;
};

std::string headerText(const json& header, const char* key) {
  const auto found = header.find(key);
  return found != header.end() && found->is_string() ? field(found->get_ref<const std::string&>())
                                                     : std::string();
}

void fill(Body& body, const json& header, CrashReport::Report& report) {
  report.form = "ips";
  report.host = std::move(body.procName);
  if (report.host.empty()) report.host = headerText(header, "app_name");
  if (body.osVersionObject) {
    report.macOSVersion = body.build.empty() ? body.train : body.train + " (" + body.build + ")";
  }
  if (report.macOSVersion.empty()) report.macOSVersion = headerText(header, "os_version");
  if (body.exceptionObject) {
    report.exceptionType = body.type;
    if (!body.signal.empty()) report.exceptionType += " (" + body.signal + ")";
  }
  for (RawImage& raw : body.images) {
    CrashReport::Image image{.uuid = MachOFile::canonicalUuid(raw.uuid),
                             .name = std::move(raw.name),
                             .version = std::move(raw.version),
                             .base = raw.base};
    image.quorvel =
        CrashReport::isQuorvel(raw.path, raw.identifier) || CrashReport::isQuorvel("", image.name);
    report.images.push_back(std::move(image));
  }
  for (std::size_t i = 0; i < body.threads.size(); ++i) {
    const RawThread& raw = body.threads[i];
    CrashReport::Thread& thread = report.threads.emplace_back();
    thread.number = i;
    thread.crashed = body.faultingThread ? *body.faultingThread == i : raw.triggered;
    thread.frames.reserve(raw.frames.size());
    for (const RawFrame& frame : raw.frames) {
      const bool known = frame.hasIndex && frame.index < report.images.size();
      thread.frames.push_back({known ? static_cast<int>(frame.index) : -1, frame.offset});
    }
  }
}

}  // namespace

bool readBody(std::string_view body, const json& header, CrashReport::Report& report) {
  Body read;
  BodyEvents events(read);
  if (!json::sax_parse(body, &events) || !read.object) return false;
  fill(read, header, report);
  return true;
}

}  // namespace CrashReportJson
