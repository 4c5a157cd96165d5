/*
 * Keeps security contexts under numeric ids, with one map that leads from own and session keys
 * alike to an id, and a stack of ids for each thread that impersonates. A method takes the table's
 * lock, resolves its key to an id and works on that id, so it does not matter which of a context's
 * keys the caller uses, except in Associate. Releasing a context removes its id from all three
 * maps under one lock, which is what lets the lookups by id assume that the context exists.
 */
#include "plugins/reference/context_table.h"

#include <algorithm>
#include <array>
#include <utility>

#include "plugins/kit/interface_text.h"
#include "plugins/reference/errors.h"
#include "plugins/reference/random.h"

namespace tesmo_reference {

using tesmo_kit::Hex;
using tesmo_kit::Mutex;
using tesmo_kit::MutexLock;

namespace {

constexpr size_t kKeyBytes = 16;
[[noreturn]] void FailUnknownKey() {
  Fail(kTesmoRefUnknownKey, {}, u"no security context has this key");
}

}  // namespace

// Held by shared_ptr apart from the table, so that a thread's exit hook can find out whether the
// table still exists.
struct ContextTable::State {
  struct KeyEntry {
    uint64_t id;
    // The context's own key, as opposed to an associated session key.
    bool own;
  };

  // Drops the impersonations of a thread that ends, in every table it used.
  struct ThreadExitHook {
    // Weak, so that a long-lived thread does not keep the state of a destroyed table in memory.
    std::vector<std::weak_ptr<State>> tables;
    ~ThreadExitHook() {
      const std::thread::id self = std::this_thread::get_id();
      for (const std::weak_ptr<State>& table : tables) {
        // The strong pointer keeps the state alive during the erase even if the table is destroyed
        // meanwhile. It outlives the MutexLock in its scope, so the mutex is unlocked before the
        // state can go.
        if (std::shared_ptr<State> state = table.lock()) {
          MutexLock lock(state->mutex);
          state->impersonations.erase(self);
        }
      }
    }
  };

  // Makes sure the calling thread's impersonations in `state` are dropped
  // when the thread ends, so that a later thread that gets the same id does
  // not inherit them.
  static void WatchCallingThread(const std::shared_ptr<State>& state) {
    thread_local ThreadExitHook hook;
    auto& tables = hook.tables;
    // Dropping expired entries here keeps the list from growing in a thread that outlives many
    // tables.
    tables.erase(std::remove_if(tables.begin(), tables.end(),
                                [](const std::weak_ptr<State>& table) {
                                  return table.expired();
                                }),
                 tables.end());
    for (const std::weak_ptr<State>& table : tables) {
      // Neither pointer ordering before the other means that both share one owner, so this table
      // is already watched.
      if (!table.owner_before(state) && !state.owner_before(table)) return;
    }
    tables.push_back(state);
  }

  std::optional<uint64_t> Resolve(std::u16string_view key) const
      TESMO_KIT_REQUIRES(mutex) {
    auto it = keys.find(key);
    if (it == keys.end()) return std::nullopt;
    return it->second.id;
  }

  uint64_t ResolveOrFail(std::u16string_view key) const
      TESMO_KIT_REQUIRES(mutex) {
    std::optional<uint64_t> id = Resolve(key);
    if (!id) FailUnknownKey();
    return *id;
  }

