// SPDX-License-Identifier: GPL-3.0-or-later
// Baseline (ii) of the start-up benchmark: the window of baseline (i) with one web view,
// the least any program that shows a web page in Qt pays.
#include <QApplication>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWidget>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("QuorlinHub baseline"));
    window.setFixedSize(800, 601);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new QWebEngineView(&window);
    layout->addWidget(view);
    view->setUrl(QUrl(QStringLiteral("about:blank")));
    window.show();
    return app.exec();
}
