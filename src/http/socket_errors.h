// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <stdexcept>

// Every failure of the HTTP client leaves as one of these; the download code catches the
// base class and shows message().
class HttpClientError : public std::runtime_error
{
public:
    explicit HttpClientError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// Socket, lookup and connect failures.
class ESockError : public HttpClientError
{
public:
    using HttpClientError::HttpClientError;
};

// A blocking step ended by Abort or by the time-out.
class EAbortError : public HttpClientError
{
public:
    using HttpClientError::HttpClientError;
};

// A number in a URL that is not one, such as the port of "http://host:x/".
class ConversionError : public HttpClientError
{
public:
    using HttpClientError::HttpClientError;
};

// The file that should receive a body cannot be created.
class FileCreateError : public HttpClientError
{
public:
    using HttpClientError::HttpClientError;
};

// The body does not fit on the disk that should receive it: too little room for the declared
// length before the first byte, or a write refused because the disk filled meanwhile.
class DiskFullError : public FileCreateError
{
public:
    DiskFullError(const QString &path, qint64 needed, qint64 available);
    QString path() const { return m_path; }
    // Bytes still to be stored, 0 when the length was not declared; bytes the disk had free.
    qint64 needed() const { return m_needed; }
    qint64 available() const { return m_available; }

private:
    QString m_path;
    qint64 m_needed;
    qint64 m_available;
};

// The text of a socket error code: "10061:Connection refused", or "Unknown Error No. <code>"
// for a code the table does not know.
QString socketErrorText(int code);
