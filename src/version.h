// The program's name and version, as `zormkarf --version` prints them.
#ifndef ZOR_VERSION_H
#define ZOR_VERSION_H

// "zormkarf 0.1.0": the program name, a space and the project's version.
const char* programVersion();

#endif
