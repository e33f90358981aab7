// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

struct Endpoint
{
    QHostAddress address;
    quint16 port = 0;

    QString toString() const { return address.toString() + u':' + QString::number(port); }
};

struct SimOptions
{
    QString configPath; // empty: the sample beside the executable
    Endpoint listen{QHostAddress(QHostAddress::LocalHost), 6000};
    std::optional<Endpoint> control;
    bool controlStdin = false;
    QString logPath;
    std::optional<Endpoint> web;
    std::optional<Endpoint> https; // the web site again, over TLS
    QString filesDir;              // downloads under /games/ and /down/; empty: none
};

// "127.0.0.1:6000", "localhost:0" or "[::1]:6000". Anything but a loopback address is
// refused: the simulator must never be reachable from another machine.
std::optional<Endpoint> parseLoopbackEndpoint(const QString &text, QString *error);

// The program's arguments without the program name.
std::optional<SimOptions> parseOptions(const QStringList &arguments, QString *error);
QString usageText();

// Splits a control line into words at white space; "double quotes" keep spaces in a word,
// and inside them \" and \\ stand for " and \.
std::optional<QStringList> splitWords(const QString &line, QString *error);
