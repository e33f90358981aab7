// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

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

// The text of a socket error code: "10061:Connection refused", or "Unknown Error No. <code>"
// for a code the table does not know.
QString socketErrorText(int code);
