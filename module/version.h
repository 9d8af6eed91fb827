// The release number of the module, the library and the host: the version resource,
// the package names and `sarvel --version` all read it from here.
#ifndef SARVEL_VERSION_H
#define SARVEL_VERSION_H

#define SARVEL_VERSION_MAJOR 1
#define SARVEL_VERSION_MINOR 0
#define SARVEL_VERSION_PATCH 6
#define SARVEL_VERSION_BUILD 0

#define SARVEL_VERSION_STR_(x) #x
#define SARVEL_VERSION_STR(x) SARVEL_VERSION_STR_(x)
// "1.0.6.0", and the "1, 0, 6, 0" form of the resource's string table.
#define SARVEL_VERSION_DOTTED                                                                      \
    SARVEL_VERSION_STR(SARVEL_VERSION_MAJOR) "." SARVEL_VERSION_STR(SARVEL_VERSION_MINOR) "."      \
    SARVEL_VERSION_STR(SARVEL_VERSION_PATCH) "." SARVEL_VERSION_STR(SARVEL_VERSION_BUILD)
#define SARVEL_VERSION_COMMAS                                                                      \
    SARVEL_VERSION_STR(SARVEL_VERSION_MAJOR) ", " SARVEL_VERSION_STR(SARVEL_VERSION_MINOR) ", "    \
    SARVEL_VERSION_STR(SARVEL_VERSION_PATCH) ", " SARVEL_VERSION_STR(SARVEL_VERSION_BUILD)

#endif
