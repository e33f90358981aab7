// SPDX-License-Identifier: GPL-3.0-or-later
#include "skin_media.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// This rate is used both for rendering and in the WAVE header, so the two agree on timing.
constexpr int SampleRate = 22050;

// A decaying sine partial: frequency, relative level, decay time in seconds.
struct Partial
{
    double frequency;
    double level;
    double decay;
};

// A note of partials starting at `start` seconds.
struct Note
{
    double start;
    std::vector<Partial> partials;
};

// Buffer length is seconds × SampleRate, truncated. Each note runs from its start to the buffer's
// end, and a note starting past the end adds nothing. The attack ramps over 2 ms, about 44 samples
// at 22050 Hz.
std::vector<double> render(double seconds, const std::vector<Note> &notes)
{
    std::vector<double> samples(std::size_t(seconds * SampleRate), 0.0);
    for (const Note &note : notes) {
        for (std::size_t i = std::size_t(note.start * SampleRate); i < samples.size(); ++i) {
            const double t = double(i) / SampleRate - note.start;
            const double attack = std::min(1.0, t / 0.002);
            for (const Partial &p : note.partials)
                samples[i] +=
                    attack * p.level * std::exp(-t / p.decay) * std::sin(2 * M_PI * p.frequency * t);
        }
    }
    // A short fade keeps the end free of a click.
    const std::size_t fade = std::min<std::size_t>(samples.size(), SampleRate / 200);
    // fade is 22050 / 200 = 110 samples, about 5 ms. The last sample is scaled by 0, and the
    // sample i places from the end by i / 110.
    for (std::size_t i = 0; i < fade; ++i)
        samples[samples.size() - 1 - i] *= double(i) / double(fade);
    return samples;
}

// qToLittleEndian gives RIFF's byte order whatever the host's order is.
void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

// 16-bit mono PCM in a RIFF/WAVE container.
QByteArray wave(const std::vector<double> &samples, double peak)
{
    // The tiny starting value keeps a silent buffer from dividing by zero. Dividing by loudest
    // normalises the buffer, so peak is the loudest sample as a fraction of full scale.
    double loudest = 1e-9;
    for (const double s : samples)
        loudest = std::max(loudest, std::abs(s));
    const quint32 dataSize = quint32(samples.size() * 2);
    QByteArray out;
    out.append("RIFF");
    // The RIFF size counts the bytes after this field: 36 bytes of header plus the sample data.
    appendLe32(out, 36 + dataSize);
    out.append("WAVEfmt ");
    appendLe32(out, 16);
    // Format 1 is PCM with one channel. The byte rate that follows is SampleRate × 2 (mono, 2
    // bytes per sample), the block align is 2 and each sample has 16 bits.
    appendLe16(out, 1);
    appendLe16(out, 1);
    appendLe32(out, SampleRate);
    appendLe32(out, SampleRate * 2);
    appendLe16(out, 2);
    appendLe16(out, 16);
    out.append("data");
    appendLe32(out, dataSize);
    for (const double s : samples)
        appendLe16(out, quint16(qint16(std::lround(s / loudest * peak * 32767.0))));
    return out;
}

} // namespace

QList<SkinFile> skinSounds()
{
    // 0.04 s at 22050 Hz gives 882 samples. Both partials die away within a few milliseconds, so
    // the sound is a short tick.
    const std::vector<double> tick = render(0.04, {{0.0, {{2400, 1.0, 0.006}, {1200, 0.4, 0.008}}}});
    const std::vector<double> click =
        render(0.08, {{0.0, {{1500, 1.0, 0.008}, {760, 0.8, 0.018}}}, {0.012, {{1100, 0.35, 0.012}}}});
    // The second note enters 0.13 s after the first. In each note, the upper partials are two and
    // three times the first partial's frequency.
    const std::vector<double> chime =
        render(0.75, {{0.0, {{1046.5, 1.0, 0.22}, {2093.0, 0.28, 0.12}, {3139.5, 0.08, 0.08}}},
                      {0.13, {{1568.0, 0.9, 0.28}, {3136.0, 0.25, 0.14}, {4704.0, 0.06, 0.08}}}});
    return {
        {QStringLiteral("Sound/move.wav"), wave(tick, 0.30)},
        {QStringLiteral("Sound/button.wav"), wave(click, 0.45)},
        {QStringLiteral("wave/popmsg.wav"), wave(chime, 0.55)},
    };
}
