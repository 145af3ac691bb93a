// Makes the frame sequences that the demo's scripted camera plays for a whole
// liveness run and for a manual run, from the real photos that
// scripts/fetch-test-photos.sh caches.
//
//   demo_frames [--photos DIR] [--out DIR] [--directions D,D,D]
//
// Each pose (a face looking into the camera, turned left, turned right, looking
// down) is a portrait 720x1280 frame with the head filling the camera oval.
// The photos hold many faces but no one person who shows every pose: each pose
// is the first face that shows it, so the poses come from different people and
// the face changes at each turn (left and right may be one face and its mirror
// image). The detector judges the pose, not the person.
// The face detector reads every pose as the camera screen runs it; a pose only
// counts when it clears its threshold with a margin, so the frames show what
// they claim. Written to the output folder (default
// $HOME/.cache/VorqIosFaceRecon/demo-frames):
//   poses/<pose>.jpg         one picture per pose that passed
//   poses/directions.txt     the directions the poses can show, one line
//   liveness/NNNN.jpg        the run: frontal, then each direction with a
//                            return to frontal between turns (links to poses/)
//   liveness/directions.txt  the directions of that run, in order, one line
//                            (the demo hands them to its service)
//   manual/0000.jpg          the frontal pose alone (a link to poses/), which
//                            the camera plays in a loop: the photo the shutter
//                            takes shows the face the user saw
// Prints one line per candidate with the angles read, the chosen poses with the
// face each comes from, and how many people the run shows.
// Exit status 1 when a frontal face or one of the asked directions cannot be
// shown.
#include "platform/vision/FaceDetector.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace {

using namespace vorq::vision;

constexpr QSize kFrameSize(720, 1280);
// The face's frame (brows to chin, cheek to cheek) at this share of the frame's
// width puts the whole head inside the camera screen's oval.
constexpr double kFaceWidth = 0.66;
// The oval sits a little above the middle of the screen.
constexpr double kFaceCentreY = 0.45;
// Degrees that a pose must clear its threshold by: the detector's angles move
// a little with scaling and compression.
constexpr double kMargin = 3.0;

struct Candidate {
    const char* name;
    const char* file;
    QRect face; // the face's frame in the photo, as the detector reads it
    bool mirrored;
};

// Faces of the fetched photos. A mirrored face reads the opposite yaw.
const Candidate kCandidates[] = {
    {"sample3 middle", "sample3.jpg", QRect(1025, 251, 259, 259), false},
    {"sample3 left", "sample3.jpg", QRect(568, 376, 216, 216), false},
    {"sample1 right", "sample1.jpg", QRect(1451, 233, 216, 216), false},
    {"astronaut", "astronaut.png", QRect(179, 83, 88, 88), false},
    {"sample5 middle left", "sample5.jpg", QRect(615, 448, 216, 216), false},
    {"sample5 middle left, mirrored", "sample5.jpg", QRect(615, 448, 216, 216), true},
    {"sample1 left", "sample1.jpg", QRect(376, 375, 216, 216), false},
    {"sample1 left, mirrored", "sample1.jpg", QRect(376, 375, 216, 216), true},
    {"sample2 right", "sample2.jpg", QRect(1446, 213, 181, 181), false},
    {"sample1 middle", "sample1.jpg", QRect(829, 471, 216, 216), false},
    {"sample5 top right", "sample5.jpg", QRect(1090, 234, 180, 180), false},
};

// The liveness thresholds of the camera screen, each cleared by kMargin.
bool centred(const Face& f) { return std::abs(f.yaw) < 5.0 - kMargin && std::abs(f.pitch) < 10.0 - kMargin; }
std::optional<QString> direction(const Face& f)
{
    // The same order as the liveness judgement: sideways first.
    if (f.yaw < -32.0 - kMargin) return QStringLiteral("left");
    if (f.yaw > 32.0 + kMargin) return QStringLiteral("right");
    if (std::abs(f.yaw) > 32.0 - kMargin) return std::nullopt;
    if (f.pitch > 20.0 + kMargin) return QStringLiteral("up");
    if (f.pitch < -15.0 - kMargin) return QStringLiteral("down");
    return std::nullopt;
}

