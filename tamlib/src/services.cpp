/*
 * Counts the start and stop calls of the logger and the resource manager in process-wide atomics;
 * the calls do nothing else and return 0.
 */
#include "tamlib/services.h"

#include <atomic>

namespace TamLib201 {
namespace {

// Relaxed order is enough: the increments lose no call, but reading a count makes no other memory
// visible.
std::atomic<long> g_loggerStarts{0};
std::atomic<long> g_loggerStops{0};
std::atomic<long> g_resManagerStarts{0};
std::atomic<long> g_resManagerStops{0};

}  // namespace

int SLogger::Initialize() {
  g_loggerStarts.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int SLogger::Terminate() {
  g_loggerStops.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

long SLogger::InitializeCount() {
  return g_loggerStarts.load(std::memory_order_relaxed);
}

long SLogger::TerminateCount() {
  return g_loggerStops.load(std::memory_order_relaxed);
}

int SResManager::Initialize() {
  g_resManagerStarts.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int SResManager::Terminate() {
  g_resManagerStops.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

long SResManager::InitializeCount() {
  return g_resManagerStarts.load(std::memory_order_relaxed);
}

// Not clamped to the starts: a Terminate without an Initialize still counts, giving 0 starts and 1
// stop.
long SResManager::TerminateCount() {
  return g_resManagerStops.load(std::memory_order_relaxed);
}

}  // namespace TamLib201
