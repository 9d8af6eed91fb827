// Creating the filter through COM, loading a file into it and reading what it offers.
#ifndef SARVEL_HOST_SOURCE_H
#define SARVEL_HOST_SOURCE_H

#include <dshow.h>

#include <string>

#include "../decodelib/core/long_path.h"
#include "comptr.h"

// Creates the filter by class identifier. When the class is not registered yet, the
// module beside this program registers itself first.
HRESULT CreateSourceFilter(ComPtr<IBaseFilter> *out, std::wstring *error);


// The system's words for a Win32 error, with its number.
std::wstring SystemMessage(DWORD err);

// Why the file cannot be read, in words for a person: missing, a folder, not readable;
// empty when it can be opened for reading.
std::wstring WhyNotReadable(const wchar_t *path);

// Loads path into the filter; on failure *error says why, in words for a person.
HRESULT LoadSourceFile(IBaseFilter *source, const wchar_t *path, std::wstring *error);

// The filter's output pin and the format it offers.
HRESULT GetOutputPin(IBaseFilter *filter, PIN_DIRECTION dir, ComPtr<IPin> *out);
HRESULT GetOfferedFormat(IPin *pin, WAVEFORMATEX *wfx);

#endif
