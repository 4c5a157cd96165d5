// tesmo_script.h: the control library of the scriptable test plug-in.
//
// The scriptable plug-in (Tesmo.dll in plugins/scriptable, and with one entry
// point left out in plugins/missing_<EntryPoint>) keeps no state of its own.
// Each of its entry points asks this library what to do (the scripted
// Behaviour: result, thrown exception, out-values, delay, what it does
// meanwhile) and this library records what arrived. The state lives here, so
// it survives the plug-in being unloaded and loaded again, and tests set and
// read it directly.
//
// What is recorded:
//   - every call, in order, with its arguments described as texts (texts
//     copied, chains read node by node, pointers and numbers by value);
//   - every string, buffer, chain and error record handed out, and what came
//     back through SSOFreeString, SSOFreeBuffer, SSOFreeParameters and
//     SSOFreeError (a pointer that was not handed out, or came back twice, is
//     counted as unknown and left alone);
//   - the plug-in's life: loaded modules, whether its package is initialised,
//     whether SSOInitPackage or SSOTermPackage is running, and every call
//     that arrived when none should have (not loaded, not initialised, or
//     overlapping SSOInitPackage/SSOTermPackage).
//
// Thread safety: every function may be called from any thread at once; the
// scripted delay is waited out with no lock held.
// Ownership: memory handed out belongs to this library until it is taken
// back; the Hand* and TakeBack* functions are what the plug-in uses, and
// tests may use them too (for example to make a string to hand back).
#ifndef TESMO_SCRIPT_H_
#define TESMO_SCRIPT_H_

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QUONSecurityLite/TesmoPlugin.h"

#define TESMO_SCRIPT_EXPORT __attribute__((visibility("default")))

