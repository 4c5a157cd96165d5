// python_peer.h: the interop tests' independent peer, gss_peer.py (python3-
// gssapi on MIT Kerberos) run as a child process, and the line protocol the
// test speaks with it: one GSS-API token a line, in base64.
//
// Thread safety: none; a peer belongs to the thread that started it, and it
// is killed when that thread ends (PR_SET_PDEATHSIG).
// Failure: a peer that cannot start, says something the protocol does not
// know, or is silent past its time throws std::runtime_error.
#ifndef QUON_TESTING_INTEROP_PYTHON_PEER_H_
#define QUON_TESTING_INTEROP_PYTHON_PEER_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quon_testing {

// One line of the peer's.
struct PeerLine {
  enum class Kind { kContinue, kComplete, kResult, kRefused };
  Kind kind = Kind::kRefused;
  // kContinue, kComplete: the token to pass on (empty: none).
  std::vector<uint8_t> token;
  // kResult: "key=value ..."; kRefused: why.
  std::string text;
};

class PythonPeer {
 public:
  // nullopt when python3 and python3-gssapi are there; otherwise why not.
  static std::optional<std::string> Missing();

  // Starts gss_peer.py with `args` and exactly the environment `env`.
  PythonPeer(const std::vector<std::string>& args,
             const std::vector<std::string>& env);
  // Closes the peer's input and reaps it (killed after a second).
  ~PythonPeer();
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  // The peer's next line, within 20 seconds.
  PeerLine Next();
  void Send(std::span<const uint8_t> token);

 private:
  pid_t pid_ = -1;
  int to_peer_ = -1;
  int from_peer_ = -1;
  std::string pending_;
};

std::string Base64(std::span<const uint8_t> bytes);
std::vector<uint8_t> FromBase64(const std::string& text);

}  // namespace quon_testing

#endif  // QUON_TESTING_INTEROP_PYTHON_PEER_H_
