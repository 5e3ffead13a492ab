#include "tests/server/symbols/plugin_build.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "base/file_access.h"
#include "server/symbols/macho_file.h"

namespace PluginBuild {
namespace {

namespace fs = std::filesystem;

// Line numbers matter: see the constants in the header. PAD is empty in the first release and
// a function in the second, on the same line. The tail call is asked for (musttail): at -O1
// clang makes none of its own.
// Changed whenever the way the releases are built changes, so that no older build is reused.
constexpr int kRecipe = 2;

constexpr const char* kSource = R"(PAD
namespace dsp {
static inline __attribute__((always_inline)) int clampGain(int v) {
  volatile int* p = nullptr;
  if (v > 100) return *p;
  return v;
}
__attribute__((noinline)) int helper(int x) { return clampGain(x * 3); }
__attribute__((noinline)) int process_block(int x) {
  int r = helper(x + 1);
  return r + 1;
}
__attribute__((noinline)) void mix_bus(int* bus, int v) {
  bus[v] = v;
}
}  // namespace dsp
extern "C" __attribute__((noinline)) int render(int x) { return dsp::process_block(x) * 2; }
extern "C" __attribute__((noinline)) int render_bus(int* bus, int v) { dsp::mix_bus(bus, v); return v + 1; }
namespace dsp {
__attribute__((noinline)) int tail_leaf(int* bus, int v) { return bus[v] * 5; }
__attribute__((noinline)) int tail_caller(int* bus, int v) { [[clang::musttail]] return tail_leaf(bus, v + 2); }
}  // namespace dsp
extern "C" __attribute__((noinline)) int render_tail(int* bus, int v) { return dsp::tail_caller(bus, v) + 3; }
)";

bool toolsPresent(std::string& missing) {
  for (const char* tool : {"clang++", "ld64.lld-14", "llvm-lipo-14", "dsymutil", "llvm-objdump-14",
                           "llvm-nm-14", "llvm-dwarfdump-14", "llvm-symbolizer"}) {
    if (run(std::string("command -v ") + tool).empty()) {
      missing = std::string(tool) + " is not installed";
      return false;
    }
  }
  return true;
}

struct Instruction {
  std::uint64_t address;
  std::string text;
};

// "     2bc:      	bl	0x298 <__ZN3dsp6helperEi>" by function.
std::map<std::string, std::vector<Instruction>> disassembly(const std::string& binary) {
  std::map<std::string, std::vector<Instruction>> functions;
  std::stringstream lines(run("llvm-objdump-14 -d --no-show-raw-insn '" + binary + "'"));
  const std::regex start(R"(^[0-9a-f]+ <(.+)>:$)");
  const std::regex instruction(R"(^\s*([0-9a-f]+):\s*(.*)$)");
  std::string current;
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch found;
    if (std::regex_match(line, found, start)) {
      current = found[1];
    } else if (!current.empty() && std::regex_match(line, found, instruction)) {
      functions[current].push_back({std::stoull(found[1], nullptr, 16), found[2]});
    }
  }
  return functions;
}

std::uint64_t returnAddress(const std::vector<Instruction>& code, const std::string& callee) {
  for (std::size_t i = 0; i + 1 < code.size(); ++i) {
    if (code[i].text.find("<" + callee + ">") != std::string::npos) return code[i + 1].address;
  }
  return 0;
}

// The jump (not a call) to `callee`: where the caller hands its frame over to it.
std::uint64_t tailJump(const std::vector<Instruction>& code, const std::string& callee) {
  for (const Instruction& instruction : code) {
    const bool jump = instruction.text.starts_with("b\t") || instruction.text.starts_with("jmp\t");
    if (jump && instruction.text.find("<" + callee + ">") != std::string::npos) {
      return instruction.address;
    }
  }
  return 0;
}

