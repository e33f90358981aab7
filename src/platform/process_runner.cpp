// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_runner.h"

#include "capped_log.h"
#include "game_log.h"
#include "wine_prefix.h"
#include "wine_prefix_setup.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ProcessRunner {

bool isWindowsProgram(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(2) == QByteArrayLiteral("MZ");
}

int windowsProgramBits(const QString &filePath)
{
    constexpr qint64 PeOffsetField = 0x3C;
    constexpr quint16 MachineI386 = 0x014C;
    constexpr quint16 MachineArm = 0x01C4;
    constexpr quint16 MachineAmd64 = 0x8664;
    constexpr quint16 MachineArm64 = 0xAA64;

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.read(2) != QByteArrayLiteral("MZ") ||
        !file.seek(PeOffsetField))
        return 0;
    const QByteArray offsetField = file.read(4);
    if (offsetField.size() != 4)
        return 0;
    const quint32 peOffset = qFromLittleEndian<quint32>(offsetField.constData());
    if (peOffset > file.size() || !file.seek(peOffset))
        return 0;
    const QByteArray header = file.read(6);
    if (header.size() != 6 || !header.startsWith(QByteArrayView("PE\0\0", 4)))
        return 0;
    switch (qFromLittleEndian<quint16>(header.constData() + 4)) {
    case MachineI386:
    case MachineArm:
        return 32;
    case MachineAmd64:
    case MachineArm64:
        return 64;
    default:
        return 0;
    }
}

HeadVerdict headVerdict(const QString &partialFile, const WinePrefix &wine)
{
    // Far past where a Windows program's header lies: a file this long without one has none.
    constexpr qint64 HeadBytes = 4096;
    const qint64 size = QFileInfo(partialFile).size();
    if (size < 2)
        return HeadVerdict::Unknown;
    if (!isWindowsProgram(partialFile))
        return HeadVerdict::Runnable;
    if (!wine.wineInstalled())
        return HeadVerdict::NotRunnable;
    const int bits = windowsProgramBits(partialFile);
    if (bits == 0)
        return size < HeadBytes ? HeadVerdict::Unknown : HeadVerdict::Runnable;
    return bits == 32 && !wine.runs32BitPrograms() ? HeadVerdict::NotRunnable : HeadVerdict::Runnable;
}

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A C array of C strings that lives as long as this object: argv and envp for a spawn.
class CStringArray
{
public:
    explicit CStringArray(const QStringList &strings)
    {
        for (const QString &text : strings)
            m_bytes.append(QFile::encodeName(text));
        for (QByteArray &bytes : m_bytes)
            m_pointers.push_back(bytes.data());
        m_pointers.push_back(nullptr);
    }
    char *const *data() { return m_pointers.data(); }

private:
    QList<QByteArray> m_bytes;
    std::vector<char *> m_pointers;
};

