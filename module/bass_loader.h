// The module's decoding library: bass.dll from the module's own folder, loaded at the
// first call of any of its functions rather than when the module is loaded, so that
// the module loads, and says what is wrong, without it.
#ifndef SARVEL_BASS_LOADER_H
#define SARVEL_BASS_LOADER_H

#include <windows.h>

// The loaded bass.dll, loading it on the first call; NULL when it cannot be loaded or
// lacks one of the calls the filter imports. It stays loaded until the process ends,
// so GetProcAddress on it (for the calls the filter looks up itself) stays valid.
HMODULE SarvelBassModule();

// Why SarvelBassModule gave NULL: a clause naming the bass.dll it looked for.
const wchar_t *SarvelBassProblem();

#endif
