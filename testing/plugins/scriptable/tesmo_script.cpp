#include "testing/plugins/scriptable/tesmo_script.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace quon_testing::tesmo_script {
namespace {

// Ledger for one kind of object. For chains and error records just the head address is registered,
// so handing back an inner node counts as unknown.
struct KindState {
  std::set<const void*> live;
  Handouts counts;
};

struct State {
  std::mutex mutex;
  std::array<Behaviour, kEntryCount> behaviours;
  std::optional<ErrorRecord> error_record;
  std::vector<Call> calls;
  std::array<KindState, 4> kinds;
  Life life;
  // Calls other than SSOInitPackage/SSOTermPackage that are running now.
  long calls_in_flight = 0;
};

// Never destroyed: plug-in modules may still report while the process ends.
State& TheState() {
  // Built on first use, since a module can report from the constructor of a global. The language
  // makes this initialisation thread-safe, so two first callers get the same State.
  static State* state = new State;
  return *state;
}

size_t IndexOf(Entry entry) { return static_cast<size_t>(entry); }
size_t IndexOf(Kind kind) { return static_cast<size_t>(kind); }

// These two calls are tracked by the in_init and in_term flags; all others go through
// calls_in_flight. BeginCall and EndCall must agree on this split or the count drifts.
bool IsLifecycle(Entry entry) {
  return entry == Entry::kSSOInitPackage || entry == Entry::kSSOTermPackage;
}

// The caller owns the array and must release it with delete[]. basic_string::copy writes no
// terminator, hence the extra unit set by hand.
char16_t* CopyText(const std::u16string& text) {
  char16_t* copy = new char16_t[text.size() + 1];
  text.copy(copy, text.size());
  copy[text.size()] = u'\0';
  return copy;
}

// Also used on half-built chains: a null name or value is fine because delete[] ignores null. The
// chain must end in null.
void FreeChainNodes(linkedParasList* chain) {
  while (chain != nullptr) {
    linkedParasList* next = chain->next;
    delete[] chain->name;
    delete[] chain->value;
    delete chain;
    chain = next;
  }
}

// The number of distinct nodes of a chain that may link back to any of its
// nodes. Quadratic but allocation-free: freeing must not shift the counts of
// the allocation-failure tests.
size_t DistinctArgs(const SSOErrorArg* first) {
  size_t count = 0;
  for (const SSOErrorArg* arg = first; arg != nullptr; arg = arg->pNext) {
    const SSOErrorArg* earlier = first;
    for (size_t i = 0; i < count; ++i, earlier = earlier->pNext) {
      if (earlier == arg) return count;
    }
    ++count;
  }
  return count;
}

void FreeRecord(SSOErrorRecord* record) {
  SSOErrorArg* arg = record->pArgs;
  for (size_t n = DistinctArgs(arg); n > 0; --n) {
    SSOErrorArg* next = arg->pNext;
    delete[] arg->pszText;
    delete arg;
    arg = next;
  }
  delete[] record->pszDetails;
  delete record;
}

// Registers `object` as handed out and answers it; frees it with `free` when
// even that fails for lack of memory, so nothing leaks on the way out.
template <typename T, typename Free>
T* HandOut(Kind kind, T* object, Free free) {
  // The lock is gone by the time the handler runs, so `free` runs unlocked. Only the insert can
  // run out of memory, and it precedes the counter, so a failed handout is not counted.
  try {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    KindState& k = state.kinds[IndexOf(kind)];
    k.live.insert(object);
    ++k.counts.handed_out;
  } catch (...) {
    free(object);
    throw;
  }
  return object;
}

// Answers whether `pointer` was live; it no longer is afterwards.
bool NoteHandedBack(Kind kind, const void* pointer) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  KindState& k = state.kinds[IndexOf(kind)];
  // Erasing the address before the caller frees the memory matters: once freed, the allocator may
  // give the same address to another thread, whose new registration must not be the one erased.
  if (k.live.erase(pointer) == 0) {
    ++k.counts.unknown;
    return false;
  }
  ++k.counts.handed_back;
  return true;
}

// Example: U+20AC takes the three-byte branch and gives E2 82 AC, from its top 4, middle 6 and low
// 6 bits.
void AppendUtf8(uint32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// UTF-8 for reading in test output; an unpaired surrogate shows as \uXXXX.
std::string Readable(const char16_t* text) {
  std::string out;
  for (size_t i = 0; text[i] != u'\0'; ++i) {
    const uint32_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    // Reading one unit ahead stays inside the text: this unit is not the terminator, so the next
    // is at worst the terminator, which fails the low-surrogate test.
    const uint32_t next = high ? text[i + 1] : 0;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips the
      // low half, which would otherwise show up again as unpaired.
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), out);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X",
                    static_cast<unsigned>(unit));
      out += escaped;
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

std::string NodeText(const char16_t* name, const char16_t* value,
                     int32_t attribute) {
  return TextArg(name) + "=" + TextArg(value) + "/" + std::to_string(attribute);
}

}  // namespace

