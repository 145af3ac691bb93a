// The library's resource bundle (arrow images, spoken prompts) and bundles that
// stand in for it. The player itself is tested in platform_audio_test.cpp.
#include "platform/Bundle.h"
#include "platform/audio/AudioPlayer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorq;

namespace {

// The four arrow names. Each has a still image under this name and a second animation frame under
// the name plus "_fwd", and expectedSense gives the direction it must point.
const QStringList directions{"up", "down", "left", "right"};

// Centre of the arrow's opaque pixels.
QPointF centreOfMass(const QImage& image)
{
    // Each pixel counts by its alpha from 0 to 1, so transparent pixels add nothing. A single
    // half-opaque pixel at (4, 6) gives x 2, y 3, total 0.5, and the centre comes out as (4, 6).
    double x = 0, y = 0, total = 0;
    for (int j = 0; j < image.height(); ++j)
        for (int i = 0; i < image.width(); ++i) {
            const double a = image.pixelColor(i, j).alphaF();
            x += a * i;
            y += a * j;
            total += a;
        }
    // An image with no opaque pixel at all gives (0, 0) instead of dividing by zero.
    return total > 0 ? QPointF(x / total, y / total) : QPointF();
}

// How wide the arrow is across `sense` on the line `offset` pixels from its
// centre of mass along `sense`.
int widthAcross(const QImage& image, QPointF sense, double offset)
{
    // Converting to ARGB32 first lets pixelColor report alpha the same way whatever format the
    // bundle's image was loaded in.
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    // The probe line lies offset pixels from the centre of mass along sense. For "up", sense is
    // (0, -1), so an offset of 20 puts it 20 pixels above that centre.
    const QPointF line = centreOfMass(img) + sense * offset;
    int count = 0;
    // A vertical sense counts across a row and a horizontal sense counts down a column. Only
    // pixels more than half opaque (alpha above 128 of 255) count as arrow.
    if (sense.x() == 0) {
        for (int i = 0; i < img.width(); ++i)
            count += img.pixelColor(i, int(line.y())).alpha() > 128;
    } else {
        for (int j = 0; j < img.height(); ++j)
            count += img.pixelColor(int(line.x()), j).alpha() > 128;
    }
    return count;
}

// Image y grows downward, so "up" is negative y. Any name that is not matched falls through to
// right.
QPointF expectedSense(const QString& direction)
{
    if (direction == "up") return {0, -1};
    if (direction == "down") return {0, 1};
    if (direction == "left") return {-1, 0};
    return {1, 0};
}

// Dot product: the signed length of v along a unit sense, positive when v points the same way.
double along(QPointF v, QPointF sense) { return v.x() * sense.x() + v.y() * sense.y(); }

} // namespace

// Looking up the library identifier gives a bundle, and repeated lookups compare equal as the same
// shared instance. Any other identifier, including the empty one, gives null.
TEST(Bundle, TheLibraryBundleIsFoundByItsIdentifierOnly)
{
    auto bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.vorq.VorqIosFaceRecon");
    EXPECT_EQ(Bundle::bundleWithIdentifier(Bundle::libraryIdentifier), bundle);
    EXPECT_FALSE(Bundle::bundleWithIdentifier("com.vorq.Other"));
    EXPECT_FALSE(Bundle::bundleWithIdentifier(""));
}

TEST(Bundle, ArrowsPointAndMoveTheirWay)
{
    auto bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    ASSERT_TRUE(bundle);
    for (const QString& direction : directions) {
        SCOPED_TRACE(direction.toStdString());
        auto still = bundle->image(direction);
        auto ahead = bundle->image(direction + "_fwd");
        ASSERT_TRUE(still && ahead);
        // Both frames must be the same size so the animation can swap them without a jump.
        EXPECT_GE(still->width(), 64);
        EXPECT_EQ(still->size(), ahead->size());
        EXPECT_TRUE(still->hasAlphaChannel()) << "the camera picture must show around the arrow";
        // sense is a unit vector, so the offsets 20 and -20 below are pixels ahead of and behind
        // the centre. With integer maths, a shaft 10 pixels wide needs a head of at least 16 (10 *
        // 3 / 2 = 15).
        const QPointF sense = expectedSense(direction);
        // The head (wide) is ahead of the middle, the shaft (narrow) behind.
        EXPECT_GT(widthAcross(*still, sense, 20), widthAcross(*still, sense, -20) * 3 / 2);
        // The second frame is the same arrow moved ahead, so the animation
        // pushes towards the asked direction.
        EXPECT_GT(along(centreOfMass(*ahead) - centreOfMass(*still), sense), 10);
    }
}

// A name with its ".png" extension finds the same kind of image as the bare name. Unknown and
// empty names give null rather than an empty image.
TEST(Bundle, ImagesAreFoundWithOrWithoutTheirExtension)
{
    auto bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->image("up.png"));
    EXPECT_FALSE(bundle->image("sideways"));
    EXPECT_FALSE(bundle->image(""));
}

