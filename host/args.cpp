/*
 * Turns argv into an Options value and answers with an empty string, or with the one message the
 * user should see. The first argument picks the command, a loop then reads options and paths in
 * any order, and checks that need the whole line, such as -o without render, come last. Mistakes
 * in the loop are recorded rather than returned, so that a later --help is still found. Once a
 * message is returned, the Options may be partly filled.
 */
#include "args.h"

#include <cwchar>

namespace {

bool IsVerb(const std::wstring &v) { return v == L"info" || v == L"render" || v == L"play"; }

std::wstring Quoted(const std::wstring &s) { return L"'" + s + L"'"; }

// Seconds from the file's start, decimal only: wcstod would also take hexadecimal
// ("0x2") and words ("inf"). Empty when taken; else what is wrong with the text.
std::wstring ParseSeconds(const std::wstring &option, const std::wstring &text, double *out) {
    const std::wstring example = L", as in " + option + L" 1.5";
    // The character test bars "inf", "0x2" and leading spaces; wcstod must then use up the whole
    // text, so "1.5.2" fails at its second point and a lone "-" converts nothing.
    bool decimal = !text.empty() && wcsspn(text.c_str(), L"0123456789.eE+-") == text.size();
    wchar_t *end = NULL;
    double v = decimal ? wcstod(text.c_str(), &end) : 0;
    if (!decimal || !end || *end)
        return option + L" takes seconds as a decimal number" + example + L", not " + Quoted(text);
    if (!(v >= 0)) return option + L" takes seconds from the file's start, 0 or more" + example + L", not " + Quoted(text);
    // An overflowing number such as 1e999 comes back from wcstod as infinity and is caught here.
    if (v > 1e9) return option + L" " + text + L" is too large: seconds from the file's start" + example;
    *out = v;
    return L"";
}

}  // namespace

std::wstring ParseArgs(int argc, wchar_t **argv, Options *o) {
    // --help anywhere among the options wins over whatever else is wrong.
    std::wstring error;
    // Keeps the first mistake only; later ones are often its consequences.
    auto fail = [&](const std::wstring &why) {
        if (error.empty()) error = why;
    };
    if (argc < 2) return L"no command given: sarvel info FILE, sarvel render FILE -o OUT.wav or sarvel play FILE";
    std::wstring first = argv[1];
    int i = 2;
    if (first == L"--help" || first == L"-h") {
        o->help = true;
        return L"";
    }
    if (IsVerb(first)) {
        o->verb = first;
    } else if (!first.empty() && first[0] == L'-') {
        fail(L"the command comes first (info, render or play), not the option " + Quoted(first));
        // Steps back so that the loop reads this option too, which lets --help after it, or a
        // value it takes, be handled normally.
        i = 1;
    } else {
        fail(L"unknown command " + Quoted(first) + L": the commands are info, render and play");
    }
    // Only for wording: o->verb stays empty when no command was recognised.
    const std::wstring verb = o->verb.empty() ? L"info" : o->verb;

    std::wstring shown;
    bool named = false, optionsEnd = false, startSet = false, stopSet = false;
    // Uses up a pending --as name, so that it applies to one path and not to the next.
    auto takeFile = [&](const std::wstring &path) {
        std::wstring as = named ? shown : path;
        named = false;
        if (o->file.open.empty()) {
            o->file.open = path;
            o->file.shown = as;
        } else {
            fail(L"two files named (" + Quoted(o->file.shown) + L" and " + Quoted(as) + L"): sarvel " + verb +
                 L" takes one FILE");
        }
    };
    for (; i < argc; i++) {
        std::wstring a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a.empty()) {
            fail(L"an empty argument (a file name or a value left out?)");
        } else if (a == L"--as" && !optionsEnd) {
            // A missing value means this was the last argument, so the break skips nothing.
            if (!hasValue) {
                fail(L"--as takes the name to show for the path after it: --as NAME PATH");
                break;
            }
            shown = argv[++i];
            named = true;
        } else if (optionsEnd) {
            // Stands above the other option tests, so after "--" even "-o" is a path. A name given
            // by --as before the "--" still applies.
            takeFile(a);
        } else if (a == L"--") {
            optionsEnd = true;
        } else if (a == L"--help" || a == L"-h") {
            o->help = true;
        } else if (a == L"-o") {
            if (!hasValue) {
                fail(L"-o needs the file to write: -o OUT.wav, or -o - for standard output");
                break;
            }
            std::wstring v = argv[++i];
            if (!o->output.open.empty() || o->toStdout) {
                // The value has already been consumed, so it is not mistaken for the input file.
                fail(L"-o given twice: render writes one file");
            } else if (v == L"-" && !named) {
                // With a name from --as, "-" is an ordinary path, not standard output.
                o->toStdout = true;
                o->output.shown = L"standard output";
            } else if (v.empty()) {
                fail(L"-o needs the file to write: -o OUT.wav, or -o - for standard output");
            } else {
                o->output.open = v;
                o->output.shown = named ? shown : v;
            }
            named = false;
        } else if (a == L"--start" || a == L"--stop") {
            if (!hasValue) {
                fail(a + L" needs seconds from the file's start, as in " + a + L" 1.5");
                break;
            }
            // Taken whatever it looks like, so "--start -5" gets the message about range, not one
            // about an unknown option.
            std::wstring v = argv[++i];
            bool &set = a == L"--start" ? startSet : stopSet;
            if (set) fail(a + L" given twice: a range has one start and one stop");
            set = true;
            std::wstring why = ParseSeconds(a, v, a == L"--start" ? &o->start : &o->stop);
            if (!why.empty()) fail(why);
            if (a == L"--stop") o->stopText = v;
        } else if (a == L"--progress") {
            o->progress = true;
        } else if (a == L"-") {
            fail(L"'-' (standard input) cannot be read: the filter opens files; name one (a file called '-' is ./-)");
        } else if (a[0] == L'-') {
            fail(L"unknown option " + Quoted(a) + L"; a file whose name begins with '-' goes after --, as in sarvel " +
                 verb + L" -- " + a);
        } else {
            takeFile(a);
        }
    }
    if (o->help) return L"";
    if (!error.empty()) return error;

    if (o->file.open.empty()) {
        if (verb == L"render") return L"no file named: sarvel render FILE -o OUT.wav";
        return L"no file named: sarvel " + verb + L" FILE";
    }
    bool hasOutput = o->toStdout || !o->output.open.empty();
    if (verb == L"render" && !hasOutput)
        return L"render needs the file to write: sarvel render FILE -o OUT.wav, or -o - for standard output";
    if (verb != L"render" && hasOutput) return L"-o belongs to render: sarvel " + verb + L" writes no file";
    if (verb == L"info" && (startSet || stopSet))
        return L"--start and --stop belong to render and play: info reads the whole file";
    // The flags matter because an unset stop is -1: "--start 5" alone would otherwise fail. Equal
    // values pass.
    if (startSet && stopSet && o->stop < o->start)
        return L"--stop lies before --start: the range runs from --start to a later --stop";
    return L"";
}
