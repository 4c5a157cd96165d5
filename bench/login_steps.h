// login_steps.h: a provider's login steps through CSSOWrapper, as the
// login benchmarks run them: every message handed back to the plug-in as
// soon as its peer has read it, and every refusal turned into text for the
// benchmark to stop with.
//
// Thread safety: as the wrapper's guarded operations. A Message belongs to
// one thread.
#ifndef QUON_BENCH_LOGIN_STEPS_H_
#define QUON_BENCH_LOGIN_STEPS_H_

#include <cstdint>
#include <string>
#include <utility>

#include "QUONSecurityLite/SSOWrapper.h"

namespace quon_bench {

// A message that a login step handed out, given back on destruction.
class Message {
 public:
  explicit Message(QuonlibsecurityLite103::CSSOWrapper& wrapper)
      : wrapper_(&wrapper) {}
  Message(Message&& other) noexcept
      : wrapper_(other.wrapper_),
        bytes_(std::exchange(other.bytes_, nullptr)),
        length_(std::exchange(other.length_, 0)) {}
  Message& operator=(Message&& other) noexcept {
    std::swap(wrapper_, other.wrapper_);
    std::swap(bytes_, other.bytes_);
    std::swap(length_, other.length_);
    return *this;
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() { Release(); }

  void Release();
  const unsigned char* bytes() const { return bytes_; }
  uint64_t length() const { return length_; }
  unsigned char** bytes_out() { return &bytes_; }
  uint64_t* length_out() { return &length_; }

 private:
  QuonlibsecurityLite103::CSSOWrapper* wrapper_;
  unsigned char* bytes_ = nullptr;
  uint64_t length_ = 0;
};

// The two sides of a login and the names they go by.
struct LoginParties {
  const char16_t* client_provider;
  const char16_t* server_provider;
  const char16_t* user;
  const char16_t* target;
  // What the server's caller passes as server.
  const char16_t* server;
};

// The steps of one login. Each answers false, with what refused it in
// `why`, when the step fails or answers what the protocol does not expect.
class LoginSteps {
 public:
  LoginSteps(QuonlibsecurityLite103::CSSOWrapper& wrapper,
             const LoginParties& parties)
      : wrapper_(wrapper), parties_(parties) {}

  bool Start(Message& hello, std::string& why);
  // The server's answer to `message`; `authenticated` tells whether the
  // server is done with it (the user and attributes are handed back).
  bool Accept(const Message& message, Message& reply, bool& authenticated,
              std::string& why);
  // The client's answer to `message`; `done` when it has nothing more to
  // send.
  bool Continue(const Message& message, Message& reply, bool& done,
                std::string& why);

  // A whole login, steps in turn until the client is done and the server
  // authenticated the user.
  bool Run(std::string& why);

  QuonlibsecurityLite103::CSSOWrapper& wrapper() { return wrapper_; }

 private:
  QuonlibsecurityLite103::CSSOWrapper& wrapper_;
  const LoginParties parties_;
};

}  // namespace quon_bench

#endif  // QUON_BENCH_LOGIN_STEPS_H_
