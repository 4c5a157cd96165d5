/*
 * Builds a private Kerberos realm by running the real Kerberos programs one after another and
 * judging each by its exit status or by what it prints. Start must keep its order: directory and
 * names, configuration files, database, principals and keytabs, and the KDC last, since later
 * programs read what earlier steps wrote. The object's directory, realm name, address and port
 * feed both configuration files, the environment and the command lines, so they have to be set
 * before a program runs. Readiness comes from a TCP connection plus a look into /proc that ties
 * the listening socket to our child. The calls that add users and services later reuse the same
 * command batch and the same check of its output.
 */
#include "testing/kdc/test_realm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quon_testing {
namespace {

// Counts the first address too: the one from the options or a random one, then at most two more
// random ones.
constexpr int kAddressAttempts = 3;
// The limit for one WaitUntilReady call, not for the whole of Start: three silent KDCs cost about
// 15 seconds.
constexpr std::chrono::seconds kReadyTimeout{5};
constexpr std::chrono::milliseconds kReadyPoll{2};
// The state column of /proc/net/tcp for a listening socket.
constexpr char kTcpListen[] = "0A";

// MissingPrograms turns this list into the reason for a skip. A program that a realm newly needs
// belongs here as well, or tests fail in Run where they could have skipped.
const char* const kPrograms[] = {"kdb5_util", "kadmin.local", "krb5kdc",
                                 "kinit"};

// [[noreturn]] lets ServiceKeytab and PasswordOf end in a call to Fail without a return statement.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("test realm: " + what);
}

template <size_t N>
std::array<uint8_t, N> RandomBytes() {
  std::array<uint8_t, N> bytes;
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal before it
  // delivers any, so the loop asks for the rest until the array is full.
  while (filled < N) {
    const ssize_t got = getrandom(bytes.data() + filled, N - filled, 0);
    // EINTR leaves `filled` as it was and the loop asks again; another error throws.
    if (got < 0 && errno != EINTR) Fail("getrandom failed");
    if (got > 0) filled += static_cast<size_t>(got);
  }
  return bytes;
}

// Two digits a byte, high half first: 0x4f gives "4f". `digits` must hold the sixteen digits in
// order; it decides between upper and lower case.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes, const char* digits) {
  std::string out;
  for (uint8_t byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
  }
  return out;
}

// Six bytes give 12 digits, so a name is "Q", 12 hex digits and ".TEST". Realm names are
// case-sensitive and by convention upper case, hence the upper-case digits.
std::string RandomRealmName() {
  return "Q" + Hex(RandomBytes<6>(), "0123456789ABCDEF") + ".TEST";
}

// Anywhere in 127.0.0.0/8 but the well-known 127.0.0.x, so that parallel
// realms (and anything else on loopback) practically never meet.
std::string RandomLoopbackAddress() {
  const auto bytes = RandomBytes<3>();
  // Maps a byte to 1..254: 0 gives 1, 253 gives 254, 254 gives 1 again. The second octet is thus
  // never 0, which keeps clear of 127.0.0.x, and the last is never 0 or 255. Bytes 254, 7, 9 make
  // 127.1.7.10.
  const int second = 1 + bytes[0] % 254;
  const int fourth = 1 + bytes[2] % 254;
  return "127." + std::to_string(second) + "." + std::to_string(bytes[1]) +
         "." + std::to_string(fourth);
}

sockaddr_in SocketAddress(const std::string& address, uint16_t port) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(port);
  // inet_pton takes dotted IPv4 addresses and no host names, so "localhost" throws here.
  if (inet_pton(AF_INET, address.c_str(), &socket_address.sin_addr) != 1)
    Fail("bad address " + address);
  return socket_address;
}

// A TCP port that is free on `address` now.
uint16_t PickPort(const std::string& address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket failed");
  // Binding to port 0 makes the kernel choose a free port; getsockname then writes the choice back
  // into the same structure.
  sockaddr_in bound = SocketAddress(address, 0);
  socklen_t length = sizeof bound;
  const bool ok =
      bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
  // Closed before `ok` is looked at, so that a failed bind leaves no descriptor open. From here on
  // the port is merely known to have been free: another process can take it before the KDC binds,
  // which is why Start checks and retries.
  close(fd);
  if (!ok) Fail("no free port on " + address);
  return ntohs(bound.sin_port);
}

