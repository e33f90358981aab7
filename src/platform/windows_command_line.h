// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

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
