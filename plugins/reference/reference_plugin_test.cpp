// The built Tesmo.dll, loaded the way the library loads it and called only
// through its 21 entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"
#include "plugins/kit/test_chain.h"
#include "plugins/reference/reference_provider.h"

namespace tesmo_reference {

using tesmo_kit::TestChain;
using tesmo_kit::TestParameter;

namespace {

// Made from the header's own list, so a new entry point is looked up by the first test without an
// edit here; only the expected count there has to follow.
constexpr const char* kEntryPointNames[] = {
#define TESMO_NAME(name, args) #name,
    TESMO_ENTRY_POINTS(TESMO_NAME)
#undef TESMO_NAME
};

// One function pointer per entry point, each null until LoadedPlugin resolves it.
struct Plugin {
// The member has the same name as the entry point, so that p_.SSOStartLogin(...) reads like a
// direct call.
#define TESMO_MEMBER(name, args) PFN_##name name = nullptr;
  TESMO_ENTRY_POINTS(TESMO_MEMBER)
#undef TESMO_MEMBER
};

// Loaded once per process and never unloaded: its thread-local state must
// outlive the test's threads anyway.
const Plugin& LoadedPlugin() {
  // The lambda runs once, on the first call, even if several threads get here together.
  static const Plugin plugin = [] {
    Plugin loaded;
    // RTLD_NOW binds every symbol at load time, so a missing dependency shows here and not in the
    // middle of a test. RTLD_LOCAL keeps the plug-in's symbols out of the global scope; they are
    // reached only through dlsym.
    void* handle = dlopen(TESMO_REFERENCE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    // All pointers stay null then, and SetUp turns that into a readable failure before a test can
    // call through one.
    if (handle == nullptr) return loaded;
#define TESMO_RESOLVE(name, args) \
  loaded.name = reinterpret_cast<PFN_##name>(dlsym(handle, #name));
    TESMO_ENTRY_POINTS(TESMO_RESOLVE)
#undef TESMO_RESOLVE
    return loaded;
  }();
  return plugin;
}

// Opens a handle of its own and does not use LoadedPlugin, so that a load error can be printed
// with dlerror and each missing name is reported by itself.
TEST(ReferencePluginFile, LoadsAndResolvesAllTwentyOneEntryPoints) {
  void* handle = dlopen(TESMO_REFERENCE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_EQ(std::size(kEntryPointNames), 21u);
  for (const char* name : kEntryPointNames) {
    SCOPED_TRACE(name);
    EXPECT_NE(dlsym(handle, name), nullptr);
  }
  // Gives back this test's handle only. If LoadedPlugin has already run in this process, its
  // handle keeps the library in memory.
  EXPECT_EQ(dlclose(handle), 0);
}

// Goes with each Secret. and ServerKey. value below; a Secret. entry without it is refused, as
// SecretsNeverLeaveThePlugin checks.
constexpr int32_t kSecretBit = kTesmoRefParamSecret;
// Alice's key: 32 random bytes, as hex digits.
const std::u16string kSecret =
    u"9464874d3e133fcce7b2f4111d91f61d159a533d6519a50490296b5162a37c96";
// Just as valid a key as kSecret but a different one, for logins in which the two sides disagree.
const std::u16string kOtherSecret =
    u"a44c128127a543dd8182f7c750c4bf49bf4efa2bbd8d350819677ba382f99376";

// Who takes part in a login: the client's provider, the server's, and
// the name the client addresses the server by.
struct Route {
  // The defaults name the two providers that ConfigureClientAndServer sets up, so a test passes a
  // Route only when it leaves that pair.
  std::u16string client = u"client";
  std::u16string server = u"server";
  std::u16string server_name = u"srv";
};

// The plug-in's package initialised for each test and terminated after it.
class ReferencePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // One pointer is enough to tell whether loading worked: after a failed dlopen all of them are
    // null.
    ASSERT_NE(p_.SSOGetMessageContent, nullptr) << "Tesmo.dll did not load";
    ASSERT_EQ(p_.SSOInitPackage(), 0u);
  }
  // Ending the package drops its providers and contexts, so no test sees what an earlier one
  // configured.
  void TearDown() override { p_.SSOTermPackage(); }

  // A copy of the C record that stays usable after the record itself has been freed. `present` is
  // false when the thread has no record for the code asked for.
  struct Record {
    bool present = false;
    uint32_t err_code = 0;
    int32_t msg_code = 0;
    std::vector<std::u16string> args;
    std::u16string details;
  };

  // The calling thread's record for `code`, handed back at once.
  Record ErrorRecord(uint32_t code) const {
    SSOErrorRecord* record = nullptr;
    // The result code is not looked at; whether a record came back is the answer.
    p_.SSOGetError(code, &record);
    Record out;
    if (record == nullptr) return out;
    out.present = true;
    out.err_code = record->errCode;
    out.msg_code = record->msgCode;
    // The arguments form a linked list, and the vector keeps their order, which tests compare
    // exactly.
    for (const SSOErrorArg* arg = record->pArgs; arg != nullptr;
         arg = arg->pNext)
      out.args.emplace_back(arg->pszText);
    if (record->pszDetails != nullptr) out.details = record->pszDetails;
    // Freed only after the texts have been copied, since they are reached through the record.
    EXPECT_EQ(p_.SSOFreeError(record), 0u);
    return out;
  }

  // Copies a handed-out string and gives the original back, so the raw pointer must not be used
  // afterwards. Null yields an empty string, and freeing null is accepted.
  std::u16string Take(char16_t* text) const {
    std::u16string copy = text == nullptr ? u"" : text;
    EXPECT_EQ(p_.SSOFreeString(text), 0u);
    return copy;
  }

  std::vector<uint8_t> Take(unsigned char* bytes, uint64_t length) const {
    std::vector<uint8_t> copy;
    // The length is used only with a real pointer; a step without output yields an empty vector.
    if (bytes != nullptr) copy.assign(bytes, bytes + length);
    EXPECT_EQ(p_.SSOFreeBuffer(bytes), 0u);
    return copy;
  }

  uint32_t Configure(std::u16string_view provider,
                     std::vector<TestParameter> parameters) const {
    // The chain is gone when this returns. Logins that work afterwards depend on the plug-in
    // having kept what it needs for itself.
    const TestChain chain(std::move(parameters));
    return p_.SSOInitProvider(std::u16string(provider).c_str(), chain.get());
  }

  void ConfigureClientAndServer() const {
    // Both sides get the same key for alice, but only the server gets an attribute, so a role in
    // the outcome can only come from the server's configuration. An ASSERT in this helper ends the
    // helper, not the test that called it.
    ASSERT_EQ(Configure(u"client", {{u"Secret.alice", kSecret, kSecretBit}}),
              0u);
    ASSERT_EQ(Configure(u"server", {{u"Secret.alice", kSecret, kSecretBit},
                                    {u"Attribute.alice.role", u"operator"}}),
              0u);
  }

  // The library's judgement of a login step: 0 becomes 1 with output and 2
  // without; anything else stays as it is.
  // `output` is read after the step has run, whatever the order in which a
  // call's arguments are evaluated.
  static uint32_t Judged(uint32_t result, unsigned char* const& output) {
    // An error code passes through even if there is output. For a result of 0, a pointer to a
    // message gives 1, send it and go on, and a null pointer gives 2, finished.
    if (result != 0) return result;
    return output != nullptr ? 1 : 2;
  }

  // One login step as the library judges it, with the message it produced
  // (handed back to the plug-in at once) and, at the server's last step,
  // the authenticated user and attributes ("name=value").
  struct Step {
    // For a failed step this holds the error code. The user and attributes stay empty except at
    // the server step that completes a login.
    uint32_t judged = 0;
    std::vector<uint8_t> message;
    std::u16string user;
    std::vector<std::u16string> attributes;
  };

  Step Start(std::u16string_view user = u"alice",
             const Route& route = {}) const {
    // A string_view need not end in a zero, which the C interface relies on, so the name is copied
    // first.
    const std::u16string user_text(user);
    char16_t* name = nullptr;
    unsigned char* out = nullptr;
    uint64_t length = 0;
    Step step;
    step.judged =
        Judged(p_.SSOStartLogin(route.client.c_str(), user_text.c_str(),
                                route.server_name.c_str(), nullptr, &name, &out,
                                &length),
               out);
    // The exchange name is not examined, but it was handed out and so has to be freed.
    Take(name);
    step.message = Take(out, length);
    return step;
  }

  Step Accept(const std::vector<uint8_t>& message,
              const Route& route = {}) const {
    unsigned char* out = nullptr;
    uint64_t length = 0;
    linkedParasList* attributes = nullptr;
    char16_t* authenticated = nullptr;
    Step step;
    step.judged = Judged(
        p_.SSOAcceptLogin(route.server.c_str(), route.server_name.c_str(),
                          message.data(), message.size(), &out, &length,
                          &attributes, &authenticated),
        out);
    step.message = Take(out, length);
    if (authenticated != nullptr) step.user = Take(authenticated);
    // The pairs are copied as "name=value" before the chain is freed below; after that its nodes
    // must not be touched.
    for (const linkedParasList* node = attributes; node != nullptr;
         node = node->next)
      step.attributes.push_back(std::u16string(node->name) + u"=" +
                                node->value);
    // Runs at each step, also when there are no attributes: the chain is null then, and freeing
    // null counts as success.
    EXPECT_EQ(p_.SSOFreeParameters(attributes), 0u);
    return step;
  }

  // The client's side of a step. Given the server's challenge it produces the proof; given the
  // server's proof it produces nothing and is judged 2.
  Step Continue(const std::vector<uint8_t>& message,
                const Route& route = {}) const {
    unsigned char* out = nullptr;
    uint64_t length = 0;
    Step step;
    step.judged =
        Judged(p_.SSOContinueLogin(route.client.c_str(), message.data(),
                                   message.size(), &out, &length),
               out);
    step.message = Take(out, length);
    return step;
  }

  struct LoginOutcome {
    // A login that fails has a shorter list, whose last entry is the error code of the step that
    // refused.
    std::vector<uint32_t>
        judged;  // client start, server, client, server, client
    std::u16string user;
    std::vector<std::u16string> attributes;  // "name=value"
    std::vector<std::vector<uint8_t>> messages;
  };

  // One whole login, client and server in this process, looping the way a
  // caller does: send while the step says 1.
  LoginOutcome Login(std::u16string_view user = u"alice",
                     const Route& route = {}) const {
    LoginOutcome outcome;
    Step step = Start(user, route);
    outcome.judged.push_back(step.judged);
    // A successful login runs Start, Accept, Continue, Accept, Continue and is judged 1, 1, 1, 1,
    // 2. The final 2 ends the loop, and so does any error code, so the loop needs no separate
    // check for failure.
    for (bool to_server = true; step.judged == 1; to_server = !to_server) {
      // Kept before `step` is overwritten by the reply. A full login collects four messages, which
      // SecretsNeverLeaveThePlugin and similar checks can search.
      outcome.messages.push_back(step.message);
      step = to_server ? Accept(step.message, route)
                       : Continue(step.message, route);
      outcome.judged.push_back(step.judged);
      // Only the server's last step names a user. The client step after it has none, so the
      // outcome is saved here and not taken from the final step.
      if (!step.user.empty()) {
        outcome.user = step.user;
        outcome.attributes = step.attributes;
      }
    }
    return outcome;
  }

  // The four steps that send something and the fifth that ends the login.
  static const std::vector<uint32_t>& Completed() {
    static const std::vector<uint32_t> kCompleted = {1, 1, 1, 1, 2};
    return kCompleted;
  }

  const Plugin& p_ = LoadedPlugin();
};

TEST_F(ReferencePlugin, FullLoginThroughTheEntryPoints) {
  ConfigureClientAndServer();
  const LoginOutcome outcome = Login();
  EXPECT_EQ(outcome.judged, Completed());
  EXPECT_EQ(outcome.user, u"alice");
  // Only the role was configured. The plug-in puts the user's name and the provider's name in
  // front of it, and the order is part of what is checked.
  EXPECT_EQ(outcome.attributes,
            (std::vector<std::u16string>{u"UserName=alice", u"Provider=server",
                                         u"role=operator"}));
}

TEST_F(ReferencePlugin, FailedLoginStepsAreErrorsWithRecords) {
  ConfigureClientAndServer();
  TestChain wrong{{u"Secret.alice", kOtherSecret, kSecretBit}};
  // Configuring a name a second time replaces its earlier key: the client now holds another key
  // for alice than the server does.
  ASSERT_EQ(p_.SSOInitProvider(u"client", wrong.get()), 0u);
  const LoginOutcome outcome = Login();
  // The client cannot tell that the keys differ when it answers the challenge, so its proof still
  // goes out as the third step. The server notices at the fourth.
  EXPECT_EQ(outcome.judged,
            (std::vector<uint32_t>{1, 1, 1, kTesmoRefAuthenticationFailed}));
  EXPECT_EQ(outcome.user, u"");
  const Record record = ErrorRecord(kTesmoRefAuthenticationFailed);
  ASSERT_TRUE(record.present);
  EXPECT_EQ(record.err_code, kTesmoRefAuthenticationFailed);
  EXPECT_EQ(record.msg_code, 7109);
  EXPECT_EQ(record.args, std::vector<std::u16string>{u"alice"});
  // rfind with position 0 can match only at the start, so this asks whether the details begin with
  // the entry point's name.
  EXPECT_EQ(record.details.rfind(u"SSOAcceptLogin: ", 0), 0u);

  // The client has no key for this user, so the login ends at its first step and no message is
  // sent.
  EXPECT_EQ(Login(u"nobody").judged,
            std::vector<uint32_t>{kTesmoRefUnknownUser});
  const unsigned char garbage[] = {1, 9, 9};
  // A junk pointer and a junk length show that the failed call really clears both and does not
  // merely leave them alone.
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  uint64_t length = 7;
  EXPECT_EQ(
      p_.SSOContinueLogin(u"client", garbage, sizeof(garbage), &out, &length),
      kTesmoRefMalformedMessage);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 0u);
  // The same garbage under a provider that was never configured: the unknown provider is what gets
  // reported, not the malformed message.
  EXPECT_EQ(
      p_.SSOContinueLogin(u"nobody", garbage, sizeof(garbage), &out, &length),
      kTesmoRefUnknownProvider);
  EXPECT_EQ(ErrorRecord(kTesmoRefUnknownProvider).args,
            std::vector<std::u16string>{u"nobody"});
}

TEST_F(ReferencePlugin, SecretsNeverLeaveThePlugin) {
  ConfigureClientAndServer();
  TestChain wrong{{u"Secret.alice", kOtherSecret, kSecretBit}};
  // The server gets the differing key, so the login below fails and leaves a record that can be
  // searched as well as the messages.
  ASSERT_EQ(p_.SSOInitProvider(u"server", wrong.get()), 0u);
  const LoginOutcome outcome = Login();
  // A duplicate and an unmarked secret, refused.
  TestChain duplicate{{u"Secret.bob", kSecret, kSecretBit},
                      {u"Secret.bob", kSecret, kSecretBit}};
  EXPECT_EQ(p_.SSOInitProvider(u"client", duplicate.get()),
            kTesmoRefBadParameter);
  // The value itself is a good key. It is refused because its attribute lacks the secret mark.
  TestChain unmarked{{u"Secret.bob", kSecret, 0}};
  EXPECT_EQ(p_.SSOInitProvider(u"client", unmarked.get()),
            kTesmoRefBadParameter);

  // Neither the key's digits nor its first bytes travel.
  const std::string digits(kSecret.begin(), kSecret.end());
  // The first four bytes of kSecret in binary, 94 64 87 4d, as they would look if the key were
  // sent decoded and not as text.
  const std::string key_bytes = {'\x94', '\x64', '\x87', '\x4d'};
  for (const std::vector<uint8_t>& message : outcome.messages) {
    const std::string bytes(message.begin(), message.end());
    EXPECT_EQ(bytes.find(digits.substr(0, 8)), std::string::npos);
    EXPECT_EQ(bytes.find(key_bytes), std::string::npos);
  }
  // Records reach the caller's logs and screens, so both the details and each argument are
  // searched for the start of the key.
  for (uint32_t code : {kTesmoRefAuthenticationFailed, kTesmoRefBadParameter}) {
    SCOPED_TRACE(code);
    const Record record = ErrorRecord(code);
    ASSERT_TRUE(record.present);
    EXPECT_EQ(record.details.find(kSecret.substr(0, 8)), std::u16string::npos);
    for (const std::u16string& arg : record.args)
      EXPECT_EQ(arg.find(kSecret.substr(0, 8)), std::u16string::npos);
  }
}

// A hello costs the server nothing it keeps: however many arrive, for users
// nobody knows, real logins go on working, and so does one that was halfway
// through when the hellos began.
TEST_F(ReferencePlugin, LoginsSucceedDuringAFloodOfHellosForMadeUpUsers) {
  ConfigureClientAndServer();
  const Step pending_start = Start();
  // The server has answered this hello, and the login is left open at the challenge until the
  // flood is over.
  const Step pending_challenge = Accept(pending_start.message);
  ASSERT_EQ(pending_challenge.judged, 1u);

  // A real hello with its user replaced: anyone can send that. Its layout:
  // version, type, the user's length and bytes, then the rest.
  const std::vector<uint8_t>& genuine = pending_start.message;
  // Byte 2 holds the length of the user's name, which starts at byte 3. The splice below relies on
  // this layout, so a change to it stops the test here.
  ASSERT_EQ(genuine[2], 5u);  // "alice"
  constexpr int kHellos = 10000;
  constexpr int kLoginEvery = 500;
  int refused_hellos = 0;
  int failed_logins = 0;
  for (int i = 0; i < kHellos; ++i) {
    const std::string user = "mallory-" + std::to_string(i);
    // Keeps the first two bytes, then writes the new length and name. The rest of the genuine
    // hello follows from byte 3 + 5 = 8. The longest name, "mallory-9999", has 12 characters, so
    // one length byte is enough.
    std::vector<uint8_t> hello(genuine.begin(), genuine.begin() + 2);
    hello.push_back(static_cast<uint8_t>(user.size()));
    hello.insert(hello.end(), user.begin(), user.end());
    hello.insert(hello.end(), genuine.begin() + 3 + genuine[2], genuine.end());
    // A made-up user gets a reply just as alice does, so this step's result does not tell who
    // exists. Failures are counted and checked after the loop, which gives one report in place of
    // thousands.
    if (Accept(hello).judged != 1) ++refused_hellos;
    // Runs at i = 0, 500 and so on up to 9500, which makes 20 complete logins in the middle of the
    // flood.
    if (i % kLoginEvery == 0 && Login().judged != Completed()) ++failed_logins;
  }
  EXPECT_EQ(refused_hellos, 0);
  EXPECT_EQ(failed_logins, 0);

  // Finishes the login left open above. It works only if the 10000 hellos have not pushed it out.
  const Step proof = Continue(pending_challenge.message);
  const Step server_proof = Accept(proof.message);
  EXPECT_EQ(server_proof.user, u"alice");
  EXPECT_EQ(Continue(server_proof.message).judged, 2u);
}

TEST_F(ReferencePlugin, RefusesKeysThatAreNotKeys) {
  // Each case is refused for its form alone: letters that are not hex digits, or a wrong number of
  // bytes. Two digits make a byte, so 30 digits are 15 bytes and 64 + 64 + 2 digits are 65. The 16
  // bytes of the last case would do for a Secret. but not for a ServerKey.
  struct Case {
    const char* why;
    std::u16string name;
    std::u16string value;
  };
  const Case kCases[] = {
      {"a password", u"Secret.alice", u"hunter2"},
      {"a longer text", u"Secret.alice", u"correct horse battery staple"},
      {"15 bytes", u"Secret.alice", kSecret.substr(0, 30)},
      {"65 bytes", u"Secret.alice", kSecret + kSecret + u"00"},
      {"a server key of 16 bytes", u"ServerKey.alice", kSecret.substr(0, 32)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Configure(u"client", {{c.name, c.value, kSecretBit}}),
              kTesmoRefBadParameter);
    const Record record = ErrorRecord(kTesmoRefBadParameter);
    // The record names the parameter at fault, and its details must not repeat the value, which
    // may be a real password typed into the wrong place.
    ASSERT_EQ(record.args.size(), 3u);
    EXPECT_EQ(record.args[0], c.name);
    EXPECT_EQ(record.details.find(c.value), std::u16string::npos);
  }
  // The sizes accepted for a Secret. that are tried here are 16, 32 and 64 bytes. With the 15 and
  // 65 refused above, both ends of the range are covered.
  for (size_t digits : {32, 64, 128}) {
    SCOPED_TRACE(digits);
    EXPECT_EQ(Configure(u"client",
                        {{u"Secret.alice",
                          (kSecret + kSecret).substr(0, digits), kSecretBit}}),
              0u);
  }
}

// Each server holds only the key derived for it from the user's, as an
// administrator computes it:
//   HMAC-SHA-256(user key, "tesmo-reference-server-key-v2" 00 | len | name)
// (the two below come from an independent implementation). What server A
// holds gets nobody into server B.
TEST_F(ReferencePlugin, EachServerHoldsAKeyUselessAgainstTheOthers) {
  const std::u16string kKeyOfA =
      u"d0dea3bd8f53b83293c73db0a9d3f29f8f5f9bfe59081fd5155c6983bdce9af6";
  const std::u16string kKeyOfB =
      u"5912c06fd5cd54b813754f36f8fb956fcdf12264127a3b7adc911b473ca4c1c1";
  // The client alone holds alice's own key; each server gets just the value derived for it. The
  // logins below therefore work only if the client derives the same values.
  ASSERT_EQ(Configure(u"client", {{u"Secret.alice", kSecret, kSecretBit}}), 0u);
  ASSERT_EQ(Configure(u"server-a", {{u"ServerKey.alice", kKeyOfA, kSecretBit}}),
            0u);
  ASSERT_EQ(Configure(u"server-b", {{u"ServerKey.alice", kKeyOfB, kSecretBit}}),
            0u);
  const Route to_a{u"client", u"server-a", u"srv-a"};
  const Route to_b{u"client", u"server-b", u"srv-b"};
  EXPECT_EQ(Login(u"alice", to_a).judged, Completed());
  EXPECT_EQ(Login(u"alice", to_b).judged, Completed());

  // Server A's configuration cannot log in anywhere, and its key taken for
  // alice's fails at B.
  ASSERT_EQ(Configure(u"stolen", {{u"ServerKey.alice", kKeyOfA, kSecretBit}}),
            0u);
  // A ServerKey. entry does not let a provider act as the client, so the login stops at Start
  // before anything is sent.
  EXPECT_EQ(Start(u"alice", {u"stolen", u"server-b", u"srv-b"}).judged,
            kTesmoRefUnknownUser);
  // Replaces the configuration above and presents A's key as if it were alice's own. The client
  // can start with it, but its proof does not match what B holds, and B refuses at the fourth
  // step.
  ASSERT_EQ(Configure(u"stolen", {{u"Secret.alice", kKeyOfA, kSecretBit}}), 0u);
  EXPECT_EQ(Login(u"alice", {u"stolen", u"server-b", u"srv-b"}).judged,
            (std::vector<uint32_t>{1, 1, 1, kTesmoRefAuthenticationFailed}));
}

// Two providers of one package both know alice; her proof for the one, sent
// to the other by mistake first, is refused there and still logs her in.
TEST_F(ReferencePlugin, ProofSentToTheWrongProviderFirstStillLogsIn) {
  ConfigureClientAndServer();
  // This provider has the very same key for alice, so the refusal below comes from the exchange
  // not being its own and not from a wrong key.
  ASSERT_EQ(Configure(u"other", {{u"Secret.alice", kSecret, kSecretBit}}), 0u);
  // From the inside out: the client's hello, the server's challenge, the client's proof.
  const Step proof = Continue(Accept(Start().message).message);
  ASSERT_EQ(proof.judged, 1u);
  EXPECT_EQ(Accept(proof.message, {u"client", u"other", u"srv"}).judged,
            kTesmoRefUnknownExchange);
  // The refusal by the other provider has not used up the exchange: the same proof, unchanged, is
  // accepted where it belongs.
  const Step server_proof = Accept(proof.message);
  EXPECT_EQ(server_proof.judged, 1u);
  EXPECT_EQ(server_proof.user, u"alice");
  EXPECT_EQ(Continue(server_proof.message).judged, 2u);
}

TEST_F(ReferencePlugin, SecurityContextsAsTheSessionManagerUsesThem) {
  char16_t* plugin_key = nullptr;
  ASSERT_EQ(p_.SSOAcquireCurrentSecurityContext(u"", nullptr, &plugin_key), 0u);
  const std::u16string key = Take(plugin_key);
  EXPECT_EQ(key.size(), 32u);
  const std::u16string session = u"LIBQUONSECURITY" + key;
  // The plug-in learns the session key only through the association that follows, so it is still
  // unknown at this point.
  EXPECT_EQ(p_.SSOLookupSecurityContext(session.c_str()), kTesmoRefUnknownKey);
  ASSERT_EQ(p_.SSOAssociateSecurityContext(key.c_str(), session.c_str()), 0u);
  // After the association either key finds the context; the plug-in's own key is not replaced by
  // the session key.
  EXPECT_EQ(p_.SSOLookupSecurityContext(session.c_str()), 0u);
  EXPECT_EQ(p_.SSOLookupSecurityContext(key.c_str()), 0u);
  EXPECT_EQ(p_.SSOLookupSecurityContext(u"LIBQUONSECURITYffff"),
            kTesmoRefUnknownKey);
  // A lookup that finds nothing is an answer, not a failure.
  EXPECT_FALSE(ErrorRecord(kTesmoRefUnknownKey).present);

  // One impersonation allows one revert. The second revert has nothing left to undo and fails with
  // a record of its own.
  EXPECT_EQ(p_.SSOImpersonate(session.c_str()), 0u);
  EXPECT_EQ(p_.SSORevert(session.c_str()), 0u);
  EXPECT_EQ(p_.SSORevert(session.c_str()), kTesmoRefUnbalancedRevert);
  const Record unbalanced = ErrorRecord(kTesmoRefUnbalancedRevert);
  EXPECT_EQ(unbalanced.msg_code, 7111);
  EXPECT_EQ(unbalanced.details.rfind(u"SSORevert: ", 0), 0u);

  EXPECT_EQ(p_.SSOReleaseSecurityContext(session.c_str()), 0u);
  // Released under its session key, the context is gone under the plug-in's key too: both names
  // led to one context.
  EXPECT_EQ(p_.SSOLookupSecurityContext(key.c_str()), kTesmoRefUnknownKey);
  EXPECT_EQ(p_.SSOImpersonate(session.c_str()), kTesmoRefUnknownKey);
  const Record unknown = ErrorRecord(kTesmoRefUnknownKey);
  ASSERT_TRUE(unknown.present);
  // The failed call was given a key, yet the record holds none. The session key contains `key`, so
  // the search below would find either form.
  EXPECT_TRUE(unknown.args.empty());
  EXPECT_EQ(unknown.details.find(key), std::u16string::npos);
}

TEST_F(ReferencePlugin, ReleasesAllContextsOrThoseOfOneProvider) {
  // Used for both contexts in turn, which works because Take copies and frees the first key before
  // the second call overwrites the pointer.
  char16_t* raw = nullptr;
  ASSERT_EQ(p_.SSOAcquireCurrentSecurityContext(u"a", nullptr, &raw), 0u);
  const std::u16string a = Take(raw);
  ASSERT_EQ(p_.SSOAcquireCurrentSecurityContext(u"b", nullptr, &raw), 0u);
  const std::u16string b = Take(raw);
  // The name given when a context was acquired decides which ones go: a is released and b must
  // stay.
  EXPECT_EQ(p_.SSOReleaseAllProviderSecContexts(u"a"), 0u);
  EXPECT_EQ(p_.SSOLookupSecurityContext(a.c_str()), kTesmoRefUnknownKey);
  EXPECT_EQ(p_.SSOLookupSecurityContext(b.c_str()), 0u);
  EXPECT_EQ(p_.SSOReleaseAllSecurityContexts(), 0u);
  EXPECT_EQ(p_.SSOLookupSecurityContext(b.c_str()), kTesmoRefUnknownKey);
}

TEST_F(ReferencePlugin, RecordsBelongToTheThreadThatFailed) {
  // Leaves a record on the main thread, which the other thread must not see.
  EXPECT_EQ(p_.SSOImpersonate(u"nope"), kTesmoRefUnknownKey);
  std::thread other(
      [this] { EXPECT_FALSE(ErrorRecord(kTesmoRefUnknownKey).present); });
  // Joined before the main thread asks, so the check below also shows that the other thread's
  // question did not remove this thread's record.
  other.join();
  const Record record = ErrorRecord(kTesmoRefUnknownKey);
  ASSERT_TRUE(record.present);
  EXPECT_EQ(record.err_code, kTesmoRefUnknownKey);
  EXPECT_EQ(record.details.rfind(u"SSOImpersonate: ", 0), 0u);
  // Records are asked for by code: one for an unknown key is not returned for a different error.
  EXPECT_FALSE(ErrorRecord(kTesmoRefCryptoFailure).present);
}

TEST_F(ReferencePlugin, MessageTextsForEveryRecordCode) {
  EXPECT_EQ(p_.SSOImpersonate(u"nope"), kTesmoRefUnknownKey);
  char16_t* text = nullptr;
  // Follows the way a caller turns an error into text: the record's message code goes straight
  // into SSOGetMessageContent.
  ASSERT_EQ(
      p_.SSOGetMessageContent(ErrorRecord(kTesmoRefUnknownKey).msg_code, &text),
      0u);
  EXPECT_EQ(Take(text), u"Unknown security context key.");
  // Covers the whole range, ends included, so a code added without a text is caught here.
  for (int32_t code = kTesmoRefMsgFirst; code <= kTesmoRefMsgLast; ++code) {
    SCOPED_TRACE(code);
    ASSERT_EQ(p_.SSOGetMessageContent(code, &text), 0u);
    EXPECT_FALSE(Take(text).empty());
  }
  // A junk pointer again, to show that an unknown code clears the out-argument.
  text = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(p_.SSOGetMessageContent(-4, &text), kTesmoRefUnknownMessageCode);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(ErrorRecord(kTesmoRefUnknownMessageCode).args,
            std::vector<std::u16string>{u"-4"});
  EXPECT_EQ(p_.SSOGetMessageContent(7101, nullptr), kTesmoRefInvalidArgument);
}

TEST_F(ReferencePlugin, RequiredParametersChainComesBack) {
  linkedParasList* chain = nullptr;
  // No provider of this name was configured; the list can be asked for all the same.
  ASSERT_EQ(p_.SSOGetRequiredParameters(u"any", &chain), 0u);
  std::vector<std::u16string> names;
  for (const linkedParasList* node = chain; node != nullptr; node = node->next)
    names.emplace_back(node->name);
  EXPECT_EQ(names,
            (std::vector<std::u16string>{u"Secret.", u"ServerKey.",
                                         u"Attribute.", u"ExchangeLifetime"}));
  ASSERT_NE(chain, nullptr);
  // The first entry is "Secret.". Its prefix flag marks a name that is completed by the
  // configuration, as in "Secret.alice".
  EXPECT_EQ(chain->attribute, kTesmoRefParamRequired | kTesmoRefParamSecret |
                                  kTesmoRefParamPrefix);
  EXPECT_EQ(p_.SSOFreeParameters(chain), 0u);
  // A second release of the same chain is reported as an error, because the chain no longer counts
  // as handed out.
  EXPECT_EQ(p_.SSOFreeParameters(chain), kTesmoRefNotHandedOut);
}

TEST_F(ReferencePlugin, FreeFunctionsAcceptNullAndRefuseForeignPointers) {
  EXPECT_EQ(p_.SSOFreeString(nullptr), 0u);
  EXPECT_EQ(p_.SSOFreeBuffer(nullptr), 0u);
  EXPECT_EQ(p_.SSOFreeParameters(nullptr), 0u);
  EXPECT_EQ(p_.SSOFreeError(nullptr), 0u);
  // The caller's own memory, which the plug-in never handed out. Each free function must refuse it
  // with an error code.
  char16_t text[] = u"caller's";
  unsigned char bytes[8] = {};
  linkedParasList node{};
  EXPECT_EQ(p_.SSOFreeString(text), kTesmoRefNotHandedOut);
  EXPECT_EQ(p_.SSOFreeBuffer(bytes), kTesmoRefNotHandedOut);
  EXPECT_EQ(p_.SSOFreeParameters(&node), kTesmoRefNotHandedOut);
  // Three refusals with the same code came before this. The argument names the parameter chain, so
  // the record is that of the latest one.
  EXPECT_EQ(ErrorRecord(kTesmoRefNotHandedOut).args,
            std::vector<std::u16string>{u"parameter chain"});

  char16_t* key = nullptr;
  ASSERT_EQ(p_.SSOAcquireCurrentSecurityContext(u"", nullptr, &key), 0u);
  EXPECT_EQ(p_.SSOFreeString(key), 0u);
  EXPECT_EQ(p_.SSOFreeString(key), kTesmoRefNotHandedOut);
  SSOErrorRecord* record = nullptr;
  // An error record is itself handed out, so it follows the same rule: freed once, refused the
  // second time.
  p_.SSOGetError(kTesmoRefNotHandedOut, &record);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(p_.SSOFreeError(record), 0u);
  EXPECT_EQ(p_.SSOFreeError(record), kTesmoRefNotHandedOut);
}

TEST_F(ReferencePlugin, NullArgumentsAreRefusedAndOutArgumentsCleared) {
  ConfigureClientAndServer();
  char16_t* text = nullptr;
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  linkedParasList* chain = nullptr;
  const unsigned char one[] = {1};
  // Every out-argument starts as garbage; a refusal must clear it.
  auto garbage = [&] {
    // The value 8 is never dereferenced. It only has to differ from null so that a cleared pointer
    // can be told from an untouched one.
    text = reinterpret_cast<char16_t*>(8);
    bytes = reinterpret_cast<unsigned char*>(8);
    length = 99;
    chain = reinterpret_cast<linkedParasList*>(8);
  };
  struct Case {
    const char* why;
    // The lambdas capture the variables above by reference, so each call sees the values that
    // garbage() has just written.
    std::function<uint32_t()> call;
  };
  // Each case passes null for an argument that is required. The parameter chain of SSOStartLogin
  // is null throughout and is not the reason for a refusal.
  const Case kCases[] = {
      {"InitProvider provider",
       [&] { return p_.SSOInitProvider(nullptr, nullptr); }},
      {"GetRequiredParameters provider",
       [&] { return p_.SSOGetRequiredParameters(nullptr, &chain); }},
      {"GetRequiredParameters out",
       [&] { return p_.SSOGetRequiredParameters(u"x", nullptr); }},
      {"StartLogin user",
       [&] {
         return p_.SSOStartLogin(u"client", nullptr, u"srv", nullptr, &text,
                                 &bytes, &length);
       }},
      {"StartLogin bytes",
       [&] {
         return p_.SSOStartLogin(u"client", u"alice", u"srv", nullptr, &text,
                                 nullptr, &length);
       }},
      {"StartLogin length",
       [&] {
         return p_.SSOStartLogin(u"client", u"alice", u"srv", nullptr, &text,
                                 &bytes, nullptr);
       }},
      {"ContinueLogin provider",
       [&] { return p_.SSOContinueLogin(nullptr, one, 1, &bytes, &length); }},
      {"ContinueLogin message",
       [&] {
         // Null with a length of 1 claims a byte that is not there, so it is a bad argument. Null
         // with length 0, further below, is treated as an empty message and refused as malformed.
         return p_.SSOContinueLogin(u"client", nullptr, 1, &bytes, &length);
       }},
      {"ContinueLogin out",
       [&] {
         return p_.SSOContinueLogin(u"client", one, 1, nullptr, &length);
       }},
      {"AcceptLogin server",
       [&] {
         return p_.SSOAcceptLogin(u"server", nullptr, one, 1, &bytes, &length,
                                  &chain, &text);
       }},
      {"AcceptLogin out length",
       [&] {
         return p_.SSOAcceptLogin(u"server", u"srv", one, 1, &bytes, nullptr,
                                  &chain, &text);
       }},
      {"Impersonate", [&] { return p_.SSOImpersonate(nullptr); }},
      {"Revert", [&] { return p_.SSORevert(nullptr); }},
      {"Associate plug-in key",
       [&] { return p_.SSOAssociateSecurityContext(nullptr, u"s"); }},
      {"Associate session key",
       [&] { return p_.SSOAssociateSecurityContext(u"k", nullptr); }},
      {"Lookup", [&] { return p_.SSOLookupSecurityContext(nullptr); }},
      {"Acquire out",
       [&] {
         return p_.SSOAcquireCurrentSecurityContext(u"", nullptr, nullptr);
       }},
      {"Release", [&] { return p_.SSOReleaseSecurityContext(nullptr); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Refilled before each call, so no case starts with values that the one before it has cleared.
    garbage();
    EXPECT_EQ(c.call(), kTesmoRefInvalidArgument);
  }
  // Out-arguments that were passed are cleared on refusal.
  garbage();
  // All four out-arguments are passed here, and the failure comes from the message, so each of
  // them can be checked afterwards.
  EXPECT_EQ(p_.SSOAcceptLogin(u"server", u"srv", nullptr, 0, &bytes, &length,
                              &chain, &text),
            kTesmoRefMalformedMessage);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(text, nullptr);
  garbage();
  // The missing o_bytes must not keep the other two from being cleared. The record names the
  // argument and what was wrong with it.
  EXPECT_EQ(p_.SSOStartLogin(u"client", u"alice", u"srv", nullptr, &text,
                             nullptr, &length),
            kTesmoRefInvalidArgument);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ErrorRecord(kTesmoRefInvalidArgument).args,
            (std::vector<std::u16string>{u"o_bytes", u"null"}));
}

TEST_F(ReferencePlugin, NothingWorksOutsideInitAndTerm) {
  ConfigureClientAndServer();
  char16_t* raw = nullptr;
  ASSERT_EQ(p_.SSOAcquireCurrentSecurityContext(u"", nullptr, &raw), 0u);
  const std::u16string key = Take(raw);
  EXPECT_EQ(p_.SSOInitPackage(), 0u);  // again: accepted, state kept
  // The context from before the second SSOInitPackage is still there, which shows that the
  // repeated call did not start afresh.
  EXPECT_EQ(p_.SSOLookupSecurityContext(key.c_str()), 0u);

  EXPECT_EQ(p_.SSOTermPackage(), 0u);
  // Without a package even a lookup is an error and no longer the plain answer that the key is
  // unknown.
  EXPECT_EQ(p_.SSOLookupSecurityContext(key.c_str()), kTesmoRefNotInitialized);
  EXPECT_EQ(p_.SSOImpersonate(key.c_str()), kTesmoRefNotInitialized);
  EXPECT_EQ(ErrorRecord(kTesmoRefNotInitialized).msg_code, 7102);
  TestChain chain{{u"Secret.alice", kSecret, kSecretBit}};
  EXPECT_EQ(p_.SSOInitProvider(u"client", chain.get()),
            kTesmoRefNotInitialized);

  // A new package starts empty: no contexts, no providers.
  ASSERT_EQ(p_.SSOInitPackage(), 0u);
  // The old key is now unknown, where it was "not initialised" before: the package runs again but
  // has kept nothing from its earlier life.
  EXPECT_EQ(p_.SSOLookupSecurityContext(key.c_str()), kTesmoRefUnknownKey);
  // The client's provider is gone as well, so the login ends at its first step.
  EXPECT_EQ(Login().judged, std::vector<uint32_t>{kTesmoRefUnknownProvider});
}

TEST_F(ReferencePlugin, ManyThreadsLogInAndUseContextsAtOnce) {
  ConfigureClientAndServer();
  // 8 threads with 40 rounds each make 320 logins and up to as many contexts, all against one
  // package and the same two providers.
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  // Shared by all threads, hence atomic. The threads also use the other locals by reference, so
  // they have to be joined before the test returns.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const LoginOutcome outcome = Login();
        if (outcome.judged != Completed() || outcome.user != u"alice")
          ++failures;
        char16_t* raw = nullptr;
        if (p_.SSOAcquireCurrentSecurityContext(u"threads", nullptr, &raw) !=
            0) {
          ++failures;
          // Without a key the rest of the round has nothing to work on; the failure is already
          // counted.
          continue;
        }
        const std::u16string key = Take(raw);
        // Built from the key just received, so that each round associates a session key of its
        // own.
        const std::u16string session = u"LIBQUONSECURITY" + key;
        // The calls run from left to right and stop at the first unexpected result, so a round
        // counts at most one failure here. The second revert has to be refused: if it succeeded,
        // the counts of contexts in use by other threads would have been mixed up with this one.
        if (p_.SSOAssociateSecurityContext(key.c_str(), session.c_str()) != 0 ||
            p_.SSOImpersonate(session.c_str()) != 0 ||
            p_.SSORevert(session.c_str()) != 0 ||
            p_.SSORevert(session.c_str()) != kTesmoRefUnbalancedRevert ||
            p_.SSOReleaseSecurityContext(session.c_str()) != 0 ||
            p_.SSOLookupSecurityContext(session.c_str()) != kTesmoRefUnknownKey)
          ++failures;
      }
    });
  }
  // Only after all threads have ended is the counter final.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tesmo_reference
