// SPDX-License-Identifier: GPL-3.0-or-later
// bench_game_download URL FILE: fetches an installer the way the client's game offer does,
// through the HTTP client with the progress window shown and updated for every block, and
// moves it to FILE. The installer is not run. Measured against curl by run_bench.sh.

#include "down_form.h"
#include "game_offer.h"
#include "http_client.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// The offer with every question answered Yes and the progress window of the client.
class BenchHost : public GameOfferHost
{
public:
    TDownForm *form = nullptr;
    bool failed = false;

    bool confirmDownload(const QString &) override { return true; }
    void showBusyNotice() override {}
    void showProgressWindow() override { form->showForDownload(); }
    void closeProgressWindow() override { form->hide(); }
    void reportDownloadFailure(bool) override { failed = true; }
    void reportDiskFull(qint64, qint64) override { failed = true; }
    HeadVerdict checkInstallerHead(const QString &) override { return HeadVerdict::Runnable; }
    void reportInstallerCannotRun(const QString &) override { failed = true; }
    InstallerEnd runInstaller(const QString &, std::int32_t) override { return InstallerEnd::Ended; }
    void refreshInstalledIcons() override {}
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString skinDir = qEnvironmentVariable("QUORLINHUB_APP_DIR");
    QTemporaryDir appDir;
    if (arguments.size() != 3 || skinDir.isEmpty() || !appDir.isValid()) {
        std::fprintf(stderr, "usage: QUORLINHUB_APP_DIR=build/app bench_game_download URL FILE\n");
        return 64;
    }

    THttpClient httpDown;
    BenchHost host;
    GameOffer offer(httpDown, host, appDir.path());
    TDownForm form(offer, nullptr, skinDir, nullptr);
    host.form = &form;
    QObject::connect(&httpDown, &THttpClient::OnConnect, &form, &TDownForm::showConnected);
    QObject::connect(&httpDown, &THttpClient::OnPacketRecvd, &form,
                     [&] { form.showReceived(httpDown.ReceivedBytes(), httpDown.TotalBytes()); });

    int exitCode = 1;
    QTimer::singleShot(0, &app, [&] {
        offer.OfferGameInstall(1, arguments.at(1).toLatin1());
        QFile::remove(arguments.at(2));
        if (!host.failed && offer.downloadSucceeded() &&
            QFile::rename(offer.installerPath(), arguments.at(2)))
            exitCode = 0;
        app.exit(exitCode);
    });
    return app.exec();
}
