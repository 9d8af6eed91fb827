// CMediaType equality, copies and ownership of the format block, and the bytes that
// CreateAudioMediaType builds.
#include "base_support.h"

#include <string.h>

namespace {

// Checks how CMediaType and the AM_MEDIA_TYPE helpers compare, copy, free and fill media types, on
// types made afresh in each test. PcmType starts from TestFormat and sets channels and rate
// together with the two fields derived from them, so the format stays consistent: 2 channels at
// 44100 give blocks of 4 bytes and 176400 bytes a second. CreateAudioMediaType turns that format
// into a type with a format block of its own, which the tests then change, copy or free.
CMediaType PcmType(WORD channels, DWORD rate) {
    WAVEFORMATEX wfx = TestFormat();
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = rate;
    wfx.nBlockAlign = WORD(channels * 2);
    wfx.nAvgBytesPerSec = rate * wfx.nBlockAlign;
    CMediaType mt;
    EXPECT_EQ(S_OK, CreateAudioMediaType(&wfx, &mt, TRUE));
    return mt;
}

// Each row applies its change to a fresh copy of base. The sample size and the flags do not count
// for equality, but one changed field in the format block does, and so does the block's length: 20
// bytes against 18.
TEST(MediaType, EqualityComparesTypesAndFormatBytesOnly) {
    const CMediaType base = PcmType(2, 44100);
    struct Row {
        const char *change;
        void (*apply)(CMediaType &);
        bool equal;
    } rows[] = {
        {"nothing", [](CMediaType &) {}, true},
        {"sample size and flags", [](CMediaType &m) { m.lSampleSize = 0; m.bFixedSizeSamples = FALSE;
                                                      m.bTemporalCompression = TRUE; }, true},
        {"major type", [](CMediaType &m) { m.majortype = MEDIATYPE_Video; }, false},
        {"subtype", [](CMediaType &m) { m.subtype = MEDIASUBTYPE_IEEE_FLOAT; }, false},
        {"format type", [](CMediaType &m) { m.formattype = FORMAT_None; }, false},
        {"cbSize 18", [](CMediaType &m) { reinterpret_cast<WAVEFORMATEX *>(m.pbFormat)->cbSize = 18; }, false},
        {"rate 48000", [](CMediaType &m) { reinterpret_cast<WAVEFORMATEX *>(m.pbFormat)->nSamplesPerSec = 48000; },
         false},
        {"no format block", [](CMediaType &m) { m.ResetFormatBuffer(); }, false},
        {"longer block", [](CMediaType &m) { m.ReallocFormatBuffer(20); }, false},
    };
    for (const Row &row : rows) {
        CMediaType other(base);
        row.apply(other);
        // Both operand orders are tried, since a comparison that looked at one side's length or
        // pointer only could pass in one order and fail in the other.
        EXPECT_EQ(row.equal, bool(other == base)) << row.change;
        EXPECT_EQ(row.equal, bool(base == other)) << row.change;
        EXPECT_EQ(!row.equal, bool(other != base)) << row.change;
    }

    // Two types without format blocks compare by their GUIDs alone.
    CMediaType a(&MEDIATYPE_Audio), b(&MEDIATYPE_Audio);
    EXPECT_TRUE(a == b);
    // A declared length with no block on one side is no match.
    CMediaType c(base);
    // The block goes but cbFormat stays at 18. The pointer must be cleared as well, or the
    // destructor of c would free the block a second time.
    CoTaskMemFree(c.pbFormat);
    c.pbFormat = NULL;
    EXPECT_FALSE(c == base);
    c.cbFormat = 0;
}

TEST(MediaType, CopiesOwnTheirFormatBlocks) {
    CMediaType original = PcmType(1, 22050);
    CMediaType copy(original);
    // A shared block would be freed by both destructors, so the test stops here if the pointers
    // are equal.
    ASSERT_NE(original.pbFormat, copy.pbFormat);
    EXPECT_EQ(0, memcmp(original.pbFormat, copy.pbFormat, original.cbFormat));

    CMediaType assigned;
    assigned = original;
    ASSERT_NE(original.pbFormat, assigned.pbFormat);
    EXPECT_TRUE(assigned == original);
    assigned = assigned;  // self-assignment keeps the block
    EXPECT_TRUE(assigned == original);

    // A plain AM_MEDIA_TYPE round trip through the helpers.
    AM_MEDIA_TYPE *pmt = CreateMediaType(&original);
    ASSERT_NE(nullptr, pmt);
    ASSERT_NE(original.pbFormat, pmt->pbFormat);
    EXPECT_TRUE(CMediaType(*pmt) == original);
    DeleteMediaType(pmt);
    DeleteMediaType(NULL);

    // CopyMediaType overwrites the whole structure, so plain needs no clearing first.
    // FreeMediaType releases what the structure holds but not the structure, as a stack variable
    // requires; DeleteMediaType frees both.
    AM_MEDIA_TYPE plain;
    ASSERT_EQ(S_OK, CopyMediaType(&plain, &original));
    FreeMediaType(plain);
    EXPECT_EQ(nullptr, plain.pbFormat);
    EXPECT_EQ(0u, plain.cbFormat);

    // SetFormat copies; InitMediaType empties.
    BYTE bytes[4] = {1, 2, 3, 4};
    ASSERT_TRUE(copy.SetFormat(bytes, 4));
    EXPECT_EQ(4u, copy.FormatLength());
    EXPECT_EQ(0, memcmp(bytes, copy.Format(), 4));
    copy.InitMediaType();
    EXPECT_FALSE(copy.IsValid());
    EXPECT_EQ(nullptr, copy.pbFormat);
    EXPECT_TRUE(copy.IsFixedSize());
    EXPECT_EQ(1u, copy.GetSampleSize());
}

// A GUID_NULL field in the argument matches anything, so none matches every type and pcm matches
// without naming a format type. A type counts as partial while its major type or format type is
// unset, which is why audio is partial and full is not.
TEST(MediaType, PartialMatching) {
    CMediaType full = PcmType(2, 44100);
    CMediaType none;
    CMediaType audio(&MEDIATYPE_Audio);
    CMediaType video(&MEDIATYPE_Video);
    CMediaType pcm(&MEDIATYPE_Audio);
    pcm.SetSubtype(&MEDIASUBTYPE_PCM);
    EXPECT_TRUE(full.MatchesPartial(&none));
    EXPECT_TRUE(full.MatchesPartial(&audio));
    EXPECT_TRUE(full.MatchesPartial(&pcm));
    EXPECT_FALSE(full.MatchesPartial(&video));
    EXPECT_TRUE(audio.IsPartiallySpecified());
    EXPECT_FALSE(full.IsPartiallySpecified());
}

// The format block for PCM is the 16 bytes of the format and a cbSize of 0, whatever
// the caller's cbSize says.
TEST(MediaType, CreateAudioMediaTypeBytes) {
    // The expected bytes are the WAVEFORMATEX fields in order, low byte first. In the first row
    // 44100 is 0xAC44, stored as 44 AC 00 00, and 44100 * 4 = 176400 is 0x2B110, stored as 10 B1
    // 02 00.
    struct Row {
        WORD channels;
        DWORD rate;
        WORD cbSizeIn;
        BYTE expected[18];
    } rows[] = {
        {2, 44100, 0, {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0}},
        {1, 22050, 0, {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0, 0, 0}},
        {6, 48000, 22, {1, 0, 6, 0, 0x80, 0xBB, 0, 0, 0x00, 0xCA, 0x08, 0, 12, 0, 16, 0, 0, 0}},
    };
    for (const Row &row : rows) {
        WAVEFORMATEX wfx = TestFormat();
        wfx.nChannels = row.channels;
        wfx.nSamplesPerSec = row.rate;
        wfx.nBlockAlign = WORD(row.channels * 2);
        wfx.nAvgBytesPerSec = row.rate * wfx.nBlockAlign;
        wfx.cbSize = row.cbSizeIn;
        CMediaType mt;
        ASSERT_EQ(S_OK, CreateAudioMediaType(&wfx, &mt, TRUE));
        EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, mt.majortype));
        EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, mt.subtype));
        EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, mt.formattype));
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
        EXPECT_EQ(ULONG(row.channels * 2), mt.lSampleSize);
        EXPECT_EQ(nullptr, mt.pUnk);
        ASSERT_EQ(18u, mt.cbFormat);
        ASSERT_NE(nullptr, mt.pbFormat);
        EXPECT_EQ(0, memcmp(row.expected, mt.pbFormat, 18)) << row.channels << " channels";
    }

    // Without the format block only the type fields are set.
    WAVEFORMATEX wfx = TestFormat();
    AM_MEDIA_TYPE plain;
    // Without this the two format fields checked below would hold stack garbage unless the call
    // itself wrote them.
    ZeroMemory(&plain, sizeof(plain));
    ASSERT_EQ(S_OK, CreateAudioMediaType(&wfx, &plain, FALSE));
    EXPECT_EQ(nullptr, plain.pbFormat);
    EXPECT_EQ(0u, plain.cbFormat);
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, plain.subtype));

    // The subtype follows the format tag.
    wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    wfx.wBitsPerSample = 32;
    CMediaType flt;
    ASSERT_EQ(S_OK, CreateAudioMediaType(&wfx, &flt, TRUE));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_IEEE_FLOAT, flt.subtype));
}

}  // namespace
