#include "tag_table.h"

#include <windows.h>

#include <map>
#include <new>
#include <type_traits>

#include "bass_loader.h"

namespace {

// A library that does not stop answering (another implementation of the call) must
// not keep Load busy for ever; no real file has this many text items.
const DWORD kMaxItems = 1u << 16;
// Separates the values of one field ("A; B"), as players show several artists.
const wchar_t kValueSeparator[] = L"; ";

std::wstring Utf16(const char *utf8, DWORD length) {
    if (!utf8 || length == 0 || length > 0x7FFFFFFF) return std::wstring();
    // Without MB_ERR_INVALID_CHARS a byte that is not UTF-8 becomes U+FFFD, so a value
    // from a library that does not clean its text still shows.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, int(length), NULL, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, int(length), &out[0], n);
    return out;
}

// Upper-case ASCII of name (wide from COM, narrow from the library); false when it has
// anything but printable ASCII, which no key has.
template <class Char>
bool AsciiKey(const Char *name, std::string *key) {
    key->clear();
    for (const Char *p = name; *p; p++) {
        const unsigned long u = static_cast<unsigned long>(static_cast<typename std::make_unsigned<Char>::type>(*p));
        if (u < 0x20 || u > 0x7E) return false;
        char c = char(u);
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        *key += c;
    }
    return !key->empty();
}

}  // namespace

BASS_ChannelGetTagProc FindTagCall() {
    // The library the module's own calls go to, not whichever bass.dll the host has
    // loaded under that name.
    HMODULE bass = SarvelBassModule();
    if (!bass) return NULL;
    FARPROC call = GetProcAddress(bass, "BASS_ChannelGetTag");
    return reinterpret_cast<BASS_ChannelGetTagProc>(reinterpret_cast<void *>(call));
}

void CTagTable::Read(BASS_ChannelGetTagProc call, HSTREAM stream) {
    m_items.clear();
    if (!call || !stream) return;
    try {
        std::map<std::string, size_t> index;  // key -> its item
        BASS_NUMBERED_TAG numbered;
        BASS_TAG &tag = numbered.item;
        std::string key;
        // A library that does not number its items (one from before the numbered record,
        // or another maker's) refuses the numbered form
        // and has its items read plainly; a new tag is then taken to start wherever the
        // format changes, which keeps an ID3v1 title from joining the ID3v2 one.
        ZeroMemory(&numbered, sizeof(numbered));
        const bool numbers = call(stream, BASS_TAG_NUMBERED, &tag) != FALSE;
        DWORD plainTag = 0, lastOrigin = 0;
        for (DWORD i = 0; i < kMaxItems; i++) {
            ZeroMemory(&numbered, sizeof(numbered));
            if (numbers) {
                if (!call(stream, i | BASS_TAG_NUMBERED, &tag)) break;
            } else {
                if (!call(stream, i, &tag)) break;
                if (i > 0 && tag.origin != lastOrigin) plainTag++;
                lastOrigin = tag.origin;
                numbered.tag = plainTag;
            }
            if (tag.type != BASS_TAG_TEXT || !tag.key || !tag.value || !AsciiKey(tag.key, &key)) continue;
            std::wstring value = Utf16(tag.value, tag.length);
            if (value.empty()) continue;
            // Indexed: a file may hold thousands of fields, and a walk of the list for
            // each would make its open quadratic.
            auto found = index.find(key);
            if (found == index.end()) {
                index.emplace(key, m_items.size());
                m_items.push_back(Item{key, numbered.tag, value});
                continue;
            }
            Item *known = &m_items[found->second];
            // Several values of one field within its tag. The same field of a later tag
            // (an appended ID3v2, an ID3v1 cut to 30 bytes) is another version of the
            // value already there, not one more value, and is left out.
            if (known->tag == numbered.tag) {
                known->value += kValueSeparator;
                known->value += value;
            }
        }
    } catch (const std::bad_alloc &) {
        m_items.clear();
    }
}

const std::wstring *CTagTable::FindKey(const std::string &key) const {
    for (const Item &item : m_items)
        if (item.key == key) return &item.value;
    return NULL;
}

const std::wstring *CTagTable::Find(const wchar_t *name) const {
    // The names a player asks for where the library's common name differs. A file's
    // own field of the asked name comes first (a Vorbis DESCRIPTION, say).
    static const struct {
        const char *name, *key;
    } kAliases[] = {
        {"AUTHOR", "ARTIST"},
        {"YEAR", "DATE"},
        {"TRACK", "TRACKNUMBER"},
        {"DESCRIPTION", "COMMENT"},
    };
    std::string key;
    if (!name || !AsciiKey<wchar_t>(name, &key)) return NULL;
    if (const std::wstring *value = FindKey(key)) return value;
    for (const auto &alias : kAliases)
        if (key == alias.name) return FindKey(alias.key);
    return NULL;
}

bool CTagTable::IsReplayGain(const wchar_t *name) {
    static const wchar_t kPrefix[] = L"REPLAYGAIN_";
    const size_t n = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;
    for (size_t i = 0; i < n; i++) {
        const wchar_t c = name[i] >= L'a' && name[i] <= L'z' ? wchar_t(name[i] - L'a' + L'A') : name[i];
        if (c != kPrefix[i]) return false;
    }
    return true;
}
