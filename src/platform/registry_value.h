// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hive_document.h"
#include "windows_environment.h"

#include <QString>

#include <optional>

// Registry values of the types that installers write for text, read as a Windows program
// reading them gets them. Every source (the client's hive, wine's registry file, a regedit
// export) hands them over in the export format, so one decoder serves all.
namespace RegistryValue {

// REG_SZ as it stands; REG_EXPAND_SZ ("hex(2):", UTF-16LE with its terminating zero) decoded
// up to its first zero and expanded in `environment`; REG_DWORD ("dword:" or "hex(4):") as
// decimal text of the signed 32-bit number. Nothing for any other type or a malformed value.
std::optional<QString> text(const HiveDocument::Value &value, const WindowsEnvironment &environment);

// An expandable string in the export format ("hex(2):25,00,...,00,00").
QString expandableForm(const QString &text);

} // namespace RegistryValue
