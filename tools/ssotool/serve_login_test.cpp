// ssotool serve and ssotool login as two processes on the loopback
// interface, with the reference provider: the login, the provider's
// refusals on both sides, and what clients and servers that misbehave or
// die get.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "QUONSecurityLite/SSOBufferHelper.h"
#include "plugins/reference/reference_provider.h"
#include "tools/ssotool/login_fixture.h"

namespace quon_testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A refusal's error code is the provider's message base plus its result number, so a test names
// one result constant and checks both numbers.
int MessageCode(int result) { return kTesmoRefMsgBase + result; }

// Mirrors the text the tool puts after an exception's details. Tests match it whole, so the
// wording here and in the tool's Describe functions has to change together.
std::string Codes(int result) {
  return "(result " + std::to_string(result) + ", error code " +
         std::to_string(MessageCode(result)) + ")";
}

// An SSO buffer of any kind, packed by the library.
Bytes Packed(unsigned char kind, const std::u16string& id1,
             const std::string& message) {
  // `id1` and the three empty texts fill the four ID elements that unpacking expects.
  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  QuonlibsecurityLite103::CSSOBufferHelper::PackBuffer(
      kind, id1.c_str(), u"", u"", u"",
      reinterpret_cast<const unsigned char*>(message.data()),
      static_cast<uint32_t>(message.size()), &buffer, &length);
  // The library allocated the buffer, so its bytes are copied out before FreeBuffer gives it back.
  // Copying by length keeps zero bytes inside the message.
  Bytes bytes(buffer, buffer + length);
  QuonlibsecurityLite103::CSSOBufferHelper::FreeBuffer(&buffer);
  return bytes;
}

// `length` bytes of a literal that holds zero bytes.
Bytes Text(const char* bytes, size_t length) {
  // The length is passed because a conversion that stopped at the first zero byte would lose the
  // rest. It leaves out the literal's own closing zero: "one" and five written zeros are 8.
  return Bytes(bytes, bytes + length);
}

// `head` is taken by value, so a table row can pass a braced list and get that copy back,
// extended.
Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(LoginTest, LogsInAcrossTwoProcesses) {
  auto server = StartServer();
  const ToolRun run = Login(*server);
  ASSERT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
  EXPECT_EQ(run.out, "login complete: \"demo-user\" to \"demo-server\" at " +
                         server->address() +
                         "; the server proved itself too\n");
  EXPECT_EQ(run.err, "");
  // The server logs from its own process, so its line may come after the client has exited. The
  // test waits for it instead of looking once.
  ASSERT_TRUE(server->WaitForLine(": ok: user \"demo-user\"", kPatience));

  const ToolRun json = Login(*server, {"--json"});
  ASSERT_EQ(json.exit_code, 0) << ::testing::PrintToString(json);
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["outcome"], "complete");
  EXPECT_EQ(report["provider"], "demo-client");
  EXPECT_EQ(report["user"], kUser);
  EXPECT_EQ(report["target"], kServerName);
  EXPECT_EQ(report["connect"], server->address());
  EXPECT_THAT(report["exchange"].get<std::string>(),
              ::testing::MatchesRegex("[0-9a-f]+"));

  // A login whose outcome cannot be written does not report success.
  if (access("/dev/full", W_OK) == 0) {
    // Every write to /dev/full fails with "No space left on device", so the login can go through
    // while its report cannot be written. Systems without the device skip this part.
    RunOptions full;
    full.stdout_path = "/dev/full";
    const ToolRun unwritten = RunToolWith(
        {"login", "--connect", server->address(), "--provider-config",
         client_config_, "--target", kServerName, "--user", kUser},
        full);
    EXPECT_EQ(unwritten.exit_code, 1);
    EXPECT_EQ(unwritten.err,
              "ssotool login: cannot write standard output: No space left on "
              "device\n");
  }

  // SIGTERM asks for an orderly stop, which has to end with exit status 0 and a last "stopped"
  // line.
  EXPECT_EQ(server->Stop(SIGTERM, kPatience), 0);
  EXPECT_TRUE(server->WaitForLine("stopped", kPatience));
  // The private registries went with the InitPackage that read them; the
  // secret was never shown.
  EXPECT_THAT(dir_.Entries(), ElementsAre("client.ini", "server.ini"));
  for (const std::string& line : server->Lines()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr(secret_)));
  }
}

