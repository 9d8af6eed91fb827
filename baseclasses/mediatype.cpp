/*
 * Manages DirectShow media types, which own two resources: a format block from CoTaskMemAlloc and
 * a reference on pUnk. CopyMediaType duplicates both and FreeMediaType gives them up; CMediaType
 * builds its construction, assignment and destruction on these two. The length cbFormat and the
 * pointer pbFormat have to agree, with 0 going with NULL. A type with GUID_NULL in a main field
 * can serve as a pattern, which MatchesPartial compares with a candidate during pin connection.
 * CreateAudioMediaType derives a type from a wave format.
 */
#include "streams.h"

#include <string.h>

// The format block of a PCM type is exactly this structure, 18 bytes on the wire.
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed");

// The wave-format subtypes share one GUID pattern: the format tag in the first field.
static GUID WaveSubtype(WORD tag) {
    GUID g = MEDIASUBTYPE_PCM;
    // MEDIASUBTYPE_PCM has 1 here, the PCM tag itself, so tag 1 returns it unchanged; tag 3 gives
    // the IEEE float subtype.
    g.Data1 = tag;
    return g;
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType::CMediaType() {
    // InitMediaType starts by freeing what the fields point to, so they must be zero before it is
    // called on raw memory.
    ZeroMemory(static_cast<AM_MEDIA_TYPE *>(this), sizeof(AM_MEDIA_TYPE));
    InitMediaType();
}

CMediaType::CMediaType(const GUID *type) : CMediaType() {
    majortype = *type;
}

// The copy overwrites all fields, so no zeroing is needed first. If it fails, the block and pUnk
// are left NULL and the destructor can still run. A non-NULL phr is written only on failure, so
// the caller must set it beforehand.
CMediaType::CMediaType(const AM_MEDIA_TYPE &mt, HRESULT *phr) {
    HRESULT hr = CopyMediaType(this, &mt);
    if (FAILED(hr) && phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType &mt, HRESULT *phr) {
    HRESULT hr = CopyMediaType(this, &mt);
    if (FAILED(hr) && phr) *phr = hr;
}

CMediaType &CMediaType::operator=(const CMediaType &mt) {
    Set(mt);
    return *this;
}

CMediaType &CMediaType::operator=(const AM_MEDIA_TYPE &mt) {
    Set(mt);
    return *this;
}

// Sample size, the two flags and pUnk take no part: types that differ only there compare equal.
// Format blocks are compared byte by byte.
BOOL CMediaType::operator==(const CMediaType &mt) const {
    if (!IsEqualGUID(majortype, mt.majortype) || !IsEqualGUID(subtype, mt.subtype) ||
        !IsEqualGUID(formattype, mt.formattype) || cbFormat != mt.cbFormat)
        return FALSE;
    if (cbFormat == 0) return TRUE;
    return pbFormat && mt.pbFormat && memcmp(pbFormat, mt.pbFormat, cbFormat) == 0;
}

BOOL CMediaType::operator!=(const CMediaType &mt) const {
    return !(*this == mt);
}

HRESULT CMediaType::Set(const CMediaType &mt) {
    return Set(static_cast<const AM_MEDIA_TYPE &>(mt));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE &mt) {
    // Without this test, assigning a type to itself would free the format block before copying it.
    // For any other source the old contents are gone even if the copy then fails.
    if (&mt == this) return S_OK;
    FreeMediaType(*this);
    return CopyMediaType(this, &mt);
}

BOOL CMediaType::IsValid() const {
    return !IsEqualGUID(majortype, GUID_NULL);
}

void CMediaType::SetType(const GUID *ptype) { majortype = *ptype; }
void CMediaType::SetSubtype(const GUID *ptype) { subtype = *ptype; }
void CMediaType::SetFormatType(const GUID *pformattype) { formattype = *pformattype; }

ULONG CMediaType::GetSampleSize() const {
    // A size of 0 stands for variable-sized samples, here and in SetSampleSize; a leftover
    // lSampleSize is ignored while the flag is FALSE.
    return bFixedSizeSamples ? lSampleSize : 0;
}

void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

BOOL CMediaType::SetFormat(BYTE *pFormat, ULONG length) {
    // NULL comes back both for length 0 and for lack of memory, and only the second is a failure.
    // Length 0 clears the format. The bytes at pFormat must lie outside the present block, which
    // may be freed before they are copied.
    if (!AllocFormatBuffer(length) && length) return FALSE;
    if (length) memcpy(pbFormat, pFormat, length);
    return TRUE;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = NULL;
    cbFormat = 0;
}

BYTE *CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return NULL;
    }
    // A block of the right length is reused and keeps its old bytes.
    if (pbFormat && cbFormat == length) return pbFormat;
    BYTE *p = static_cast<BYTE *>(CoTaskMemAlloc(length));
    if (!p) return NULL;  // the old block stays as it was
    ResetFormatBuffer();
    pbFormat = p;
    cbFormat = length;
    return p;
}