const char* EntryName(Entry entry) {
  static constexpr const char* kNames[] = {
#define TESMO_SCRIPT_ENTRY_NAME(name, args) #name,
      TESMO_ENTRY_POINTS(TESMO_SCRIPT_ENTRY_NAME)
#undef TESMO_SCRIPT_ENTRY_NAME
  };
  // Ties the hand-written kEntryCount to the entry point list, so that adding or removing an entry
  // point without updating the count fails to build.
  static_assert(std::size(kNames) == kEntryCount);
  return kNames[IndexOf(entry)];
}

std::vector<Entry> AllEntries() {
  std::vector<Entry> entries;
  for (size_t i = 0; i < kEntryCount; ++i) {
    entries.push_back(static_cast<Entry>(i));
  }
  return entries;
}

void SetBehaviour(Entry entry, const Behaviour& behaviour) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.behaviours[IndexOf(entry)] = behaviour;
}

Behaviour GetBehaviour(Entry entry) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.behaviours[IndexOf(entry)];
}

void SetErrorRecord(const std::optional<ErrorRecord>& record) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.error_record = record;
}

// The quotes keep a null pointer (null) apart from the text "null".
std::string TextArg(const char16_t* text) {
  if (text == nullptr) return "null";
  return "\"" + Readable(text) + "\"";
}

std::string PointerArg(const void* pointer) {
  if (pointer == nullptr) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// Walks to the null link, so the chain must have an end. A single node user=bob with attribute 1
// reads: chain ["user"="bob"/1].
std::string ChainArg(const linkedParasList* chain) {
  if (chain == nullptr) return "chain null";
  std::string text = "chain [";
  for (const linkedParasList* node = chain; node != nullptr;
       node = node->next) {
    if (node != chain) text += ", ";
    text += NodeText(node->name, node->value, node->attribute);
  }
  return text + "]";
}

// Must produce the same format as the overload above, so that a test can compare its expected
// nodes with a recorded argument. No nodes reads as a null chain, matching what HandOutChain
// returns for them.
std::string ChainArg(const std::vector<Node>& nodes) {
  if (nodes.empty()) return "chain null";
  std::string text = "chain [";
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i != 0) text += ", ";
    text += NodeText(nodes[i].name.c_str(), nodes[i].value.c_str(),
                     nodes[i].attribute);
  }
  return text + "]";
}

std::string SignedArg(int64_t value) { return std::to_string(value); }

std::string UnsignedArg(uint64_t value) { return std::to_string(value); }

std::vector<Call> Calls() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.calls;
}

std::vector<Call> CallsTo(Entry entry) {
  std::vector<Call> matching;
  // Calls() returns a copy, so moving entries out of it leaves the log intact.
  for (Call& call : Calls()) {
    if (call.entry == entry) matching.push_back(std::move(call));
  }
  return matching;
}

size_t CallCount(Entry entry) { return CallsTo(entry).size(); }

Handouts HandoutsOf(Kind kind) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.kinds[IndexOf(kind)].counts;
}

bool AllHandedBack() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const KindState& k : state.kinds) {
    // Checked per kind, so a string passed to SSOFreeBuffer shows up twice: as an unknown buffer
    // and as a string still out.
    if (k.counts.handed_out != k.counts.handed_back || k.counts.unknown != 0) {
      return false;
    }
  }
  return true;
}

char16_t* HandOutText(const std::u16string& text) {
  return HandOut(Kind::kString, CopyText(text),
                 [](char16_t* copy) { delete[] copy; });
}

// The spare byte is left unset and is not part of the length the plug-in reports: three bytes give
// a block of four and a length of 3.
unsigned char* HandOutBytes(const std::vector<unsigned char>& bytes) {
  // Never a null block, even for no bytes: null means "no output buffer".
  unsigned char* block = new unsigned char[bytes.size() + 1];
  std::copy(bytes.begin(), bytes.end(), block);
  return HandOut(Kind::kBuffer, block, [](unsigned char* b) { delete[] b; });
}

linkedParasList* HandOutChain(const std::vector<Node>& nodes) {
  linkedParasList* head = nullptr;
  try {
    // `link` points at the slot for the next node. Each node is linked in with null texts before
    // they are copied, so if a copy throws, FreeChainNodes(head) reaches the unfinished node too.
    linkedParasList** link = &head;
    for (const Node& node : nodes) {
      *link = new linkedParasList{nullptr, node.attribute, nullptr, nullptr};
      (*link)->name = CopyText(node.name);
      (*link)->value = CopyText(node.value);
      link = &(*link)->next;
    }
  } catch (...) {
    FreeChainNodes(head);
    throw;
  }
  // An empty list is neither registered nor counted, so nothing is expected back for it.
  if (head == nullptr) return nullptr;
  return HandOut(Kind::kChain, head, FreeChainNodes);
}

