#include "plugins/kit/hand_outs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "plugins/kit/mutex.h"

namespace tesmo_kit {
namespace {

// Everything that is out now, with its kind. Every login step hands out and
// takes back several blocks, so one lock for all of them made threads that
// log in at once queue for it: the registry is split into shards by
// pointer, each locked on its own.
class HandOutRegistry {
 public:
  static HandOutRegistry& Get() {
    static HandOutRegistry registry;
    return registry;
  }

  void Add(const void* pointer, HandOutKind kind) {
    Shard& shard = ShardOf(pointer);
    MutexLock lock(shard.mutex);
    shard.out.emplace(pointer, kind);
  }

  // True when `pointer` was out as `kind`; it is no longer out afterwards.
  bool Remove(const void* pointer, HandOutKind kind) {
    Shard& shard = ShardOf(pointer);
    MutexLock lock(shard.mutex);
    auto it = shard.out.find(pointer);
    if (it == shard.out.end() || it->second != kind) return false;
    shard.out.erase(it);
    return true;
  }

  size_t Count(HandOutKind kind) {
    size_t count = 0;
    for (Shard& shard : shards_) {
      MutexLock lock(shard.mutex);
      for (const auto& [pointer, out_kind] : shard.out)
        count += out_kind == kind;
    }
    return count;
  }

 private:
  static constexpr size_t kShards = 64;
  // A line of its own for each shard's lock, so that shards do not contend
  // through the cache either.
  struct alignas(128) Shard {
    Mutex mutex;
    std::unordered_map<const void*, HandOutKind> out
        TESMO_KIT_GUARDED_BY(mutex);
  };

  Shard& ShardOf(const void* pointer) {
    // Heap blocks are 16-byte aligned: the bits above that tell them apart.
    const auto bits = reinterpret_cast<uintptr_t>(pointer) >> 4;
    return shards_[(bits ^ (bits >> 7)) % kShards];
  }

  Shard shards_[kShards];
};

void* Allocate(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Unregistered copy of `text`, for the inside of chains and records.
char16_t* DuplicateText(std::u16string_view text) {
  auto* copy =
      static_cast<char16_t*>(Allocate((text.size() + 1) * sizeof(char16_t)));
  std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  copy[text.size()] = u'\0';
  return copy;
}

void FreeChainNodes(linkedParasList* node) {
  while (node != nullptr) {
    linkedParasList* next = node->next;
    std::free(node->name);
    std::free(node->value);
    std::free(node);
    node = next;
  }
}

void FreeRecordParts(SSOErrorRecord* record) {
  SSOErrorArg* arg = record->pArgs;
  while (arg != nullptr) {
    SSOErrorArg* next = arg->pNext;
    std::free(arg->pszText);
    std::free(arg);
    arg = next;
  }
  std::free(record->pszDetails);
  std::free(record);
}

// Registers `pointer`; if registering fails, `discard` frees it first.
template <typename T, typename Discard>
T* Register(T* pointer, HandOutKind kind, Discard discard) {
  try {
    HandOutRegistry::Get().Add(pointer, kind);
  } catch (...) {
    discard(pointer);
    throw;
  }
  return pointer;
}

[[noreturn]] void FailNotHandedOut(std::u16string_view what) {
  throw KitError(KitError::Kind::kNotHandedOut, {std::u16string(what)},
                 u"the " + std::u16string(what) + u" is not one that is out");
}

}  // namespace

char16_t* HandOutText(std::u16string_view text) {
  return Register(DuplicateText(text), HandOutKind::kText,
                  [](char16_t* p) { std::free(p); });
}

unsigned char* HandOutBuffer(std::span<const uint8_t> bytes) {
  auto* copy = static_cast<unsigned char*>(Allocate(bytes.size()));
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  return Register(copy, HandOutKind::kBuffer,
                  [](unsigned char* p) { std::free(p); });
}

linkedParasList* HandOutChain(const std::vector<ChainEntry>& entries) {
  linkedParasList* head = nullptr;
  linkedParasList** link = &head;
  try {
    for (const ChainEntry& entry : entries) {
      auto* node =
          static_cast<linkedParasList*>(Allocate(sizeof(linkedParasList)));
      *node = linkedParasList{};
      *link = node;
      link = &node->next;
      node->attribute = entry.attribute;
      node->name = DuplicateText(entry.name);
      node->value = DuplicateText(entry.value);
    }
  } catch (...) {
    FreeChainNodes(head);
    throw;
  }
  if (head == nullptr) return nullptr;
  return Register(head, HandOutKind::kChain, FreeChainNodes);
}

SSOErrorRecord* HandOutErrorRecord(uint32_t code,
                                   const ErrorDescription& description) {
  auto* record = static_cast<SSOErrorRecord*>(Allocate(sizeof(SSOErrorRecord)));
  *record = SSOErrorRecord{};
  record->errCode = code;
  record->msgCode = description.msg_code;
  try {
    SSOErrorArg** link = &record->pArgs;
    for (size_t i = 0; i < description.args.size() && i < kMaxErrorArgs; ++i) {
      auto* arg = static_cast<SSOErrorArg*>(Allocate(sizeof(SSOErrorArg)));
      *arg = SSOErrorArg{};
      *link = arg;
      link = &arg->pNext;
      arg->pszText = DuplicateText(description.args[i]);
    }
    record->pszDetails = DuplicateText(description.details);
  } catch (...) {
    FreeRecordParts(record);
    throw;
  }
  return Register(record, HandOutKind::kErrorRecord, FreeRecordParts);
}

void ReleaseText(char16_t* text) {
  if (text == nullptr) return;
  if (!HandOutRegistry::Get().Remove(text, HandOutKind::kText))
    FailNotHandedOut(u"string");
  std::free(text);
}

void ReleaseBuffer(unsigned char* bytes) {
  if (bytes == nullptr) return;
  if (!HandOutRegistry::Get().Remove(bytes, HandOutKind::kBuffer))
    FailNotHandedOut(u"buffer");
  std::free(bytes);
}

void ReleaseChain(linkedParasList* chain) {
  if (chain == nullptr) return;
  if (!HandOutRegistry::Get().Remove(chain, HandOutKind::kChain))
    FailNotHandedOut(u"parameter chain");
  FreeChainNodes(chain);
}

void ReleaseErrorRecord(SSOErrorRecord* record) {
  if (record == nullptr) return;
  if (!HandOutRegistry::Get().Remove(record, HandOutKind::kErrorRecord))
    FailNotHandedOut(u"error record");
  FreeRecordParts(record);
}

size_t OutstandingHandOuts(HandOutKind kind) {
  return HandOutRegistry::Get().Count(kind);
}

}  // namespace tesmo_kit
