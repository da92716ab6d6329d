#pragma once
// The POSIX error numbers the program tells apart, on every system: one
// that lacks a number gets one no call of its own ever sets, so a switch
// over them compiles everywhere and the case simply never happens.
#include <cerrno>

#ifndef EDQUOT
#define EDQUOT 0x7ff0
#endif
#ifndef EHOSTDOWN
#define EHOSTDOWN 0x7ff1
#endif
