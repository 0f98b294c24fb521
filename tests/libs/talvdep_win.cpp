// talvdep.dll: a library that a TALV.dll needs, for the tests of where such a library may come
// from.
#include <windows.h>

extern "C" __declspec(dllexport) int TalvDepStatus() { return 0x1f; }
