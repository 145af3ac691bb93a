// Prints how long AudioPlayer::create plus play() keeps the main queue busy:
// the first prompt of the process (which pays for whatever the audio layer
// sets up once) and the median and worst of the prompts after it, cycling
// through the five bundled prompts. That time is what the liveness step, and
// the frame queue waiting on it, loses per spoken prompt.
//
// A second line tells how long the sound thread then takes to take the prompt
// up (decoded and sounding, or silent without a device): the first prompt
// pays for the device probe and its decoding, later ones only for their
// first decoding. The bench waits for that outside the main-queue figure.
//
// Usage: audio_prompt_bench [later-prompt count, default 200]

#include "platform/Bundle.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vorq;

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int later = argc > 1 ? std::max(1, atoi(argv[1])) : 200;

    auto bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    if (!bundle) {
        std::fprintf(stderr, "no library bundle\n");
        return 1;
    }
    QList<QUrl> prompts;
    for (const char* name : {"up", "down", "left", "right", "center"})
        prompts.append(QUrl::fromLocalFile(*bundle->pathForResource(QString::fromLatin1(name), "mp3")));

    std::vector<double> ms;
    std::vector<double> settleMs;
    std::shared_ptr<AudioPlayer> current;
    // Each prompt runs as its own main-queue item, as in the liveness step, so
    // the event loop (and the audio layer's own events) turn between them.
    std::function<void(int)> next = [&](int index) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        auto player = AudioPlayer::create(prompts[index % prompts.size()], &error);
        if (!player) {
            std::fprintf(stderr, "create failed: %s\n", qPrintable(error));
            app.exit(1);
            return;
        }
        current = player; // replaces (and so releases) the previous prompt
        current->play();
        ms.push_back(timer.nsecsElapsed() / 1e6);
        while (current->playbackState() == AudioPlayer::PlaybackState::starting)
            QThread::usleep(20);
        settleMs.push_back(timer.nsecsElapsed() / 1e6);
        if (index == later) {
            app.exit(0);
            return;
        }
        // A pause like the one between two prompts of a run, shortened.
        QTimer::singleShot(5, [&, index] { next(index + 1); });
    };
    DispatchQueue::main()->async([&] { next(0); });
    const int rc = app.exec();
    current.reset();
    if (rc != 0 || ms.size() < 2)
        return 1;

    std::vector<double> rest(ms.begin() + 1, ms.end());
    std::sort(rest.begin(), rest.end());
    std::printf("first prompt: %.2f ms; later prompts (%zu): median %.3f ms, p90 %.3f ms, worst %.3f ms\n",
                ms.front(), rest.size(), rest[rest.size() / 2], rest[rest.size() * 9 / 10], rest.back());
    std::vector<double> restSettled(settleMs.begin() + 1, settleMs.end());
    std::sort(restSettled.begin(), restSettled.end());
    std::printf("sound thread took it up after: first prompt %.2f ms; later prompts median %.3f ms, worst %.3f ms\n",
                settleMs.front(), restSettled[restSettled.size() / 2], restSettled.back());
    return 0;
}
