// The library's entry routine on Windows. The library keeps no per-thread
// state that needs the loader's thread notifications, so it turns them off
// when it is loaded. Its process-wide objects are built before this runs, by
// the runtime, in the order LibraryStatics.cpp gives them.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason,
                               LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
