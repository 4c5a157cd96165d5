#include "tools/ssotool/serve_limits.h"

#include <functional>
#include <utility>

namespace ssotool {
namespace {

size_t Digest(std::span<const unsigned char> bytes) {
  return std::hash<std::string_view>()(std::string_view(
      reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string PeerOf(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6())
        .to_string();
  }
  return address.to_string();
}

PeerTable::Slot::Slot(Slot&& other) noexcept
    : m_table(std::exchange(other.m_table, nullptr)),
      m_peer(std::move(other.m_peer)) {}

PeerTable::Slot& PeerTable::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    Release();
    m_table = std::exchange(other.m_table, nullptr);
    m_peer = std::move(other.m_peer);
  }
  return *this;
}

PeerTable::Slot::~Slot() { Release(); }

void PeerTable::Slot::Release() {
  if (m_table != nullptr) std::exchange(m_table, nullptr)->GiveBack(m_peer);
}

std::optional<PeerTable::Slot> PeerTable::Take(const std::string& peer) {
  TamLib201::CSLocker lock(m_lock);
  size_t& held = m_held[peer];
  if (held >= m_max) {
    if (held == 0) m_held.erase(peer);
    return std::nullopt;
  }
  ++held;
  return Slot(this, peer);
}

size_t PeerTable::peers() const {
  TamLib201::CSLocker lock(m_lock);
  return m_held.size();
}

void PeerTable::GiveBack(const std::string& peer) {
  TamLib201::CSLocker lock(m_lock);
  const auto entry = m_held.find(peer);
  if (entry != m_held.end() && --entry->second == 0) m_held.erase(entry);
}

LoginDeadline::Due LoginDeadline::ForOperationAt(Clock::time_point now) const {
  const Clock::time_point frame = now + m_each;
  return frame < m_end ? Due{frame, false} : Due{m_end, true};
}

std::optional<std::string> SingleLogin::Check(
    std::string_view login, std::span<const unsigned char> message) {
  if (!m_started) {
    m_started = true;
    m_login = login;
    m_firstMessage = Digest(message);
    return std::nullopt;
  }
  if (login != m_login) {
    return "a second login on one connection: the message names another "
           "login than the first";
  }
  if (Digest(message) == m_firstMessage) {
    return "a second login on one connection: the first message sent again";
  }
  return std::nullopt;
}

}  // namespace ssotool