TEST_F(LoginTest, ReportsTheProvidersRefusalOnBothSides) {
  auto server = StartServer();
  // This client holds a secret for mallory, so its own provider starts the login and the refusal
  // has to come from the server. Without the secret it would fail early, like "nobody" below.
  const std::string stranger = WriteConfig("stranger.ini", "demo-client",
                                           "Secret.mallory=" + FreshSecret());
  // The right user with a newly made secret: the client's provider can start, and the mismatch
  // shows only at the server.
  const std::string wrongSecret =
      WriteConfig("wrong.ini", "demo-client",
                  std::string("Secret.") + kUser + "=" + FreshSecret());
  // `args` are the extra arguments for Login; `result` is the provider's result, from which the
  // expected error code is derived too.
  struct Case {
    const char* why;
    std::vector<std::string> args;
    int result;
  };
  // The reference provider refuses an unknown user as it refuses a wrong
  // secret, so that a client cannot learn which users exist.
  const Case kCases[] = {
      {"wrong secret",
       {"--provider-config", wrongSecret},
       kTesmoRefAuthenticationFailed},
      {"unknown user",
       {"--provider-config", stranger, "--user", "mallory"},
       kTesmoRefAuthenticationFailed},
      {"another server's name",
       {"--target", "elsewhere"},
       kTesmoRefWrongServer},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const ToolRun run = Login(*server, args);
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_THAT(run.err, AllOf(StartsWith("ssotool login: the server refused "
                                          "the login: SSOAcceptLogin: "),
                               HasSubstr(Codes(c.result))));
    // With --json a failed login still writes its object to standard output, beside the message on
    // standard error and the exit code 1.
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["outcome"], "failed");
    EXPECT_EQ(report["refused_by"], "server");
    EXPECT_EQ(report["error_code"], MessageCode(c.result));
    EXPECT_EQ(report["result"], c.result);
    EXPECT_THAT(report["details"].get<std::string>(),
                StartsWith("SSOAcceptLogin: "));
    // The details come from the client's report and are looked for word for word in the server's
    // log, so both sides have to give the same reason.
    EXPECT_TRUE(server->WaitForLine(
        ": refused by the provider: " + report["details"].get<std::string>() +
            " " + Codes(c.result),
        kPatience));
  }

  // The client's own provider refuses a user it holds no secret for,
  // before the server hears of it.
  const ToolRun own = Login(*server, {"--user", "nobody"});
  EXPECT_EQ(own.exit_code, 1);
  EXPECT_THAT(own.err, AllOf(HasSubstr("the provider cannot start the login: "),
                             HasSubstr(Codes(kTesmoRefUnknownUser))));
}

TEST_F(LoginTest, RefusesAReplayedProofWithTheProvidersCode) {
  auto server = StartServer();
  const Recorded login = RecordLogin(*server);
  ASSERT_EQ(login.client.size(), 2u);  // the hello and the client's proof

  // The proof goes out as the first frame of a new connection, with no hello before it. It is
  // still a well-formed login step, so it gets as far as the provider, which answers that it knows
  // no such exchange.
  RawClient replay(server->port());
  ASSERT_TRUE(replay.Send(login.client[1]));
  const std::optional<Bytes> answer = replay.ReadFrame(kPatience);
  ASSERT_TRUE(answer);
  const std::optional<ssotool::Refusal> refusal = RefusalIn(*answer);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, MessageCode(kTesmoRefUnknownExchange));
  // The client's own address, port included, tells its log line from those of the recorded login.
  EXPECT_THAT(LineFor(*server, replay.LocalAddress()),
              AllOf(StartsWith("refused by the provider: SSOAcceptLogin: "),
                    HasSubstr(Codes(kTesmoRefUnknownExchange))));
  EXPECT_TRUE(replay.WaitForClose(kPatience));
}

