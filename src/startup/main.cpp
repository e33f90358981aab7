// SPDX-License-Identifier: GPL-3.0-or-later
// The client's process entry: registration, the hand-over to a running client, the
// windows and the message loop.

#include "app_paths.h"
#include "client_registration.h"
#include "display_platform.h"
#include "font_configuration.h"
#include "installed_game_registry.h"
#include "main_form.h"
#include "message_box.h"
#include "option_form.h"
#include "registry_hive.h"
#include "secret_store.h"
#include "session_end.h"
#include "shell_open.h"
#include "skin_images.h"
#include "software_drawing.h"
#include "sound_player.h"
#include "web_engine_view.h"
#include "window_activation.h"
#include "window_directory.h"

#include <QApplication>
#include <QDir>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace {

// Exceptions that escape an event handler are shown and the loop goes on.
class TApplication final : public QApplication
{
public:
    TApplication(int &argc, char **argv, MessageBoxService &messageBox)
        : QApplication(argc, argv), m_messageBox(messageBox)
    {
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &error) {
            showException(m_messageBox, QString::fromLocal8Bit(error.what()));
        } catch (...) {
            showException(m_messageBox, QString());
        }
        return false;
    }

    static void showException(MessageBoxService &messageBox, const QString &text)
    {
        messageBox.show(nullptr, text, applicationDisplayName(), MB_OK | MB_ICONERROR);
    }

private:
    MessageBoxService &m_messageBox;
};

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Runs a job once, right after the window's first frame, or after a second at the latest: a
// window that starts hidden or minimised may paint much later.
class FirstFrame final : public QObject
{
public:
    FirstFrame(QWidget &window, std::function<void()> job) : m_job(std::move(job))
    {
        window.installEventFilter(this);
        QTimer::singleShot(1000, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, [this] { run(); });
        return false;
    }

private:
    void run()
    {
        if (m_job)
            std::exchange(m_job, nullptr)();
    }

    std::function<void()> m_job;
};

// claim: the instance's title, held from before the windows exist so that no start at the
// same moment becomes a second client; empty when it could not be taken.
int runClient(int &argc, char **argv, const QStringList &arguments, RegistryHive &registry,
              const QString &executable, std::optional<WindowTitleClaim> claim, const QByteArray &startToken,
              bool softwareDrawingChosen)
{
    // Read while the application object is built rather than at the window's first text.
    const std::jthread fonts = FontConfiguration::loadInBackground();
    // Registering rewrites the hive, which takes a while when the hive is big: the window need
    // not wait for it, so it runs beside the client once the window is up. Every way out of
    // here has registered.
    std::jthread registration;
    DesktopMessageBox messageBox;
    DisplayPlatform::ApplicationArguments applicationArguments(argc, argv);
    TApplication app(applicationArguments.argc(), applicationArguments.argv(), messageBox);
    SoftwareDrawing::settleAfterApplication(softwareDrawingChosen);
    const std::jthread fontDatabase = FontConfiguration::fillFontDatabaseInBackground();
    TApplication::setApplicationName(TMainForm::Caption);
    TApplication::setApplicationDisplayName(TMainForm::Caption);
    // Lets the desktop match the windows to the installed menu entry and its icon.
    TApplication::setDesktopFileName(QStringLiteral("quorlinhub"));
    // A log-out ends the client through its normal close, which saves its files. Watched from
    // here on: a signal that comes while the windows are built waits for the message loop.
    SessionEndWatcher sessionEnd;
    try {
        const AppPaths::Folders folders = AppPaths::folders();
        // Decoded beside the windows being built; dropped once they are up.
        std::optional<SkinImages> skinImages(std::in_place,
                                             QDir(folders.resources).filePath(QStringLiteral("img")));
        InstalledGameRegistry installedGames(registry, WinePrefix::fromEnvironment());
        DesktopShell shell(installedGames.wine());
        EffectSoundPlayer sounds;
        // Remembered passwords are filed in the user's keyring under the client's name.
        const std::unique_ptr<SecretStore> keyring =
            SecretStore::desktopKeyring(QStringLiteral("QuorlinHub"));
        const ClientServices services{
            messageBox,        shell,        sounds,           registry,     installedGames,
            folders.resources, folders.data, folders.packaged, keyring.get()};
        TMainForm mainForm(services, arguments);
        TOptionForm optionForm(services, mainForm);
        mainForm.OptionForm = &optionForm;

        WindowDirectoryServer instance(
            [&mainForm](quint32 msg, quintptr wParam, qintptr lParam, const QByteArray &text) {
                return mainForm.handleWindowMessage(msg, wParam, lParam, text);
            });
        // Without it later starts cannot reach this client; this one still serves its user.
        if (QString error; !(claim ? instance.listen(std::move(*claim), &error)
                                   : instance.listen(TMainForm::Caption, &error)))
            std::fprintf(stderr, "QuorlinHub: later starts will not find this client: %s\n",
                         qPrintable(error));

        QObject::connect(&sessionEnd, &SessionEndWatcher::sessionEnding, &mainForm, &TMainForm::endSession);

        // Hiding to the tray closes no program; only the main window's real close does.
        TApplication::setQuitOnLastWindowClosed(false);
        mainForm.showAtStart();
        const FirstFrame registerWhenShown(
            mainForm, [&mainForm, &skinImages, &registration, &registry, executable, startToken] {
                skinImages.reset();
                // The launcher's token lets the new window come forward where the desktop would
                // keep it behind; it is spent then, or never used when the window starts hidden.
                // A window that started minimised stays so.
                if (!startToken.isEmpty() && mainForm.isVisible() && !mainForm.isMinimized())
                    WindowActivation::activate(&mainForm, startToken);
                mainForm.addTrayIcon();
                registration = std::jthread(
                    [&registry, executable] { ClientRegistration::registerClient(registry, executable); });
            });
        app.exec();
    } catch (const std::exception &error) {
        TApplication::showException(messageBox, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        TApplication::showException(messageBox, QString());
    }
    if (!registration.joinable())
        ClientRegistration::registerClient(registry, executable);
    return 0;
}

// A start that must not become a second client tells its user why nothing else comes up.
int tellUserAndEnd(int &argc, char **argv, const QString &text, const QString &why)
{
    std::fprintf(stderr, "QuorlinHub: %s; this start ends\n", qPrintable(why));
    DisplayPlatform::ApplicationArguments applicationArguments(argc, argv);
    QApplication app(applicationArguments.argc(), applicationArguments.argv());
    DesktopMessageBox messageBox;
    messageBox.show(nullptr, text, TMainForm::Caption, MB_OK | MB_ICONWARNING);
    return 0;
}

const QString kNotAnswering = QStringLiteral(
    "QuorlinHub 已在运行，但没有响应。\n请稍后再试；若仍不行，请结束正在运行的 QuorlinHub 后重新启动。");

} // namespace

