/*
 * Finds the default input and output devices in an indented text report, in one pass over its
 * lines. A device stays open while its properties are read and is handed to take when the next
 * device heading comes or the report ends.
 */
#include "collect/audio_devices.h"

#include <optional>
#include <string>

#include "base/text.h"

namespace AudioDevices {
namespace {

struct Device {
  std::string name;
  std::string sampleRate{};
  bool defaultInput = false;
  bool defaultOutput = false;
};

std::size_t indentOf(std::string_view line) {
  // A line of blanks alone gives npos, which min brings down to the line's length.
  return std::min(line.find_first_not_of(" \t"), line.size());
}

void take(const Device& device, DefaultDevices& found) {
  const AudioDevice record{device.name, device.sampleRate};
  // An empty name marks a free slot, so a later marked device cannot replace the first. One device
  // may fill both slots.
  if (device.defaultInput && found.input.name.empty()) found.input = record;
  if (device.defaultOutput && found.output.name.empty()) found.output = record;
}

void readProperty(std::string_view key, std::string_view value, Device& device) {
  if (key == "Default Input Device") device.defaultInput = value == "Yes";
  if (key == "Default Output Device") device.defaultOutput = value == "Yes";
  if (key == "Current SampleRate") device.sampleRate = std::string(value);
}

}  // namespace

// Headings end with ":" alone; a device is a heading indented deeper than "Devices:", and its
// properties ("Key: Value") follow it, indented deeper still.
DefaultDevices defaultDevices(std::string_view hardwareReport) {
  DefaultDevices found;
  std::optional<std::size_t> devicesIndent;
  std::optional<Device> device;
  Text::forEachLine(hardwareReport, [&](std::string_view line) {
    const std::string_view text = Text::trimBlanks(line);
    if (text.empty()) return true;
    const std::size_t colon = text.find(": ");
    if (text.ends_with(':') && colon == std::string_view::npos) {
      const std::size_t indent = indentOf(line);
      if (text == "Devices:") {
        devicesIndent = indent;
      } else if (devicesIndent && indent > *devicesIndent) {
        if (device) take(*device, found);
        device = Device{.name = std::string(text.substr(0, text.size() - 1))};
      }
    } else if (device && colon != std::string_view::npos) {
      // Splits at the first ": ", so "Current SampleRate: 48000" gives the key "Current
      // SampleRate" and the value "48000"; a value may itself contain ": ".
      readProperty(text.substr(0, colon), Text::trimBlanks(text.substr(colon + 2)), *device);
    }
    return true;
  });
  // No heading follows the last device, so it would be lost without this call.
  if (device) take(*device, found);
  return found;
}

}  // namespace AudioDevices
