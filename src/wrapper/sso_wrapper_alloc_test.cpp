// The buffer helper and the plug-in wrapper when memory runs out: both forms
// of PackBuffer and UnPackBuffer, FreeBuffer, building a wrapper, its
// InitPackage and TermPackage, and every guarded operation on its way to
// success and to an error result, with each allocation failed in turn, once
// and from then on.
//
// The counts include the scriptable plug-in's own allocations (it records
// every call), which fail like the library's: the wrapper then reports the
// exception that left the plug-in, or, when there is no memory left to
// describe it either, passes the allocator's std::bad_alloc.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QUONSecurityLite/SSOBufferHelper.h"
#include "QUONSecurityLite/SSOException.h"
#include "QUONSecurityLite/SSOWrapper.h"
#include "tamlib/heap.h"
#include "tamlib/strings.h"
#include "tamlib/trace.h"
#include "testing/plugins/scriptable/tesmo_script.h"
#include "testing/support/alloc_table.h"
#include "testing/support/exception_text.h"
#include "testing/support/guarded_ops.h"
#include "testing/support/plugin_dirs.h"
#include "testing/support/scoped_registry.h"

namespace tesmo_script = quon_testing::tesmo_script;

namespace QuonlibsecurityLite103 {
namespace {

using Peer = CSSOWrapperTestPeer;
using quon_testing::AllocRow;
using quon_testing::AllocRun;
using quon_testing::AllocSource;
using quon_testing::GuardedOp;
using quon_testing::Outs;
using TamLib201::SWCharString;

// Text that DescribeError gives for the allocator's own exception. The rows below list it in
// fails_with wherever it may leave the call.
constexpr char kBadAlloc[] = "std::bad_alloc";

// Copies the arguments into plain strings, so that a check can compare number, order and text with
// a literal list in one EXPECT_EQ.
std::vector<std::u16string> Args(const CSSOException& e) {
  std::vector<std::u16string> args;
  for (size_t i = 0; i < e.m_args.GetSize(); ++i) {
    args.emplace_back(e.m_args[i].c_str());
  }
  return args;
}

// --- CSSOBufferHelper
// ---------------------------------------------------------

constexpr uintptr_t kHidingMask = 0x5A5A5A5A5A5A5A5Au;
// XOR with a fixed mask undoes itself: address 0x10 becomes 0x5A5A5A5A5A5A5A4A, and the same XOR
// in Shown gives 0x10 back. The result is 0 only for an address equal to the mask, which leaves 0
// free to mean "no block" in callersBlock.
uintptr_t Hidden(void* block) {
  return reinterpret_cast<uintptr_t>(block) ^ kHidingMask;
}
void* Shown(uintptr_t hidden) {
  return reinterpret_cast<void*>(hidden ^ kHidingMask);
}

// A failure in the runtime heap is the block of the buffer itself: reported
// as `heapEnding`. Every other one is the core library's, which passes as
// std::bad_alloc.
void ExpectHeapEnding(const AllocRun& run, const char* heapEnding) {
  // Says nothing about failures from other sources. For those, the row's own fails_with list is
  // what limits the ending.
  if (run.failedSource == AllocSource::kRuntimeHeap) {
    EXPECT_EQ(quon_testing::DescribeError(run.error), heapEnding);
  }
}

// Builds the rows for the buffer helper. The lambdas run only after this function has returned, so
// they hold the shared state through a shared_ptr and the texts by value; capturing a local by
// reference would leave it dangling.
std::vector<AllocRow> BufferRows() {
  struct Shared {
    unsigned char* buffer = nullptr;
    uint64_t length = 0;
    // A block of the caller's that the variable held on entry, its address
    // kept where LeakSanitizer does not see it: should the packer lose the
    // block, nothing else refers to it and the check reports it.
    uintptr_t callersBlock = 0;
    // Four because the SSO buffer carries four texts. The logon token buffer fills only the first
    // two, and the others then show that it left them alone.
    SWCharString ids[4];
    unsigned char kind = 0;
    const unsigned char* message = nullptr;
    uint32_t messageLength = 0;
    bool assignedItself = false;
  };
  auto s = std::make_shared<Shared>();
  // Texts outside ASCII, so that a packer or reader that narrows characters is noticed. The emoji
  // in the server text takes two UTF-16 units, so its length in units differs from its length in
  // characters.
  const SWCharString id1(u"alpha"), id2(u"b\u00E9ta"), id3(u""), id4(u"");
  const SWCharString token(u"t\u00F6ken"), server(u"server \U0001F600");
  // Static, so that the lambdas can use it without a capture and s->message may point to it after
  // this function has returned. It starts with a 0 byte, which would cut the message short if it
  // were handled as text.
  static const unsigned char kMessage[] = {0, 1, 2, 250};
  // A packed SSO buffer and a packed logon token buffer to read.
  const auto packed = std::make_shared<std::vector<unsigned char>[]>(2);
  {
    // The expected bytes come from the packers themselves, run here while the rows are being built
    // and so before any allocation is made to fail. They are copied into vectors because the block
    // goes back to the helper at once.
    unsigned char* block = nullptr;
    uint64_t length = 0;
    CSSOBufferHelper::PackBuffer(5, id1, id2, id3, id4, kMessage,
                                 sizeof kMessage, &block, &length);
    packed[0].assign(block, block + length);
    // Leaves block null again, as the FreeBuffer row checks. The second PackBuffer below therefore
    // starts with an empty variable and does not meet the old block.
    CSSOBufferHelper::FreeBuffer(&block);
    CSSOBufferHelper::PackBuffer(token, server, &block, &length);
    packed[1].assign(block, block + length);
    CSSOBufferHelper::FreeBuffer(&block);
  }
  const auto packSso = [s, id1, id2, id3, id4] {
    CSSOBufferHelper::PackBuffer(5, id1, id2, id3, id4, kMessage,
                                 sizeof kMessage, &s->buffer, &s->length);
  };
  // Also runs when the buffer is already null, as after the FreeBuffer row's own call, so it
  // relies on FreeBuffer accepting a variable that holds null. The length is reset here because
  // FreeBuffer is given only the pointer.
  const auto freeBuffer = [s] {
    CSSOBufferHelper::FreeBuffer(&s->buffer);
    s->length = 0;
  };
  const auto packedIs = [s, packed](size_t which) {
    return [s, packed, which](const AllocRun&) {
      // Ends the check here if there is no block; the comparison below would otherwise read from a
      // null pointer.
      ASSERT_NE(s->buffer, nullptr);
      EXPECT_EQ(std::vector<unsigned char>(s->buffer, s->buffer + s->length),
                packed[which]);
    };
  };
  // A variable should hold null on entry: a packer that succeeds overwrites
  // it, and the block stays the caller's to free.
  const auto releaseCallersBlock = [s] {
    // Frees the block only if the variable now holds a different one. If it still holds the
    // caller's block, freeBuffer will release it; if it is null, the packer failed and has freed
    // the block itself. Freeing in either case would be a double free.
    if (s->callersBlock != 0 && s->buffer != nullptr &&
        Hidden(s->buffer) != s->callersBlock) {
      TamLib201::RtFree(Shown(s->callersBlock));
    }
    // Cleared whichever way the test above went, so a second call does nothing. The row needs
    // that: both its completion check and its tidy step call this.
    s->callersBlock = 0;
  };
  // Fills the outputs with values that no successful read yields: kind 42 against 5, length 77
  // against 4, and a message pointer outside the packed buffer. A check can then tell an output
  // that was written from one left alone.
  const auto arrangeOuts = [s] {
    s->ids[0] = u"old 1";
    s->ids[1] = u"old 2";
    s->ids[2] = u"old 3";
    s->ids[3] = u"old 4";
    s->kind = 42;
    s->message = kMessage;
    s->messageLength = 77;
  };
  // Compares all four texts even for the reader that fills two, so an unwanted write to the last
  // two fails the check as well.
  const auto idsAre = [s](std::vector<std::u16string> texts) {
    std::vector<std::u16string> ids;
    for (const SWCharString& id : s->ids) ids.emplace_back(id.c_str());
    EXPECT_EQ(ids, texts);
  };

  return {
      {.name = "PackBuffer, SSO buffer",
       .arrange =
           [s] {
             s->buffer = nullptr;
             // A marker, not a real length: the failure check expects 0, which shows that this
             // form of PackBuffer resets the length even when it throws.
             s->length = 77;
           },
       .call = packSso,
       .fails_with = {"CSSOException 42502", kBadAlloc},
       .check_completed = packedIs(0),
       .check_failed =
           [s](const AllocRun& run) {
             EXPECT_EQ(s->buffer, nullptr);
             EXPECT_EQ(s->length, 0u);
             ExpectHeapEnding(run, "CSSOException 42502");
           },
       .tidy = freeBuffer},
      {.name = "PackBuffer, SSO buffer, over a block of the caller's",
       .arrange =
           [s] {
             // Taken from the runtime heap because the packer frees it on failure, and
             // releaseCallersBlock passes it to RtFree on success.
             s->buffer = static_cast<unsigned char*>(TamLib201::RtMalloc(16));
             s->callersBlock = Hidden(s->buffer);
             s->length = 16;
           },
       .call = packSso,
       .fails_with = {"CSSOException 42502", kBadAlloc},
       .check_completed =
           [s, packed, releaseCallersBlock](const AllocRun&) {
             // Comes before the ASSERT, which would leave the lambda early and skip it.
             releaseCallersBlock();
             ASSERT_NE(s->buffer, nullptr);
             EXPECT_EQ(
                 std::vector<unsigned char>(s->buffer, s->buffer + s->length),
                 packed[0]);
           },
       // The packer frees the caller's block: LeakSanitizer sees it if not.
       .check_failed =
           [s](const AllocRun&) {
             EXPECT_EQ(s->buffer, nullptr);
             EXPECT_EQ(s->length, 0u);
           },
       .tidy =
           [freeBuffer, releaseCallersBlock] {
             // Must come before freeBuffer. That sets the variable to null, and
             // releaseCallersBlock would then take the caller's block for one already freed by the
             // packer.
             releaseCallersBlock();
             freeBuffer();
           }},
      {.name = "PackBuffer, logon token buffer",
       .arrange =
           [s] {
             s->buffer = nullptr;
             s->length = 77;
           },
       .call =
           [s, token, server] {
             CSSOBufferHelper::PackBuffer(token, server, &s->buffer,
                                          &s->length);
           },
       .fails_with = {"CSSOException 49709", kBadAlloc},
       .check_completed = packedIs(1),
       .check_failed =
           [s](const AllocRun& run) {
             EXPECT_EQ(s->buffer, nullptr);
             // Unlike the SSO form, this one leaves the length as it was when it fails. A caller
             // can tell failure from the null buffer, not from the length.
             EXPECT_EQ(s->length, 77u);
             ExpectHeapEnding(run, "CSSOException 49709");
           },
       .tidy = freeBuffer},
      {.name = "PackBuffer, SSO buffer, a message pointer with no bytes",
       .arrange =
           [s] {
             s->buffer = nullptr;
             s->length = 77;
           },
       .call =
           [s, id1] {
             // The message pointer is valid but its length is 0, so the length alone must decide
             // whether a message is written.
             CSSOBufferHelper::PackBuffer(99, id1, id1, id1, id1, kMessage, 0,
                                          &s->buffer, &s->length);
           },
       .fails_with = {"CSSOException 42502", kBadAlloc},
       .check_completed =
           [s](const AllocRun&) {
             // As if there were no message at all: M is 0, nothing follows.
             ASSERT_NE(s->buffer, nullptr);
             EXPECT_EQ(s->buffer[0], 99);
             // 33 bytes in all. The four bytes compared next are therefore those at 29 to 32, the
             // end of the buffer.
             EXPECT_EQ(s->length, 9u + 24u);
             EXPECT_EQ(std::vector<unsigned char>(s->buffer + s->length - 4,
                                                  s->buffer + s->length),
                       (std::vector<unsigned char>{0, 0, 0, 0}));
           },
       .check_failed =
           [s](const AllocRun&) {
             EXPECT_EQ(s->buffer, nullptr);
             EXPECT_EQ(s->length, 0u);
           },
       .tidy = freeBuffer},
      {.name = "PackBuffer refusing SSO kind 0",
       .call =
           [s, id1] {
             // Here the exception is the normal ending, hence completes_with. As the row also
             // allows no allocation, the kind has to be refused before any text is converted or
             // any block is requested.
             CSSOBufferHelper::PackBuffer(0, id1, id1, id1, id1, nullptr, 0,
                                          &s->buffer, &s->length);
           },
       .completes_with = "CSSOException 49709",
       .allocates_nothing = true},
      {.name = "UnPackBuffer, SSO buffer",
       .arrange = arrangeOuts,
       .call =
           [s, packed] {
             CSSOBufferHelper::UnPackBuffer(
                 packed[0].data(), packed[0].size(), s->ids[0], s->ids[1],
                 s->ids[2], s->ids[3], s->kind, &s->message, &s->messageLength);
           },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s, packed, idsAre](const AllocRun&) {
             idsAre({u"alpha", u"b\u00E9ta", u"", u""});
             EXPECT_EQ(s->kind, 5);
             EXPECT_EQ(s->messageLength, sizeof kMessage);
             // The message is not copied: the pointer leads to the last four bytes of the packed
             // buffer. It is valid only as long as that buffer is, which is why the lambdas share
             // ownership of packed.
             EXPECT_EQ(s->message,
                       packed[0].data() + packed[0].size() - sizeof kMessage);
           },
       .check_failed =
           [s, idsAre](const AllocRun&) {
             // A failed read changes none of the texts, not even those it could have converted
             // before memory ran out. The message pointer and length keep their old values too.
             idsAre({u"old 1", u"old 2", u"old 3", u"old 4"});
             // The one output that does not keep its old value: 42 has become 0, so a caller
             // cannot rely on the former kind after a failure.
             EXPECT_EQ(s->kind, 0);
             EXPECT_EQ(s->message, kMessage);
             EXPECT_EQ(s->messageLength, 77u);
           }},
      {.name = "UnPackBuffer, logon token buffer",
       .arrange = arrangeOuts,
       .call =
           [s, packed] {
             CSSOBufferHelper::UnPackBuffer(packed[1].data(), packed[1].size(),
                                            s->ids[0], s->ids[1]);
           },
       .fails_with = {kBadAlloc},
       .check_completed =
           [idsAre](const AllocRun&) {
             // The last two texts still hold what arrangeOuts put there, since this form has no
             // outputs for them.
             idsAre({u"t\u00F6ken", u"server \U0001F600", u"old 3", u"old 4"});
           },
       .check_failed =
           [idsAre](const AllocRun&) {
             idsAre({u"old 1", u"old 2", u"old 3", u"old 4"});
           }},
      {.name = "CSSOBufferHelper copy assignment",
       .call =
           [s] {
             CSSOBufferHelper helper;
             const CSSOBufferHelper other;
             // Checks that the assignment returns the object assigned to. The answer goes into the
             // shared state because helper no longer exists when the check runs.
             s->assignedItself = &(helper = other) == &helper;
           },
       .allocates_nothing = true,
       .check_completed =
           [s](const AllocRun&) { EXPECT_TRUE(s->assignedItself); }},
      {.name = "FreeBuffer",
       .arrange =
           [s] {
             // Allocated in the arrange step, not in the call, because the row states that the
             // call itself allocates nothing.
             s->buffer = static_cast<unsigned char*>(TamLib201::RtMalloc(8));
           },
       .call = [s] { CSSOBufferHelper::FreeBuffer(&s->buffer); },
       .allocates_nothing = true,
       .check_completed =
           [s](const AllocRun&) { EXPECT_EQ(s->buffer, nullptr); },
       .tidy = freeBuffer},
  };
}

// --- CSSOWrapper ------------------------------------------------------------

constexpr char kLoadFailed[] =
    "CSSOException 42500: LoadDLL() failed to load Tesmo.dll";
// Also used to tell two failed states of InitPackage apart: with this text the library stays
// loaded, with any other it does not.
constexpr char kInitCaught[] =
    "CSSOException 42500: Init: caught xn across DLL boundary -- InitPackage";

// Builds the rows for creating, initialising and terminating a wrapper. They count loaded modules
// exactly, so no other wrapper may hold the plug-in while they run.
std::vector<AllocRow> LifecycleRows() {
  struct Shared {
    std::unique_ptr<CSSOWrapper> wrapper;
  };
  auto s = std::make_shared<Shared>();
  // Gives each run a new wrapper, since a run may leave the previous one loaded, initialised or
  // neither.
  const auto fresh = [s] {
    tesmo_script::Reset();
    s->wrapper = std::make_unique<CSSOWrapper>();
  };
  // Destroying the wrapper unloads whatever it still holds.
  const auto tidy = [s] {
    s->wrapper.reset();
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
  };
  // Looks at both sides: the wrapper's own flag and entry points, and what the plug-in recorded
  // about itself. Either could be right while the other is wrong.
  const auto initialised = [s](const AllocRun&) {
    EXPECT_TRUE(Peer::IsInitialized(*s->wrapper));
    EXPECT_EQ(Peer::ResolvedEntryPoints(*s->wrapper), 21);
    EXPECT_TRUE(tesmo_script::GetLife().initialised);
  };
  // Shared by two cases: an InitPackage that failed before the plug-in's own initialisation, and a
  // finished TermPackage. Both must leave the wrapper with no library and no entry points into it.
  const auto unloaded = [s](const AllocRun&) {
    EXPECT_FALSE(Peer::IsInitialized(*s->wrapper));
    EXPECT_FALSE(Peer::HasLibrary(*s->wrapper));
    EXPECT_EQ(Peer::ResolvedEntryPoints(*s->wrapper), 0);
    EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
  };
  return {
      {.name = "new CSSOWrapper",
       .call = [s] { s->wrapper = std::make_unique<CSSOWrapper>(); },
       .fails_with = {kBadAlloc},
       .check_completed =
           [s](const AllocRun&) { EXPECT_NE(s->wrapper, nullptr); },
       .check_failed = [s](const AllocRun&) { EXPECT_EQ(s->wrapper, nullptr); },
       .tidy = [s] { s->wrapper.reset(); }},
      {.name = "CSSOWrapper::InitPackage",
       .arrange = fresh,
       .call = [s] { s->wrapper->InitPackage(); },
       .fails_with = {kBadAlloc, kLoadFailed, kInitCaught},
       .check_completed = initialised,
       // Only a failure inside SSOInitPackage leaves the plug-in loaded
       // (and not initialised); any other leaves nothing loaded.
       .check_failed =
           [s, unloaded](const AllocRun& run) {
             if (quon_testing::DescribeError(run.error) != kInitCaught) {
               unloaded(run);
               return;
             }
             EXPECT_FALSE(Peer::IsInitialized(*s->wrapper));
             // The library is still loaded, so the 21 entry points remain valid although the
             // wrapper is not initialised. The tidy step then checks that destroying such a
             // wrapper unloads it.
             EXPECT_EQ(Peer::ResolvedEntryPoints(*s->wrapper), 21);
             EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 1);
             EXPECT_FALSE(tesmo_script::GetLife().initialised);
           },
       .tidy = tidy},
      {.name = "CSSOWrapper::TermPackage",
       .arrange =
           [s, fresh] {
             fresh();
             // Done while arranging, so that only the allocations of TermPackage itself belong to
             // the call under test.
             s->wrapper->InitPackage();
           },
       .call = [s] { s->wrapper->TermPackage(); },
       // A failure inside SSOTermPackage is swallowed: termination goes on.
       .absorbs = true,
       .check_completed = unloaded,
       .tidy = tidy},
  };
}