  // Erases the contexts that `doomed` picks, with their keys and their
  // impersonations on every thread. Returns how many went.
  template <typename Predicate>
  size_t EraseContexts(Predicate doomed) TESMO_KIT_REQUIRES(mutex) {
    // Collecting the ids first puts the step that may run out of memory before the first erase, so
    // a failure there leaves the table whole.
    std::vector<uint64_t> ids;
    for (const auto& [id, context] : contexts) {
      if (doomed(id, context)) ids.push_back(id);
    }
    if (ids.empty()) return 0;
    auto is_doomed = [&ids](uint64_t id) {
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    for (uint64_t id : ids) contexts.erase(id);
    std::erase_if(
        keys, [&](const auto& entry) { return is_doomed(entry.second.id); });
    // Removes the ids at any depth of a stack: releasing 3 turns {3, 5, 3} into {5}. An emptied
    // stack must go too, since Revert and Impersonated call back() on any stack they find.
    for (auto it = impersonations.begin(); it != impersonations.end();) {
      std::erase_if(it->second, is_doomed);
      it = it->second.empty() ? impersonations.erase(it) : std::next(it);
    }
    return ids.size();
  }

  Mutex mutex;
  // Counts up only, even across ReleaseAll, so a new context does not take the id of a released
  // one.
  uint64_t next_id TESMO_KIT_GUARDED_BY(mutex) = 1;
  std::map<uint64_t, SecurityContext> contexts TESMO_KIT_GUARDED_BY(mutex);
  // std::less<> lets find() take a string view without building a string.
  std::map<std::u16string, KeyEntry, std::less<>> keys
      TESMO_KIT_GUARDED_BY(mutex);
  // Each thread's impersonated contexts, innermost last.
  std::map<std::thread::id, std::vector<uint64_t>> impersonations
      TESMO_KIT_GUARDED_BY(mutex);
};

ContextTable::ContextTable() : state_(std::make_shared<State>()) {}

ContextTable::~ContextTable() = default;

std::u16string ContextTable::AcquireCurrent(std::u16string_view provider) {
  // The account lookup and the random bytes come before the lock, so other threads do not wait for
  // them.
  SecurityContext context = CurrentUserAccount();
  context.provider = std::u16string(provider);
  for (;;) {
    std::array<uint8_t, kKeyBytes> random;
    FillRandom(random);
    context.key = Hex(random);
    // Held from the clash check to the insertion, so no other thread can take the key in between;
    // a retry releases it first.
    MutexLock lock(state_->mutex);
    // A clash is all but impossible, but a session key may be any text.
    if (state_->keys.find(context.key) != state_->keys.end()) continue;
    const uint64_t id = state_->next_id++;
    std::u16string key = context.key;
    state_->contexts.emplace(id, std::move(context));
    try {
      // If this insertion fails, the context just added is taken out again; otherwise it would
      // stay with no key that reaches it.
      state_->keys.emplace(key, State::KeyEntry{id, true});
    } catch (...) {
      state_->contexts.erase(id);
      throw;
    }
    return key;
  }
}

void ContextTable::Associate(std::u16string_view context_key,
                             std::u16string_view session_key) {
  if (session_key.empty())
    Fail(kTesmoRefInvalidArgument, {u"session key", u"empty"},
         u"the session key is empty");
  MutexLock lock(state_->mutex);
  auto context = state_->keys.find(context_key);
  // A session key is refused here, so session keys hang directly on a context's own key.
  if (context == state_->keys.end() || !context->second.own) FailUnknownKey();
  const uint64_t id = context->second.id;
  auto existing = state_->keys.find(session_key);
  if (existing != state_->keys.end()) {
    // Also covers a context's own key passed as its session key: nothing changes, and the entry
    // stays marked as own.
    if (existing->second.id == id) return;
    Fail(kTesmoRefKeyInUse, {},
         u"the session key already stands for another security context");
  }
  state_->keys.emplace(std::u16string(session_key), State::KeyEntry{id, false});
}

bool ContextTable::Lookup(std::u16string_view key) const {
  MutexLock lock(state_->mutex);
  return state_->Resolve(key).has_value();
}

std::optional<SecurityContext> ContextTable::Find(
    std::u16string_view key) const {
  MutexLock lock(state_->mutex);
  std::optional<uint64_t> id = state_->Resolve(key);
  if (!id) return std::nullopt;
  // Returns a copy, which stays valid once the lock is gone and the context is released.
  return state_->contexts.at(*id);
}

void ContextTable::Impersonate(std::u16string_view key) {
  // Comes before the push, so that if registering the exit hook fails, no impersonation is left
  // unwatched.
  State::WatchCallingThread(state_);
  MutexLock lock(state_->mutex);
  const uint64_t id = state_->ResolveOrFail(key);
  state_->impersonations[std::this_thread::get_id()].push_back(id);
}

void ContextTable::Revert(std::u16string_view key) {
  MutexLock lock(state_->mutex);
  const uint64_t id = state_->ResolveOrFail(key);
  auto stack = state_->impersonations.find(std::this_thread::get_id());
  // Compares ids, not keys, so an impersonation begun with the own key may be reverted with a
  // session key. With the stack {3, 5}, reverting 3 is refused until 5 is reverted.
  if (stack == state_->impersonations.end() || stack->second.back() != id)
    Fail(kTesmoRefUnbalancedRevert, {},
         stack == state_->impersonations.end()
             ? u"this thread impersonates no security context"
             : u"this thread impersonates another security context last");
  stack->second.pop_back();
  if (stack->second.empty()) state_->impersonations.erase(stack);
}

std::optional<SecurityContext> ContextTable::Impersonated() const {
  MutexLock lock(state_->mutex);
  auto stack = state_->impersonations.find(std::this_thread::get_id());
  if (stack == state_->impersonations.end()) return std::nullopt;
  // The id is present, because a release erases it from the stacks and from the contexts under the
  // same lock.
  return state_->contexts.at(stack->second.back());
}

void ContextTable::Release(std::u16string_view key) {
  MutexLock lock(state_->mutex);
  // A session key releases the whole context too, not just its own association.
  const uint64_t doomed = state_->ResolveOrFail(key);
  state_->EraseContexts(
      [doomed](uint64_t id, const SecurityContext&) { return id == doomed; });
}

void ContextTable::ReleaseAll() {
  MutexLock lock(state_->mutex);
  state_->contexts.clear();
  state_->keys.clear();
  state_->impersonations.clear();
}

size_t ContextTable::ReleaseProvider(std::u16string_view provider) {
  MutexLock lock(state_->mutex);
  return state_->EraseContexts(
      [provider](uint64_t, const SecurityContext& context) {
        // An exact match: an empty name picks only contexts acquired under an empty name, and no
        // match gives 0 rather than a failure.
        return context.provider == provider;
      });
}

size_t ContextTable::size() const {
  MutexLock lock(state_->mutex);
  return state_->contexts.size();
}

}  // namespace tesmo_reference
