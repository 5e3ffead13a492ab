#include "server/symbols/macho_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "base/file_access.h"
#include "tests/server/symbols/plugin_build.h"

namespace {

class MachOFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PluginBuild::fixture().skipReason.empty())
      GTEST_SKIP() << PluginBuild::fixture().skipReason;
  }
  static std::string bytesOf(const std::string& path) {
    return FileAccess::readBytes(path).value();
  }
  static std::string universalDwarf() {
    return bytesOf(PluginBuild::fixture().releases[0].dsym + "/Contents/Resources/DWARF/Quorvel");
  }
  static std::string thinDwarf() {
    return bytesOf(PluginBuild::fixture().folder + "/2.3.0/arm64.dwarf");
  }
};

TEST_F(MachOFileTest, ReadsEveryArchitectureOfAUniversalDsym) {
  const MachOFile::Scan scan = MachOFile::scan(universalDwarf());
  ASSERT_EQ(scan.refusal, "");
  ASSERT_EQ(scan.slices.size(), 2U);
  const auto& slices = PluginBuild::fixture().slices;
  std::map<std::string, std::string> found;
  for (const auto& slice : scan.slices) {
    found[slice.architecture] = slice.uuid;
    EXPECT_GT(slice.offset, 0U);
  }
  EXPECT_EQ(found, (std::map<std::string, std::string>{{"arm64", slices[0].uuid},
                                                       {"x86_64", slices[1].uuid}}));
  EXPECT_NE(slices[0].uuid, slices[2].uuid);  // the second release is another build

  const MachOFile::Scan thin = MachOFile::scan(thinDwarf());
  ASSERT_EQ(thin.refusal, "");
  ASSERT_EQ(thin.slices.size(), 1U);
  EXPECT_EQ(thin.slices[0].uuid, slices[0].uuid);
  EXPECT_EQ(thin.slices[0].offset, 0U);
}

// Where the first load command of a 64-bit thin file starts, and the LC_UUID command's offset.
std::size_t uuidCommandAt(const std::string& bytes) {
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 16, 4);
  std::size_t at = 32;
  for (std::uint32_t i = 0; i < count && at + 8 <= bytes.size(); ++i) {
    std::uint32_t command = 0;
    std::uint32_t size = 0;
    std::memcpy(&command, bytes.data() + at, 4);
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (command == 0x1b) return at;
    at += size;
  }
  return 0;
}

std::string patched(std::string bytes, std::size_t at, std::uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
  return bytes;
}

TEST_F(MachOFileTest, RefusesWhatIsNotWholeMachOWithUuidAndDwarf) {
  const std::string thin = thinDwarf();
  const std::string fat = universalDwarf();
  ASSERT_NE(uuidCommandAt(thin), 0U);
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "not a Mach-O file"},
      {"text", "hello, this is not a binary\n", "not a Mach-O file"},
      {"wrong magic", patched(thin, 0, 0xfeedfade), "not a Mach-O file"},
      {"header cut", thin.substr(0, 20), "truncated Mach-O header"},
      {"commands cut", thin.substr(0, 64), "load commands run past the end"},
      {"commands claim more than the file", patched(thin, 20, 0x7fffffff),
       "load commands run past the end"},
      {"command of size 0", patched(thin, 36, 0), "a load command runs past"},
      {"command past its stated size", patched(thin, 36, 0x100000), "a load command runs past"},
      {"no UUID", patched(thin, uuidCommandAt(thin), 0x7ffffff0), "no UUID"},
      {"DWARF cut", thin.substr(0, thin.size() / 2), "past the end of the file"},
      {"no DWARF", bytesOf(PluginBuild::fixture().releases[0].binary), "no DWARF"},
      {"universal cut", fat.substr(0, 8192), "a slice lies past the end"},
      {"class file", std::string("\xca\xfe\xba\xbe\x00\x00\x00\x34", 8), "implausible slice count"},
      {"universal magic alone", std::string("\xca\xfe\xba\xbe\x00\x00", 6), "truncated universal"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    const MachOFile::Scan scan = MachOFile::scan(one.bytes);
    EXPECT_NE(scan.refusal.find(one.reason), std::string::npos) << scan.refusal;
    EXPECT_TRUE(scan.slices.empty());
    EXPECT_EQ(scan.refusal.find('\n'), std::string::npos);
  }
}

TEST(MachOUuid, TakesTheFormsReportsWrite) {
  EXPECT_EQ(MachOFile::canonicalUuid("6a3d0f1e6a3d0f1e6a3d0f1e6a3d0f1e"),
            "6A3D0F1E-6A3D-0F1E-6A3D-0F1E6A3D0F1E");
  EXPECT_EQ(MachOFile::canonicalUuid("6A3D0F1E-6A3D-0F1E-6A3D-0F1E6A3D0F1E"),
            "6A3D0F1E-6A3D-0F1E-6A3D-0F1E6A3D0F1E");
  EXPECT_EQ(MachOFile::canonicalUuid("6A3D0F1E-6A3D-0F1E-6A3D-0F1E6A3D0F1"), "");
  EXPECT_EQ(MachOFile::canonicalUuid("6A3D0F1E-6A3D-0F1E-6A3D-0F1E6A3D0F1EE"), "");
  EXPECT_EQ(MachOFile::canonicalUuid("../../etc/passwd"), "");
}

}  // namespace
