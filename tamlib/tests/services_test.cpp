/*
 * Checks that the start and stop counters of SLogger and SResManager miss no call when four
 * threads use them at once. The counters may already have moved earlier in the process, so
 * baselines are taken first and only differences are compared.
 */
#include "tamlib/services.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace TamLib201 {
namespace {

TEST(Services, CountEveryStartAndStopFromAnyThread) {
  const long loggerStarts = SLogger::InitializeCount();
  const long loggerStops = SLogger::TerminateCount();
  const long resStarts = SResManager::InitializeCount();
  const long resStops = SResManager::TerminateCount();

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) {
        SLogger::Initialize();
        SResManager::Initialize();
        SResManager::Terminate();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  SLogger::Terminate();

  EXPECT_EQ(SLogger::InitializeCount() - loggerStarts, 400);
  // Stops have a count of their own: one Terminate adds 1, however many starts came before.
  EXPECT_EQ(SLogger::TerminateCount() - loggerStops, 1);
  EXPECT_EQ(SResManager::InitializeCount() - resStarts, 400);
  EXPECT_EQ(SResManager::TerminateCount() - resStops, 400);
}

}  // namespace
}  // namespace TamLib201