// A descriptor closed when it goes out of scope.
class OwnedFd
{
public:
    explicit OwnedFd(int fd = -1) : m_fd(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Spawns the program with a clean start: the client ignores SIGPIPE and may block signals,
// and a child keeps both across exec, so a shell's `yes | head -n1` would never end. Its own
// session keeps a game running when the client's terminal or process group goes away. stdin
// is empty; output goes to `output` unless it is -1. The error number, 0 when spawned.
int spawn(pid_t &pid, const QStringList &argvList, const QProcessEnvironment &environment,
          const QString &workingDir, int input, int output)
{
    CStringArray argv(argvList);
    CStringArray envp(environment.toStringList());
    const QByteArray program = QFile::encodeName(argvList.first());
    const QByteArray folder = QFile::encodeName(workingDir);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    }
    // Whatever else the client has open (sockets, the hive's lock) is none of the program's.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (!workingDir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());

    const int error = posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

// The log written directly: the program's output appended to the file, the cap applied only
// as each run begins. For when the logger is missing; -1 when the file cannot be opened.
int openLogDirectly(const QString &logFile, const QString &header)
{
    const QByteArray path = QFile::encodeName(logFile);
    const OwnedFd log(open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (log.get() < 0)
        return -1;
    CappedLog::startRun(log.get(), header.toUtf8().toStdString(), GameLog::MaxBytes);
    return open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
}

// Where the program's output goes for this log: the write end of a pipe that the logger
// program drains into the capped file, or the file itself without a logger; -1 keeps the
// client's own output.
int openLogOutput(const QString &logFile, const QString &header)
{
    if (logFile.isEmpty())
        return -1;
    QDir().mkpath(QFileInfo(logFile).absolutePath());
    const QString logger = GameLog::loggerProgram();
    if (!QFileInfo(logger).isExecutable())
        return openLogDirectly(logFile, header);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return openLogDirectly(logFile, header);
    const OwnedFd reader(ends[0]);
    OwnedFd writer(ends[1]);
    pid_t pid = 0;
    if (spawn(pid, {logger, logFile, header}, QProcessEnvironment::systemEnvironment(), {}, reader.get(),
              -1) != 0)
        return openLogDirectly(logFile, header);
    // The logger forks and returns at once; its copy goes on reading.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return openLogDirectly(logFile, header);
    return writer.release();
}

// Drops what the user clicks, types, scrolls or touches while a wait lasts: held events would
// reach the windows when the program ends, long after the user gave up on them.
class InputDropper : public QObject
{
public:
    InputDropper()
    {
        if (QCoreApplication *application = QCoreApplication::instance())
            application->installEventFilter(this);
    }
    ~InputDropper() override
    {
        if (QCoreApplication *application = QCoreApplication::instance())
            application->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::ContextMenu:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
        case QEvent::InputMethod:
            return true;
        default:
            return false;
        }
    }
};

} // namespace

std::optional<Command> wineCommand(const WinePrefix &wine, const QString &program,
                                   const QStringList &arguments)
{
    std::optional<Command> command = wine.command(program, arguments);
    // Wine's err: lines say why a program failed; its fixme: lines would bury them.
    if (command)
        command->environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("fixme-all"));
    return command;
}

std::optional<Command> commandFor(const QString &programFile, const QStringList &arguments,
                                  const WinePrefix &wine, Result *failure)
{
    const QString absolute = QFileInfo(programFile).absoluteFilePath();
    if (!isWindowsProgram(absolute))
        return Command{absolute, arguments, {}};
    if (!wine.wineInstalled()) {
        if (failure)
            *failure = Result::notStarted(Failure::WineMissing, absolute);
        return std::nullopt;
    }
    if (windowsProgramBits(absolute) == 32 && !wine.runs32BitPrograms()) {
        if (failure)
            *failure = Result::notStarted(Failure::Wine32Missing, absolute);
        return std::nullopt;
    }
    return wineCommand(wine, absolute, arguments);
}

std::optional<Command> preparedCommand(const QString &programFile, const QStringList &arguments,
                                       const WinePrefix &wine, const QString &logFile, Result &failure)
{
    if (!QFileInfo(programFile).isFile()) {
        failure = Result::notStarted(Failure::NotFound, programFile);
        return std::nullopt;
    }
    std::optional<Command> command = commandFor(programFile, arguments, wine, &failure);
    if (!command || !isWindowsProgram(programFile))
        return command;
    const Result ready = WinePrefixSetup::prepare(wine, windowsProgramBits(programFile), logFile);
    if (ready.failure != Failure::None) {
        failure = ready;
        return std::nullopt;
    }
    return command;
}

std::unique_ptr<RunningProgram> start(const Command &command, const QString &workingDir,
                                      const QString &logFile)
{
    if (!QFileInfo(command.program).isFile())
        return std::unique_ptr<RunningProgram>(
            new RunningProgram(Result::notStarted(Failure::NotFound, command.program)));
    if (!workingDir.isEmpty() && !QFileInfo(workingDir).isDir())
        return std::unique_ptr<RunningProgram>(new RunningProgram(Result::notStarted(
            Failure::SpawnFailed, workingDir + QStringLiteral(": ") + systemText(ENOENT))));

    const OwnedFd output(openLogOutput(logFile, GameLog::runHeader(command.program, command.arguments,
                                                                   command.loggedArguments, workingDir)));
    const QProcessEnvironment environment =
        command.environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : command.environment;
    pid_t pid = 0;
    const int error = spawn(pid, QStringList{command.program} + command.arguments, environment, workingDir,
                            -1, output.get());
    if (error != 0)
        return std::unique_ptr<RunningProgram>(new RunningProgram(Result::notStarted(
            Failure::SpawnFailed, command.program + QStringLiteral(": ") + systemText(error))));
    Result result;
    result.started = true;
    std::unique_ptr<RunningProgram> program(new RunningProgram(result, pid));
    program->watch();
    return program;
}

