// What keeps a peer without credentials from holding the connections of
// ssotool serve: the pieces of serve_limits.h on their own, then the server
// as a process on the loopback interface, with peers on other loopback
// addresses (127.0.0.2) than the real logins (127.0.0.1).

#include "tools/ssotool/login/serve_limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tools/ssotool/login/login_fixture.h"

namespace quon_testing {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kHolder[] = "127.0.0.2";

TEST(PeerTable, BoundsEachAddressAndForgetsPeersWithoutConnections) {
  ssotool::PeerTable table(2);
  std::optional<ssotool::PeerTable::Slot> first = table.Take("10.0.0.1");
  std::optional<ssotool::PeerTable::Slot> second = table.Take("10.0.0.1");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(table.Take("10.0.0.1"));
  // Another peer is not held back by the first one's connections.
  std::optional<ssotool::PeerTable::Slot> other = table.Take("10.0.0.2");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->peer(), "10.0.0.2");
  EXPECT_EQ(table.peers(), 2u);

  // A slot moved elsewhere is given back once, when its last holder goes.
  std::optional<ssotool::PeerTable::Slot> moved = std::move(first);
  first.reset();
  EXPECT_FALSE(table.Take("10.0.0.1"));
  moved.reset();
  std::optional<ssotool::PeerTable::Slot> again = table.Take("10.0.0.1");
  EXPECT_TRUE(again);
  EXPECT_FALSE(table.Take("10.0.0.1"));

  again.reset();
  second.reset();
  other.reset();
  EXPECT_EQ(table.peers(), 0u);
}

TEST(PeerTable, CountsAnIpv4ClientAlikeOnEitherFamily) {
  struct Case {
    const char* address;
    const char* peer;
  };
  const Case kCases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8::1", "2001:db8::1"},
      {"::1", "::1"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ssotool::PeerOf(asio::ip::make_address(c.address)), c.peer);
  }
}

TEST(LoginDeadline, TheWholeLoginsDeadlineCutsTheLastFramesShort) {
  const Clock::time_point accepted{};
  const ssotool::LoginDeadline deadline(accepted, seconds(10), seconds(1));
  struct Case {
    milliseconds now;
    milliseconds due;
    bool wholeLogin;
  };
  const Case kCases[] = {
      {milliseconds(0), milliseconds(1000), false},
      {milliseconds(8999), milliseconds(9999), false},
      {milliseconds(9000), milliseconds(10000), true},
      {milliseconds(9500), milliseconds(10000), true},
      {milliseconds(12000), milliseconds(10000), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.now.count());
    const ssotool::LoginDeadline::Due due =
        deadline.ForOperationAt(accepted + c.now);
    EXPECT_EQ(due.at - accepted, c.due);
    EXPECT_EQ(due.whole_login, c.wholeLogin);
  }
  EXPECT_FALSE(deadline.PassedAt(accepted + milliseconds(9999)));
  EXPECT_TRUE(deadline.PassedAt(accepted + seconds(10)));
}

TEST(SingleLogin, AMessageThatBeginsAnotherLoginIsRefused) {
  const Bytes hello = ToBytes("hello");
  struct Case {
    const char* why;
    std::string login;
    Bytes message;
    const char* refusal;  // nullptr: taken
  };
  const Case kCases[] = {
      {"the next step of the login", "A", ToBytes("proof"), nullptr},
      {"the first message again", "A", hello,
       "a second login on one connection: the first message sent again"},
      {"another login's message", "B", ToBytes("proof"),
       "a second login on one connection: the message names another login "
       "than the first"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ssotool::SingleLogin single;
    ASSERT_FALSE(single.Check("A", hello));
    const std::optional<std::string> why = single.Check(c.login, c.message);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(why) << *why;
    } else {
      EXPECT_EQ(why, c.refusal);
    }
  }
}

// The login step in `frame`, which must be one.
ssotool::LoginStep StepIn(const Bytes& frame) {
  return std::get<ssotool::LoginStep>(ssotool::DecodeFrame(frame));
}

// `hello` with its last byte (the client's nonce, for the reference
// provider) changed by `n`: a fresh first message of the same login.
Bytes FreshHello(const Bytes& hello, int n) {
  ssotool::LoginStep step = StepIn(hello);
  step.message.back() = static_cast<unsigned char>(step.message.back() + n);
  return ssotool::EncodeFrame(step);
}

// The server's resident memory, in KiB.
long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  ADD_FAILURE() << "no VmRSS for " << pid;
  return 0;
}

TEST_F(LoginTest, OnePeerHoldingAllItMayLeavesRoomForOthers) {
  // A quarter of 8: each address may hold 2.
  auto server = StartServer({"--max-connections", "8", "--io-timeout", "30"});
  const Bytes hello = RecordLogin(*server).client[0];
  // One peer tries to take every connection, and keeps those it gets.
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 8; ++i) {
    holders.push_back(std::make_unique<RawClient>(server->port(), kHolder));
  }
  const std::string turnedAway =
      "refused: 127.0.0.2 already holds the most connections that one "
      "address may: 2 (--max-per-peer)";
  ASSERT_TRUE(server->WaitForLines(turnedAway, 6, kPatience));

  // A real login from another address goes through meanwhile, long before
  // the holders' deadline.
  const ToolRun run = Login(*server, {"--io-timeout", "5"});
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);

  // Each one turned away was told why and closed at once.
  std::vector<RawClient*> held;
  for (const auto& holder : holders) {
    if (server->CountLines(holder->LocalAddress() + ": " + turnedAway) == 0) {
      held.push_back(holder.get());
      continue;
    }
    const std::optional<Bytes> answer = holder->ReadFrame(kPatience);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(RefusalIn(*answer));
    EXPECT_THAT(RefusalIn(*answer)->details, HasSubstr("--max-per-peer"));
    EXPECT_TRUE(holder->WaitForClose(kPatience));
  }
  ASSERT_EQ(held.size(), 2u);

  // A connection that ends gives its place back to its peer.
  const std::string leaving = held[0]->LocalAddress();
  held[0]->Close();
  LineFor(*server, leaving);
  RawClient next(server->port(), kHolder);
  ASSERT_TRUE(next.Send(hello));
  const std::optional<Bytes> challenge = next.ReadFrame(kPatience);
  ASSERT_TRUE(challenge);
  EXPECT_FALSE(RefusalIn(*challenge));
}

