// SPDX-License-Identifier: GPL-3.0-or-later
// Baseline (i) of the start-up benchmark: the least a Qt program with a window of the
// client's size costs.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("QuorlinHub baseline"));
    window.setFixedSize(800, 601);
    window.show();
    return app.exec();
}
