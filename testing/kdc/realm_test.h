// realm_test.h: a GoogleTest fixture whose every test has a realm of its own.
//
// RealmTest starts a TestRealm with the options that Options() returns and
// points the test process's Kerberos environment at it for the test's
// length; without the Kerberos programs every test skips and says why.
//
// Thread safety: as TestRealm and ScopedEnvironment: set up and torn down by
// GoogleTest's main thread, which the KDC is a child of.
#ifndef QUON_TESTING_KDC_REALM_TEST_H_
#define QUON_TESTING_KDC_REALM_TEST_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "testing/kdc/test_realm.h"

namespace quon_testing {

class RealmTest : public ::testing::Test {
 protected:
  virtual RealmOptions Options() const { return {}; }

  void SetUp() override {
    if (std::optional<std::string> missing = TestRealm::MissingPrograms())
      GTEST_SKIP() << *missing;
    realm_ = TestRealm::Start(Options());
    environment_.emplace(realm_->Environment());
  }

  TestRealm& realm() { return *realm_; }

 private:
  std::unique_ptr<TestRealm> realm_;
  // Declared after the realm: the environment goes back first.
  std::optional<ScopedEnvironment> environment_;
};

}  // namespace quon_testing

#endif  // QUON_TESTING_KDC_REALM_TEST_H_