// Every guarded operation, once answered with success and once with an
// error result whose record the wrapper copies into its exception.
std::vector<AllocRow> GuardedRows() {
  struct Shared {
    std::unique_ptr<CSSOWrapper> wrapper;
    Outs outs;
  };
  auto s = std::make_shared<Shared>();
  // The returned lambda refers to the operation itself, not to a copy, so the objects behind
  // GuardedOps() must live until the table has run.
  const auto arrangeWith = [s](const GuardedOp& op, uint32_t result) {
    return [s, &op, result] {
      // The wrapper is built in the first run and then reused. This works because each operation
      // has to leave it initialised, with or without a failure, as handedBack checks.
      if (!s->wrapper) {
        s->wrapper = std::make_unique<CSSOWrapper>();
        s->wrapper->InitPackage();
      }
      tesmo_script::Reset();
      tesmo_script::SetBehaviour(op.entry,
                                 quon_testing::HandingOutEverything(result));
      // Set for result 0 too, where it should go unused. Three arguments are the most the wrapper
      // copies; the fault tests show a fourth being dropped.
      tesmo_script::SetErrorRecord(tesmo_script::ErrorRecord{
          {}, 7001, u"d\u00E9tails", {u"a1", u"a2", u"a3"}});
      // An operation that frees something needs a value from the plug-in in outs before it is
      // called.
      if (op.frees) quon_testing::HandOutForFreeing(s->outs);
    };
  };
  // Whatever the plug-in handed out goes back: the error record through the
  // wrapper, the out-values through the caller.
  const auto handedBack = [s](const AllocRun&) {
    // Must precede the AllHandedBack check, because the out-values are still with the caller at
    // this point and would count as outstanding.
    quon_testing::GiveBack(s->outs);
    EXPECT_TRUE(tesmo_script::AllHandedBack());
    EXPECT_TRUE(Peer::IsInitialized(*s->wrapper));
  };
  // Repeats what handedBack does, for the case where a check ends early: the error result check
  // can stop at its ASSERT before it reaches handedBack.
  const auto giveBack = [s] { quon_testing::GiveBack(s->outs); };
  std::vector<AllocRow> rows;
  for (const GuardedOp& op : quon_testing::GuardedOps()) {
    const std::string caught =
        std::string("CSSOException 42500: ") + op.caught_text;
    rows.push_back({.name = std::string("CSSOWrapper::") + op.name,
                    .arrange = arrangeWith(op, 0),
                    .call = [s, &op] { op.call(*s->wrapper, s->outs); },
                    .fails_with = {kBadAlloc, caught},
                    .check_completed = handedBack,
                    .check_failed = handedBack,
                    .tidy = giveBack});
    // Such an operation only reports an error result and does not throw, so there is no exception
    // for a second row to examine.
    if (op.judge == quon_testing::Judge::kReportOnly) continue;
    rows.push_back(
        {.name = std::string("CSSOWrapper::") + op.name + ", error result",
         .arrange = arrangeWith(op, 150),
         .call = [s, &op] { op.call(*s->wrapper, s->outs); },
         .completes_with = "CSSOException 7001",
         .fails_with =
             {kBadAlloc, caught,
              "CSSOException 42500: ThrowException: caught xn across DLL "
              "boundary -- GetError",
              "CSSOException 42500: ThrowException: caught xn across DLL "
              "boundary -- FreeError"},
         .check_completed =
             [handedBack](const AllocRun& run) {
               const auto* xn = quon_testing::ErrorAs<CSSOException>(run.error);
               ASSERT_NE(xn, nullptr);
               // The exception carries two numbers: the plug-in's result, 150, and the message
               // code 7001 from the error record, which is the one that appears in the row's
               // completes_with text.
               EXPECT_EQ(xn->m_ulResult, 150u);
               EXPECT_EQ(Args(*xn),
                         (std::vector<std::u16string>{u"a1", u"a2", u"a3"}));
               // The accented letter U+00E9 is the two bytes C3 A9 in UTF-8. The second escape
               // ends at the t, which is not a hexadecimal digit.
               EXPECT_EQ(quon_testing::Utf8(xn->m_ssDetails), "d\xC3\xA9tails");
               handedBack(run);
             },
         .check_failed = handedBack,
         .tidy = giveBack});
  }
  // Kept last because it takes away the wrapper that the rows above share.
  rows.push_back({.name = "destroying an initialised CSSOWrapper",
                  .arrange =
                      [s] {
                        // The assignment destroys the shared wrapper, and so unloads its library,
                        // before InitPackage loads it again. Only the new wrapper then holds a
                        // module, and the count of 0 below is down to its destructor.
                        s->wrapper = std::make_unique<CSSOWrapper>();
                        s->wrapper->InitPackage();
                      },
                  .call = [s] { s->wrapper.reset(); },
                  // A failure inside SSOTermPackage is swallowed.
                  .absorbs = true,
                  .check_completed =
                      [](const AllocRun&) {
                        EXPECT_EQ(tesmo_script::GetLife().loaded_modules, 0);
                      }});
  return rows;
}

