/*
 * Copies a user's Kerberos credentials into private memory caches and switches threads between
 * them. AcquireCurrent files a new context under a random key, Associate adds further keys, and
 * Impersonate and Revert push and pop frames on a per-thread stack while swapping the library's
 * cache name to match. Tables and stacks share ownership of a context, so a released one remains a
 * valid object while a frame holds it, and its atomic flag tells that thread to drop the frame.
 * Calls that work on the stack settle it in this way first.
 */
#include "plugins/kerberos/security_contexts.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "plugins/kerberos/credentials.h"
#include "plugins/kerberos/gss_handles.h"
#include "plugins/kerberos/kerberos_error.h"
#include "plugins/kerberos/kerberos_random.h"

namespace tesmo_kerberos {

// Shared by the key tables and the frames of impersonating threads. The strings are set before the
// context enters a table and do not change afterwards, so threads read them without the table's
// lock.
struct ContextState {
  std::string provider;
  std::string principal;
  // "MEMORY:<random>": only this process can name it.
  std::string cache;
  std::atomic<bool> released{false};

  // Destroys the credentials; once.
  void End() noexcept {
    // The atomic exchange lets one caller through, so a release followed by the destructor
    // destroys the cache once.
    if (!released.exchange(true)) DestroyCache(cache);
  }
  // Also covers a context that never reached a table, for instance when AcquireCurrent throws
  // after naming the cache.
  ~ContextState() { End(); }
};

namespace {

constexpr size_t kKeyBytes = 16;
constexpr char kMemoryCachePrefix[] = "MEMORY:tesmo-kerberos-";

[[noreturn]] void FailUnknownKey() {
  Fail(kTesmoKrbUnknownKey, {}, "no security context has this key");
}

// One impersonation of the calling thread.
struct Frame {
  std::shared_ptr<ContextState> context;
  // The thread's cache name beneath this impersonation; nullopt: none was
  // set, so the library's default search applies again on revert.
  std::optional<std::string> beneath;
};

std::vector<Frame>& ThreadFrames() {
  thread_local std::vector<Frame> frames;
  return frames;
}

// Drops the calling thread's impersonations of released contexts and points
// the thread at what now lies on top.
void SettleCallingThread() {
  std::vector<Frame>& frames = ThreadFrames();
  const bool any_released = std::any_of(
      frames.begin(), frames.end(),
      [](const Frame& frame) { return frame.context->released.load(); });
  if (!any_released) return;
  // Rebuilds the chain over the frames that remain. With A, B and C stacked and B released, C's
  // beneath changes from B's cache to A's, and the thread ends on C's. If all are released, the
  // name beneath the first frame comes back.
  std::optional<std::string> beneath = frames.front().beneath;
  std::vector<Frame> kept;
  for (Frame& frame : frames) {
    if (frame.context->released.load()) continue;
    frame.beneath = beneath;
    beneath = frame.context->cache;
    kept.push_back(std::move(frame));
  }
  frames = std::move(kept);
  SwapThreadCacheName(beneath);
}

}  // namespace

SecurityContexts::SecurityContexts() = default;

SecurityContexts::~SecurityContexts() {
  try {
    ReleaseAll();
  } catch (...) {
    // Settling this thread's cache name failed; the caches are gone anyway.
  }
}

std::string SecurityContexts::AcquireCurrent(std::string_view provider,
                                             const std::string& source_cache,
                                             std::string_view source_subject) {
  std::string cache = source_cache;
  std::string subject(source_subject);
  // The subject changes along with the cache, so an error names the source that was really read.
  if (std::optional<std::string> impersonated = ImpersonatedCache()) {
    cache = *impersonated;
    subject = "the impersonated security context";
  }
  // Reading the source and copying it run without the table's lock, which is taken only when the
  // finished context is entered.
  const InitiatorCredentials source =
      AcquireInitiator(cache, subject, Krb5Mechanism());
  auto context = std::make_shared<ContextState>();
  context->provider = std::string(provider);
  context->principal = source.principal;
  // The cache name gets random bytes of its own, so knowing the name does not give the context's
  // key.
  context->cache = kMemoryCachePrefix + Hex(RandomBytes<kKeyBytes>());
  StoreInMemoryCache(source.handle, context->cache);
  for (;;) {
    // The lock lasts for one round, so a retry draws its new key without holding it.
    const std::string key = Hex(RandomBytes<kKeyBytes>());
    tesmo_kit::MutexLock lock(mutex_);
    // A clash is all but impossible, but a session key may be any text.
    if (Resolve(key) != nullptr) continue;
    contexts_.emplace(key, context);
    return key;
  }
}

void SecurityContexts::Associate(std::string_view context_key,
                                 std::string_view session_key) {
  if (session_key.empty())
    Fail(kTesmoKrbInvalidArgument, {"session key", "empty"},
         "the session key is empty");
  tesmo_kit::MutexLock lock(mutex_);
  // Searches contexts_ alone and not through Resolve, so one session key cannot be used to add
  // another.
  auto context = contexts_.find(context_key);
  if (context == contexts_.end()) FailUnknownKey();
  // Resolve also covers own keys, so a session key cannot shadow another context's own key. A
  // context's own key given as its session key is accepted and adds no entry.
  if (const ContextRef existing = Resolve(session_key)) {
    if (existing == context->second) return;
    Fail(kTesmoKrbKeyInUse, {},
         "the session key already stands for another security context");
  }
  session_keys_.emplace(std::string(session_key), context->second);
}

bool SecurityContexts::Lookup(std::string_view key) const {
  tesmo_kit::MutexLock lock(mutex_);
  return Resolve(key) != nullptr;
}

std::optional<std::string> SecurityContexts::PrincipalOf(
    std::string_view key) const {
  tesmo_kit::MutexLock lock(mutex_);
  const ContextRef context = Resolve(key);
  if (context == nullptr) return std::nullopt;
  return context->principal;
}

void SecurityContexts::Impersonate(std::string_view key) {
  // Must come first: the name swapped out below becomes the new frame's beneath, and it should not
  // be the cache of a context already released.
  SettleCallingThread();
  const ContextRef context = ResolveOrFail(key);
  std::vector<Frame>& frames = ThreadFrames();
  const std::string previous = SwapThreadCacheName(context->cache);
  try {
    std::optional<std::string> beneath = previous;
    // Asked, the library names its default when the thread set no name;
    // restoring that name on revert would pin it and stop the library's
    // own search, so none is restored instead.
    if (frames.empty() && previous == DefaultCacheName()) beneath.reset();
    frames.push_back(Frame{context, std::move(beneath)});
  } catch (...) {
    // Without a frame there would be nothing to revert, so the thread must not stay on the
    // context's cache.
    SwapThreadCacheName(previous);
    throw;
  }
}

void SecurityContexts::Revert(std::string_view key) {
  // After a release this has already put the thread back on the name beneath, and the key then
  // fails to resolve, so the caller gets kTesmoKrbUnknownKey.
  SettleCallingThread();
  const ContextRef context = ResolveOrFail(key);
  std::vector<Frame>& frames = ThreadFrames();
  if (frames.empty())
    Fail(kTesmoKrbUnbalancedRevert, {},
         "this thread impersonates no security context");
  // Compares contexts and not keys, so an impersonation begun with the own key can be reverted
  // with a session key, and the reverse.
  if (frames.back().context != context)
    Fail(kTesmoKrbUnbalancedRevert, {},
         "this thread impersonates another security context last");
  // Swapped before the pop, so if the swap throws, the frame is still there to revert.
  SwapThreadCacheName(frames.back().beneath);
  frames.pop_back();
}

std::optional<std::string> SecurityContexts::ImpersonatedCache() {
  SettleCallingThread();
  const std::vector<Frame>& frames = ThreadFrames();
  if (frames.empty()) return std::nullopt;
  return frames.back().context->cache;
}

void SecurityContexts::Release(std::string_view key) {
  const ContextRef doomed = ResolveOrFail(key);
  // The lock was given up after the key was resolved, so two threads may hold the same context
  // here; the one that erases nothing reports an unknown key. Holding doomed also keeps the
  // object's address from being reused meanwhile.
  if (EraseContexts(
          [&](const ContextRef& context) { return context == doomed; }) == 0)
    FailUnknownKey();  // released by another thread meanwhile
}

void SecurityContexts::ReleaseAll() {
  EraseContexts([](const ContextRef&) { return true; });
}

size_t SecurityContexts::ReleaseProvider(std::string_view provider) {
  return EraseContexts([provider](const ContextRef& context) {
    return context->provider == provider;
  });
}

size_t SecurityContexts::size() const {
  tesmo_kit::MutexLock lock(mutex_);
  return contexts_.size();
}

SecurityContexts::ContextRef SecurityContexts::Resolve(
    std::string_view key) const {
  auto own = contexts_.find(key);
  if (own != contexts_.end()) return own->second;
  auto session = session_keys_.find(key);
  if (session != session_keys_.end()) return session->second;
  return nullptr;
}

SecurityContexts::ContextRef SecurityContexts::ResolveOrFail(
    std::string_view key) const {
  tesmo_kit::MutexLock lock(mutex_);
  ContextRef context = Resolve(key);
  if (context == nullptr) FailUnknownKey();
  return context;
}

template <typename Predicate>
size_t SecurityContexts::EraseContexts(Predicate doomed) {
  std::vector<ContextRef> ended;
  {
    tesmo_kit::MutexLock lock(mutex_);
    for (auto it = contexts_.begin(); it != contexts_.end();) {
      if (doomed(it->second)) {
        // This reference keeps the state alive past the erase, so its cache is not destroyed while
        // the lock is held.
        ended.push_back(it->second);
        it = contexts_.erase(it);
      } else {
        ++it;
      }
    }
    // Session keys hold references of their own; left behind, they would still resolve to an ended
    // context.
    std::erase_if(session_keys_, [&](const auto& entry) {
      return std::find(ended.begin(), ended.end(), entry.second) != ended.end();
    });
  }
  // Destroying a cache takes the Kerberos library's locks: not under ours.
  for (const ContextRef& context : ended) context->End();
  // The calling thread may itself impersonate an ended context. Other threads settle at their own
  // next call, since their stacks cannot be reached from here.
  SettleCallingThread();
  return ended.size();
}

}  // namespace tesmo_kerberos