namespace quon_testing::tesmo_script {

// The 21 entry points, in the interface's order.
enum class Entry {
#define TESMO_SCRIPT_ENTRY_ENUM(name, args) k##name,
  TESMO_ENTRY_POINTS(TESMO_SCRIPT_ENTRY_ENUM)
#undef TESMO_SCRIPT_ENTRY_ENUM
};
inline constexpr size_t kEntryCount = 21;

// The exported name, such as "SSOStartLogin".
TESMO_SCRIPT_EXPORT const char* EntryName(Entry entry);
// Every entry point, in the interface's order.
TESMO_SCRIPT_EXPORT std::vector<Entry> AllEntries();

// What a scripted entry point throws instead of returning.
enum class Throw {
  kNothing,
  kStdException,  // a std::runtime_error
  kInt,           // the int 42
  kPluginClass,   // a class known only inside the plug-in
};

// One node of a chain, as plain values.
struct Node {
  std::u16string name;
  std::u16string value;
  int32_t attribute = 0;
};

// What one entry point does when it is called. Out-values apply only to the
// entry points that have the matching out-argument, and only when its
// address is non-null; otherwise the caller's variable is left untouched.
struct Behaviour {
  uint32_t result = 0;
  Throw throws = Throw::kNothing;
  // Handed out through the out text (also SSOGetMessageContent's and
  // SSOAcquireCurrentSecurityContext's).
  std::optional<std::u16string> out_text;
  // Handed out through the out bytes; the out length is set to its size.
  std::optional<std::vector<unsigned char>> out_bytes;
  // Handed out through the out chain.
  std::optional<std::vector<Node>> out_chain;
  // Waited out after the call was recorded and before anything else.
  std::chrono::microseconds delay{0};
  // Run after the delay, with no lock of this library held: what the
  // plug-in does meanwhile, such as calling back into the library.
  std::function<void()> during_call;
};

// The behaviours most tests script: answering a result, throwing, and
// handing out a text (such as a key) with a result.
inline Behaviour Returning(uint32_t result) {
  Behaviour behaviour;
  behaviour.result = result;
  return behaviour;
}
inline Behaviour Throwing(Throw throws) {
  Behaviour behaviour;
  behaviour.throws = throws;
  return behaviour;
}
inline Behaviour HandingOutKey(const std::u16string& key, uint32_t result = 0) {
  Behaviour behaviour = Returning(result);
  behaviour.out_text = key;
  return behaviour;
}

TESMO_SCRIPT_EXPORT void SetBehaviour(Entry entry, const Behaviour& behaviour);
TESMO_SCRIPT_EXPORT Behaviour GetBehaviour(Entry entry);

// The error record that SSOGetError hands out.
struct ErrorRecord {
  // errCode; none means the code that was asked about.
  std::optional<uint32_t> err_code;
  int32_t msg_code = 0;
  // pszDetails; none means null.
  std::optional<std::u16string> details;
  // The argument chain, in order; any number of them.
  std::vector<std::u16string> args;
  // The last argument links back to the one at index `loop_to` (the first
  // by default): a chain without an end, as a broken plug-in might hand out.
  bool args_loop = false;
  size_t loop_to = 0;
};
// None (the default) makes SSOGetError leave its out variable null.
TESMO_SCRIPT_EXPORT void SetErrorRecord(
    const std::optional<ErrorRecord>& record);

// Argument descriptions, as the plug-in records them.
TESMO_SCRIPT_EXPORT std::string TextArg(const char16_t* text);
TESMO_SCRIPT_EXPORT std::string PointerArg(const void* pointer);
TESMO_SCRIPT_EXPORT std::string ChainArg(const linkedParasList* chain);
TESMO_SCRIPT_EXPORT std::string ChainArg(const std::vector<Node>& nodes);
TESMO_SCRIPT_EXPORT std::string SignedArg(int64_t value);
TESMO_SCRIPT_EXPORT std::string UnsignedArg(uint64_t value);
template <std::integral T>
std::string NumberArg(T value) {
  if constexpr (std::is_signed_v<T>) {
    return SignedArg(value);
  } else {
    return UnsignedArg(value);
  }
}

struct Call {
  Entry entry;
  std::vector<std::string> args;
};
// Every call since the last Reset, in the order they arrived.
TESMO_SCRIPT_EXPORT std::vector<Call> Calls();
TESMO_SCRIPT_EXPORT std::vector<Call> CallsTo(Entry entry);
TESMO_SCRIPT_EXPORT size_t CallCount(Entry entry);

enum class Kind { kString, kBuffer, kChain, kErrorRecord };
struct Handouts {
  long handed_out = 0;
  long handed_back = 0;
  // Frees of a pointer that was not handed out (or came back already).
  long unknown = 0;
};
TESMO_SCRIPT_EXPORT Handouts HandoutsOf(Kind kind);
// True when everything handed out since the last Reset came back, exactly
// once, and nothing unknown was handed in.
TESMO_SCRIPT_EXPORT bool AllHandedBack();

TESMO_SCRIPT_EXPORT char16_t* HandOutText(const std::u16string& text);
TESMO_SCRIPT_EXPORT unsigned char* HandOutBytes(
    const std::vector<unsigned char>& bytes);
TESMO_SCRIPT_EXPORT linkedParasList* HandOutChain(
    const std::vector<Node>& nodes);
// The scripted record for `asked`, or null when none is scripted.
TESMO_SCRIPT_EXPORT SSOErrorRecord* HandOutErrorRecord(uint32_t asked);
// Each frees what it handed out and answers true; a pointer it does not know
// is counted as unknown, left alone, and answered false. Null is ignored.
TESMO_SCRIPT_EXPORT bool TakeBackText(char16_t* text);
TESMO_SCRIPT_EXPORT bool TakeBackBytes(unsigned char* bytes);
TESMO_SCRIPT_EXPORT bool TakeBackChain(linkedParasList* chain);
TESMO_SCRIPT_EXPORT bool TakeBackErrorRecord(SSOErrorRecord* record);

struct Life {
  // Plug-in modules mapped right now (constructed and not yet destroyed).
  int loaded_modules = 0;
  long loads = 0;
  long unloads = 0;
  // SSOInitPackage last returned success and SSOTermPackage has not run
  // since.
  bool initialised = false;
  bool in_init = false;
  bool in_term = false;
  // Calls of any other entry point that arrived while no module was loaded,
  // the package was not initialised, or SSOInitPackage/SSOTermPackage ran;
  // and SSOInitPackage/SSOTermPackage calls that overlapped any other call.
  long out_of_state_calls = 0;
};
TESMO_SCRIPT_EXPORT Life GetLife();

// Forgets behaviours, the error record, calls, handout counts and the life
// counters (loads, unloads, out-of-state calls). What is true right now
// (loaded modules, initialised) stays.
TESMO_SCRIPT_EXPORT void Reset();

// The plug-in's side.
TESMO_SCRIPT_EXPORT void NoteModuleLoaded();
TESMO_SCRIPT_EXPORT void NoteModuleUnloaded();
TESMO_SCRIPT_EXPORT Behaviour BeginCall(Entry entry,
                                        std::vector<std::string> args);
// `returned` is empty when the entry point ended by an exception.
TESMO_SCRIPT_EXPORT void EndCall(Entry entry, std::optional<uint32_t> returned);

// One call into the plug-in from arrival to return, for the plug-in.
class ActiveCall {
 public:
  ActiveCall(Entry entry, std::vector<std::string> args)
      : m_entry(entry), m_behaviour(BeginCall(entry, std::move(args))) {}
  ~ActiveCall() { EndCall(m_entry, m_returned); }
  ActiveCall(const ActiveCall&) = delete;
  ActiveCall& operator=(const ActiveCall&) = delete;

  const Behaviour& behaviour() const { return m_behaviour; }
  // Notes the result the entry point returns, and answers it.
  uint32_t Return(uint32_t result) {
    m_returned = result;
    return result;
  }

 private:
  Entry m_entry;
  Behaviour m_behaviour;
  std::optional<uint32_t> m_returned;
};

}  // namespace quon_testing::tesmo_script

#endif  // TESMO_SCRIPT_H_
