// The text tags of the open file as the filter hands them to COM: copied from the
// decoding library when a file opens, in UTF-16, looked up by name.
#ifndef SARVEL_FILTER_TAG_TABLE_H
#define SARVEL_FILTER_TAG_TABLE_H

#include <string>
#include <vector>

#include "decoder_api.h"

// The library's tag call, or null when the loaded bass.dll has none: another library
// of the API may offer the ten calls alone, and the filter then plays without tags.
BASS_ChannelGetTagProc FindTagCall();

class CTagTable {
public:
    // Takes the text items of the stream through call (no items when call is null).
    // Each field comes from the first tag that has it, its values in that tag joined
    // ("A; B"). Pictures are left out: nothing on COM asks for them. Out of memory
    // leaves the table empty: the file plays without its tags.
    void Read(BASS_ChannelGetTagProc call, HSTREAM stream);

    // The value under name: the library's key, ASCII case ignored, or one of the
    // names players use for it (author, year, track, description); null when the
    // file has none. It may throw std::bad_alloc.
    const std::wstring *Find(const wchar_t *name) const;

    // Whether name (in any case) is a ReplayGain field: a number, the gain with its
    // unit after it ("-6.50 dB").
    static bool IsReplayGain(const wchar_t *name);

    void Swap(CTagTable &other) { m_items.swap(other.m_items); }

private:
    struct Item {
        std::string key;  // upper-case ASCII
        DWORD tag;        // the tag its values came from (BASS_NUMBERED_TAG.tag)
        std::wstring value;
    };
    const std::wstring *FindKey(const std::string &key) const;

    std::vector<Item> m_items;
};

#endif
