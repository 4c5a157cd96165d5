// The test realm's own tests: it starts and answers, parallel realms stay
// apart, its KDC is stopped on every path, and it touches nothing outside
// its directory.
#include "testing/kdc/test_realm.h"

#include <fcntl.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "testing/kdc/realm_test.h"

namespace quon_testing {
namespace {

namespace fs = std::filesystem;

// Satisfies the no blanks, no quotes rule of RealmUser. Tests log in by name alone, because Kinit
// looks the password up in the realm.
const RealmUser kAlice{"alice", "alice-password-1"};
constexpr char kService[] = "svc/localhost";

std::optional<std::string> SkipReason() { return TestRealm::MissingPrograms(); }

// True while `pid` names a process that has not ended (a zombie has).
bool ProcessAlive(pid_t pid) {
  // The first three fields are the pid, the program name in parentheses and the state letter, as
  // in "1234 (krb5kdc) S". Reading by words relies on a program name without blanks, which krb5kdc
  // has.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  // No such file means the process has ended and was reaped.
  if (!(stat >> pid_field >> name >> state)) return false;
  return state != "Z" && state != "X";
}

// For a process that is not a child of the test, so waitpid cannot be used: polls about once a
// millisecond, up to 2000 times, so a KDC that survives costs at least two seconds before the test
// fails.
bool EventuallyDead(pid_t pid) {
  for (int i = 0; i < 2000 && ProcessAlive(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Looks once more, since the loop may have run out right after a sleep.
  return !ProcessAlive(pid);
}

// A temporary directory for TMPDIR, so that a test sees what the realm
// leaves in it.
class ScopedTmpdir {
 public:
  ScopedTmpdir() {
    // mkdtemp overwrites the X's in place, so it needs a writable string; path_ takes the finished
    // name.
    std::string pattern = fs::temp_directory_path() / "quon-tmpdir-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    environment_.emplace(EnvironmentVariables{{"TMPDIR", path_}});
  }
  ~ScopedTmpdir() {
    // TMPDIR gets its old value back before the directory goes, so it never names a directory that
    // has been removed.
    environment_.reset();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  bool Empty() const { return fs::is_empty(path_); }

 private:
  std::string path_;
  std::optional<ScopedEnvironment> environment_;
};

// The GSS-API status of a failed call, for a test's failure message.
std::string GssText(OM_uint32 major, OM_uint32 minor) {
  std::string text;
  for (auto [code, type] :
       {std::pair{major, GSS_C_GSS_CODE}, std::pair{minor, GSS_C_MECH_CODE}}) {
    // gss_display_status hands out one message a call and keeps its place in context: it must
    // start at 0, and comes back as 0 with the last message.
    OM_uint32 context = 0, ignored = 0;
    do {
      gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
      gss_display_status(&ignored, code, type, GSS_C_NO_OID, &context,
                         &message);
      // The length counts here, as a GSS buffer need not end in a NUL.
      text.append(static_cast<const char*>(message.value), message.length);
      text += "; ";
      gss_release_buffer(&ignored, &message);
    } while (context != 0);
  }
  return text;
}

// One krb5 login with mutual authentication, client from the default cache,
// server from `keytab` with the default replay cache. Returns "" or what
// failed.
std::string LoginWithGss(const std::string& service_host_based,
                         const std::string& keytab) {
  OM_uint32 minor = 0;
  // gss_buffer_desc has no const form; the import only reads the name.
  gss_buffer_desc name_text{service_host_based.size(),
                            const_cast<char*>(service_host_based.data())};
  gss_name_t target = GSS_C_NO_NAME;
  OM_uint32 major =
      gss_import_name(&minor, &name_text, GSS_C_NT_HOSTBASED_SERVICE, &target);
  if (GSS_ERROR(major)) return "import: " + GssText(major, minor);

  // Names the acceptor's keytab directly, so the login does not depend on KRB5_KTNAME. The store
  // only points at element and keytab, which must outlive the acquire call.
  gss_key_value_element_desc element{"keytab", keytab.c_str()};
  gss_key_value_set_desc store{1, &element};
  gss_cred_id_t acceptor = GSS_C_NO_CREDENTIAL;
  major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE,
                                GSS_C_NO_OID_SET, GSS_C_ACCEPT, &store,
                                &acceptor, nullptr, nullptr);
  // Holds the first failure. Later steps run only while it is empty, and every path from here
  // reaches the releases at the end.
  std::string failure;
  gss_ctx_id_t client = GSS_C_NO_CONTEXT;
  gss_ctx_id_t server = GSS_C_NO_CONTEXT;
  gss_buffer_desc request = GSS_C_EMPTY_BUFFER;
  gss_buffer_desc reply = GSS_C_EMPTY_BUFFER;
  if (GSS_ERROR(major)) {
    failure = "acquire: " + GssText(major, minor);
  } else {
    // No credential means the default one, found through KRB5CCNAME, so Kinit into DefaultCache
    // must come first. With mutual authentication a good first call returns GSS_S_CONTINUE_NEEDED,
    // which GSS_ERROR does not count as an error.
    major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &client, target,
                                 gss_mech_krb5, GSS_C_MUTUAL_FLAG, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER,
                                 nullptr, &request, nullptr, nullptr);
    if (GSS_ERROR(major)) failure = "init: " + GssText(major, minor);
  }
  if (failure.empty()) {
    major = gss_accept_sec_context(&minor, &server, acceptor, &request,
                                   GSS_C_NO_CHANNEL_BINDINGS, nullptr, nullptr,
                                   &reply, nullptr, nullptr, nullptr);
    if (GSS_ERROR(major)) failure = "accept: " + GssText(major, minor);
  }
  // These calls accept empty buffers and handles that were never set, so they run whichever step
  // failed. They overwrite minor, but the failure text is already built.
  gss_release_buffer(&minor, &request);
  gss_release_buffer(&minor, &reply);
  gss_delete_sec_context(&minor, &client, GSS_C_NO_BUFFER);
  gss_delete_sec_context(&minor, &server, GSS_C_NO_BUFFER);
  gss_release_cred(&minor, &acceptor);
  gss_release_name(&minor, &target);
  return failure;
}

// Gives each test a realm with one user and one service, which the tests reach through realm().
class TestRealmTest : public RealmTest {
 protected:
  RealmOptions Options() const override {
    return RealmOptions({kAlice}, {kService});
  }
};

TEST_F(TestRealmTest, IssuesTicketsThatAServiceAccepts) {
  realm().Kinit(kAlice.name, realm().DefaultCache());
  // "svc@localhost" is the host-based GSS form of the principal svc/localhost.
  EXPECT_EQ(LoginWithGss("svc@localhost", realm().ServiceKeytab(kService)), "");
}

TEST_F(TestRealmTest, RefusesAWrongPasswordAndAnUnknownUser) {
  realm().AddUser({"bob", "bob-password-1"});
  // Changes the password in the KDC's database only. The realm still remembers bob-password-1, so
  // the Kinit below sends a password that is now wrong.
  realm().Kadmin("cpw -pw another-password bob\n");
  EXPECT_THROW(realm().Kinit("bob", realm().DefaultCache()),
               std::runtime_error);
  EXPECT_THROW(realm().Kinit("nobody", realm().DefaultCache()),
               std::runtime_error);
}

TEST_F(TestRealmTest, StopsAndRestartsItsKdc) {
  realm().StopKdc();
  EXPECT_EQ(TcpListeners(realm().kdc_address(), realm().kdc_port()), 0u);
  EXPECT_THROW(realm().Kinit(kAlice.name, realm().DefaultCache()),
               std::runtime_error);
  // The same address and port come back, so the environment already set for this realm stays
  // valid.
  realm().RestartKdc();
  EXPECT_NO_THROW(realm().Kinit(kAlice.name, realm().DefaultCache()));
}

TEST_F(TestRealmTest, KeepsEverythingInItsDirectory) {
  // What the Kerberos library would use without the realm's environment.
  struct Outside {
    const char* path;
    bool existed;
    struct stat before;
  };
  Outside outside[] = {
      {"/etc/krb5.conf", false, {}},
      {"/etc/krb5.keytab", false, {}},
      {nullptr, false, {}},  // the replay cache, below
  };
  // The MIT library's default replay cache file, for example /var/tmp/krb5_1000.rcache2 for user
  // id 1000.
  const std::string rcache =
      "/var/tmp/krb5_" + std::to_string(geteuid()) + ".rcache2";
  // Points into rcache, which must stay unchanged until the last comparison.
  outside[2].path = rcache.c_str();
  for (Outside& file : outside)
    file.existed = stat(file.path, &file.before) == 0;

  realm().Kinit(kAlice.name, realm().DefaultCache());
  ASSERT_EQ(LoginWithGss("svc@localhost", realm().ServiceKeytab(kService)), "");

  for (const Outside& file : outside) {
    SCOPED_TRACE(file.path);
    struct stat after {};
    const bool exists = stat(file.path, &after) == 0;
    ASSERT_EQ(exists, file.existed);
    if (exists) {
      // Seconds and nanoseconds are both compared, so a rewrite within the same second still
      // shows. The access time is left out, as mere reading may change it.
      EXPECT_EQ(after.st_mtim.tv_sec, file.before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, file.before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_size, file.before.st_size);
    }
  }
  // The accepted login went through the realm's own replay cache.
  EXPECT_FALSE(fs::is_empty(realm().directory() + "/rcache"));
  for (const auto& [name, value] : realm().Environment()) {
    SCOPED_TRACE(name);
    // Searches the whole value rather than its start, because some values carry a prefix such as
    // "FILE:".
    EXPECT_NE(value.find(realm().directory()), std::string::npos);
  }
}

TEST(TestRealm, ParallelRealmsDoNotShareAListener) {
  if (std::optional<std::string> missing = SkipReason())
    GTEST_SKIP() << *missing;
  std::unique_ptr<TestRealm> first = TestRealm::Start(RealmOptions({kAlice}));
  // The second is told to listen where the first does; with SO_REUSEPORT
  // its KDC binds there without complaint, and only the listener check
  // moves it away.
  RealmOptions same_place({kAlice});
  same_place.address = first->kdc_address();
  same_place.port = first->kdc_port();
  std::unique_ptr<TestRealm> second = TestRealm::Start(same_place);

  EXPECT_NE(first->realm(), second->realm());
  EXPECT_NE(first->kdc_address() + ":" + std::to_string(first->kdc_port()),
            second->kdc_address() + ":" + std::to_string(second->kdc_port()));
  EXPECT_EQ(TcpListeners(first->kdc_address(), first->kdc_port()), 1u);
  EXPECT_EQ(TcpListeners(second->kdc_address(), second->kdc_port()), 1u);
  for (TestRealm* realm : {first.get(), second.get()}) {
    // Lives for one round, so the first realm's variables are undone before the second's are set.
    ScopedEnvironment environment(realm->Environment());
    EXPECT_NO_THROW(realm->Kinit(kAlice.name, realm->DefaultCache()));
  }
}

TEST(TestRealm, StopsItsKdcAndRemovesItsDirectoryWhenDestroyed) {
  if (std::optional<std::string> missing = SkipReason())
    GTEST_SKIP() << *missing;
  // Must exist before Start, which makes the realm's directory under TMPDIR.
  ScopedTmpdir tmpdir;
  std::unique_ptr<TestRealm> realm =
      TestRealm::Start(RealmOptions({kAlice}, {kService}));
  // Copied out now, because reset() below destroys the realm that holds them.
  const pid_t kdc = realm->kdc_pid();
  const std::string address = realm->kdc_address();
  const uint16_t port = realm->kdc_port();
  ASSERT_TRUE(ProcessAlive(kdc));
  realm.reset();
  // Needs no polling: the destructor waits for the KDC before it returns.
  EXPECT_FALSE(ProcessAlive(kdc));
  EXPECT_EQ(TcpListeners(address, port), 0u);
  EXPECT_TRUE(tmpdir.Empty());
}

TEST(TestRealm, LeavesNothingWhenItCannotStart) {
  if (std::optional<std::string> missing = SkipReason())
    GTEST_SKIP() << *missing;
  ScopedTmpdir tmpdir;
  // A blank in a password and quotes in a service name both break the rule for kadmin.local's
  // command lines.
  const RealmOptions kRefused[] = {
      RealmOptions({RealmUser{"alice", "a password with blanks"}}),
      RealmOptions({}, {"svc/\"quoted\""}),
  };
  for (const RealmOptions& options : kRefused) {
    EXPECT_THROW(TestRealm::Start(options), std::runtime_error);
    EXPECT_TRUE(tmpdir.Empty());
  }
}

TEST(TestRealm, KdcDiesWithAProcessThatCrashes) {
  if (std::optional<std::string> missing = SkipReason())
    GTEST_SKIP() << *missing;
  // Also clears away the directory that the killed child's realm leaves behind.
  ScopedTmpdir tmpdir;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    std::unique_ptr<TestRealm> realm = TestRealm::Start();
    const pid_t kdc = realm->kdc_pid();
    // _exit ends the forked copy at once, without running the parent's exit handlers or the
    // remaining tests.
    if (write(report[1], &kdc, sizeof kdc) != sizeof kdc) _exit(1);
    raise(SIGKILL);  // no destructor runs
  }
  // With the parent's write end closed, read returns 0 instead of blocking if the child dies
  // before it reports.
  close(report[1]);
  pid_t kdc = -1;
  const ssize_t got = read(report[0], &kdc, sizeof kdc);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Checked only after waitpid, so a failure here leaves no zombie, and before kdc is used, which
  // is still -1 if nothing came.
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof kdc));
  EXPECT_TRUE(WIFSIGNALED(status));
  // The KDC was the dead child's child, so its end can only be polled for.
  EXPECT_TRUE(EventuallyDead(kdc));
}