QImage pose(const QImage& photo, const Candidate& candidate)
{
    QImage picture(kFrameSize, QImage::Format_RGB32);
    picture.fill(QColor(110, 110, 110));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = kFaceWidth * kFrameSize.width() / candidate.face.width();
    painter.translate(kFrameSize.width() / 2.0, kFrameSize.height() * kFaceCentreY);
    painter.scale(candidate.mirrored ? -scale : scale, scale);
    painter.translate(-QRectF(candidate.face).center());
    painter.drawImage(QPointF(0, 0), photo);
    painter.end();
    return picture;
}

// The frame as it will be read back from its JPEG file: the detector judges
// exactly the pixels the camera will play.
QByteArray jpeg(const QImage& frame)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    frame.save(&buffer, "JPEG", 92);
    return bytes;
}

std::optional<Face> onlyFace(const QImage& frame)
{
    // The camera screen's detector settings.
    FaceDetectorOptions options;
    options.performanceMode = PerformanceMode::fast;
    options.minFaceSize = 0.6;
    const std::vector<Face> faces = faceDetector(options)->results({frame, ImageOrientation::up});
    if (faces.size() != 1)
        return std::nullopt;
    return faces.front();
}

bool writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

// A pose shown on this many frames in a row.
struct Hold {
    QString pose;
    int frames;
};

int frameCount(const std::vector<Hold>& holds)
{
    int count = 0;
    for (const Hold& hold : holds)
        count += hold.frames;
    return count;
}

// Replaces the folder's frames with links to the poses, numbered in play order.
bool writeSequence(QDir folder, const std::vector<Hold>& holds)
{
    for (const QString& old : folder.entryList(QDir::Files | QDir::System))
        folder.remove(old);
    int index = 0;
    for (const Hold& hold : holds) {
        for (int i = 0; i < hold.frames; ++i, ++index) {
            const QString link = folder.filePath(QStringLiteral("%1.jpg").arg(index, 4, 10, QLatin1Char('0')));
            if (!QFile::link(QStringLiteral("../poses/%1.jpg").arg(hold.pose), link))
                return false;
        }
    }
    return true;
}