SSOErrorRecord* HandOutErrorRecord(uint32_t asked) {
  std::optional<ErrorRecord> script;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    script = state.error_record;
  }
  if (!script) return nullptr;
  auto* record = new SSOErrorRecord{script->err_code.value_or(asked),
                                    script->msg_code, nullptr, nullptr};
  try {
    if (script->details) record->pszDetails = CopyText(*script->details);
    SSOErrorArg** link = &record->pArgs;
    SSOErrorArg* loop_target = nullptr;
    for (size_t i = 0; i < script->args.size(); ++i) {
      *link = new SSOErrorArg{nullptr, nullptr};
      (*link)->pszText = CopyText(script->args[i]);
      if (i == script->loop_to) loop_target = *link;
      link = &(*link)->pNext;
    }
    if (script->args_loop) *link = loop_target;
  } catch (...) {
    FreeRecord(record);
    throw;
  }
  return HandOut(Kind::kErrorRecord, record, FreeRecord);
}

bool TakeBackText(char16_t* text) {
  if (text == nullptr) return true;
  // An unregistered pointer is not deleted, so a double free in a test becomes a count instead of
  // heap corruption.
  if (!NoteHandedBack(Kind::kString, text)) return false;
  delete[] text;
  return true;
}

bool TakeBackBytes(unsigned char* bytes) {
  if (bytes == nullptr) return true;
  if (!NoteHandedBack(Kind::kBuffer, bytes)) return false;
  delete[] bytes;
  return true;
}

bool TakeBackChain(linkedParasList* chain) {
  if (chain == nullptr) return true;
  if (!NoteHandedBack(Kind::kChain, chain)) return false;
  FreeChainNodes(chain);
  return true;
}

bool TakeBackErrorRecord(SSOErrorRecord* record) {
  if (record == nullptr) return true;
  if (!NoteHandedBack(Kind::kErrorRecord, record)) return false;
  FreeRecord(record);
  return true;
}

Life GetLife() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.life;
}

void Reset() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.behaviours.fill(Behaviour{});
  state.error_record.reset();
  state.calls.clear();
  // The live addresses stay, so an object handed out earlier can still be freed. It then counts as
  // handed back without a matching handout, and AllHandedBack answers false; hand everything back
  // before resetting.
  for (KindState& k : state.kinds) k.counts = Handouts{};
  // in_init, in_term and calls_in_flight are left alone as well: calls still running will undo
  // them in EndCall, and clearing the count here would take it below zero.
  state.life.loads = 0;
  state.life.unloads = 0;
  state.life.out_of_state_calls = 0;
}

void NoteModuleLoaded() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.life.loaded_modules;
  ++state.life.loads;
}

void NoteModuleUnloaded() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  --state.life.loaded_modules;
  ++state.life.unloads;
  // A package left initialised dies with its module.
  if (state.life.loaded_modules == 0) state.life.initialised = false;
}

Behaviour BeginCall(Entry entry, std::vector<std::string> args) {
  State& state = TheState();
  Behaviour behaviour;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // What may fail for lack of memory comes first, so that a failed call
    // leaves the life state as it was.
    behaviour = state.behaviours[IndexOf(entry)];
    // If this throws, the ActiveCall is never constructed and its destructor does not run, so no
    // EndCall would undo a flag or count set earlier.
    state.calls.push_back(Call{entry, std::move(args)});
    Life& life = state.life;
    if (IsLifecycle(entry)) {
      // An SSOInitPackage that arrives while SSOStartLogin waits out its delay finds
      // calls_in_flight at 1 and is counted.
      if (state.calls_in_flight != 0 || life.in_init || life.in_term) {
        ++life.out_of_state_calls;
      }
      (entry == Entry::kSSOInitPackage ? life.in_init : life.in_term) = true;
    } else {
      // A call adds one at most, however many of these conditions hold.
      if (life.loaded_modules == 0 || !life.initialised || life.in_init ||
          life.in_term) {
        ++life.out_of_state_calls;
      }
      ++state.calls_in_flight;
    }
  }
  // Uses the copy taken under the lock, so a SetBehaviour during the wait affects later calls, not
  // this one. Holding the lock here would stop calls from overlapping and deadlock a during_call
  // that uses this library.
  if (behaviour.delay.count() > 0) std::this_thread::sleep_for(behaviour.delay);
  if (behaviour.during_call) behaviour.during_call();
  return behaviour;
}

void EndCall(Entry entry, std::optional<uint32_t> returned) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Life& life = state.life;
  if (entry == Entry::kSSOInitPackage) {
    life.in_init = false;
    // A throw or an error result leaves `initialised` as it was, so a failed second init does not
    // undo a successful first.
    if (returned && *returned < TESMO_RESULT_FIRST_ERROR)
      life.initialised = true;
  } else if (entry == Entry::kSSOTermPackage) {
    // Termination clears the flag whatever the outcome, even on an error result or a throw.
    life.in_term = false;
    life.initialised = false;
  } else {
    --state.calls_in_flight;
  }
}

}  // namespace quon_testing::tesmo_script
