/*
 * Drives a login one step at a time and turns both outcomes of a wrapper call, a result code or a
 * thrown CSSOException, into a bool and a text. Two Message buffers travel between the sides: each
 * step reads one and refills the other, which its peer has already read.
 */
#include "bench/login_steps.h"

#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/TesmoPlugin.h"
#include "tamlib/strings.h"

namespace quon_bench {
namespace {

using QuonlibsecurityLite103::CSSOException;

// The wrapper's login results: whether the step produced a message for the
// peer.
constexpr uint32_t kContinue = TESMO_RESULT_CONTINUE;
constexpr uint32_t kDone = TESMO_RESULT_DONE;

std::string Refusal(const char* step, const CSSOException& xn) {
  TamLib201::SAnsiString details;
  details.copyFrom(xn.m_ssDetails.c_str());
  return std::string(step) + " refused (" + std::to_string(xn.m_ulResult) +
         "): " + details.c_str();
}

}  // namespace

void Message::Release() {
  // The bytes go back through the wrapper that handed them out; clearing the pointer makes a
  // second Release, or the destructor after it, do nothing.
  if (bytes_ != nullptr) wrapper_->FreeBuffer(bytes_);
  bytes_ = nullptr;
  length_ = 0;
}

bool LoginSteps::Start(Message& hello, std::string& why) {
  hello.Release();
  try {
    const uint32_t result = wrapper_.StartLogin(
        parties_.client_provider, parties_.user, parties_.target, nullptr,
        nullptr, hello.bytes_out(), hello.length_out());
    if (result == kContinue) return true;
    why = "StartLogin answered " + std::to_string(result);
  } catch (const CSSOException& xn) {
    why = Refusal("StartLogin", xn);
  }
  return false;
}

bool LoginSteps::Accept(const Message& message, Message& reply,
                        bool& authenticated, std::string& why) {
  // Frees the reply's old bytes before the call overwrites the pointer, so `message` and `reply`
  // must be different objects.
  reply.Release();
  linkedParasList* attributes = nullptr;
  char16_t* user = nullptr;
  try {
    const uint32_t result = wrapper_.AcceptLogin(
        parties_.server_provider, parties_.server, message.bytes(),
        message.length(), reply.bytes_out(), reply.length_out(), &attributes,
        &user);
    // A user name is the sign that the server is done; the result code is kContinue either way, as
    // the client still needs the reply.
    authenticated = user != nullptr;
    if (user != nullptr) wrapper_.FreeString(user);
    wrapper_.FreeParams(attributes);
    if (result == kContinue) return true;
    why = "AcceptLogin answered " + std::to_string(result);
  } catch (const CSSOException& xn) {
    why = Refusal("AcceptLogin", xn);
  }
  return false;
}

bool LoginSteps::Continue(const Message& message, Message& reply, bool& done,
                          std::string& why) {
  reply.Release();
  try {
    const uint32_t result = wrapper_.ContinueLogin(
        parties_.client_provider, message.bytes(), message.length(),
        reply.bytes_out(), reply.length_out());
    // kDone ends the login without another Accept, while kContinue means `reply` must go to the
    // server.
    done = result == kDone;
    if (result == kContinue || result == kDone) return true;
    why = "ContinueLogin answered " + std::to_string(result);
  } catch (const CSSOException& xn) {
    why = Refusal("ContinueLogin", xn);
  }
  return false;
}

bool LoginSteps::Run(std::string& why) {
  Message toServer(wrapper_), toClient(wrapper_);
  if (!Start(toServer, why)) return false;
  bool authenticated = false;
  bool done = false;
  // With the reference provider this takes two rounds: challenge and proof, then server proof and
  // the client's check.
  while (!done) {
    if (!Accept(toServer, toClient, authenticated, why) ||
        !Continue(toClient, toServer, done, why)) {
      return false;
    }
  }
  // `authenticated` holds the answer of the last Accept only.
  if (!authenticated) why = "the client finished before the server";
  return authenticated;
}

}  // namespace quon_bench