std::vector<AllocRow> WrapperRows() {
  // The lifecycle rows go first because they expect no module to be loaded by others. The guarded
  // rows create their long-lived wrapper in the arrange step, not while being built, so collecting
  // both sets here loads nothing.
  std::vector<AllocRow> rows = LifecycleRows();
  // The temporary vector lives until the loop ends, so its rows can be moved out instead of
  // copied.
  for (AllocRow& row : GuardedRows()) rows.push_back(std::move(row));
  return rows;
}

TEST(BufferAlloc, PackersAndReadersFailCleanlyWhereverMemoryRunsOut) {
  quon_testing::RunAllocTable("buffers", BufferRows());
  // Created only after the first table, so that the rows run once without this sink and once with
  // it. BufferRows() is called again to give the second pass fresh shared state.
  const TamLib201::CapturingTraceSink sink;
  quon_testing::RunAllocTable("buffers, traced",
                              quon_testing::Traced(BufferRows()));
}

TEST(WrapperAlloc, EveryOperationFailsCleanlyWhereverMemoryRunsOut) {
  tesmo_script::Reset();
  // Has to last for the whole test, as both tables load the plug-in again and again, not just once
  // at the start.
  const quon_testing::ScopedRegistry registry(
      quon_testing::ScriptablePluginDir());
  quon_testing::RunAllocTable("wrapper", WrapperRows());
  const TamLib201::CapturingTraceSink sink;
  quon_testing::RunAllocTable("wrapper, traced",
                              quon_testing::Traced(WrapperRows()));
}

}  // namespace
}  // namespace QuonlibsecurityLite103