// Each spoken prompt must resolve to an absolute path on disk whose bytes match the compiled-in
// resource, and AudioPlayer must accept that file.
TEST(Bundle, EveryPromptIsAFileTheAudioPlayerOpens)
{
    auto bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    ASSERT_TRUE(bundle);
    for (const QString name : {"up", "down", "left", "right", "center"}) {
        SCOPED_TRACE(name.toStdString());
        auto path = bundle->pathForResource(name, "mp3");
        ASSERT_TRUE(path);
        EXPECT_TRUE(QFileInfo(*path).isAbsolute());
        // The ":/" prefix names a Qt resource built into the binary; the returned path must be a
        // separate real file with identical contents.
        QFile compiled(":/VorqIosFaceRecon/" + name + ".mp3");
        QFile copied(*path);
        ASSERT_TRUE(compiled.open(QIODevice::ReadOnly) && copied.open(QIODevice::ReadOnly));
        EXPECT_EQ(copied.readAll(), compiled.readAll());
        QString error;
        // AudioPlayer::create reports why it failed through error, which is printed when no player
        // comes back.
        auto player = AudioPlayer::create(QUrl::fromLocalFile(*path), &error);
        EXPECT_TRUE(player) << error.toStdString();
        // Asked again, the same copy answers.
        EXPECT_EQ(bundle->pathForResource(name, "mp3"), path);
    }
    // A wrong extension finds nothing, and a name that climbs out of the folder is refused. An
    // empty type with the extension in the name resolves to the same path as name plus type.
    EXPECT_FALSE(bundle->pathForResource("center", "wav"));
    EXPECT_FALSE(bundle->pathForResource("../VorqIosFaceRecon/center", "mp3"));
    EXPECT_EQ(bundle->pathForResource("center.mp3", ""), bundle->pathForResource("center", "mp3"));
}

// Once the on-disk copy is gone, the bundle must not hand out a dead path; the next request writes
// the copy again.
TEST(Bundle, APromptCopyThatWasRemovedIsMadeAgain)
{
    auto bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    ASSERT_TRUE(bundle);
    const auto first = bundle->pathForResource("left", "mp3");
    ASSERT_TRUE(first);
    // What a temp-folder cleaner does to a long-running process.
    ASSERT_TRUE(QFile::remove(*first));

    const auto again = bundle->pathForResource("left", "mp3");
    ASSERT_TRUE(again);
    QFile copied(*again);
    QFile compiled(":/VorqIosFaceRecon/left.mp3");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly)) << again->toStdString();
    ASSERT_TRUE(compiled.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), compiled.readAll());
}

// withoutResources takes full file names with extensions and returns a reduced bundle while the
// original keeps every resource. The global registry then overrides what an identifier resolves
// to.
TEST(Bundle, TestsCanStandInABundleThatLacksResourcesOrNone)
{
    auto library = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    ASSERT_TRUE(library);
    auto lacking = library->withoutResources({"center.mp3", "up_fwd.png"});
    EXPECT_FALSE(lacking->pathForResource("center", "mp3"));
    EXPECT_FALSE(lacking->image("up_fwd"));
    EXPECT_TRUE(lacking->pathForResource("up", "mp3"));
    EXPECT_TRUE(library->pathForResource("center", "mp3")) << "the original keeps everything";

    Bundle::registerBundle(Bundle::libraryIdentifier, lacking);
    EXPECT_EQ(Bundle::bundleWithIdentifier(Bundle::libraryIdentifier), lacking);
    // Registering nullptr differs from unregistering: the identifier then resolves to nothing at
    // all.
    Bundle::registerBundle(Bundle::libraryIdentifier, nullptr);
    EXPECT_FALSE(Bundle::bundleWithIdentifier(Bundle::libraryIdentifier));
    // This restores the registry, so later tests in the same process find the real library bundle
    // again.
    Bundle::unregisterBundle(Bundle::libraryIdentifier);
    EXPECT_EQ(Bundle::bundleWithIdentifier(Bundle::libraryIdentifier), library);
}

// A plain folder can serve as a bundle. pathForResource only needs the file to exist, so a text
// file named center.mp3 is still returned.
TEST(Bundle, AFolderCanBeABundle)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile::copy(":/VorqIosFaceRecon/left.png", folder.filePath("left.png"));
    QFile text(folder.filePath("center.mp3"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a sound");
    text.close();

    Bundle bundle("com.example.test", folder.path() + "/");
    EXPECT_TRUE(bundle.image("left"));
    EXPECT_FALSE(bundle.image("right"));
    // The returned path is the absolute form of the file inside the folder.
    EXPECT_EQ(bundle.pathForResource("center", "mp3"), QFileInfo(folder.filePath("center.mp3")).absoluteFilePath());
    EXPECT_FALSE(bundle.pathForResource("up", "mp3"));
}
