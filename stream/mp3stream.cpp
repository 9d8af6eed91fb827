// Construction, destruction and opening of the decoder stream.
#include "mp3stream.h"

#include <cstring>

#include "ra3verodu.h"

namespace {

// 16-bit PCM of the given channels and rate; the block and byte rate are taken to
// their field widths (16 and 32 bits), as the format fields hold them.
WAVEFORMATEX Pcm16Format(WORD channels, DWORD rate) {
    WAVEFORMATEX wfx;
    ZeroMemory(&wfx, sizeof(wfx));
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = rate;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = WORD(wfx.nChannels * (wfx.wBitsPerSample / 8));
    wfx.nAvgBytesPerSec = DWORD(wfx.nBlockAlign) * wfx.nSamplesPerSec;
    wfx.cbSize = 0;
    return wfx;
}

// What an open starts from, and what a stream without channel information plays as.
const WORD kDefaultChannels = 2;
const DWORD kDefaultRate = 44100;

}  // namespace

CMP3AudioSourceStream::CMP3AudioSourceStream(HRESULT *phr, CRA3Verodu *pParent)
    : CSourceStream(NULL, phr, pParent, L"ZEZ Audio Output"),
      CSourceSeeking(NULL, static_cast<IPin *>(this), phr, &m_csSeeking),
      m_iChunkMs(100),
      m_iInitialChunkMs(100),
      m_bResync(FALSE) {
    // Until a file opens, the pin describes the format an open starts from, so that
    // the offered type is always well defined.
    m_wfxOut = Pcm16Format(kDefaultChannels, kDefaultRate);
    CAutoLock lock(&m_csFill);
    m_hStream = 0;
    m_bResync = FALSE;
}

CMP3AudioSourceStream::~CMP3AudioSourceStream() {
    CAutoLock lock(&m_csFill);
    if (m_hStream) BASS_StreamFree(m_hStream);
    m_hStream = 0;
}

HRESULT CMP3AudioSourceStream::OpenDecoder(const std::string &narrow, const std::wstring &wide) {
    const DWORD flags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN;
    HSTREAM h = narrow.empty() ? BASS_StreamCreateFile(FALSE, wide.c_str(), 0, 0, flags | BASS_UNICODE)
                               : BASS_StreamCreateFile(FALSE, narrow.c_str(), 0, 0, flags);
    QWORD bytes = h ? BASS_ChannelGetLength(h, BASS_POS_BYTE) : 0;
    double seconds = h ? BASS_ChannelBytes2Seconds(h, bytes) : 0;
    // All bits set is the length call's error, not a length; and a duration whose
    // count of 100-ns units does not fit in 63 bits (or that is negative or not a
    // number) cannot be stopped at or seeked in. Either stream is refused.
    const bool timed = bytes != QWORD(-1) && seconds >= 0 && seconds * 10000000.0 < 9.2e18;
    REFERENCE_TIME rt = timed ? REFERENCE_TIME(seconds * 10000000.0) : 0;

    BASS_CHANNELINFO info;
    ZeroMemory(&info, sizeof(info));
    const bool described = h && BASS_ChannelGetInfo(h, &info);
    WAVEFORMATEX wfx = described ? Pcm16Format(WORD(info.chans), info.freq)
                                 : Pcm16Format(kDefaultChannels, kDefaultRate);
    // Every fill divides by the frame size and the rate: a stream that gives none
    // cannot be played, so it is refused here rather than failing on the worker. So is
    // a channel count whose frame or byte rate the format's fields cannot hold: cut to
    // 16 bits, 65537 channels would play as mono.
    const bool fits = !described || (info.chans <= 0x7FFF && QWORD(info.freq) * 2 * info.chans <= 0xFFFFFFFFu);
    if (h && (!timed || !fits || wfx.nBlockAlign == 0 || wfx.nSamplesPerSec == 0)) {
        BASS_StreamFree(h);
        h = 0;
    }
    // The connection carries the format; a file of another one would be played as if
    // it were of the connected one.
    if (h && IsConnected() && memcmp(&wfx, &m_wfxOut, sizeof(wfx)) != 0) {
        BASS_StreamFree(h);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }

    if (m_hStream) BASS_StreamFree(m_hStream);
    m_hStream = h;
    if (!h) return E_FAIL;
    m_dDurationSeconds = seconds;
    m_wfxOut = wfx;
    // Under the seeking lock, so that a host reading the duration or the stop at the
    // same moment sees whole values.
    CAutoLock lock(&m_csSeeking);
    m_rtDuration = rt;
    m_rtStop = rt;
    return S_OK;
}

STDMETHODIMP CMP3AudioSourceStream::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    HRESULT hr = CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) return hr;
    return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
}