TEST_F(LoginTest, EndsALoginAtItsDeadlineWhateverItsFramesDo) {
  auto server = StartServer({"--io-timeout", "2", "--login-timeout", "3"});
  const Bytes hello = RecordLogin(*server).client[0];
  // Each frame well within its own deadline: a fresh hello of the same
  // login, each answered with a challenge, for as long as the server
  // lets the connection live.
  RawClient client(server->port(), kHolder);
  const Clock::time_point start = Clock::now();
  std::optional<ssotool::Refusal> refusal;
  for (int n = 1; n <= ssotool::kMaxLoginSteps && !refusal; ++n) {
    if (!client.Send(FreshHello(hello, n))) break;
    const std::optional<Bytes> answer = client.ReadFrame(kPatience);
    ASSERT_TRUE(answer);
    refusal = RefusalIn(*answer);
    if (!refusal) std::this_thread::sleep_for(milliseconds(500));
  }
  ASSERT_TRUE(refusal) << "the server let the login go on";
  EXPECT_EQ(refusal->details, "the login did not complete within 3 s");
  EXPECT_GE(Clock::now() - start, seconds(3));
  EXPECT_TRUE(client.WaitForClose(kPatience));
  EXPECT_EQ(LineFor(*server, client.LocalAddress()),
            "dropped: the login did not complete within 3 s");
}

TEST_F(LoginTest, RefusesASecondLoginOnOneConnection) {
  auto server = StartServer();
  const Bytes hello = RecordLogin(*server).client[0];
  const Bytes otherLogin = RecordLogin(*server).client[0];
  ASSERT_NE(StepIn(hello).exchange, StepIn(otherLogin).exchange);
  struct Case {
    const char* why;
    Bytes second;
    std::string reason;
  };
  const Case kCases[] = {
      {"the hello sent again", hello,
       "a second login on one connection: the first message sent again"},
      {"another login's hello", otherLogin,
       "a second login on one connection: the message names another login "
       "than the first"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    RawClient client(server->port());
    ASSERT_TRUE(client.Send(hello));
    const std::optional<Bytes> challenge = client.ReadFrame(kPatience);
    ASSERT_TRUE(challenge);
    EXPECT_FALSE(RefusalIn(*challenge));
    ASSERT_TRUE(client.Send(c.second));
    const std::optional<Bytes> answer = client.ReadFrame(kPatience);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(RefusalIn(*answer));
    EXPECT_EQ(RefusalIn(*answer)->details, c.reason);
    EXPECT_TRUE(client.WaitForClose(kPatience));
    EXPECT_EQ(LineFor(*server, client.LocalAddress()), "refused: " + c.reason);
  }
}

TEST_F(LoginTest, HoldsOnlyWhatArrivedOfAFrameAnnouncedAtTheLimit) {
  auto server = StartServer({"--max-frame", "16M", "--io-timeout", "30"});
  const ToolRun first = Login(*server);
  ASSERT_EQ(first.exit_code, 0) << ::testing::PrintToString(first);
  const long before = ResidentKib(server->pid());

  // Each announces an ID field that fills the limit, sends a little of it
  // and stalls.
  const uint32_t announced = ssotool::kMaxMaxFrameBytes - 9;
  Bytes start = {ssotool::kLoginStepKind,
                 static_cast<unsigned char>(announced >> 24),
                 static_cast<unsigned char>(announced >> 16),
                 static_cast<unsigned char>(announced >> 8),
                 static_cast<unsigned char>(announced)};
  start.resize(start.size() + 1000, 'a');
  constexpr int kStalled = 16;
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawClient>(server->port(), kHolder));
    ASSERT_TRUE(stalled.back()->Send(start));
  }
  // A login after them: by its end the server has read what they sent.
  const ToolRun run = Login(*server);
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run);

  // Less than one announced frame for all of them together.
  const long grown = ResidentKib(server->pid()) - before;
  std::printf(
      "%d connections announcing %u-byte frames: the server grew "
      "by %ld KiB\n",
      kStalled, ssotool::kMaxMaxFrameBytes, grown);
  EXPECT_LT(grown, long{ssotool::kMaxMaxFrameBytes / 1024})
      << kStalled << " connections announcing 16 MiB frames";
  // The server logs a login once its last frame is out, so the client may
  // be gone before the line is written: wait for both, then count.
  EXPECT_TRUE(server->WaitForLines("login from ", 2, kPatience));
  EXPECT_EQ(server->CountLines("login from "), 2u);
}

}  // namespace
}  // namespace quon_testing
