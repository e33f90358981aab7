// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Splits the argument part of a Windows command line into arguments: blanks and tabs
// separate arguments outside double quotes; 2n backslashes before a quote give n
// backslashes and the quote opens or closes a quoted part; 2n+1 backslashes before a quote
// give n backslashes and a literal quote; backslashes elsewhere are literal; a doubled quote
// inside a quoted part gives a literal quote and ends the quoted part.
QStringList splitWindowsArguments(const QString &parameters);

// Splits a whole Windows command line: the program name comes first, read up to its closing
// quote when it starts with one (backslashes are literal there) or else up to the first
// blank; the rest is split as by splitWindowsArguments. Empty for a blank line.
QStringList splitWindowsCommandLine(const QString &line);

// A program path as installers record it, split into the program and the text of the
// arguments written after it.
struct ProgramAndArguments
{
    QString program;
    QString arguments;

    bool operator==(const ProgramAndArguments &) const = default;
};

// As CreateProcess reads a command line whose program may hold blanks: a quoted program is
// what stands inside the quotes, the rest (trimmed) its arguments; an unquoted text is the
// program when `exists` says it names a file, else the shortest part ending before a blank
// that names one, the rest being the arguments; else the whole text, trimmed.
ProgramAndArguments splitProgramPath(const QString &text, const std::function<bool(const QString &)> &exists);

// An icon location as the shell takes it: a file, optionally quoted, optionally followed by
// ",N" (N >= 0: the N-th icon group of an .exe or .dll; N < 0: the group whose resource id
// is -N). The index is 0 when none is given.
struct IconLocation
{
    QString file;
    int index = 0;

    bool operator==(const IconLocation &) const = default;
};
IconLocation parseIconLocation(const QString &text);
