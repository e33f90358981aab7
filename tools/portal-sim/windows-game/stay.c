// SPDX-License-Identifier: GPL-3.0-or-later
// Stays running for the number of seconds given, so that a wine prefix has a program running
// while a test does something else in it. A second argument names a file it creates once it
// runs, by which the test knows that wine has finished making the prefix.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    if (argc == 3) {
        FILE *running = fopen(argv[2], "wb");
        if (!running || fclose(running) != 0)
            return 1;
    }
    Sleep((DWORD)strtoul(argv[1], NULL, 10) * 1000);
    return 0;
}