TEST_F(LoginTest, DropsStalledClientsAtTheirDeadlineWhileOthersLogIn) {
  auto server = StartServer({"--io-timeout", "1"});
  const Recorded login = RecordLogin(*server);
  // Read after the recorded login and before either stalled client connects, so that the elapsed
  // time checked at the end covers the whole of both waits.
  const Clock::time_point start = Clock::now();
  RawClient silent(server->port());
  RawClient halfFrame(server->port());
  const Bytes& hello = login.client[0];
  // Seven bytes are the kind, the four-byte ID length and the first two bytes of the ID field: the
  // server can tell that more is due, but the frame is never completed.
  ASSERT_TRUE(halfFrame.Send(Bytes(hello.begin(), hello.begin() + 7)));

  // A login meanwhile is unaffected.
  const ToolRun run = Login(*server);
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);

  // A client that sent nothing and one that stopped mid-frame get the same treatment: an error
  // frame with the reason, then the close, and the same reason in the log.
  for (RawClient* stalled : {&silent, &halfFrame}) {
    const std::optional<Bytes> answer = stalled->ReadFrame(kPatience);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(RefusalIn(*answer));
    EXPECT_EQ(RefusalIn(*answer)->details, "no complete frame within 1 s");
    EXPECT_TRUE(stalled->WaitForClose(kPatience));
    EXPECT_EQ(LineFor(*server, stalled->LocalAddress()),
              "dropped: no complete frame within 1 s");
  }
  // Only a lower bound: less than 1 s would mean that a client was dropped before its deadline.
  // The upper bound is kPatience in each wait above.
  EXPECT_GE(Clock::now() - start, seconds(1));
}