int main(int argc, char **argv)
{
    // Before any thread runs: both change the environment.
    const QByteArray startToken = WindowActivation::takeStartToken();
    limitWebEngineRenderers();
    const bool softwareDrawingChosen = SoftwareDrawing::chooseBeforeApplication();
    const QStringList arguments = argumentsOf(argc, argv);
    RegistryHive registry = RegistryHive::forCurrentUser();
    const QString executable = AppPaths::executablePath();

    if (!arguments.isEmpty() && arguments.first() == QLatin1String("/REGSERVER")) {
        ClientRegistration::registerClient(registry, executable);
        // A client in the middle of its start is waited for: it ends as soon as it can hear.
        if (std::optional<WindowHandle> running = findWindowOrClaim(TMainForm::Caption).window)
            running->sendMessage(TMainForm::WM_EXIT_CLIENT, 0, 0);
        return 0;
    }
    WindowOrClaim instance = findWindowOrClaim(TMainForm::Caption);
    if (instance.window) {
        ClientRegistration::registerClient(registry, executable);
        // The desktop lets the running client's window come forward with this start's token.
        if (!instance.window->sendMessageWithText(TMainForm::WM_RESTORE_CLIENT, 0, 0, startToken))
            return tellUserAndEnd(argc, argv, kNotAnswering,
                                  QStringLiteral("a client is running but does not answer"));
        return 0;
    }
    switch (instance.outcome) {
    case WindowTitleClaim::Outcome::Taken:
        break;
    case WindowTitleClaim::Outcome::HeldElsewhere:
        ClientRegistration::registerClient(registry, executable);
        return tellUserAndEnd(argc, argv, kNotAnswering,
                              QStringLiteral("a client is running but cannot be reached"));
    case WindowTitleClaim::Outcome::Failed:
        // Without the lock a second client could run beside the first.
        return tellUserAndEnd(
            argc, argv,
            QStringLiteral("无法确认 QuorlinHub 是否已在运行，本次启动已取消。\n%1").arg(instance.error),
            QStringLiteral("cannot tell whether a client runs: ") + instance.error);
    }
    return runClient(argc, argv, arguments, registry, executable, std::move(instance.claim), startToken,
                     softwareDrawingChosen);
}
