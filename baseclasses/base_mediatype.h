// CMediaType, an AM_MEDIA_TYPE that owns its format block, and the media-type helpers.
#ifndef SARVEL_BASECLASSES_MEDIATYPE_H
#define SARVEL_BASECLASSES_MEDIATYPE_H

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>

class CMediaType : public AM_MEDIA_TYPE {
public:
    ~CMediaType();
    CMediaType();
    CMediaType(const GUID *majortype);
    // Copies; on an allocation failure *phr (if given) becomes E_OUTOFMEMORY and the
    // copy has no format block.
    CMediaType(const AM_MEDIA_TYPE &mt, HRESULT *phr = NULL);
    CMediaType(const CMediaType &mt, HRESULT *phr = NULL);

    CMediaType &operator=(const CMediaType &mt);
    CMediaType &operator=(const AM_MEDIA_TYPE &mt);

    // Equal: same major type, subtype and format type, same format length, and when
    // that is not 0 both format blocks present with the same bytes. Sample size, the
    // fixed-size and compression flags and pUnk are not compared.
    BOOL operator==(const CMediaType &mt) const;
    BOOL operator!=(const CMediaType &mt) const;

    HRESULT Set(const CMediaType &mt);
    HRESULT Set(const AM_MEDIA_TYPE &mt);

    // A major type is set.
    BOOL IsValid() const;

    const GUID *Type() const { return &majortype; }
    void SetType(const GUID *ptype);
    const GUID *Subtype() const { return &subtype; }
    void SetSubtype(const GUID *ptype);
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const;
    void SetSampleSize(ULONG sz);
    void SetVariableSize();
    void SetTemporalCompression(BOOL bCompressed);

    BYTE *Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    void SetFormatType(const GUID *pformattype);
    const GUID *FormatType() const { return &formattype; }
    // Copies length bytes into a new format block; FALSE when it cannot be allocated.
    BOOL SetFormat(BYTE *pFormat, ULONG length);
    // Frees the format block.
    void ResetFormatBuffer();
    // A format block of length bytes (the current one when already that long).
    BYTE *AllocFormatBuffer(ULONG length);
    // Grows or shrinks the format block, keeping its leading bytes.
    BYTE *ReallocFormatBuffer(ULONG length);

    // Frees the format block and sets the defaults of a new media type: all zero,
    // except a fixed sample size of 1.
    void InitMediaType();

    // Every GUID that ppartial sets (not GUID_NULL) is equal here, and a format block
    // given there is equal here too.
    BOOL MatchesPartial(const CMediaType *ppartial) const;
    // The major type, subtype or format type is GUID_NULL.
    BOOL IsPartiallySpecified() const;
};

// Frees the format block and pUnk of mt, leaving no format block.
void WINAPI FreeMediaType(AM_MEDIA_TYPE &mt);
// FreeMediaType, then CoTaskMemFree of the structure itself; NULL is allowed.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE *pmt);
// A deep copy into *pmtTarget (format block in task memory, pUnk referenced).
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE *pmtTarget, const AM_MEDIA_TYPE *pmtSource);
// A new AM_MEDIA_TYPE in task memory holding a deep copy, or NULL.
AM_MEDIA_TYPE *WINAPI CreateMediaType(const AM_MEDIA_TYPE *pSrc);

// Fills *pmt for the audio format *pwfx: audio major type, the wave-format subtype of
// the format tag, FORMAT_WaveFormatEx, fixed-size samples of nBlockAlign bytes, no
// temporal compression. With bSetFormat a new format block in task memory: 18 bytes
// with cbSize 0 for PCM, the whole structure otherwise. E_OUTOFMEMORY when that
// block cannot be allocated.
HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX *pwfx, AM_MEDIA_TYPE *pmt, BOOL bSetFormat);

#endif
