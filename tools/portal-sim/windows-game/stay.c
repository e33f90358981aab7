// SPDX-License-Identifier: GPL-3.0-or-later
// Stays running for the number of seconds given, so that a wine prefix has a program running
// while a test does something else in it.
#include <stdlib.h>
#include <windows.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    Sleep((DWORD)strtoul(argv[1], NULL, 10) * 1000);
    return 0;
}
