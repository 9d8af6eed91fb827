// heard REFERENCE RECORDING: prints what the recording heard as places of the reference,
// one fragment a line: "FRAME_IN_RECORDING FRAME_IN_REFERENCE FRAMES" ("?" for audio
// found nowhere in the reference). Both files raw 16-bit stereo, as device_test.sh
// records; for the shell tests of the host.
#include <cstdio>
#include <string>

#include "heard_audio.h"

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: heard REFERENCE RECORDING\n");
        return 2;
    }
    std::vector<short> ref, rec;
    if (!heard::ReadRaw(argv[1], 0, &ref) || !heard::ReadRaw(argv[2], 0, &rec)) {
        fprintf(stderr, "heard: cannot read the files\n");
        return 1;
    }
    heard::Reference reference(std::move(ref));
    for (const heard::Fragment &f : heard::Fragments(reference, rec)) {
        if (f.sourceAt == heard::kUnknown)
            printf("%zu ? %zu\n", f.heardAt, f.frames);
        else
            printf("%zu %zu %zu\n", f.heardAt, f.sourceAt, f.frames);
    }
    return 0;
}
