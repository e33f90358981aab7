// SPDX-License-Identifier: GPL-3.0-or-later
#include "session_end.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int WatchedSignals[] = {SIGTERM, SIGHUP};

// Written by the handler, read by the watcher. -1 while no watcher lives.
volatile sig_atomic_t signalPipeWriteEnd = -1;
// Shared by every watcher: [0] is the read end, [1] the write end, and a read end of zero or more
// means one watcher already owns the pipe.
int signalPipe[2] = {-1, -1};

extern "C" void onSessionSignal(int)
{
    // write may change errno, and the interrupted code may be about to read it, so it is restored.
    const int savedErrno = errno;
    // Read once, so the test and the write use the same descriptor.
    const int fd = signalPipeWriteEnd;
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up: losing this byte loses nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls on the GUI thread resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : WatchedSignals)
        sigaction(signal, &action, nullptr);
}

void closePipe()
{
    for (int &fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        // Reset to -1 so that a later watcher can create a new pipe.
        fd = -1;
    }
}

} // namespace

SessionEndWatcher::SessionEndWatcher(QObject *parent) : QObject(parent)
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager &) { emit sessionEnding(); });
    }

    // A second watcher while the pipe exists watches no signals. O_NONBLOCK keeps the handler's
    // write from blocking and lets readSignals stop at an empty pipe; O_CLOEXEC keeps the pipe out
    // of started programs.
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The write end is published before the handler is installed, so a signal that arrives at once
    // finds it.
    signalPipeWriteEnd = signalPipe[1];
    setHandler(onSessionSignal);
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SessionEndWatcher::readSignals);
}

SessionEndWatcher::~SessionEndWatcher()
{
    if (!m_notifier)
        return;
    // Handlers and the write end are cleared before the pipe closes, so a late signal cannot write
    // to a closed or reused descriptor.
    setHandler(SIG_DFL);
    signalPipeWriteEnd = -1;
    delete m_notifier;
    closePipe();
}

void SessionEndWatcher::readSignals()
{
    char bytes[16];
    ssize_t count = 0;
    // Drains until read returns 0 or -1 (an empty non-blocking pipe); each byte emits once, so two
    // signals give two emissions.
    while ((count = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit sessionEnding();
    }
}
