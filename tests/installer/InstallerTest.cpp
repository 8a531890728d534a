/*
 * Runs the installer against a fake system that stands in for the registry, the file copier and
 * the console. The installer reads the voice client's default registry value for the 32-bit view
 * and then, if the system has one, the 64-bit view, asking the machine hive before the user's
 * hive. It prints both paths and copies vesk.dll into the 32-bit folder's plugins and vesk_x64.dll
 * into the 64-bit one's, taking both from the given folder's @vesk\plugin. It then returns an exit
 * code. The queries and copies the fake records show which steps ran, in order.
 */
#include "installer/Installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::installer {
namespace {

using namespace std::string_literals;

// A registry read's hive and view; the defaulted comparison orders it as a map key.
struct Key {
  Hive hive;
  std::uint32_t access;
  auto operator<=>(const Key&) const = default;
};
const Key kMachine32{Hive::LocalMachine, kRead32BitView};
const Key kUser32{Hive::CurrentUser, kRead32BitView};
const Key kMachine64{Hive::LocalMachine, kRead64BitView};
const Key kUser64{Hive::CurrentUser, kRead64BitView};

std::string nameOf(const Key& key) {
  return (key.hive == Hive::LocalMachine ? "HKLM/"s : "HKCU/"s) + (key.access == kRead32BitView ? "32" : "64");
}

// A registry holding the voice client's key as raw value bytes, like the
// system's (a text with or without its closing zero), and a copier that
// records what it is asked to copy.
class FakeSystem : public IInstallerSystem {
 public:
  std::map<Key, std::string> values;
  std::map<std::string, std::string> failingDestinations;  // destination -> error text

  std::vector<std::string> queries;
  std::vector<std::pair<std::string, std::string>> copies;
  std::string output;

  // Records the query before any check, so misses show too. Only the voice client's key is
  // answered: the bytes are copied as stored, with no zero added, and their count is returned, or
  // -1 when the value is absent or longer than the buffer.
  int readDefaultValue(Hive hive, const char* key, std::uint32_t access, char* buffer, std::uint32_t size) override {
    queries.push_back(nameOf({hive, access}));
    auto value = values.find({hive, access});
    if (std::string(key) != "SOFTWARE\\TeamSpeak 3 Client" || value == values.end()) return -1;
    // A value equal to the size still fits: kFullBuffer is 3 + 257 = 260 bytes and is returned,
    // while with its zero it is 261 and reads as missing.
    if (value->second.size() > size) return -1;
    std::memcpy(buffer, value->second.data(), value->second.size());
    return static_cast<int>(value->second.size());
  }

  // Every attempt is recorded, failed ones too, and only destinations listed in
  // failingDestinations fail, with their error text.
  bool copyFile(const std::string& source, const std::string& destination, std::string& error) override {
    copies.emplace_back(source, destination);
    auto failure = failingDestinations.find(destination);
    if (failure == failingDestinations.end()) return true;
    error = failure->second;
    return false;
  }

  void print(std::string_view text) override { output += text; }

  // False plays a system with a single registry view.
  bool view64 = true;
  bool has64BitView() override { return view64; }

