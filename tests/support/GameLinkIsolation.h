#pragma once

#include <filesystem>

namespace vesk::test {

// Gives this test process a game link address of its own, so that test
// processes running side by side do not meet on one pipe. The folder must
// outlive every server the test creates.
void isolateGameLink(const std::filesystem::path& folder);

}  // namespace vesk::test