// A completed TCP handshake is enough; no Kerberos message is sent. True says that somebody
// listens there, not who, so WaitUntilReady goes on to look at the socket's owner.
bool PortAnswers(const std::string& address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket failed");
  const sockaddr_in target = SocketAddress(address, port);
  const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&target),
                                sizeof target) == 0;
  close(fd);
  return answered;
}

// The socket inodes of every TCP listener bound to exactly address:port.
std::vector<std::string> ListenerInodes(const std::string& address,
                                        uint16_t port) {
  const sockaddr_in wanted = SocketAddress(address, port);
  char local[32];
  // /proc/net/tcp prints the address as the 32-bit word in host order.
  std::snprintf(local, sizeof local, "%08X:%04X", wanted.sin_addr.s_addr, port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  std::vector<std::string> inodes;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote, state, queues, timer, retransmits,
        uid, timeout, inode;
    // Splitting at blanks works because each queue pair and each timer pair is joined by a colon
    // and reads as one word. That makes the inode the tenth word; the columns after it stay
    // unread.
    fields >> slot >> local_address >> remote >> state >> queues >> timer >>
        retransmits >> uid >> timeout >> inode;
    // The state has to be compared too: connections accepted by the KDC, such as the one
    // PortAnswers just made, have the same local address and port.
    if (local_address == local && state == kTcpListen) inodes.push_back(inode);
  }
  return inodes;
}

bool ProcessOwnsSocket(pid_t pid, const std::string& inode) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  const std::string wanted = "socket:[" + inode + "]";
  // With an error code, a folder that cannot be opened, for instance because the process has
  // ended, gives an empty loop and so false.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // A descriptor may be closed between the listing and this read. The link then reads as an
    // empty path, which matches no socket.
    std::error_code link_error;
    if (std::filesystem::read_symlink(entry.path(), link_error) == wanted)
      return true;
  }
  return false;
}

// A file that is missing or unreadable gives an empty string. WaitUntilReady relies on that when
// the KDC ends before it has written a log.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  // Truncates, because Start writes the same configuration files again when it moves to another
  // address.
  std::ofstream out(path, std::ios::trunc);
  out << text;
  // Buffered text may reach the file only at close, so the stream is tested afterwards; testing
  // earlier could miss a full disk.
  out.close();
  if (!out) Fail("cannot write " + path);
}

// kadmin.local echoes its command lines; a password must not reach a test
// log through an error message.
std::string WithoutPasswords(const std::string& output) {
  std::istringstream lines(output);
  std::string line, kept;
  while (std::getline(lines, line)) {
    // AddPrincipal writes "addprinc -pw <password> <principal>", so the echoed command contains
    // this text with both blanks. The whole line is dropped, not just the password.
    if (line.find(" -pw ") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

// Names and passwords travel in kadmin.local's command lines, which split at
// blanks and read quotes.
void CheckWord(std::string_view word, std::string_view what) {
  // An empty word would vanish from the command line and shift the arguments, and a newline would
  // begin a second command. Bytes above ASCII fail whether char is signed (they are negative) or
  // unsigned.
  const bool plain =
      !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return c > ' ' && c < 0x7f && c != '"' && c != '\'' && c != '\\';
      });
  if (!plain)
    Fail(std::string(what) + " must be printable ASCII without blanks");
}

// A slash would name a subfolder that does not exist: "svc/host" becomes "svc_host.keytab".
std::string KeytabFileName(std::string_view service) {
  std::string name(service);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == '@'; },
      '_');
  return name + ".keytab";
}

// A batch of kadmin.local commands with what each must print on success.
struct KadminBatch {
  // One command a line. The exit status speaks for the whole run, so callers also search the
  // output for each expected text to learn whether a single command worked.
  std::string commands;
  std::vector<std::string> expected;