TEST_F(LoginTest, RefusesBadFramesWithAnErrorFrameAndKeepsServing) {
  // The limit of 4096 is repeated in the expected reasons below, so they have to change together.
  auto server = StartServer({"--max-frame", "4096"});
  // A hello frame with its message replaced: the provider judges it.
  const Bytes badMessage = Packed(ssotool::kLoginStepKind, u"demo-client",
                                  "not a message of the provider");
  // `reason` is how the details in the error frame begin, and also a part of the log line. `code`
  // tells who refused: kToolRefusalCode for the tool's own checks, a provider code once the
  // provider has judged the message.
  struct Case {
    const char* why;
    Bytes bytes;
    std::string reason;
    int code;
  };
  // A frame is a kind byte, a four-byte big-endian ID length, the ID field, a four-byte message
  // length and the message, so at least 9 bytes besides the two fields. 'G' is 71, a possible
  // kind, and "ET /" then reads as the ID length 0x4554202f = 1163141167, which makes 1163141176.
  // Likewise 0xfffffff0 + 9 = 4294967289. In the message case 1 + 4 + 8 + 4 = 17 bytes precede
  // 0x7fffffff = 2147483647 more: 2147483664. The last four zeros of the later ID cases are an
  // empty message's length.
  const Case kCases[] = {
      {"text of another protocol", ToBytes("GET / HTTP/1.1\r\n\r\n"),
       "a frame of at least 1163141176 bytes is over the limit of 4096",
       ssotool::kToolRefusalCode},
      {"first byte 0", Bytes(16, 0),
       "not an SSO buffer: its first byte is 0x00, not a kind from 1 to 99",
       ssotool::kToolRefusalCode},
      {"first byte 255", Bytes(16, 0xff),
       "not an SSO buffer: its first byte is 0xff, not a kind from 1 to 99",
       ssotool::kToolRefusalCode},
      {"ID field over the limit",
       {1, 0xff, 0xff, 0xff, 0xf0},
       "a frame of at least 4294967289 bytes is over the limit of 4096",
       ssotool::kToolRefusalCode},
      {"message over the limit",
       Concat({1, 0, 0, 0, 8}, Text("a\nb\nc\nd\0\x7f\xff\xff\xff", 12)),
       "a frame of at least 2147483664 bytes is over the limit of 4096",
       ssotool::kToolRefusalCode},
      {"a frame of another kind", Packed(7, u"demo-client", "hi"),
       "a frame of kind 7, neither a login step (kind 1) nor a server error "
       "(kind 2)",
       ssotool::kToolRefusalCode},
      {"a server error from a client", ssotool::EncodeFrame(ssotool::Refusal{}),
       "a server error from the client, where a login step was expected",
       ssotool::kToolRefusalCode},
      {"ID field of one text",
       Concat({1, 0, 0, 0, 4}, Text("one\0\0\0\0\0", 8)),
       "the library refused the buffer: UnPackBuffer: invalid input "
       "parameters: ID buffer has 1 elements, expected 4",
       ssotool::kToolRefusalCode},
      {"ID field with a zero byte inside",
       Concat({1, 0, 0, 0, 8}, Text("a\0b\nc\nd\0\0\0\0\0", 12)),
       "the library refused the buffer: UnPackBuffer: invalid input "
       "parameters: ID buffer holds a zero byte before its end",
       ssotool::kToolRefusalCode},
      {"ID field not UTF-8",
       Concat({1, 0, 0, 0, 8}, Text("\xff\nb\nc\nd\0\0\0\0\0", 12)),
       "the library refused the buffer: ", ssotool::kToolRefusalCode},
      {"a login step the provider cannot read", badMessage,
       "SSOAcceptLogin: ", MessageCode(kTesmoRefMalformedMessage)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Each case needs a connection of its own, because the server closes it after the refusal.
    RawClient client(server->port());
    ASSERT_TRUE(client.Send(c.bytes));
    const std::optional<Bytes> answer = client.ReadFrame(kPatience);
    ASSERT_TRUE(answer);
    const std::optional<ssotool::Refusal> refusal = RefusalIn(*answer);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, c.code);
    EXPECT_THAT(refusal->details, StartsWith(c.reason));
    EXPECT_TRUE(client.WaitForClose(kPatience));
    const std::string line = LineFor(*server, client.LocalAddress());
    // Only "refused" is common to all cases: the log line of a provider's refusal goes on with "by
    // the provider".
    EXPECT_THAT(line, AllOf(StartsWith("refused"), HasSubstr(c.reason)));
  }
  // The server serves on.
  const ToolRun run = Login(*server);
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
}

TEST_F(LoginTest, LogsAClientThatLeavesMidExchange) {
  auto server = StartServer();
  const Recorded login = RecordLogin(*server);
  RawClient leaving(server->port());
  ASSERT_TRUE(leaving.Send(login.client[0]));
  const std::optional<Bytes> challenge = leaving.ReadFrame(kPatience);
  ASSERT_TRUE(challenge);
  // An answer that is no refusal means the exchange is open, so the client really leaves in the
  // middle of it.
  EXPECT_FALSE(RefusalIn(*challenge));
  // Taken while the socket is still open, since the log line is looked up after the close.
  const std::string peer = leaving.LocalAddress();
  leaving.Close();
  EXPECT_EQ(LineFor(*server, peer),
            "dropped: the client closed the connection mid-exchange");

  const ToolRun run = Login(*server);
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);
}

