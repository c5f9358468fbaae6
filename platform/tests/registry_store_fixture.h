/*
 * Helpers for RegistryStore tests: byte-exact file reading and writing, the calling thread's CPU
 * time, and a fixture that sets each root's environment variable to a per-process temporary folder
 * for the length of one test.
 */
#pragma once

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/tests/scoped_variable.h"

namespace CorvantiPellora::Platform {

// Reads the whole file as raw bytes; a missing or unreadable file gives an empty string because
// the stream yields nothing.
inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so a root's file can be planted before the store has made its
// folder.
inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The processor time this thread has used, in seconds.
inline double ThreadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Seconds and nanoseconds are combined into one double, so differences between two calls give
  // the CPU time spent.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Each root's file in a folder of its own for the test, removed afterwards.
class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps concurrently running test processes apart; remove_all clears a folder left
    // with the same name.
    base_ = std::filesystem::temp_directory_path() / ("cp-registry-store-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_);
    // Each root gets its own subfolder, so tests can tell the three files apart and set different
    // modes on them.
    user_.emplace("CORVANTI_REGISTRY_HKCU", (base_ / "hkcu").c_str());
    machine_.emplace("CORVANTI_REGISTRY_HKLM", (base_ / "hklm").c_str());
    classes_.emplace("CORVANTI_REGISTRY_HKCR", (base_ / "hkcr").c_str());
  }
  void TearDown() override {
    // The variables are restored before the folder is deleted, in the reverse order of SetUp.
    classes_.reset();
    machine_.reset();
    user_.reset();
    std::filesystem::remove_all(base_);
  }

  std::filesystem::path base_;
  std::optional<ScopedVariable> user_;
  std::optional<ScopedVariable> machine_;
  std::optional<ScopedVariable> classes_;
};

}  // namespace CorvantiPellora::Platform
