// Where an installed library looks for the detector's landmark model, and what
// a host is told when it is not there.

#include "platform/vision/FaceDetector.h"
#include "platform/vision/LandmarkModel.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

using namespace vorq::vision;

namespace {

// The environment variable a host sets to point the library at the landmark model file.
constexpr char variable[] = "VORQ_LANDMARK_MODEL_PATH";
const QString builtInPath = QStringLiteral("/usr/share/dlib/shape_predictor_68_face_landmarks.dat");

class ModelFileRule : public ::testing::Test {
protected:
    // Records both whether the variable was set and its value, because an unset variable and one
    // set to an empty value are different states to restore.
    void SetUp() override
    {
        saved = qgetenv(variable);
        hadValue = qEnvironmentVariableIsSet(variable);
    }
    void TearDown() override
    {
        if (hadValue)
            qputenv(variable, saved);
        else
            qunsetenv(variable);
        setLandmarkModelPath({}); // forget what the test loaded or failed to load
    }

    QByteArray saved;
    bool hadValue = false;
};

} // namespace

TEST_F(ModelFileRule, theEnvironmentVariableNamesTheFileElseTheBuiltInDataFolder)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> value;
        QString expected;
    };
    // An empty value falls back to the built-in path just as an unset variable does; only a
    // non-empty value is taken as the file.
    const Case cases[] = {
        {"unset", std::nullopt, builtInPath},
        {"empty", QByteArray(), builtInPath},
        {"set", QByteArray("/opt/models/landmarks.dat"), QStringLiteral("/opt/models/landmarks.dat")},
    };
    for (const Case& c : cases) {
        if (c.value)
            qputenv(variable, *c.value);
        else
            qunsetenv(variable);
        EXPECT_EQ(defaultLandmarkModelPath(), c.expected) << c.name;
        // With no path set through setLandmarkModelPath, the path in use follows the variable just
        // as the default does.
        EXPECT_EQ(landmarkModelPath(), c.expected) << c.name;
    }
}

TEST_F(ModelFileRule, aMissingFileIsAnErrorThatSaysHowToProvideIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("landmarks.dat"));
    qputenv(variable, missing.toLocal8Bit());
    // Clears any remembered path so that the next load reads the variable afresh.
    setLandmarkModelPath({});
    try {
        // The error text must name the missing file, the variable and the data package, so a host
        // learns both ways to provide the model.
        landmarkModel();
        FAIL() << "a missing model loaded";
    } catch (const FaceDetectionError& error) {
        const QString text = error.localizedDescription();
        EXPECT_TRUE(text.contains(missing)) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(variable))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("libdlib-data"))) << text.toStdString();
    }
}

TEST_F(ModelFileRule, theModelNamedByTheVariableIsTheOneLoaded)
{
    qputenv(variable, builtInPath.toLocal8Bit());
    setLandmarkModelPath({});
    // The load count shows that the model was read from the file here rather than taken from an
    // earlier load.
    const qint64 loadsBefore = landmarkModelLoadCount();
    EXPECT_NE(landmarkModel(), nullptr);
    EXPECT_EQ(landmarkModelLoadCount(), loadsBefore + 1);
}

// A model loaded before the host named its file (the camera screen loads it
// ahead as soon as it is created) does not stand in for the named one.
TEST_F(ModelFileRule, aModelLoadedBeforeTheVariableWasSetGivesWayToTheNamedFile)
{
    qunsetenv(variable);
    setLandmarkModelPath({});
    // Preparing a detector loads the model from the built-in path before the variable names
    // another file.
    faceDetector(FaceDetectorOptions{})->prepare();
    ASSERT_NE(landmarkModel(), nullptr);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("landmarks.dat"));
    qputenv(variable, missing.toLocal8Bit());
    try {
        // Without another call to setLandmarkModelPath, the changed variable alone must make this
        // request fail for the new file instead of returning the model already in memory.
        landmarkModel();
        FAIL() << "the model loaded before the variable was set answered for " << missing.toStdString();
    } catch (const FaceDetectionError& error) {
        EXPECT_TRUE(error.localizedDescription().contains(missing)) << error.localizedDescription().toStdString();
    }
}
