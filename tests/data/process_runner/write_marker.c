/* SPDX-License-Identifier: GPL-3.0-or-later */
/* A 32-bit Windows program that writes "ran" to the file its argument names. */
#include <stdio.h>

int main(int argc, char **argv)
{
    FILE *file;
    if (argc < 2)
        return 2;
    file = fopen(argv[1], "wb");
    if (!file)
        return 1;
    fputs("ran\n", file);
    return fclose(file) == 0 ? 0 : 1;
}