int fail(const QString& message)
{
    std::fprintf(stderr, "demo_frames: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes the demo's scripted-camera frames."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("photos"), QStringLiteral("Folder of the fetched test photos."),
                      QStringLiteral("dir"), QDir::home().filePath(QStringLiteral(".cache/VorqIosFaceRecon/photos"))});
    parser.addOption({QStringLiteral("out"), QStringLiteral("Output folder."), QStringLiteral("dir"),
                      QDir::home().filePath(QStringLiteral(".cache/VorqIosFaceRecon/demo-frames"))});
    parser.addOption({QStringLiteral("directions"),
                      QStringLiteral("The three directions of the liveness run (default: the shown ones)."),
                      QStringLiteral("list")});
    parser.process(app);

    const QDir photos(parser.value(QStringLiteral("photos")));
    const QDir out(parser.value(QStringLiteral("out")));
    if (!out.mkpath(QStringLiteral("poses")) || !out.mkpath(QStringLiteral("liveness"))
        || !out.mkpath(QStringLiteral("manual")))
        return fail(QStringLiteral("cannot create %1").arg(out.path()));

    std::map<QString, QByteArray> chosen; // pose name -> JPEG file
    std::map<QString, const Candidate*> source; // pose name -> the face it shows
    try {
        for (const Candidate& candidate : kCandidates) {
            QImageReader reader(photos.filePath(QString::fromUtf8(candidate.file)));
            reader.setAutoTransform(true);
            const QImage photo = reader.read();
            if (photo.isNull())
                return fail(QStringLiteral("cannot read %1 (%2); run scripts/fetch-test-photos.sh first")
                                .arg(reader.fileName(), reader.errorString()));
            const QByteArray file = jpeg(pose(photo, candidate));
            const std::optional<Face> face = onlyFace(QImage::fromData(file, "JPEG"));
            if (!face) {
                std::printf("candidate %-32s no single face\n", candidate.name);
                continue;
            }
            const QString shown = centred(*face) ? QStringLiteral("frontal") : direction(*face).value_or(QString());
            std::printf("candidate %-32s yaw=%6.1f pitch=%6.1f width=%.2f -> %s\n", candidate.name, face->yaw,
                        face->pitch, face->frame.width() / kFrameSize.width(),
                        shown.isEmpty() ? "nothing" : qPrintable(shown));
            if (!shown.isEmpty() && !chosen.count(shown)) {
                chosen[shown] = file;
                source[shown] = &candidate;
            }
        }
    } catch (const FaceDetectionError& error) {
        return fail(error.localizedDescription());
    }
    if (!chosen.count(QStringLiteral("frontal")))
        return fail(QStringLiteral("no photo shows a face looking into the camera"));

    QStringList shownDirections;
    for (const auto& [name, file] : chosen) {
        const QString path = out.filePath(QStringLiteral("poses/%1.jpg").arg(name));
        QSaveFile poseFile(path);
        if (!poseFile.open(QIODevice::WriteOnly) || poseFile.write(file) != file.size() || !poseFile.commit())
            return fail(QStringLiteral("cannot write %1").arg(path));
        if (name != QLatin1String("frontal"))
            shownDirections.append(name);
        std::printf("pose %s: %s (from %s)\n", qPrintable(name), qPrintable(path), source.at(name)->name);
    }

    // The manual shutter photographs whatever frame is up when it is pressed,
    // so a manual run plays nothing but the frontal face: the photo shows the
    // face that the user saw.
    const QDir manual(out.filePath(QStringLiteral("manual")));
    if (!writeSequence(manual, {{QStringLiteral("frontal"), 1}}))
        return fail(QStringLiteral("cannot write the frames in %1").arg(manual.path()));
    std::printf("sequence %s: the frontal face (from %s), steady\n", qPrintable(manual.path()),
                source.at(QStringLiteral("frontal"))->name);

    if (shownDirections.isEmpty())
        return fail(QStringLiteral("no photo shows a turned face"));
    if (!writeText(out.filePath(QStringLiteral("poses/directions.txt")), shownDirections.join(QLatin1Char(',')) + QLatin1Char('\n')))
        return fail(QStringLiteral("cannot write %1/poses/directions.txt").arg(out.path()));

    QStringList run = parser.isSet(QStringLiteral("directions"))
                          ? parser.value(QStringLiteral("directions")).split(QLatin1Char(','))
                          : shownDirections;
    while (run.size() < 3)
        run.append(shownDirections.at(run.size() % shownDirections.size()));
    if (run.size() != 3)
        return fail(QStringLiteral("a liveness run has three directions"));
    for (const QString& d : run) {
        if (!chosen.count(d))
            return fail(QStringLiteral("the photos cannot show the direction \"%1\"").arg(d));
    }

    // Holds in frames, at the demo's 10 frames per second: the detector loads
    // its model on the first frame and drops frames while busy, so every pose
    // stays long enough to be seen on more than five frames in a row.
    std::vector<Hold> holds = {{QStringLiteral("frontal"), 30}};
    for (int i = 0; i < 3; ++i) {
        holds.push_back({run.at(i), 15});
        holds.push_back({QStringLiteral("frontal"), i == 2 ? 40 : 15});
    }
    QDir sequence(out.filePath(QStringLiteral("liveness")));
    if (!writeSequence(sequence, holds))
        return fail(QStringLiteral("cannot write the frames in %1").arg(sequence.path()));
    if (!writeText(sequence.filePath(QStringLiteral("directions.txt")), run.join(QLatin1Char(',')) + QLatin1Char('\n')))
        return fail(QStringLiteral("cannot write %1/directions.txt").arg(sequence.path()));
    std::printf("sequence %s: %d frames, directions %s\n", qPrintable(sequence.path()), frameCount(holds),
                qPrintable(run.join(QLatin1Char(','))));
    // A face is one person in one photo; its mirror image is the same person.
    std::set<std::pair<QString, std::tuple<int, int, int, int>>> people;
    for (const QString& pose : QStringList{QStringLiteral("frontal")} + run) {
        const Candidate& face = *source.at(pose);
        people.insert({QString::fromUtf8(face.file),
                       {face.face.x(), face.face.y(), face.face.width(), face.face.height()}});
    }
    if (people.size() > 1)
        std::printf("note: the poses show %zu different people, so the face changes from pose to pose\n",
                    people.size());
    return 0;
}
