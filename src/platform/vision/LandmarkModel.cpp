#include "platform/vision/LandmarkModel.h"

#include "platform/vision/FaceDetector.h"

#include "platform/vision/LandmarkPredictor.h"
#include "platform/vision/StoppableInput.h"

#include <dlib/serialize.h>

#include <QFile>
#include <QFileInfo>

#include <fstream>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>

namespace vorq::vision {
namespace {

constexpr unsigned long landmarkCount = 68;
constexpr char landmarkModelVariable[] = "VORQ_LANDMARK_MODEL_PATH";

struct ModelState {
    std::mutex mutex;
    QString path;
    // The file that `model` or `failure` came from.
    QString loadedPath;
    std::shared_ptr<const LandmarkPredictor> model;
    std::optional<QString> failure;
    qint64 loads = 0;
    std::function<void(qint64)> readObserver;
};

ModelState& state()
{
    // Never destroyed: a frame may still be analysed while the process exits.
    static ModelState* const instance = new ModelState;
    return *instance;
}

std::shared_ptr<const LandmarkPredictor> load(const QString& path, const std::function<void(qint64)>& observer)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw FaceDetectionError(QStringLiteral(
            "The face landmark model %1 does not exist. Set %2 to the path of dlib's "
            "shape_predictor_68_face_landmarks.dat, or install Debian's libdlib-data "
            "package, which brings it to %3.").arg(path, QLatin1String(landmarkModelVariable),
                                                   QStringLiteral(VORQ_DLIB_DATA_DIR)));
    if (!info.isFile() || !info.isReadable())
        throw FaceDetectionError(QStringLiteral(
            "The face landmark model %1 cannot be read: it is not a readable file.").arg(path));

    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!in)
        throw FaceDetectionError(QStringLiteral(
            "The face landmark model %1 cannot be opened.").arg(path));

    // Read through a buffer that ends the stream early when the application
    // ends (StoppableInput.h).
    StoppableInput input(*in.rdbuf(), [&input, &observer] {
        if (observer)
            observer(input.delivered());
        return loadingShouldStop();
    });
    std::istream stoppable(&input);
    std::shared_ptr<const LandmarkPredictor> model;
    try {
        model = std::make_shared<const LandmarkPredictor>(LandmarkPredictor::read(stoppable));
    } catch (const std::exception& error) {
        if (input.stopped())
            throw LoadingStopped(QStringLiteral("the face landmark model %1").arg(path));
        // dlib reports a damaged file as a serialization_error; a damaged size
        // field can also end in bad_alloc. Either way the file is unusable.
        throw FaceDetectionError(QStringLiteral(
            "The face landmark model %1 is damaged and cannot be loaded (%2). Reinstall "
            "Debian's libdlib-data package.").arg(path, QString::fromLocal8Bit(error.what()).trimmed()));
    }
    if (model->partCount() != landmarkCount)
        throw FaceDetectionError(QStringLiteral(
            "The face landmark model %1 has %2 points per face; the detector needs the "
            "68-point model.").arg(path).arg(model->partCount()));
    return model;
}

} // namespace

QString defaultLandmarkModelPath()
{
    const QString fromEnvironment = qEnvironmentVariable(landmarkModelVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral(VORQ_DLIB_DATA_DIR "/shape_predictor_68_face_landmarks.dat");
}

QString landmarkModelPath()
{
    ModelState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.path.isEmpty() ? defaultLandmarkModelPath() : s.path;
}

void setLandmarkModelPath(const QString& path)
{
    ModelState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.path = path;
    s.loadedPath.clear();
    s.model.reset();
    s.failure.reset();
}

void setLandmarkModelReadObserver(std::function<void(qint64 bytesRead)> observer)
{
    ModelState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.readObserver = std::move(observer);
}

qint64 landmarkModelLoadCount()
{
    ModelState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.loads;
}

std::shared_ptr<const LandmarkPredictor> landmarkModel()
{
    ModelState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A model loaded ahead of the first detection may come from before the
    // host named its file; what the path names now is what counts.
    const QString path = s.path.isEmpty() ? defaultLandmarkModelPath() : s.path;
    if (path != s.loadedPath) {
        s.model.reset();
        s.failure.reset();
    }
    if (s.model)
        return s.model;
    if (s.failure)
        throw FaceDetectionError(*s.failure);
    ++s.loads;
    s.loadedPath = path;
    try {
        s.model = load(path, s.readObserver);
    } catch (const LoadingStopped&) {
        // Neither a model nor a failure: the next call loads again.
        s.loadedPath.clear();
        throw;
    } catch (const FaceDetectionError& error) {
        s.failure = error.localizedDescription();
        throw;
    }
    return s.model;
}

} // namespace vorq::vision