  // `how` is the option that sets the key, "-pw <password>" or "-randkey", and goes before the
  // principal.
  void AddPrincipal(const std::string& principal, const std::string& how) {
    commands += "addprinc " + how + " " + principal + "\n";
    expected.push_back("Principal \"" + principal + "\" created.");
  }
  // Without -norandkey, ktadd would give the principal new keys, and keytabs or passwords handed
  // out before would stop working. ktadd reports one line per key; the expected text stops before
  // the key version and encryption type, so it fits whichever keys the realm makes.
  void Export(const std::string& principal, const std::string& keytab) {
    commands += "ktadd -k " + keytab + " -norandkey " + principal + "\n";
    expected.push_back("Entry for principal " + principal);
  }
};

}  // namespace

// Counts sockets, not processes: two sockets that share the port through SO_REUSEPORT count as
// two.
size_t TcpListeners(const std::string& address, uint16_t port) {
  return ListenerInodes(address, port).size();
}

std::optional<std::string> TestRealm::MissingPrograms() {
  std::string missing;
  // Goes through the whole list before returning, so that one skip message names everything there
  // is to install.
  for (const char* program : kPrograms) {
    if (FindProgram(program)) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(program);
  }
  if (missing.empty()) return std::nullopt;
  return "Kerberos programs not installed: " + missing +
         " (Debian packages krb5-kdc krb5-admin-server krb5-user)";
}

TestRealm::TestRealm() {
  // A TMPDIR that is set but empty counts as unset; otherwise the directory would land in the file
  // system's root.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/quon-realm-XXXXXX";
  // mkdtemp replaces the six X characters in the string itself and creates the folder with access
  // for its owner alone. After this call `pattern` is the real path.
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create " + pattern);
  directory_ = pattern;
  realm_ = RandomRealmName();
  std::filesystem::create_directory(directory_ + "/rcache");
  std::filesystem::create_directory(directory_ + "/keytabs");
}

TestRealm::~TestRealm() {
  // The KDC has to be gone before its files are: it could otherwise still write to its log or
  // database while the folder is being removed.
  kdc_.Stop();
  // Makes remove_all report a file system error here instead of throwing it out of the destructor,
  // which would end the test process.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::unique_ptr<TestRealm> TestRealm::Start(const RealmOptions& options) {
  if (std::optional<std::string> missing = MissingPrograms()) Fail(*missing);
  // The constructor is private, which rules out make_unique. From this line on, a step that throws
  // destroys the realm, which stops the KDC and removes the directory.
  std::unique_ptr<TestRealm> realm(new TestRealm());
  realm->address_ =
      options.address.empty() ? RandomLoopbackAddress() : options.address;
  // The port is looked for on the chosen address, so address_ has to be set first.
  realm->port_ = options.port != 0 ? options.port : PickPort(realm->address_);
  realm->realm_settings_ = options.realm_settings;
  realm->libdefaults_ = options.libdefaults;
  realm->kdc_realm_settings_ = options.kdc_realm_settings;
  // kdb5_util finds the paths of the database and the stash file in kdc.conf, so the files must be
  // there before CreateDatabase.
  realm->WriteConfiguration();
  realm->CreateDatabase();

  KadminBatch batch;
  for (const RealmUser& user : options.users) {
    CheckWord(user.name, "a user name");
    CheckWord(user.password, "a password");
    batch.AddPrincipal(realm->Principal(user.name), "-pw " + user.password);
  }
  for (const std::string& service : options.services) {
    CheckWord(service, "a service name");
    const std::string keytab =
        realm->directory_ + "/keytabs/" + KeytabFileName(service);
    // The order matters: kadmin.local works through the batch line by line, and ktadd needs the
    // principal to exist.
    batch.AddPrincipal(realm->Principal(service), "-randkey");
    batch.Export(realm->Principal(service), keytab);
    realm->keytabs_.emplace_back(service, keytab);
  }
  if (!batch.commands.empty()) {
    const std::string output = realm->Kadmin(batch.commands);
    for (const std::string& marker : batch.expected) {
      if (output.find(marker) == std::string::npos)
        Fail("kadmin.local did not do what was asked:\n" +
             WithoutPasswords(output));
    }
  }
  // Recorded after the batch has been checked, so PasswordOf does not answer for users whose
  // creation failed.
  realm->users_ = options.users;

  for (int attempt = 1;; ++attempt) {
    // Outside the try block: a program that cannot be started at all would fail on another address
    // as well, so that error leaves Start at once.
    realm->StartKdc();
    try {
      realm->WaitUntilReady();
      return realm;
    } catch (const std::runtime_error&) {
      // Ends a KDC that is alive but shares its port or stays silent, before the configuration is
      // rewritten under it. On the third failure the error of that last attempt goes to the
      // caller.
      realm->kdc_.Stop();
      if (attempt == kAddressAttempts) throw;
    }
    // Someone else listens there too: try another address.
    realm->address_ = RandomLoopbackAddress();
    // The database and keytabs stay valid, because principals carry the realm's name and not its
    // address; just the two configuration files change.
    realm->port_ = PickPort(realm->address_);
    realm->WriteConfiguration();
  }
}

