// Sample production on the worker thread, and quality messages.
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "mp3stream.h"

namespace {

const double kFloatToPcm16 = 32767.0;

// Full scale +-1.0 maps to +-32767. Decoders can overshoot full scale (clipped
// masters, float WAV): such values saturate at the 16-bit limits instead of
// wrapping into a click of the opposite sign, and NaN becomes silence.
inline short FloatToPcm16(float f) {
    double v = double(f) * kFloatToPcm16;
    if (!(v == v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return short(v);  // truncation toward zero
}

inline REFERENCE_TIME SaturatingAdd(REFERENCE_TIME a, REFERENCE_TIME b) {
    if (b > 0 && a > LLONG_MAX - b) return LLONG_MAX;
    if (b < 0 && a < LLONG_MIN - b) return LLONG_MIN;
    return a + b;
}

}  // namespace

HRESULT CMP3AudioSourceStream::FillBuffer(IMediaSample *pSample) {
    if (m_hStream == 0) return E_FAIL;
    if (!pSample) return E_POINTER;

    BYTE *pData = NULL;
    HRESULT hr = pSample->GetPointer(&pData);
    if (FAILED(hr)) return hr;
    if (!pData) return E_POINTER;
    long cbBuffer = pSample->GetSize();
    if (cbBuffer > 0) ZeroMemory(pData, size_t(cbBuffer));

    const int channels = m_wfxOut.nChannels;
    const int blockAlign = m_wfxOut.nBlockAlign;
    const DWORD rate = m_wfxOut.nSamplesPerSec;
    long framesObtained = 0;
    REFERENCE_TIME rtSampleStart = 0, rtSampleStop = 0;
    {
        CAutoLock seekingLock(&m_csSeeking);
        CAutoLock fillLock(&m_csFill);

        LONG resyncMs = LONG(m_rtNextSample / 10000);
        double resyncSeconds = double(resyncMs) / 1000.0;
        double leftSeconds = double(m_rtStop - m_rtNextSample) / 1e7;
        double chunkSeconds = double(m_iChunkMs) / 1000.0;
        long bufferLimit = cbBuffer / blockAlign;
        double timeFrames = double(rate) * (leftSeconds < chunkSeconds ? leftSeconds : chunkSeconds);
        long timeLimit = timeFrames <= 0 ? 0 : long(timeFrames);
        long framesToRequest = bufferLimit < timeLimit ? bufferLimit : timeLimit;

        if (m_bResync)
            BASS_ChannelSetPosition(m_hStream, BASS_ChannelSeconds2Bytes(m_hStream, resyncSeconds), BASS_POS_BYTE);

        if (framesToRequest >= 1) {
            std::vector<float> scratch;
            try {
                scratch.resize(size_t(framesToRequest) * size_t(channels));
            } catch (const std::bad_alloc &) {
                return E_OUTOFMEMORY;
            }
            DWORD request = DWORD(scratch.size() * sizeof(float));
            LONG got = LONG(BASS_ChannelGetData(m_hStream, scratch.data(), request | BASS_DATA_FLOAT));
            if (got > 0) framesObtained = long(DWORD(got) / DWORD(channels * sizeof(float)));
            short *out = reinterpret_cast<short *>(pData);
            const size_t values = size_t(framesObtained) * size_t(channels);
            for (size_t i = 0; i < values; i++) out[i] = FloatToPcm16(scratch[i]);
        }

        pSample->SetActualDataLength(blockAlign * framesObtained);
        if (framesObtained == 0) return S_FALSE;

        rtSampleStart = m_rtNextSample - m_rtStampBase;
        REFERENCE_TIME duration = REFERENCE_TIME(double(framesObtained) / double(rate) * 1e7);
        m_rtNextSample += duration;
        rtSampleStop = m_rtNextSample - m_rtStampBase;
        pSample->SetTime(&rtSampleStart, &rtSampleStop);
    }

    pSample->SetSyncPoint(TRUE);
    if (m_bResync) {
        pSample->SetDiscontinuity(TRUE);
        m_bResync = FALSE;
    }
    return S_OK;
}

HRESULT CMP3AudioSourceStream::OnThreadCreate() {
    CAutoLock seekingLock(&m_csSeeking);
    CAutoLock fillLock(&m_csFill);
    m_rtNextSample = m_rtStampBase = m_rtStart;
    m_iChunkMs = m_iInitialChunkMs;
    return S_OK;
}

HRESULT CMP3AudioSourceStream::OnThreadStartPlay() {
    m_bResync = TRUE;
    REFERENCE_TIME start, stop;
    double rate;
    {
        CAutoLock seekingLock(&m_csSeeking);
        start = m_rtStart;
        stop = m_rtStop;
        rate = m_dRateSeeking;
    }
    return DeliverNewSegment(start, stop, rate);
}

// IQualityControl

STDMETHODIMP CMP3AudioSourceStream::Notify(IBaseFilter *, Quality q) {
    CAutoLock fillLock(&m_csFill);
    if (q.Proportion <= 0) {
        m_iChunkMs = 1000;
    } else {
        int chunk = m_iChunkMs * 1000 / q.Proportion;
        if (chunk > 1000)
            chunk = 1000;
        else if (chunk < 10)
            chunk = 10;
        m_iChunkMs = chunk;
    }
    // Skipping ahead moves the stamps on; the audio continues where it was.
    if (q.Late > 0) m_rtNextSample = SaturatingAdd(m_rtNextSample, q.Late);
    return S_OK;
}