BYTE *CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return NULL;
    }
    if (pbFormat && cbFormat == length) return pbFormat;
    BYTE *p = static_cast<BYTE *>(CoTaskMemAlloc(length));
    if (!p) return NULL;
    // Keeps as much as fits: growing from 18 to 40 bytes copies 18 and leaves the other 22
    // undefined, shrinking from 40 to 18 copies the first 18.
    if (pbFormat) memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
    ResetFormatBuffer();
    pbFormat = p;
    cbFormat = length;
    return p;
}

void CMediaType::InitMediaType() {
    FreeMediaType(*this);
    ZeroMemory(static_cast<AM_MEDIA_TYPE *>(this), sizeof(AM_MEDIA_TYPE));
    // An empty type counts as having fixed-size samples of one byte, so GetSampleSize returns 1
    // until something else is set.
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

// GUID_NULL in a field of ppartial matches anything. The format block is compared only when
// ppartial names a format type; a pattern with just a major type accepts each candidate of that
// type.
BOOL CMediaType::MatchesPartial(const CMediaType *ppartial) const {
    if (!IsEqualGUID(ppartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, ppartial->majortype))
        return FALSE;
    if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype))
        return FALSE;
    if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, ppartial->formattype)) return FALSE;
        if (cbFormat != ppartial->cbFormat) return FALSE;
        if (cbFormat && (!pbFormat || !ppartial->pbFormat ||
                         memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0))
            return FALSE;
    }
    return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(subtype, GUID_NULL) ||
           IsEqualGUID(formattype, GUID_NULL);
}

// Frees what the structure owns but not the structure itself, so it also suits members and locals.
// The cleared fields make a second call harmless.
void WINAPI FreeMediaType(AM_MEDIA_TYPE &mt) {
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = NULL;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = NULL;
    }
}

// For structures that themselves came from CoTaskMemAlloc, such as the result of CreateMediaType.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE *pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// The old contents of the target are overwritten, not freed, so it must own nothing when the call
// is made; Set frees first for that reason.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE *pmtTarget, const AM_MEDIA_TYPE *pmtSource) {
    if (!pmtTarget || !pmtSource) return E_POINTER;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat && pmtSource->pbFormat) {
        pmtTarget->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(pmtSource->cbFormat));
        // The assignment above also copied the source's pUnk without a reference. Clearing it here
        // keeps a later FreeMediaType on the target from releasing the source's reference.
        if (!pmtTarget->pbFormat) {
            pmtTarget->cbFormat = 0;
            pmtTarget->pUnk = NULL;
            return E_OUTOFMEMORY;
        }
        memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = NULL;
    }
    if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE *WINAPI CreateMediaType(const AM_MEDIA_TYPE *pSrc) {
    if (!pSrc) return NULL;
    AM_MEDIA_TYPE *pmt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) return NULL;
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        CoTaskMemFree(pmt);
        return NULL;
    }
    return pmt;
}

HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX *pwfx, AM_MEDIA_TYPE *pmt, BOOL bSetFormat) {
    if (!pwfx || !pmt) return E_POINTER;
    pmt->majortype = MEDIATYPE_Audio;
    // The extensible structure is 40 bytes, 18 + 22, so SubFormat may be read only if cbSize
    // announces at least 22 extra bytes. Otherwise the subtype is made from the tag.
    if (pwfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && pwfx->cbSize >= 22)
        pmt->subtype = reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(pwfx)->SubFormat;
    else
        pmt->subtype = WaveSubtype(pwfx->wFormatTag);
    pmt->formattype = FORMAT_WaveFormatEx;
    pmt->bFixedSizeSamples = TRUE;
    pmt->bTemporalCompression = FALSE;
    pmt->lSampleSize = pwfx->nBlockAlign;
    pmt->pUnk = NULL;
    // Without bSetFormat, cbFormat and pbFormat are left as the caller had them. With it, an old
    // block is replaced, not freed.
    if (bSetFormat) {
        // A PCM format carries no extra bytes whatever its cbSize says: 18 bytes with
        // cbSize 0. Other formats keep their cbSize bytes.
        bool pcm = pwfx->wFormatTag == WAVE_FORMAT_PCM;
        ULONG cb = sizeof(WAVEFORMATEX) + (pcm ? 0 : pwfx->cbSize);
        BYTE *p = static_cast<BYTE *>(CoTaskMemAlloc(cb));
        if (!p) return E_OUTOFMEMORY;
        memcpy(p, pwfx, cb);
        if (pcm) reinterpret_cast<WAVEFORMATEX *>(p)->cbSize = 0;
        pmt->cbFormat = cb;
        pmt->pbFormat = p;
    }
    return S_OK;
}