TEST_F(LoginTest, ClientReportsAServerThatDiesOrFallsSilent) {
  auto server = StartServer();
  // Stopped, the server's kernel still takes the connection and the hello:
  // the client's login is under way when the server dies.
  server->Pause();
  // Login blocks until the tool exits, so the kill has to come from another thread. The 500 ms
  // give the client time to connect and send its hello first.
  std::thread killer([&] {
    std::this_thread::sleep_for(milliseconds(500));
    server->Kill();
  });
  const ToolRun killed = Login(*server);
  killer.join();
  EXPECT_EQ(killed.exit_code, 1) << ::testing::PrintToString(killed);
  // The kernel may end a dead process's connection in an orderly way or with a reset, so either
  // message is right.
  EXPECT_THAT(
      killed.err,
      ::testing::AnyOf(HasSubstr("the server closed the connection before the "
                                 "login completed"),
                       HasSubstr("the connection to the server failed: ")));

  auto silent = StartServer();
  silent->Pause();
  // This server is paused but not killed: its connection stays open, and only the client's own
  // timeout of 1 s can end the wait.
  const ToolRun late = Login(*silent, {"--io-timeout", "1"});
  EXPECT_EQ(late.exit_code, 1) << ::testing::PrintToString(late);
  EXPECT_EQ(late.err, "ssotool login: no answer from the server within 1 s\n");
  silent->Resume();

  // The first server is dead and nothing listens on its port any more, so this login fails at the
  // connect, not during the exchange.
  const ToolRun refused = Login(*server);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("ssotool login: cannot connect to " +
                                     server->address() + ": "));
}

TEST_F(LoginTest, ExtraClientsWaitForAFreeConnection) {
  // All clients here come from the loopback interface and may count as one peer, so the limit per
  // peer has to be 2 as well for the silent clients to fill both slots.
  auto server = StartServer(
      {"--max-connections", "2", "--max-per-peer", "2", "--io-timeout", "2"});
  RawClient first(server->port());
  RawClient second(server->port());
  // Both slots are taken until the silent clients' deadline: the login
  // waits in the backlog, then goes through.
  const ToolRun waited = Login(*server);
  EXPECT_EQ(waited.exit_code, 0) << ::testing::PrintToString(waited);
  // The second silent client may be dropped after the waiting login has finished, so the test
  // waits for all three outcomes before it copies the lines.
  ASSERT_TRUE(server->WaitForLines("login from ", 3, kPatience));
  const std::vector<std::string> lines = server->Lines();
  // Three outcomes and one line that is none. That one has to come first, since lines[1] is
  // already a drop.
  ASSERT_EQ(lines.size(), 4u);
  // The login got its turn when a silent client was dropped.
  EXPECT_THAT(lines[1], HasSubstr("dropped: no complete frame within 2 s"));
  EXPECT_THAT(lines,
              ::testing::Contains(HasSubstr(": ok: user \"demo-user\"")));
  EXPECT_EQ(server->CountLines("dropped: no complete frame within 2 s"), 2u);

  // Many more clients than the bound: each gets its turn.
  constexpr int kClients = 16;
  std::vector<std::thread> clients;
  // Sixteen threads may add to this at once, so it is atomic. They only count; the check is made
  // on the main thread after the joins.
  std::atomic<int> succeeded{0};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      if (Login(*server).exit_code == 0) ++succeeded;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(succeeded, kClients);
  EXPECT_EQ(server->Stop(SIGTERM, kPatience), 0);
}

