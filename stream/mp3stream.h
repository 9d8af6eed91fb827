// CMP3AudioSourceStream: the filter's output pin "ZEZ Audio Output". It owns the
// decoder stream, offers one 16-bit PCM type, produces samples on its worker thread
// and answers IMediaSeeking.
//
// Times are REFERENCE_TIME (100 ns) on the file's own time line unless named
// otherwise; sample time stamps are relative to m_rtStart.
#ifndef SARVEL_STREAM_MP3STREAM_H
#define SARVEL_STREAM_MP3STREAM_H

#include <string>
#include <vector>

#include "streams.h"
#include "decoder_api.h"

class CRA3Verodu;

class CMP3AudioSourceStream : public CSourceStream, public CSourceSeeking {
public:
    CMP3AudioSourceStream(HRESULT *phr, CRA3Verodu *pParent);
    ~CMP3AudioSourceStream() override;

    // Opens the file as a decode-only stream in place of the open one: by its narrow
    // name (ANSI code page), or when that is empty by its wide one with BASS_UNICODE.
    // E_FAIL when it cannot be opened (no stream is open afterwards); while the pin is
    // connected, VFW_E_TYPE_NOT_ACCEPTED for a file whose format is not the
    // connection's, and the open stream stays.
    HRESULT OpenDecoder(const std::string &narrow, const std::wstring &wide);

    bool HasDecoder() const { return m_hStream != 0; }
    // For the filter's reads of the open stream's tags, while no worker runs.
    HSTREAM DecoderHandle() const { return m_hStream; }
    // Valid only while HasDecoder().
    double DurationSeconds() const { return m_dDurationSeconds; }

    // CUnknown, for the pin and its seeking part together
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // CSourceStream
    HRESULT FillBuffer(IMediaSample *pSample) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadStartPlay() override;
    HRESULT GetMediaType(CMediaType *pMediaType) override;
    using CSourceStream::GetMediaType;

    // CBasePin / CBaseOutputPin
    HRESULT SetMediaType(const CMediaType *pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *ppropInputRequest) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter *pSender, Quality q) override;

    // IMediaSeeking / CSourceSeeking
    STDMETHODIMP GetCurrentPosition(LONGLONG *pCurrent) override;
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override;
    HRESULT ChangeRate() override;

private:
    // Rounded to the nearest 100 ns or frame at the stream's rate; no overflow.
    REFERENCE_TIME FramesToTime(LONGLONG frames) const;
    LONGLONG TimeToFrames(REFERENCE_TIME t) const;
    // The file position of the next sample's stamp: the segment's start, moved on by the
    // frames produced since and by quality messages. Under m_csFill.
    REFERENCE_TIME NextSampleTime() const;
    // Puts the next sample at m_rtStart, the start of a new segment. Only while no
    // fill runs: the worker is stopped or not there.
    void ResetPosition();

    double m_dDurationSeconds = 0;
    HSTREAM m_hStream = 0;
    int m_iChunkMs;             // longest time one buffer may cover, ms
    int m_iInitialChunkMs;      // m_iChunkMs at the start of each run
    CCritSec m_csFill;          // the segment's counts below, m_iChunkMs, decoder position and reads
    CCritSec m_csSeeking;       // the seeking base's m_pLock
    // The start of the segment: set with the position, and as the run announces it
    // downstream; its first fill puts the decoder there. A host may store the next start
    // before that fill; the run it belongs to comes later.
    REFERENCE_TIME m_rtSegmentStart = 0;
    LONGLONG m_llStartFrame = 0;    // where the decoder was put at the segment's start
    LONGLONG m_llFramesSent = 0;    // frames produced since the segment's start
    REFERENCE_TIME m_rtLate = 0;    // how far quality messages moved the stamps on
    BOOL m_bResync;             // the next fill repositions the decoder
    std::vector<float> m_scratch;  // decoded floats of one fill; grows, never shrinks
    WAVEFORMATEX m_wfxOut;
};

#endif
