// Sample production on the worker thread, and quality messages.
#include <climits>
#include <new>

#include "mp3stream.h"

namespace {

const double kFloatToPcm16 = 32767.0;
const LONGLONG kUnitsPerSecond = 10000000;  // 100-ns units
const LONGLONG kUnitsPerMs = 10000;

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

// Both conversions round to the nearest unit or frame and split off whole seconds
// first, so that the products stay far inside 64 bits for any rate and length.
REFERENCE_TIME CMP3AudioSourceStream::FramesToTime(LONGLONG frames) const {
    const LONGLONG rate = m_wfxOut.nSamplesPerSec;
    const LONGLONG seconds = frames / rate, rest = frames % rate;
    if (seconds > LLONG_MAX / kUnitsPerSecond - 1) return LLONG_MAX;
    return seconds * kUnitsPerSecond + (rest * kUnitsPerSecond + rate / 2) / rate;
}

LONGLONG CMP3AudioSourceStream::TimeToFrames(REFERENCE_TIME t) const {
    if (t <= 0) return 0;
    const LONGLONG rate = m_wfxOut.nSamplesPerSec;
    const LONGLONG seconds = t / kUnitsPerSecond, rest = t % kUnitsPerSecond;
    if (seconds > LLONG_MAX / rate - 1) return LLONG_MAX;
    return seconds * rate + (rest * rate + kUnitsPerSecond / 2) / kUnitsPerSecond;
}

REFERENCE_TIME CMP3AudioSourceStream::NextSampleTime() const {
    return SaturatingAdd(SaturatingAdd(m_rtSegmentStart, m_rtLate), FramesToTime(m_llFramesSent));
}

// The segment's audio is counted in frames from the frame where the decoder was put at
// its start; the stamps, the position and the stop all follow from that count, so
// nothing is lost or repeated to the rounding of single buffers.
HRESULT CMP3AudioSourceStream::FillBuffer(IMediaSample *pSample) {
    if (m_hStream == 0) return E_FAIL;
    if (!pSample) return E_POINTER;

    BYTE *pData = NULL;
    HRESULT hr = pSample->GetPointer(&pData);
    if (FAILED(hr)) return hr;
    if (!pData) return E_POINTER;
    const long cbBuffer = pSample->GetSize();

    const int channels = m_wfxOut.nChannels;
    const int blockAlign = m_wfxOut.nBlockAlign;
    const DWORD rate = m_wfxOut.nSamplesPerSec;
    long framesObtained = 0;
    bool readFailed = false;
    REFERENCE_TIME rtSampleStart = 0, rtSampleStop = 0;
    {
        CAutoLock seekingLock(&m_csSeeking);
        CAutoLock fillLock(&m_csFill);

        bool positioned = true;
        if (m_bResync) {
            // The decoder goes to the frame nearest the start's whole millisecond; the
            // segment counts from the frame the library put it at.
            LONGLONG startMs = m_rtSegmentStart / kUnitsPerMs;
            LONGLONG startFrame = TimeToFrames(startMs * kUnitsPerMs);
            QWORD bytes = BASS_ChannelSeconds2Bytes(m_hStream, double(startFrame) / double(rate));
            // A start the decoder cannot reach (past the end) has no audio; reading on
            // from wherever the decoder stood would play the wrong place.
            positioned = BASS_ChannelSetPosition(m_hStream, bytes, BASS_POS_BYTE) != FALSE;
            if (positioned)
                m_llStartFrame = LONGLONG(bytes / (QWORD(channels) * sizeof(float)));
            else
                readFailed = BASS_ErrorGetCode() == BASS_ERROR_READ;
        }

        LONGLONG framesToRequest = cbBuffer / blockAlign;
        // At least one frame, or a stream of a few hertz would end before it began.
        LONGLONG chunkFrames = LONGLONG(rate) * m_iChunkMs / 1000;
        if (chunkFrames < 1) chunkFrames = 1;
        if (chunkFrames < framesToRequest) framesToRequest = chunkFrames;
        // A stop at or past the file's duration means its end: whatever the duration's
        // truncation to 100 ns, every frame the decoder gives is played.
        if (m_rtStop < m_rtDuration) {
            LONGLONG left = TimeToFrames(m_rtStop) - m_llStartFrame - m_llFramesSent;
            if (left < framesToRequest) framesToRequest = left;
        }

        if (positioned && framesToRequest >= 1) {
            const size_t values = size_t(framesToRequest) * size_t(channels);
            if (m_scratch.size() < values) {
                try {
                    m_scratch.resize(values);
                } catch (const std::bad_alloc &) {
                    return E_OUTOFMEMORY;
                }
            }
            DWORD request = DWORD(values * sizeof(float));
            LONG got = LONG(BASS_ChannelGetData(m_hStream, m_scratch.data(), request | BASS_DATA_FLOAT));
            // A count beyond the request is a fault of the library: never more than was
            // asked for is converted, or the buffer would be written past its end.
            if (got > 0)
                framesObtained = long((DWORD(got) < request ? DWORD(got) : request) / DWORD(channels * sizeof(float)));
            else if (got == -1)
                readFailed = BASS_ErrorGetCode() == BASS_ERROR_READ;
            short *out = reinterpret_cast<short *>(pData);
            const size_t written = size_t(framesObtained) * size_t(channels);
            for (size_t i = 0; i < written; i++) out[i] = FloatToPcm16(m_scratch[i]);
        }
        // Only what no frame covers is cleared: a short buffer hands on no stale audio
        // of an earlier use, and a full one is written once.
        const long cbData = blockAlign * framesObtained;
        if (cbBuffer > cbData) ZeroMemory(pData + cbData, size_t(cbBuffer - cbData));

        pSample->SetActualDataLength(cbData);
        // The read that fails comes after the last good one, whose frames have been
        // delivered: the graph learns of the fault only once they are out.
        if (framesObtained == 0) return readFailed ? HRESULT_FROM_WIN32(ERROR_READ_FAULT) : S_FALSE;

        rtSampleStart = SaturatingAdd(m_rtLate, FramesToTime(m_llFramesSent));
        m_llFramesSent += framesObtained;
        rtSampleStop = SaturatingAdd(m_rtLate, FramesToTime(m_llFramesSent));
        pSample->SetTime(&rtSampleStart, &rtSampleStop);
    }

    pSample->SetSyncPoint(TRUE);
    if (m_bResync) {
        pSample->SetDiscontinuity(TRUE);
        m_bResync = FALSE;
    }
    return S_OK;
}

void CMP3AudioSourceStream::ResetPosition() {
    CAutoLock seekingLock(&m_csSeeking);
    CAutoLock fillLock(&m_csFill);
    m_rtSegmentStart = m_rtStart;
    m_llStartFrame = 0;
    m_llFramesSent = 0;
    m_rtLate = 0;
}

HRESULT CMP3AudioSourceStream::OnThreadCreate() {
    ResetPosition();
    CAutoLock fillLock(&m_csFill);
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
        CAutoLock fillLock(&m_csFill);
        m_rtSegmentStart = start;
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
    // Skipping ahead moves the stamps on; the audio continues where it was, and the
    // stop still comes after the same frames.
    if (q.Late > 0) m_rtLate = SaturatingAdd(m_rtLate, q.Late);
    return S_OK;
}
