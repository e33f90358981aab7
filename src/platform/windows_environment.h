// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QStringView>

#include <optional>

// Environment variables as a Windows program sees them: names match without regard to case.
class WindowsEnvironment
{
public:
    // Windows' own limit on a variable's value; it also bounds what a value that names
    // itself can grow to while a prefix's environment is worked out.
    static constexpr qsizetype MaxValueLength = 32767;

    WindowsEnvironment() = default;
    // The variables of a native process, for values that a Linux installer wrote.
    static WindowsEnvironment fromProcess(const QProcessEnvironment &environment);

    // Replaces any variable of that name whatever its case; the value is cut at MaxValueLength.
    void insert(const QString &name, const QString &value);
    std::optional<QString> value(const QString &name) const;
    qsizetype size() const { return m_values.size(); }

    // As ExpandEnvironmentStrings does: each %NAME% of a known variable becomes its value, once
    // (values are not expanded again); an unknown name, a lone % and %% stay as written, and
    // the % that closes an unknown name may open the next one.
    QString expand(QStringView text) const;

    bool operator==(const WindowsEnvironment &) const = default;

private:
    // By the folded name: the name as given, and the value.
    QHash<QString, std::pair<QString, QString>> m_values;
};