// These are names, not promises of files: the cache and the two default keytabs exist once
// something, such as Kinit or ExportKeytab, has written them.
EnvironmentVariables TestRealm::Environment() const {
  return {
      {"KRB5_CONFIG", directory_ + "/krb5.conf"},
      {"KRB5_KDC_PROFILE", directory_ + "/kdc.conf"},
      {"KRB5RCACHEDIR", directory_ + "/rcache"},
      {"KRB5CCNAME", DefaultCache()},
      {"KRB5_KTNAME", "FILE:" + directory_ + "/default.keytab"},
      {"KRB5_CLIENT_KTNAME", "FILE:" + directory_ + "/client.keytab"},
  };
}

std::string TestRealm::DefaultCache() const { return CachePath("ccache"); }

std::string TestRealm::CachePath(std::string_view name) const {
  return "FILE:" + directory_ + "/" + std::string(name);
}

// Expects a name without a realm, as do the methods that call it: "svc/host" becomes "svc/host@"
// and the realm's name.
std::string TestRealm::Principal(std::string_view name) const {
  return std::string(name) + "@" + realm_;
}

// Start calls this again for each new address. In krb5.conf, udp_preference_limit = 1 makes the
// library try TCP first for practically every message, the transport that WaitUntilReady has
// checked. Its DNS settings keep the KDC lookup to the address written here.
void TestRealm::WriteConfiguration() const {
  const std::string kdc = address_ + ":" + std::to_string(port_);
  const std::string& dir = directory_;
  auto lines = [](const std::vector<std::string>& settings,
                  std::string_view indent) {
    std::string text;
    for (const std::string& line : settings)
      text += std::string(indent) + line + "\n";
    return text;
  };
  const std::string settings = lines(realm_settings_, "    ");
  // qualify_shortname: a short host name stays as it is, with no search
  // domain of the machine's DNS configuration added, so that a test knows
  // the principal of a host-based name ("svc" on this host).
  WriteFile(dir + "/krb5.conf",
            "[libdefaults]\n"
            "  default_realm = " +
                realm_ +
                "\n"
                "  dns_lookup_kdc = false\n"
                "  dns_lookup_realm = false\n"
                "  dns_canonicalize_hostname = false\n"
                "  rdns = false\n"
                "  qualify_shortname = \"\"\n"
                "  udp_preference_limit = 1\n"
                "  default_ccache_name = " +
                DefaultCache() +
                "\n"
                "  default_keytab_name = FILE:" +
                dir +
                "/default.keytab\n"
                "  default_client_keytab_name = FILE:" +
                dir + "/client.keytab\n" + lines(libdefaults_, "  ") +
                "[realms]\n"
                "  " +
                realm_ +
                " = {\n"
                "    kdc = " +
                kdc + "\n" + settings +
                "  }\n"
                "[logging]\n"
                "  kdc = FILE:" +
                dir +
                "/kdc.log\n"
                "  admin_server = FILE:" +
                dir +
                "/kadmin.log\n"
                "  default = FILE:" +
                dir + "/krb5.log\n");
  // The first listen setting is for UDP, the second for TCP. Both name the one address and port,
  // so the KDC leaves its default ports alone and parallel realms can run side by side.
  WriteFile(dir + "/kdc.conf",
            "[kdcdefaults]\n"
            "  kdc_listen = " +
                kdc +
                "\n"
                "  kdc_tcp_listen = " +
                kdc +
                "\n"
                "[realms]\n"
                "  " +
                realm_ +
                " = {\n"
                "    database_name = " +
                dir +
                "/principal\n"
                "    key_stash_file = " +
                dir +
                "/stash\n"
                "    acl_file = " +
                dir + "/kadm5.acl\n" + lines(kdc_realm_settings_, "    ") +
                "  }\n");
}

