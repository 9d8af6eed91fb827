// Creating the filter through COM, loading a file into it and reading what it offers.
#ifndef SARVEL_HOST_SOURCE_H
#define SARVEL_HOST_SOURCE_H

#include <dshow.h>

#include <string>

#include "comptr.h"

// Creates the filter by class identifier. When the class is not registered yet, the
// module beside this program registers itself first.
HRESULT CreateSourceFilter(ComPtr<IBaseFilter> *out, std::wstring *error);

// Loads path into the filter; on failure *error says why, in words for a person.
HRESULT LoadSourceFile(IBaseFilter *source, const wchar_t *path, std::wstring *error);

// The filter's output pin and the format it offers.
HRESULT GetOutputPin(IBaseFilter *filter, PIN_DIRECTION dir, ComPtr<IPin> *out);
HRESULT GetOfferedFormat(IPin *pin, WAVEFORMATEX *wfx);

#endif
