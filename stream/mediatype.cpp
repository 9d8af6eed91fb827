// The one offered media type and the buffer request.
#include "mp3stream.h"

namespace {
// A 4608-byte buffer holds 1152 frames of 16-bit stereo: one MPEG-1 layer III
// frame's worth, about 26 ms at 44100 Hz.
const long kBufferBytes = 4608;
const long kBufferCount = 10;
}  // namespace

HRESULT CMP3AudioSourceStream::GetMediaType(CMediaType *pMediaType) {
    if (!pMediaType) return E_POINTER;
    CAutoLock lock(CBasePin::m_pLock);  // the filter's state lock
    return CreateAudioMediaType(&m_wfxOut, pMediaType, TRUE);
}

HRESULT CMP3AudioSourceStream::SetMediaType(const CMediaType *pMediaType) {
    CAutoLock lock(CBasePin::m_pLock);  // the filter's state lock
    return CSourceStream::SetMediaType(pMediaType);
}

HRESULT CMP3AudioSourceStream::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *ppropInputRequest) {
    if (!pAlloc || !ppropInputRequest) return E_POINTER;
    CAutoLock lock(CBasePin::m_pLock);  // the filter's state lock
    // Our own count and size, whatever downstream asked for; its alignment and prefix stay.
    ppropInputRequest->cBuffers = kBufferCount;
    ppropInputRequest->cbBuffer = kBufferBytes;
    ALLOCATOR_PROPERTIES actual;
    ZeroMemory(&actual, sizeof(actual));
    HRESULT hr = pAlloc->SetProperties(ppropInputRequest, &actual);
    if (FAILED(hr)) return hr;
    // Fewer buffers only slow the stream down; smaller ones would not hold a frame run.
    if (actual.cbBuffer < ppropInputRequest->cbBuffer) return E_FAIL;
    return S_OK;
}