std::string TestRealm::RandomPassword() {
  return Hex(RandomBytes<24>(), "0123456789abcdef");
}

void TestRealm::CreateDatabase() {
  // The stash file holds the master key, so nobody needs the password
  // again: it is random, goes only to kdb5_util's standard input and is
  // forgotten.
  const std::string master = RandomPassword();
  // The password goes in twice because kdb5_util asks for it and then for a repetition. -s writes
  // the stash file that lets krb5kdc start without a prompt.
  const ToolResult created = Run("kdb5_util", {"create", "-s", "-r", realm_},
                                 master + "\n" + master + "\n");
  if (created.exit_status != 0)
    Fail("kdb5_util create failed:\n" + created.output);
}

std::vector<std::string> TestRealm::ProgramEnvironment() const {
  // The list starts from these two entries and not from the test's own environment, so a
  // developer's Kerberos variables do not reach the programs. HOME lies inside the realm so that
  // per-user files are looked for there.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                  "HOME=" + directory_};
  for (const auto& [name, value] : Environment())
    env.push_back(name + "=" + value);
  return env;
}

// Throws when the program is not found, but hands back a non-zero exit status for the caller to
// judge.
ToolResult TestRealm::Run(const std::string& program,
                          std::vector<std::string> args,
                          std::string_view input) const {
  std::optional<std::string> path = FindProgram(program);
  if (!path) Fail(program + " is not installed");
  args.insert(args.begin(), *path);
  return RunTool(args, ProgramEnvironment(), input);
}

// kadmin.local opens the database directly and needs neither a ticket nor a running KDC, so Start
// can use it before StartKdc. The returned text may hold echoed passwords; filter it with
// WithoutPasswords before it goes into a message.
std::string TestRealm::Kadmin(std::string_view commands) {
  const ToolResult result = Run("kadmin.local", {"-r", realm_}, commands);
  if (result.exit_status != 0)
    Fail("kadmin.local failed:\n" + WithoutPasswords(result.output));
  return result.output;
}

void TestRealm::AddUser(const RealmUser& user) {
  CheckWord(user.name, "a user name");
  CheckWord(user.password, "a password");
  KadminBatch batch;
  batch.AddPrincipal(Principal(user.name), "-pw " + user.password);
  const std::string output = Kadmin(batch.commands);
  // A name that already exists ends here: nothing is reported as created, and users_ keeps the old
  // password.
  if (output.find(batch.expected[0]) == std::string::npos)
    Fail("cannot add " + user.name + ":\n" + WithoutPasswords(output));
  users_.push_back(user);
}

std::string TestRealm::AddService(std::string_view service) {
  CheckWord(service, "a service name");
  const std::string keytab = directory_ + "/keytabs/" + KeytabFileName(service);
  KadminBatch batch;
  batch.AddPrincipal(Principal(service), "-randkey");
  batch.Export(Principal(service), keytab);
  const std::string output = Kadmin(batch.commands);
  // Both the creation and the export must be confirmed before the keytab is remembered. This batch
  // holds no password, so the message shows the output unfiltered.
  for (const std::string& marker : batch.expected) {
    if (output.find(marker) == std::string::npos)
      Fail("cannot add " + std::string(service) + ":\n" + output);
  }
  keytabs_.emplace_back(service, keytab);
  return keytab;
}

std::string TestRealm::ServiceKeytab(std::string_view service) const {
  for (const auto& [name, path] : keytabs_) {
    if (name == service) return path;
  }
  Fail("no keytab for " + std::string(service));
}

void TestRealm::ExportKeytab(const std::vector<std::string>& principals,
                             const std::string& path) {
  // An empty list gives an empty batch: kadmin.local runs without commands and no key is written.
  KadminBatch batch;
  for (const std::string& principal : principals) {
    CheckWord(principal, "a principal");
    batch.Export(Principal(principal), path);
  }
  const std::string output = Kadmin(batch.commands);
  for (const std::string& marker : batch.expected) {
    if (output.find(marker) == std::string::npos)
      Fail("cannot export keys to " + path + ":\n" + output);
  }
}

