// The wrapper against what only POSIX systems have: registry files that are
// FIFOs, devices or unreadable, and sticky directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "src/wrapper/wrapper_test_util.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/exception_text.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_plugin_copy.h"
#include "testing/support/scoped_registry.h"
#include "testing/support/test_checks.h"

namespace tesmo_script = quon_testing::tesmo_script;

namespace QuonlibsecurityLite103 {
namespace {

using Peer = CSSOWrapperTestPeer;
using quon_testing::ScopedRegistry;
using quon_testing::SSOXnFrom;
using quon_testing::TextXn;
using quon_testing::WithinSeconds;

// How long a call may take before it counts as a deadlock.
constexpr int kDeadlockSeconds = 10;

constexpr char kNoInstallDir[] =
    "GetInstallDir() failed to get install directory from registry";

// What a registry path can name besides a file: each reads as no registry,
// never as a foreign exception and never as a wait for a FIFO's writer.
TEST(WrapperRegistry, ReadsARegistryFileItCannotUseAsNone) {
  ScopedRegistry registry(quon_testing::ScriptablePluginDir());
  const std::string fifo = registry.file() + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string kPaths[] = {
      quon_testing::ScriptablePluginDir(),  // a directory
      fifo, "/dev/zero",
      "/proc/self/mem",  // a regular file whose read gives EIO
  };
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    tesmo_script::Reset();
    registry.PointAt(path);
    CSSOWrapper wrapper;
    WithinSeconds(kDeadlockSeconds, [&] {
      EXPECT_EQ(SSOXnFrom([&] { wrapper.InitPackage(); }),
                TextXn(kNoInstallDir));
    });
    EXPECT_FALSE(Peer::HasLibrary(wrapper));
    EXPECT_EQ(tesmo_script::GetLife().loads, 0);
  }
  std::remove(fifo.c_str());
}

// Builds and tests in /tmp keep working: nobody but a file's owner can
// rename or remove it there.
TEST(WrapperLoading, LoadsAPluginOfItsOwnUserFromAStickyDirectory) {
  tesmo_script::Reset();
  const quon_testing::ScopedPluginCopy copy(quon_testing::ScriptablePluginDir(),
                                            01777);
  ScopedRegistry registry(copy.dir());
  CSSOWrapper wrapper;
  wrapper.InitPackage();
  EXPECT_TRUE(Peer::IsInitialized(wrapper));
  EXPECT_EQ(tesmo_script::GetLife().loads, 1);
}

}  // namespace
}  // namespace QuonlibsecurityLite103