Result runCommandAndWait(const Command &command, const QString &workingDir,
                         std::optional<std::chrono::milliseconds> timeout, const QString &logFile)
{
    // Spawned rather than run through QProcess, which kills its program when it goes: an
    // installer must go on to its end when the client ends meanwhile, or the game is left
    // half-installed.
    const std::unique_ptr<RunningProgram> program = start(command, workingDir, logFile);
    if (program->hasEnded() || !program->result().started)
        return program->result();

    // The windows keep painting and answering the window manager, which would otherwise
    // offer to kill a client that seems hung.
    const InputDropper dropper;
    QEventLoop loop;
    QObject::connect(program.get(), &RunningProgram::ended, &loop, &QEventLoop::quit);
    bool timedOut = false;
    QTimer deadline;
    if (timeout) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        deadline.start(*timeout);
    }
    if (!program->hasEnded())
        loop.exec();
    if (program->hasEnded())
        return program->result();
    if (!timedOut) {
        // The client is ending: the program goes on without it.
        Result result = program->result();
        result.stillRunning = true;
        return result;
    }
    program->kill();
    Result result = program->result();
    result.timedOut = true;
    return result;
}

Result runAndWait(const QString &programFile, const WinePrefix &wine, const QString &logFile,
                  const QStringList &arguments, const QString &workingDir)
{
    const QFileInfo info(programFile);
    if (!info.isFile())
        return Result::notStarted(Failure::NotFound, programFile);
    QFile::setPermissions(programFile, info.permissions() | QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ExeUser);
    Result failure;
    const std::optional<Command> command = preparedCommand(programFile, arguments, wine, logFile, failure);
    if (!command)
        return failure;
    return runCommandAndWait(*command, workingDir, std::nullopt, logFile);
}

} // namespace ProcessRunner

RunningProgram::RunningProgram(ProcessRunner::Result result, qint64 pid)
    : m_result(std::move(result)), m_pid(pid), m_ended(!m_result.started)
{
}

RunningProgram::~RunningProgram()
{
    m_notifier.reset();
    if (m_pidfd >= 0)
        close(m_pidfd);
}

void RunningProgram::watch()
{
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(m_pid), 0));
    if (m_pidfd >= 0) {
        fcntl(m_pidfd, F_SETFD, FD_CLOEXEC);
        m_notifier = std::make_unique<QSocketNotifier>(m_pidfd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { reap(false); });
        return;
    }
    // Kernels before 5.3 have no process handle: a slow look is the way left that does not
    // take SIGCHLD away from Qt's own child handling.
    m_poll = std::make_unique<QTimer>();
    connect(m_poll.get(), &QTimer::timeout, this, [this] { reap(false); });
    m_poll->start(std::chrono::milliseconds(200));
}

bool RunningProgram::reap(bool block)
{
    if (m_ended)
        return true;
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = waitpid(static_cast<pid_t>(m_pid), &status, block ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;
    m_ended = true;
    // A slot of ended() may run a nested event loop (a message box): the watch is done by then.
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_poll)
        m_poll->stop();
    if (reaped < 0) {
        // Reaped by someone else: how it ended is lost.
        m_result.crashed = true;
    } else if (WIFEXITED(status)) {
        m_result.exitCode = WEXITSTATUS(status);
    } else {
        m_result.crashed = true;
        m_result.signalNumber = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    emit ended(m_result);
    return true;
}

void RunningProgram::kill()
{
    if (m_ended)
        return;
    ::kill(static_cast<pid_t>(m_pid), SIGKILL);
    reap(true);
}