  std::vector<std::string> destinations() const {
    std::vector<std::string> result;
    for (const auto& copy : copies) result.push_back(copy.second);
    return result;
  }
};

const std::string kX86 = "C:\\Program Files (x86)\\TeamSpeak 3 Client";
const std::string kX64 = "C:\\Program Files\\TeamSpeak 3 Client";
const std::string kUserInstall = "D:\\Users\\me\\TeamSpeak 3 Client";
// A text filling the whole 260-byte buffer, with no room for a closing zero.
const std::string kFullBuffer = "E:\\" + std::string(257, 'x');

TEST(InstallerTest, FindsInstallationsByTheRegistryRules) {
  struct Case {
    const char* name;
    std::map<Key, std::string> registry;
    std::string path32, path64;
    std::vector<std::string> queries;
    std::vector<std::string> destinations;
    int exitCode;
  };
  // The user's hive is read for a view only when the machine hive gives nothing or a path under 5
  // characters: "C:\T" has 4 and is replaced, while "C:\TS" has 5 and is kept. Paths of 5
  // characters or fewer, as in these cases, are printed but get no copy, and with nothing copied
  // the exit code is kExitFailed. The 64-bit value of 261 bytes in the last case reads as missing,
  // so the user's hive is asked and has none.
  const Case cases[] = {
      {"both views under the machine hive, the user's hive unread",
       {{kMachine32, kX86 + '\0'}, {kMachine64, kX64 + '\0'}, {kUser32, kUserInstall + '\0'},
        {kUser64, kUserInstall + '\0'}},
       kX86, kX64, {"HKLM/32", "HKLM/64"},
       {kX86 + "\\plugins\\vesk.dll", kX64 + "\\plugins\\vesk_x64.dll"}, kExitDone},
      {"only the 64-bit view, under the machine hive",
       {{kMachine64, kX64 + '\0'}},
       "", kX64, {"HKLM/32", "HKCU/32", "HKLM/64"},
       {kX64 + "\\plugins\\vesk_x64.dll"}, kExitDone},
      {"only the 64-bit view, under the user's hive",
       {{kUser64, kUserInstall + '\0'}},
       "", kUserInstall, {"HKLM/32", "HKCU/32", "HKLM/64", "HKCU/64"},
       {kUserInstall + "\\plugins\\vesk_x64.dll"}, kExitDone},
      {"exactly 5 characters: neither completed from the user's hive nor used",
       {{kMachine32, "C:\\TS\0"s}, {kUser32, kUserInstall + '\0'}, {kMachine64, kX64 + '\0'}},
       "C:\\TS", kX64, {"HKLM/32", "HKLM/64"},
       {kX64 + "\\plugins\\vesk_x64.dll"}, kExitDone},
      {"4 characters: replaced by the user's hive",
       {{kMachine32, "C:\\T\0"s}, {kUser32, kUserInstall + '\0'}, {kMachine64, kX64 + '\0'}},
       kUserInstall, kX64, {"HKLM/32", "HKCU/32", "HKLM/64"},
       {kUserInstall + "\\plugins\\vesk.dll", kX64 + "\\plugins\\vesk_x64.dll"}, kExitDone},
      {"a short path stays when the user's hive has none",
       {{kMachine32, "C:\\\0"s}},
       "C:\\", "", {"HKLM/32", "HKCU/32", "HKLM/64", "HKCU/64"},
       {}, kExitFailed},
      {"both views missing",
       {},
       "", "", {"HKLM/32", "HKCU/32", "HKLM/64", "HKCU/64"},
       {}, kExitFailed},
      {"texts stored without a closing zero, a shorter one after a longer one",
       {{kMachine32, kX86}, {kMachine64, "F:\\TS3x64"}},
       kX86, "F:\\TS3x64", {"HKLM/32", "HKLM/64"},
       {kX86 + "\\plugins\\vesk.dll", "F:\\TS3x64\\plugins\\vesk_x64.dll"}, kExitDone},
      {"a text filling the whole buffer without a closing zero",
       {{kMachine32, kFullBuffer}, {kMachine64, kFullBuffer + '\0'}},
       kFullBuffer, "", {"HKLM/32", "HKLM/64", "HKCU/64"},
       {kFullBuffer + "\\plugins\\vesk.dll"}, kExitDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.values = c.registry;
    // The folder has no trailing backslash, so "\@vesk\plugin\" follows it directly.
    int exitCode = runInstaller("D:\\Mods", system);
    EXPECT_EQ(exitCode, c.exitCode);
    // Only the two path lines are compared; what follows them differs between cases.
    EXPECT_THAT(system.output, ::testing::StartsWith("32-Bit: [" + c.path32 + "]\n64-Bit: [" + c.path64 + "]\n"));
    // The query order shows which hives were read and which were skipped.
    EXPECT_EQ(system.queries, c.queries);
    EXPECT_EQ(system.destinations(), c.destinations);
  }
}

// 32-bit Windows answers the 64-bit view from its only one: the 32-bit
// client's folder must not receive the 64-bit plugin.
TEST(InstallerTest, OnASystemWithoutThe64BitViewOnlyThe32BitClientIsLookedFor) {
  FakeSystem system;
  system.view64 = false;
  // The 64-bit value is here only to show that it is never read.
  system.values = {{kMachine32, kX86 + '\0'}, {kMachine64, kX86 + '\0'}};
  EXPECT_EQ(runInstaller("D:\\Mods", system), kExitDone);
  EXPECT_THAT(system.output, ::testing::StartsWith("32-Bit: [" + kX86 + "]\n64-Bit: []\n"));
  // One query: the 32-bit path is found at once and the 64-bit view is never asked for.
  EXPECT_EQ(system.queries, (std::vector<std::string>{"HKLM/32"}));
  EXPECT_EQ(system.destinations(), (std::vector<std::string>{kX86 + "\\plugins\\vesk.dll"}));
}

TEST(InstallerTest, PrintsItsMessagesAndCopiesFromTheArgumentAsGiven) {
  FakeSystem system;
  system.values = {{kMachine32, kX86 + '\0'}, {kMachine64, kX64 + '\0'}};
  // The trailing backslash is kept, so the source paths carry a doubled one before @vesk.
  EXPECT_EQ(runInstaller("D:\\Mods\\", system), kExitDone);
  EXPECT_EQ(system.output, "32-Bit: [" + kX86 + "]\n64-Bit: [" + kX64 + "]\n" +
                               "Copying from...[D:\\Mods\\\\@vesk\\plugin\\]\n"
                               "Copying complete.\nPress any key to exit.\n");
  using Copy = std::pair<std::string, std::string>;
  EXPECT_EQ(system.copies, (std::vector<Copy>{
                               {"D:\\Mods\\\\@vesk\\plugin\\vesk.dll", kX86 + "\\plugins\\vesk.dll"},
                               {"D:\\Mods\\\\@vesk\\plugin\\vesk_x64.dll", kX64 + "\\plugins\\vesk_x64.dll"},
                           }));
}

TEST(InstallerTest, SaysSoWhenNoInstallationIsFound) {
  FakeSystem system;
  // With no installation nothing is copied, but the copying lines are still printed around the
  // message.
  EXPECT_EQ(runInstaller("D:\\Mods", system), kExitFailed);
  EXPECT_EQ(system.output,
            "32-Bit: []\n64-Bit: []\n"
            "Copying from...[D:\\Mods\\@vesk\\plugin\\]\n"
            "No TeamSpeak 3 Client installation found.\n"
            "Copying complete.\nPress any key to exit.\n");
}

TEST(InstallerTest, ReportsAFailedCopyAndStillCopiesTheOtherFile) {
  FakeSystem system;
  system.values = {{kMachine32, kX86 + '\0'}, {kMachine64, kX64 + '\0'}};
  // Only the 32-bit copy fails; the 64-bit one must still be tried after it.
  system.failingDestinations = {{kX86 + "\\plugins\\vesk.dll", "The system cannot find the path specified. (error 3)"}};
  // One failed copy is enough for kExitFailed.
  EXPECT_EQ(runInstaller("D:\\Mods", system), kExitFailed);
  EXPECT_EQ(system.destinations(),
            (std::vector<std::string>{kX86 + "\\plugins\\vesk.dll", kX64 + "\\plugins\\vesk_x64.dll"}));
  EXPECT_THAT(system.output, ::testing::EndsWith("Could not copy to [" + kX86 +
                                                 "\\plugins\\vesk.dll]: The system cannot find the path specified. "
                                                 "(error 3)\nCopying complete.\nPress any key to exit.\n"));
}

TEST(InstallerTest, WithoutArgumentPrintsUsageAndTouchesNothing) {
  FakeSystem system;
  system.values = {{kMachine32, kX86 + '\0'}, {kMachine64, kX64 + '\0'}};
  // A null folder stops before any registry read or copy.
  EXPECT_EQ(runInstaller(nullptr, system), kExitUsage);
  EXPECT_THAT(system.output, ::testing::StartsWith("Usage: vesk_copy FOLDER"));
  // The usage text is a single line: its only newline is the last character.
  EXPECT_EQ(system.output.find('\n'), system.output.size() - 1);
  EXPECT_TRUE(system.queries.empty());
  EXPECT_TRUE(system.copies.empty());
}

}  // namespace
}  // namespace vesk::installer