// Knows users from the options and AddUser, not those made through Kadmin directly. The reference
// points into users_, so it holds only until the next AddUser.
const std::string& TestRealm::PasswordOf(std::string_view user) const {
  for (const RealmUser& known : users_) {
    if (known.name == user) return known.password;
  }
  Fail("no password for " + std::string(user));
}

void TestRealm::Kinit(std::string_view user, const std::string& cache,
                      int lifetime_seconds) {
  std::vector<std::string> args = {"-c", cache};
  // Zero or a negative number leaves the option out; 300 becomes "-l 300s".
  if (lifetime_seconds > 0) {
    args.push_back("-l");
    args.push_back(std::to_string(lifetime_seconds) + "s");
  }
  args.push_back(Principal(user));
  // PasswordOf throws for an unknown user before kinit is started.
  const ToolResult result = Run("kinit", args, PasswordOf(user) + "\n");
  if (result.exit_status != 0)
    Fail("kinit " + std::string(user) + " failed:\n" + result.output);
}

// Needs no entry in users_, so it also serves principals with random keys, whose password nobody
// knows.
void TestRealm::KinitWithKeytab(std::string_view principal,
                                const std::string& keytab,
                                const std::string& cache) {
  const ToolResult result =
      Run("kinit", {"-k", "-t", keytab, "-c", cache, Principal(principal)}, "");
  if (result.exit_status != 0)
    Fail("kinit -k " + std::string(principal) + " failed:\n" + result.output);
}

// Returns as soon as the process is started, before it listens; WaitUntilReady has to follow
// before a client may use the realm.
void TestRealm::StartKdc() {
  std::optional<std::string> program = FindProgram("krb5kdc");
  if (!program) Fail("krb5kdc is not installed");
  // -n: stay in the foreground, as our child, so that we can stop it by
  // its process id and reap it.
  kdc_ = ChildProcess({*program, "-n", "-r", realm_}, ProgramEnvironment(),
                      directory_ + "/krb5kdc.out");
}

void TestRealm::WaitUntilReady() {
  const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
  while (!PortAnswers(address_, port_)) {
    // Checked on each round so that a KDC that gave up is reported at once with its own output,
    // not after the full timeout.
    if (!kdc_.Running())
      Fail("krb5kdc ended at start:\n" + ReadFile(directory_ + "/krb5kdc.out") +
           ReadFile(directory_ + "/kdc.log"));
    if (std::chrono::steady_clock::now() > deadline)
      Fail("krb5kdc does not answer on " + address_ + ":" +
           std::to_string(port_));
    std::this_thread::sleep_for(kReadyPoll);
  }
  // An answer alone could have come from somebody else's KDC. Exactly one listener, held by our
  // child, rules that out; the size is tested first, so listeners[0] exists when it is read.
  const std::vector<std::string> listeners = ListenerInodes(address_, port_);
  if (listeners.size() != 1 || !ProcessOwnsSocket(kdc_.pid(), listeners[0]))
    Fail(std::to_string(listeners.size()) + " listeners on " + address_ + ":" +
         std::to_string(port_) + ", not our KDC alone");
}

void TestRealm::StopKdc() { kdc_.Stop(); }

// Unlike Start, this does not move to another address when the port is taken but throws, so the
// address that tests have already read stays true.
void TestRealm::RestartKdc() {
  kdc_.Stop();
  StartKdc();
  WaitUntilReady();
}

ScopedEnvironment::ScopedEnvironment(const EnvironmentVariables& variables) {
  for (const auto& [name, value] : variables) {
    const char* old = std::getenv(name.c_str());
    // Copies the old value before setenv, which may invalidate the pointer from getenv. An unset
    // variable is kept as nullopt, apart from one set to an empty string.
    saved_.emplace_back(
        name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // Backwards, so that a name listed twice ends at its first saved value: with X unset, setting
  // X=1 and X=2 saves "unset" and "1"; undoing sets 1, then unsets X.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

}  // namespace quon_testing
