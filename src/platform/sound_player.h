// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QSoundEffect;

// Plays a WAV file by name, asynchronously. Chosen once at start-up and handed to the
// windows; tests hand them a recorder.
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    // Returns at once. A relative name is looked up from the current folder. A missing
    // file or a missing audio device gives silence, never an error.
    virtual void play(const QString &fileName) = 0;
};

// One sound at a time, as the Windows sound service plays them: a new sound stops the
// one still playing.
class EffectSoundPlayer : public QObject, public SoundPlayer
{
    Q_OBJECT

public:
    explicit EffectSoundPlayer(QObject *parent = nullptr);
    ~EffectSoundPlayer() override;

    void play(const QString &fileName) override;

private:
    void release(QSoundEffect *effect);

    QPointer<QSoundEffect> m_current;
};

class RecordingSoundPlayer : public SoundPlayer
{
public:
    void play(const QString &fileName) override { m_played.append(fileName); }
    const QStringList &played() const { return m_played; }
    void clear() { m_played.clear(); }

private:
    QStringList m_played;
};
