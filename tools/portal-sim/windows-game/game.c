// SPDX-License-Identifier: GPL-3.0-or-later
// The portal simulator's sample Windows game. Each start is recorded in launches.log beside the
// program: "start N" with the number of arguments, "cwd <folder>", then each argument on a line
// of its own, as the C runtime split the command line. Everything but the log's own location is
// kept in the ANSI code page's bytes, so a test sees what a game reading its ANSI command line
// gets (GBK under code page 936). A first argument "-crash" makes it crash once recorded, as a
// broken game would.
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

int main(int argc, char **argv)
{
    // The log is found through the wide name: an install folder whose name the ANSI code page
    // cannot hold must not keep the start from being recorded.
    wchar_t logPath[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(NULL, logPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    wchar_t *name = wcsrchr(logPath, L'\\');
    wcscpy(name ? name + 1 : logPath, L"launches.log");

    char cwd[MAX_PATH * 2] = "";
    GetCurrentDirectoryA(sizeof cwd, cwd);

    FILE *out = _wfopen(logPath, L"ab");
    if (!out)
        return 1;
    fprintf(out, "start %d\ncwd %s\n", argc - 1, cwd);
    for (int i = 1; i < argc; ++i)
        fprintf(out, "%s\n", argv[i]);
    if (fclose(out) != 0)
        return 1;
    if (argc > 1 && strcmp(argv[1], "-crash") == 0)
        *(volatile int *)0 = 1;
    return 0;
}