// The script tool, run with pipes to its standard input and from its
// standard output. Killed and reaped when the test ends early.
class RealmProgram {
 public:
  RealmProgram() {
    int to_tool[2], from_tool[2];
    // O_CLOEXEC keeps the tool from inheriting the spare pipe ends. If it held the write end of
    // its own input, closing ours would never end that input. The dup2 copies below do not carry
    // the flag.
    if (pipe2(to_tool, O_CLOEXEC) != 0 || pipe2(from_tool, O_CLOEXEC) != 0)
      std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      dup2(to_tool[0], STDIN_FILENO);
      dup2(from_tool[1], STDOUT_FILENO);
      execl(QUON_TEST_REALM_PATH, QUON_TEST_REALM_PATH, "--user", "alice",
            "--service", kService, "--kinit", "alice", nullptr);
      // Reached only if execl fails; ReadVariables then meets the end of the output and returns an
      // empty map.
      _exit(127);
    }
    close(to_tool[0]);
    // The tool must hold the only write end, or fgets would not see the end of its output.
    close(from_tool[1]);
    input_ = to_tool[1];
    output_ = fdopen(from_tool[0], "r");
  }
  ~RealmProgram() {
    CloseInput();
    // Wait sets pid_ to -1, and kill(-1, ...) would signal every process this user may signal, so
    // a reaped tool is skipped.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    std::fclose(output_);
  }

  // The NAME=value lines up to QUON_REALM_READY=1.
  std::map<std::string, std::string> ReadVariables() {
    std::map<std::string, std::string> variables;
    char line[4096];
    while (std::fgets(line, sizeof line, output_) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // Splits at the first '=', so a value may itself contain one.
      const size_t equals = text.find('=');
      if (equals != std::string::npos)
        variables[text.substr(0, equals)] = text.substr(equals + 1);
      // The tool keeps its output open while it serves, so another fgets would block.
      if (text == "QUON_REALM_READY=1") break;
    }
    return variables;
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    // Makes a second call harmless: a test may close the input and the destructor closes it again.
    input_ = -1;
  }
  // Call it only before Wait, while pid_ still names the tool.
  void Signal(int sig) { kill(pid_, sig); }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

