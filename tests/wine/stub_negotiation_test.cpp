// The output pin's media type and buffers, against a recording input pin: the one
// offered type byte for byte, which proposals pass, and what the allocators are asked
// for and what the pin accepts from them.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>
#include <mmreg.h>

#include <cstring>
#include <string>
#include <vector>

#include "graph_stub.h"

namespace {

using graphstub::Rig;
using graphstub::Stream;
using graphstub::StubTest;
using rec::Ev;
using rec::MediaType;

class Negotiation : public StubTest {};

struct OfferedCase {
    DWORD chans, freq;
    BYTE format[18];  // the little-endian WAVEFORMATEX, written out by hand
};

TEST_F(Negotiation, OneOfferedTypeWithItsEighteenFormatBytes) {
    // Reading the second row: tag 1, 2 channels, 44100 = 0xAC44 as 44 AC 00 00, 176400 bytes per
    // second = 0x2B110 as 10 B1 02 00, block alignment 4, 16 bits and cbSize 0. Because the bytes
    // are spelled out and not built from a WAVEFORMATEX, a mistake in a field's offset or width
    // cannot sit on both sides of the memcmp.
    const OfferedCase cases[] = {
        {1, 22050, {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0, 0, 0}},
        {2, 44100, {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0, 0, 0}},
    };
    for (const OfferedCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.chans << " channels at " << c.freq);
        Rig rig(Stream(c.chans, c.freq, 1.0));
        ASSERT_TRUE(rig.Ready());
        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(rig.out->EnumMediaTypes(types.Out()), S_OK);
        AM_MEDIA_TYPE *mts[2] = {};
        ULONG fetched = 9;
        // Asking for two when one exists gives S_FALSE with that one still delivered, so mts[0] is
        // valid here although the result is not S_OK.
        ASSERT_EQ(types->Next(2, mts, &fetched), S_FALSE) << "one type only";
        ASSERT_EQ(fetched, 1u);
        const AM_MEDIA_TYPE &mt = *mts[0];
        EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
        EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
        EXPECT_EQ(mt.lSampleSize, 2 * c.chans);
        EXPECT_EQ(mt.pUnk, nullptr);
        ASSERT_EQ(mt.cbFormat, 18u);
        ASSERT_NE(mt.pbFormat, nullptr);
        EXPECT_EQ(memcmp(mt.pbFormat, c.format, 18), 0);
        // The caller owns both allocations. The format block goes first because its pointer is
        // stored in the structure freed next.
        CoTaskMemFree(mt.pbFormat);
        CoTaskMemFree(mts[0]);
        EXPECT_EQ(types->Next(1, mts, &fetched), S_FALSE);
        EXPECT_EQ(fetched, 0u);
        ASSERT_EQ(types->Reset(), S_OK);
        // IEnumMediaTypes allows a null count only when one element is requested, so this works
        // for 1 but would not for the 2 asked for above.
        ASSERT_EQ(types->Next(1, mts, NULL), S_OK) << "the type comes again after Reset";
        CoTaskMemFree(mts[0]->pbFormat);
        CoTaskMemFree(mts[0]);
    }
}

// A proposal: the offered type of a stereo 44100 Hz stream, changed by `edit`.
struct Proposal {
    const char *what;
    void (*edit)(MediaType *);
    bool accepted;
    // A partial type (a GUID_NULL field) is a pattern to IPin::Connect: the pin
    // connects with its own type when that matches the pattern.
    bool partial = false;
};

// Edits the format bytes in place. The pointer is good only while the block holds a whole
// WAVEFORMATEX and the vector is not resized, so the edits that clear or resize the block do not
// go through here.
WAVEFORMATEX *Wfx(MediaType *t) { return reinterpret_cast<WAVEFORMATEX *>(t->format.data()); }

// A row added here feeds three tests at once: QueryAccept, Connect with a given type, and the
// receiver's own proposals. The accepted rows differ from the offered type at most in lSampleSize,
// bFixedSizeSamples and bTemporalCompression. A change to the major type, subtype, format type or
// format bytes is refused.
const Proposal kProposals[] = {
    {"the offered type itself", [](MediaType *) {}, true},
    {"lSampleSize 0 and bFixedSizeSamples FALSE",
     [](MediaType *t) {
         t->sampleSize = 0;
         t->fixedSize = FALSE;
     },
     true},
    {"bTemporalCompression TRUE", [](MediaType *t) { t->temporalCompression = TRUE; }, true},
    {"cbSize 18 in the format block", [](MediaType *t) { Wfx(t)->cbSize = 18; }, false},
    {"48000 Hz where the file gives 44100",
     [](MediaType *t) {
         // Both fields move together, 48000 x 4 = 192000, so the block stays consistent and it is
         // the difference from the file's rate that has to be noticed.
         Wfx(t)->nSamplesPerSec = 48000;
         Wfx(t)->nAvgBytesPerSec = 192000;
     },
     false},
    {"one channel", [](MediaType *t) { Wfx(t)->nChannels = 1; }, false},
    {"8 bits per sample", [](MediaType *t) { Wfx(t)->wBitsPerSample = 8; }, false},
    {"block alignment 8", [](MediaType *t) { Wfx(t)->nBlockAlign = 8; }, false},
    {"a 20-byte format block", [](MediaType *t) { t->format.resize(20); }, false},
    {"FORMAT_WaveFormatEx without a format block", [](MediaType *t) { t->format.clear(); }, false},
    {"the IEEE float subtype", [](MediaType *t) { t->subtype = MEDIASUBTYPE_IEEE_FLOAT; }, false},
    {"a video major type", [](MediaType *t) { t->majortype = MEDIATYPE_Video; }, false},
    {"no format type", [](MediaType *t) { t->formattype = GUID_NULL; }, false, true},
};

