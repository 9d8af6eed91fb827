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

HRESULT CMP3AudioSourceStream::OpenDecoder(const std::string &name) {
    HSTREAM h = BASS_StreamCreateFile(FALSE, name.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    QWORD bytes = h ? BASS_ChannelGetLength(h, BASS_POS_BYTE) : 0;
    double seconds = h ? BASS_ChannelBytes2Seconds(h, bytes) : 0;
    REFERENCE_TIME rt = REFERENCE_TIME(seconds * 10000000.0);

    BASS_CHANNELINFO info;
    ZeroMemory(&info, sizeof(info));
    WAVEFORMATEX wfx = h && BASS_ChannelGetInfo(h, &info) ? Pcm16Format(WORD(info.chans), info.freq)
                                                          : Pcm16Format(kDefaultChannels, kDefaultRate);
    // Every fill divides by the frame size and the rate: a stream that gives none
    // cannot be played, so it is refused here rather than failing on the worker. The
    // frame size is 0 for 0 channels and also for 32768, whose product wraps in 16 bits.
    if (h && (wfx.nBlockAlign == 0 || wfx.nSamplesPerSec == 0)) {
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