TEST_F(LoginTest, DrainsLoginsInFlightOnSigterm) {
  auto server = StartServer({"--drain-seconds", "20"});
  constexpr int kClients = 32;
  // Sized before the threads start: each writes only its own element and nothing reallocates under
  // them. The results are read only after the joins.
  std::vector<ToolRun> runs(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] { runs[i] = Login(*server); });
  }
  // Four finished logins show that the server is at work when SIGTERM comes. The other clients may
  // by then be done, mid-login, in the backlog or not yet connected.
  ASSERT_TRUE(server->WaitForLines(": ok: ", 4, kPatience));
  const std::optional<int> exit = server->Stop(SIGTERM, kPatience);
  for (std::thread& client : clients) client.join();
  // An empty optional is not equal to 0, so a missing exit status fails here too.
  EXPECT_EQ(exit, 0);
  EXPECT_TRUE(server->WaitForLine("stopping on SIGTERM: no new connections",
                                  kPatience));
  ASSERT_TRUE(server->WaitForLine("stopped", kPatience));
  EXPECT_EQ(server->Lines().back(), "stopped");

  // Every client ended: logged in, or turned away with a reason.
  int succeeded = 0;
  for (const ToolRun& run : runs) {
    if (run.exit_code == 0) {
      ++succeeded;
      continue;
    }
    // Too late for the server: refused at the door, or reset in the
    // backlog when the server stopped listening.
    EXPECT_EQ(run.exit_code, 1) << ::testing::PrintToString(run);
    EXPECT_THAT(run.err,
                ::testing::AnyOf(
                    StartsWith("ssotool login: cannot connect to "),
                    StartsWith("ssotool login: cannot send to the server: "),
                    StartsWith("ssotool login: the connection to the server "
                               "failed: "),
                    StartsWith("ssotool login: the server closed the "
                               "connection")))
        << ::testing::PrintToString(run);
  }
  // The four logins waited for before the signal are the least that can have succeeded.
  EXPECT_GE(succeeded, 4);
  // Both sides have to agree on every login: if 20 clients exit with 0, the log holds exactly 20
  // "ok" lines. One more would be a login that the server took for complete and its client did
  // not.
  EXPECT_EQ(server->CountLines(": ok: "), static_cast<size_t>(succeeded));
  // With 20 s to drain, a login the server has begun is finished, not dropped.
  EXPECT_EQ(server->CountLines(": dropped: "), 0u);
}

TEST_F(LoginTest, DropsWhatIsLeftAtTheDrainDeadline) {
  // The I/O timeout of 60 s is far beyond the 1 s of draining, so the drain deadline is what ends
  // the slow client and gives the logged reason.
  auto server = StartServer({"--io-timeout", "60", "--drain-seconds", "1"});
  const Recorded login = RecordLogin(*server);
  // Half-way through a login: the server has answered the hello and waits.
  RawClient slow(server->port());
  ASSERT_TRUE(slow.Send(login.client[0]));
  ASSERT_TRUE(slow.ReadFrame(kPatience));
  // Dropping a connection at the deadline still counts as an orderly stop, with exit status 0.
  EXPECT_EQ(server->Stop(SIGTERM, kPatience), 0);
  // The count of 1 is the slow client alone; the recorded login's connection no longer counts.
  EXPECT_TRUE(
      server->WaitForLine("drain deadline: dropping 1 connections", kPatience));
  EXPECT_EQ(LineFor(*server, slow.LocalAddress()),
            "dropped: the server stopped before the login completed");
  EXPECT_TRUE(slow.WaitForClose(kPatience));
}

TEST_F(LoginTest, RefusesAConfigWithSecretsThatOthersCanRead) {
  // 0640 adds only read access for the group, and that is enough for a refusal. The message gives
  // the mode and the command that mends it.
  chmod(client_config_.c_str(), 0640);
  // The server reads its own config, which is still private here. That file's mode may be changed
  // only after this start.
  auto server = StartServer();
  const ToolRun run = Login(*server);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ssotool login: " + client_config_ +
                         " holds [Secrets] but others may read or change it "
                         "(mode 0640); make it private: chmod 600 " +
                         client_config_ + "\n");

  // 0604 shuts the group out but lets everyone else read, so this covers the other half of the
  // permission bits.
  chmod(server_config_.c_str(), 0604);
  // A server that refuses its config exits at once, so RunTool can wait for it. With port 0 the
  // system would pick a free port.
  const ToolRun serve = RunTool({"serve", "--listen", "127.0.0.1:0",
                                 "--provider-config", server_config_});
  EXPECT_EQ(serve.exit_code, 1);
  EXPECT_THAT(serve.err, HasSubstr("(mode 0604)"));
  EXPECT_THAT(serve.err + serve.out, ::testing::Not(HasSubstr(secret_)));
}

}  // namespace
}  // namespace quon_testing
