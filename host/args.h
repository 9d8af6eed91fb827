// The command line of sarvel.exe: what to do, on which file, and what was wrong with
// it when it cannot be done.
#ifndef SARVEL_HOST_ARGS_H
#define SARVEL_HOST_ARGS_H

#include <string>

// A path to open, and the path as the user wrote it, for messages: they differ when
// the launcher has turned a Linux path into one on Wine's Z: drive.
struct PathArg {
    std::wstring open, shown;
};

struct Options {
    std::wstring verb;
    PathArg file, output;
    bool toStdout = false;  // -o -
    double start = -1, stop = -1;
    std::wstring stopText;  // --stop as written, for the word on a stop past the end
    bool progress = false, help = false;
};

// Reads argv into *o. Empty when the command line asks for something that can be
// done (or for --help); else one line on what was wrong and how to write it.
//
// "--as NAME" before a path (the file, or -o's) shows it as NAME: the launcher's way of
// passing a Linux path, as a path on Wine's Z: drive. "--" ends the options: every
// argument after it is a file, even one that begins with a dash.
std::wstring ParseArgs(int argc, wchar_t **argv, Options *o);

#endif
