#pragma once

// A fixture for tests that run vesk_sim as a user does: a fresh folder of
// the test's own, kept when the test fails so that its outputs can be read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "simulator/Process.h"

namespace vesk::multisim {

class SimRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("vesk_sim_test_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(folder_);
  }

  // Starts vesk_sim in the folder with its standard error into errorFile
  // there; null (a failure recorded) when it cannot be started.
  std::unique_ptr<Child> startSim(std::vector<std::string> arguments, const std::string& errorFile,
                                  std::vector<std::pair<std::string, std::string>> environment = {}) {
    ChildLaunch launch;
    launch.program = VESK_SIM_PROGRAM;
    launch.arguments = std::move(arguments);
    launch.environment = std::move(environment);
    launch.folder = folder_.string();
    launch.errorFile = (folder_ / errorFile).string();
    std::string error;
    auto child = Child::start(launch, &error);
    EXPECT_TRUE(child) << error;
    return child;
  }

  std::filesystem::path folder_;
};

}  // namespace vesk::multisim