// The first instruction of `code` whose innermost source position is `function` at `line`,
// as llvm-symbolizer reads the DWARF.
std::uint64_t faultingAt(const std::vector<Instruction>& code, const std::string& dwarf,
                         const std::string& function, unsigned line) {
  std::string addresses;
  for (const Instruction& instruction : code) {
    addresses += " " + std::to_string(instruction.address);
  }
  // One answer per address, a blank line after each: the innermost function, then its place.
  const std::string answers =
      run("llvm-symbolizer --inlining --functions=short --obj='" + dwarf + "'" + addresses);
  std::size_t at = 0;
  for (const Instruction& instruction : code) {
    const std::size_t end = answers.find("\n\n", at);
    const std::string answer = answers.substr(at, end - at);
    const std::string first = answer.substr(0, answer.find('\n'));
    const std::string position = answer.substr(answer.find('\n') + 1);
    if (first == function && position.find(":" + std::to_string(line) + ":") != std::string::npos) {
      return instruction.address;
    }
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return 0;
}

Slice sliceOf(const Release& release, const std::string& architecture, const std::string& folder) {
  Slice slice{release.version, architecture, {}, {}};
  const std::string dwarf = release.dsym + "/Contents/Resources/DWARF/Quorvel";
  std::stringstream uuids(run("llvm-dwarfdump-14 --uuid '" + dwarf + "'"));
  std::string line;
  while (std::getline(uuids, line)) {
    if (line.find("(" + architecture + ")") != std::string::npos) {
      slice.uuid = MachOFile::canonicalUuid(line.substr(6, 36));
    }
  }
  const std::string thin = folder + "/" + release.version + "/" + architecture + ".dwarf";
  run("llvm-lipo-14 '" + dwarf + "' -thin " + architecture + " -output '" + thin + "'");
  auto code = disassembly(folder + "/" + release.version + "/Quorvel-" + architecture);
  slice.offsets["afterCallToHelper"] =
      returnAddress(code["__ZN3dsp13process_blockEi"], "__ZN3dsp6helperEi");
  slice.offsets["afterCallToProcessBlock"] =
      returnAddress(code["_render"], "__ZN3dsp13process_blockEi");
  slice.offsets["afterCallToMixBus"] = returnAddress(code["_render_bus"], "__ZN3dsp7mix_busEPii");
  slice.offsets["loadInClampGain"] =
      faultingAt(code["__ZN3dsp6helperEi"], thin, "clampGain", kClampGainLoadLine);
  slice.offsets["storeInMixBus"] =
      faultingAt(code["__ZN3dsp7mix_busEPii"], thin, "mix_bus", kMixBusStoreLine);
  slice.offsets["loadInTailLeaf"] =
      faultingAt(code["__ZN3dsp9tail_leafEPii"], thin, "tail_leaf", kTailLeafLoadLine);
  slice.offsets["tailCallToLeaf"] =
      tailJump(code["__ZN3dsp11tail_callerEPii"], "__ZN3dsp9tail_leafEPii");
  slice.offsets["afterCallToTailCaller"] =
      returnAddress(code["_render_tail"], "__ZN3dsp11tail_callerEPii");
  return slice;
}

void buildRelease(const std::string& folder, const std::string& version, const char* pad) {
  const std::string root = folder + "/" + version;
  fs::create_directories(root + "/dsp");
  std::ofstream(root + "/dsp/filter.cpp") << kSource;
  const Release release{version, root + "/Quorvel", root + "/Quorvel.dSYM"};
  std::string thin;
  std::string dwarfs;
  for (const char* architecture : {"arm64", "x86_64"}) {
    const std::string object = root + "/" + architecture + ".o";
    const std::string linked = root + "/Quorvel-" + architecture;
    run("cd '" + root + "' && clang++ -target " + architecture +
        "-apple-macos11 -g -O1 -fno-exceptions -nostdinc++ '-DPAD=" + pad +
        "' -c dsp/filter.cpp -o '" + object + "' 2>/dev/null && ld64.lld-14 -dylib -arch " +
        architecture + " -platform_version macos 11.0 11.0 -install_name @rpath/Quorvel -o '" +
        linked + "' '" + object + "' && dsymutil '" + linked + "' -o '" + linked +
        ".dSYM' && echo ok");
    dwarfs += " '" + linked + ".dSYM/Contents/Resources/DWARF/Quorvel-" + architecture + "'";
    thin += " '" + linked + "'";
  }
  // dsymutil merges the slices of a universal binary with Apple's lipo, which Debian lacks:
  // the universal dSYM is made from the thin ones, as Xcode's would read.
  fs::create_directories(release.dsym + "/Contents/Resources/DWARF");
  run("llvm-lipo-14 -create" + thin + " -output '" + release.binary + "' && llvm-lipo-14 -create" +
      dwarfs + " -output '" + release.dsym + "/Contents/Resources/DWARF/Quorvel' && echo ok");
  // What Xcode writes into a release's dSYM; dsymutil leaves the version out when the binary
  // carries no Info.plist of its own.
  const std::string plist = release.dsym + "/Contents/Info.plist";
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>com.apple.xcode.dsym.Quorvel</string>\n"
      "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
      version + "</string>\n</dict>\n</plist>\n";
  std::ofstream(plist) << text;
}

// The releases are built once into the build folder, under a name that changes with the
// source: built in a private folder first and renamed into place, so that test processes run
// side by side find them whole or build their own.
std::string releasesFolder() {
  const std::string folder = std::string(QUORVEL_PLUGIN_FIXTURE_FOLDER) + "-" +
                             std::to_string(kRecipe) + "-" +
                             std::to_string(std::hash<std::string_view>()(kSource));
  if (fs::exists(folder + "/complete")) return folder;
  const std::string building = folder + ".building-" + std::to_string(::getpid());
  fs::remove_all(building);
  fs::create_directories(building);
  buildRelease(building, "2.3.0", "");
  buildRelease(building, "2.4.0", "__attribute__((noinline)) int pad(int x) { return x * 7 + 3; }");
  std::ofstream(building + "/complete") << "ok\n";
  std::error_code error;
  fs::rename(building, folder, error);
  if (error) fs::remove_all(building, error);
  return folder;
}

Fixture build() {
  Fixture built;
  if (!toolsPresent(built.skipReason)) return built;
  built.folder = releasesFolder();
  for (const char* version : {"2.3.0", "2.4.0"}) {
    const std::string root = built.folder + "/" + version;
    built.releases.push_back({version, root + "/Quorvel", root + "/Quorvel.dSYM"});
  }
  for (const Release& release : built.releases) {
    for (const char* architecture : {"arm64", "x86_64"}) {
      built.slices.push_back(sliceOf(release, architecture, built.folder));
    }
  }
  return built;
}

}  // namespace

std::string run(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(::popen(command.c_str(), "r"), &pclose);
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
    output.append(buffer, read);
  }
  return ::pclose(pipe.release()) == 0 ? output : std::string();
}

const Fixture& fixture() {
  static const Fixture built = build();
  return built;
}

}  // namespace PluginBuild