TEST_F(Negotiation, QueryAcceptTakesExactlyTheOfferedFormat) {
    Rig rig(Stream(2, 44100, 1.0));
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.out->QueryAccept(NULL), E_POINTER);
    for (const Proposal &p : kProposals) {
        MediaType t = rec::PcmType(2, 44100);
        p.edit(&t);
        AM_MEDIA_TYPE mt = t.View();
        // `partial` plays no part here: the row with a GUID_NULL format type is a refusal for
        // QueryAccept, although Connect succeeds with it in the next test.
        EXPECT_EQ(rig.out->QueryAccept(&mt), p.accepted ? S_OK : S_FALSE) << p.what;
    }
}

// CheckMediaType as a connection reaches it: IPin::Connect with a complete type.
TEST_F(Negotiation, ConnectWithAGivenTypeUsesItOrFails) {
    for (const Proposal &p : kProposals) {
        SCOPED_TRACE(p.what);
        Rig rig(Stream(2, 44100, 1.0));
        ASSERT_TRUE(rig.Ready());
        MediaType t = rec::PcmType(2, 44100);
        p.edit(&t);
        AM_MEDIA_TYPE mt = t.View();
        HRESULT hr = rig.Connect(&mt);
        std::vector<rec::Event> got = rig.sink->Events();
        ComPtr<IPin> peer;
        // A pattern is not itself the connection's type. The pin puts its own complete type in its
        // place, so that is what the checks below have to compare with.
        if (p.partial) t = rec::PcmType(2, 44100);
        if (!p.accepted && !p.partial) {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
            EXPECT_EQ(rig.out->ConnectedTo(peer.Out()), VFW_E_NOT_CONNECTED);
            EXPECT_TRUE(got.empty()) << "the receiving pin is not offered a rejected type: " << rec::Sequence(got);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(got[0].kind, Ev::ReceiveConnection);
        const MediaType &r = got[0].type;
        EXPECT_EQ(r.majortype, t.majortype);
        EXPECT_EQ(r.subtype, t.subtype);
        EXPECT_EQ(r.formattype, t.formattype);
        EXPECT_EQ(r.sampleSize, t.sampleSize) << "the proposal itself is the connection's type";
        EXPECT_EQ(r.fixedSize, t.fixedSize);
        EXPECT_EQ(r.format, t.format);
        ASSERT_EQ(rig.out->ConnectedTo(peer.Out()), S_OK);
        EXPECT_EQ(peer.Get(), rig.sink->Pin());
        AM_MEDIA_TYPE agreed;
        // On success the structure holds a format block that the caller frees. `agreed` has no
        // initial value, so nothing may read it when this call fails.
        ASSERT_EQ(rig.out->ConnectionMediaType(&agreed), S_OK);
        EXPECT_EQ(agreed.lSampleSize, t.sampleSize);
        EXPECT_EQ(MediaType::From(agreed).format, t.format);
        CoTaskMemFree(agreed.pbFormat);
    }
}

// With no type given, the receiving pin's proposals come first: each is checked, and
// the first the output pin accepts makes the connection.
TEST_F(Negotiation, ReceiversProposalsAreCheckedInOrder) {
    rec::SinkConfig sink;
    for (const Proposal &p : kProposals) {
        MediaType t = rec::PcmType(2, 44100);
        p.edit(&t);
        // The partial row counts as refused too: a GUID_NULL format type in a receiver's proposal
        // is not taken as a pattern here, or the connection would end with the pin's own type. Ten
        // refused types stand ahead of the good one.
        if (!p.accepted) sink.proposals.push_back(t);
    }
    MediaType unfixed = rec::PcmType(2, 44100);
    // With lSampleSize 0 the winning proposal can be told apart from the pin's own type, which has
    // 4 there for 16-bit stereo.
    unfixed.sampleSize = 0;
    unfixed.fixedSize = FALSE;
    sink.proposals.push_back(unfixed);
    Rig rig(Stream(2, 44100, 1.0), sink);
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    std::vector<rec::Event> got = rec::Only(rig.sink->Events(), Ev::ReceiveConnection);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type.sampleSize, 0u) << "the receiver's acceptable proposal, not the pin's own type";
    EXPECT_EQ(got[0].type.format, unfixed.format);
}

