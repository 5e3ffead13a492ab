#pragma once

#include <string>

#include "collect/collected_data.h"

// A ticket as the real client writes its bundle (facts.json and SUMMARY.md from the bundle's
// own writers) and as the server stores it (the archive, and the record TicketRecord makes).
struct SampleTicket {
  std::string userNote = "Logic freezes when I open Quorvel\nIt started after the update.";
  std::string receivedUtc = "2026-05-08T12:00:00Z";
  std::string macOSVersion = "14.4.1";
  std::string auVersion = "1.4.0";
  std::string vst3Version = "1.4.0";
  int quorvelCrashes = 1;  // reports with Quorvel on the crashing thread
  int otherCrashes = 1;    // reports where Quorvel was not loaded
  bool auvalFails = false;
  std::string lunaError = "ERROR: buffer underrun in the audio engine";
  bool withFacts = true;  // false: an older bundle, SUMMARY.md only
};

CollectedData collectedData(const SampleTicket& sample);

// The bundle's zip: SUMMARY.md and, when withFacts, facts.json, in one top-level folder.
std::string bundleArchive(const SampleTicket& sample);

// Stores the sample in `folder` as the server does; returns its ticket.
std::string storeTicket(const std::string& folder, const SampleTicket& sample);

// Writes `bytes` to `path`; throws when it cannot.
void writeFile(const std::string& path, const std::string& bytes);