// The script tool prints its variables, serves until its input closes or a
// signal comes, then cleans up.
TEST(TestRealmProgram, ServesUntilItsInputClosesOrASignalComes) {
  if (std::optional<std::string> missing = SkipReason())
    GTEST_SKIP() << *missing;
  const int kEnds[] = {0 /* input closed */, SIGTERM, SIGINT, SIGHUP};
  for (int end : kEnds) {
    SCOPED_TRACE(end);
    RealmProgram program;
    std::map<std::string, std::string> variables = program.ReadVariables();
    ASSERT_EQ(variables["QUON_REALM_READY"], "1");
    const std::string directory = variables["QUON_REALM_DIR"];
    const std::string kdc = variables["QUON_KDC"];
    const std::string cache = variables["KRB5CCNAME"];
    EXPECT_EQ(variables["QUON_SERVICE_1"],
              std::string(kService) + "@" + variables["QUON_REALM"]);
    EXPECT_TRUE(fs::exists(variables["QUON_KEYTAB_1"]));
    // rfind from position 0 tests for the prefix only; substr(5) below then drops the five
    // characters of "FILE:".
    ASSERT_EQ(cache.rfind("FILE:", 0), 0u);
    EXPECT_TRUE(fs::exists(cache.substr(5)));
    const size_t colon = kdc.find(':');
    ASSERT_NE(colon, std::string::npos);
    const std::string address = kdc.substr(0, colon);
    const auto port = static_cast<uint16_t>(std::stoi(kdc.substr(colon + 1)));
    EXPECT_EQ(TcpListeners(address, port), 1u);

    if (end == 0) {
      program.CloseInput();
    } else {
      program.Signal(end);
    }
    // The realm is destroyed before the tool exits, so the directory and the listener can be
    // checked right after this. A normal exit with 0 also shows that the signal was handled and
    // did not kill the tool.
    const int status = program.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_EQ(TcpListeners(address, port), 0u);
  }
}

}  // namespace
}  // namespace quon_testing
