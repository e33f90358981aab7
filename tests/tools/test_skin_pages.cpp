// SPDX-License-Identifier: GPL-3.0-or-later
// The client's local pages draw once and then stand still: a page that keeps moving keeps
// the web engine drawing for as long as it is shown, and the loading page is shown for as
// long as a silent portal keeps a sign-in waiting.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

TEST(SkinPages, LocalPagesNeverAnimate)
{
    const QDir pages(qEnvironmentVariable("QUORLINHUB_APP_DIR") + QStringLiteral("/pages"));
    const QStringList files = pages.entryList({QStringLiteral("*.html")}, QDir::Files);
    for (const char *expected : {"blank.html", "top.html", "loading.html", "error.html"})
        ASSERT_TRUE(files.contains(QLatin1String(expected))) << expected << " is missing";

    static const QRegularExpression moving(
        QStringLiteral("animation|@keyframes|transition|<script|<marquee|setInterval|requestAnimationFrame"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString &name : files) {
        QFile page(pages.filePath(name));
        ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << name.toStdString();
        const QRegularExpressionMatch match = moving.match(QString::fromUtf8(page.readAll()));
        EXPECT_FALSE(match.hasMatch()) << name.toStdString() << " moves: " << match.captured().toStdString();
    }
}
