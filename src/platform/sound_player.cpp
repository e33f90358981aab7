// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_player.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

EffectSoundPlayer::EffectSoundPlayer(QObject *parent) : QObject(parent) {}

EffectSoundPlayer::~EffectSoundPlayer()
{
    if (m_current)
        m_current->stop();
}

void EffectSoundPlayer::play(const QString &fileName)
{
    if (m_current) {
        m_current->stop();
        release(m_current);
        m_current = nullptr;
    }
    const QFileInfo file(fileName);
    if (fileName.isEmpty() || !file.isFile())
        return;

    auto *effect = new QSoundEffect(this);
    // Kept until the next sound starts: without an audio device a sound never reports its
    // end, so waiting for it would keep every effect alive.
    connect(effect, &QSoundEffect::statusChanged, this, [this, effect] {
        if (effect->status() == QSoundEffect::Error) {
            if (m_current == effect)
                m_current = nullptr;
            release(effect);
        }
    });
    effect->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    m_current = effect;
    effect->play();
}

void EffectSoundPlayer::release(QSoundEffect *effect)
{
    disconnect(effect, nullptr, this, nullptr);
    effect->deleteLater();
}