TEST_F(Negotiation, ReceiverThatTakesNoTypeLeavesThePinUnconnected) {
    rec::SinkConfig sink;
    sink.accept = false;
    Rig rig(Stream(2, 44100, 1.0), sink);
    ASSERT_TRUE(rig.Ready());
    EXPECT_TRUE(FAILED(rig.Connect()));
    ComPtr<IPin> peer;
    EXPECT_EQ(rig.out->ConnectedTo(peer.Out()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer.Get(), nullptr);
    EXPECT_EQ(rig.sink->Count(Ev::NotifyAllocator), 0u);
}

struct AllocatorCase {
    const char *what;
    rec::AllocatorMode mode;
    // A limit of 0 leaves the grant uncapped, as the first row shows by getting its full 10 x
    // 4608.
    long maxBytes, maxBuffers;
    bool requirements;
    // Expected: what the receiver's allocator is asked (when it is the recording
    // wrapper), and the allocator named in NotifyAllocator.
    bool asked;
    // True when the allocator the pin settles on is the one the receiver offered, false when the
    // pin uses another.
    bool ours;
    long buffers, bytes, align;
};

TEST_F(Negotiation, BufferRequestAndWhatThePinTakes) {
    using M = rec::AllocatorMode;
    // The pin asks for 10 x 4608 whatever the receiver requires and takes over only the alignment:
    // the 3 x 65536 of the first row changes neither number. Fewer buffers are tolerable, so a
    // grant of 4 is kept. Smaller ones are not, since 4096 bytes cannot hold 1152 stereo frames of
    // 4 bytes, so the second row ends with a different allocator that still has alignment 16.
    const AllocatorCase cases[] = {
        {"downstream asks for 3 x 65536 aligned to 16", M::Limited, 0, 0, true, true, true, 10, 4608, 16},
        {"downstream allocator grants 4096-byte buffers", M::Limited, 4096, 0, true, true, false, 10, 4608, 16},
        {"downstream allocator grants only 4 buffers", M::Limited, 0, 4, false, true, true, 4, 4608, 1},
        {"no downstream allocator, no requirements", M::None, 0, 0, false, false, false, 10, 4608, 1},
        {"the run time's memory allocator downstream", M::Memory, 0, 0, false, false, true, 10, 4608, 1},
    };
    for (const AllocatorCase &c : cases) {
        SCOPED_TRACE(c.what);
        rec::SinkConfig sink;
        sink.allocator = c.mode;
        sink.maxBufferBytes = c.maxBytes;
        sink.maxBuffers = c.maxBuffers;
        sink.requirements = c.requirements;
        Rig rig(Stream(2, 44100, 0.5), sink);
        ASSERT_TRUE(rig.Ready());
        ASSERT_EQ(rig.Connect(), S_OK);

        std::vector<rec::PropertiesCall> calls = rig.sink->AllocatorCalls();
        if (c.asked) {
            ASSERT_EQ(calls.size(), 1u) << "one request of the downstream allocator";
            EXPECT_EQ(calls[0].request.cBuffers, 10);
            EXPECT_EQ(calls[0].request.cbBuffer, 4608);
            EXPECT_EQ(calls[0].request.cbAlign, c.align) << "the downstream alignment passes through";
            EXPECT_EQ(calls[0].request.cbPrefix, 0);
        }
        std::vector<rec::Event> notified = rec::Only(rig.sink->Events(), Ev::NotifyAllocator);
        ASSERT_EQ(notified.size(), 1u) << rec::Sequence(rig.sink->Events());
        EXPECT_EQ(notified[0].offeredAllocator, c.ours) << notified[0].Describe();
        EXPECT_EQ(notified[0].props.cBuffers, c.buffers);
        EXPECT_EQ(notified[0].props.cbBuffer, 4608);
        EXPECT_EQ(notified[0].props.cbAlign, c.align);
        EXPECT_FALSE(notified[0].readOnly);

        // The whole stream flows through whatever was chosen, in 4608-byte buffers.
        ASSERT_EQ(rig.Run(), S_OK);
        // Stopping before the end of the stream would cut it short and break the frame total
        // below.
        ASSERT_TRUE(rig.sink->WaitForEndOfStream());
        ASSERT_EQ(rig.Stop(), S_OK);
        std::vector<rec::Event> samples = rec::Accepted(rig.sink->Events());
        long frames = 0;
        for (const rec::Event &s : samples) {
            // `size` is the buffer's capacity and `length` the bytes filled, so the last sample
            // still reports 4608 with only 162 x 4 = 648 in use.
            EXPECT_EQ(s.size, 4608);
            frames += s.length / 4;
        }
        EXPECT_EQ(frames, 22050);
        EXPECT_EQ(samples.size(), 20u);  // 19 full buffers of 1152 frames and 162 frames
    }
}

}  // namespace
