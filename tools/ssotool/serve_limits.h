// serve_limits.h: what keeps a peer without credentials from holding the
// connections that real logins need, in pieces that any endpoint of
// `ssotool serve` applies the same way:
//   PeerTable      at most N connections at once from one peer address;
//   LoginDeadline  a deadline for the whole login, from the accept to the
//                  last step, beside the deadline of each read and write;
//   SingleLogin    one login per connection: a message that begins another
//                  is refused.
// Without them a client could keep one connection for many per-frame
// deadlines by sending a fresh first message each time, and open as many
// such connections as the server serves.
//
// Thread safety: a PeerTable may be used from any number of threads at
// once, and a Slot released on any thread; a LoginDeadline is immutable; a
// SingleLogin belongs to one connection and to one thread at a time.
// Failure: nothing throws but std::bad_alloc.
#ifndef SSOTOOL_SERVE_LIMITS_H_
#define SSOTOOL_SERVE_LIMITS_H_

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tamlib/locks.h"
#include "tamlib/thread_annotations.h"

namespace ssotool {

// The peer that a connection counts against: its address, an IPv4-mapped
// IPv6 address as the IPv4 one, so that a dual-stack listener counts a
// client the same way on either family.
std::string PeerOf(const asio::ip::address& address);

class PeerTable {
 public:
  explicit PeerTable(size_t max_per_peer) : m_max(max_per_peer) {}
  PeerTable(const PeerTable&) = delete;
  PeerTable& operator=(const PeerTable&) = delete;

  // One connection's place in the table, given back when it is destroyed.
  // The table must outlive it.
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();

    const std::string& peer() const { return m_peer; }

   private:
    friend class PeerTable;
    Slot(PeerTable* table, std::string peer)
        : m_table(table), m_peer(std::move(peer)) {}
    void Release();

    PeerTable* m_table;
    std::string m_peer;
  };

  // A slot for one more connection of `peer`; nothing when it holds
  // max_per_peer() already.
  std::optional<Slot> Take(const std::string& peer);

  size_t max_per_peer() const { return m_max; }
  // The peers that hold a slot: the table forgets a peer with none, so it
  // never holds more entries than there are connections.
  size_t peers() const;

 private:
  void GiveBack(const std::string& peer);

  const size_t m_max;
  mutable TamLib201::CS_Wrapper m_lock;
  std::unordered_map<std::string, size_t> m_held GUARDED_BY(m_lock);
};

class LoginDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `whole` counts from `accepted`; `each` from the start of each read or
  // write.
  LoginDeadline(Clock::time_point accepted, std::chrono::milliseconds whole,
                std::chrono::milliseconds each)
      : m_end(accepted + whole), m_whole(whole), m_each(each) {}

  struct Due {
    Clock::time_point at;
    // The whole login's deadline comes first: being late is the login's
    // fault, not the frame's.
    bool whole_login = false;
  };
  // When a read or write that starts at `now` must be done.
  Due ForOperationAt(Clock::time_point now) const;
  bool PassedAt(Clock::time_point now) const { return now >= m_end; }

  std::chrono::milliseconds whole() const { return m_whole; }
  std::chrono::milliseconds each() const { return m_each; }

 private:
  const Clock::time_point m_end;
  const std::chrono::milliseconds m_whole;
  const std::chrono::milliseconds m_each;
};

// A connection's first message begins its login; `login` is what the
// protocol's messages say about which login they belong to (for the frames:
// the provider, user, target and exchange identifier), the same in every
// message of one login. A later message that names another login, or that
// repeats the first message (a first message sent again), begins a second
// login.
class SingleLogin {
 public:
  // Nothing when the message belongs to the connection's login (the first
  // one always does); otherwise why it begins another.
  std::optional<std::string> Check(std::string_view login,
                                   std::span<const unsigned char> message);

 private:
  bool m_started = false;
  std::string m_login;
  // Equal bytes always hash alike, so a repeat is always seen; a message
  // that merely collides is refused, which only a forger would earn.
  size_t m_firstMessage = 0;
};

}  // namespace ssotool

#endif  // SSOTOOL_SERVE_LIMITS_H_
