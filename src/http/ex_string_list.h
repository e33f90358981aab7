// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Lines of the form "name: value", looked up by name regardless of letter case.
class TExStringList
{
public:
    void clear() { lines_.clear(); }
    void add(const QString &line) { lines_.append(line); }
    qsizetype count() const { return lines_.size(); }
    const QString &at(qsizetype index) const { return lines_.at(index); }
    const QStringList &lines() const { return lines_; }

    // Index of the first line whose text before its first ":" equals name, or -1.
    qsizetype indexOfName(const QString &name) const;
    QString value(const QString &name) const;
    // Replaces the line of that name or appends one; an empty value deletes the line.
    void setValue(const QString &name, const QString &value);

private:
    QStringList lines_;
};
