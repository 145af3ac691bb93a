// How the detector's models are read: the scanner from the copy of dlib's
// trained detector kept in the library, and both models through a stream
// that stops when asked to.
#include "platform/vision/FrontalFaceModel.h"
#include "platform/vision/StoppableInput.h"

#include <gtest/gtest.h>

#include <dlib/image_processing/frontal_face_detector.h>

#include <QByteArray>

#include <cstdio>
#include <istream>
#include <sstream>
#include <string>

namespace vorq::vision {
namespace {

TEST(VisionLoading, theKeptFrontalFaceDetectorIsDlibsOwn)
{
    const std::string dlibs = dlib::get_serialized_frontal_faces();
    const std::string kept = serializedFrontalFaceDetector();
    EXPECT_EQ(kept.size(), dlibs.size());
    if (kept == dlibs)
        return;
    // The lines to put into FrontalFaceModel.cpp when dlib's detector has
    // changed.
    ADD_FAILURE() << "dlib's trained frontal face detector differs from FrontalFaceModel.cpp; its lines follow";
    const QByteArray encoded = QByteArray::fromStdString(dlibs).toBase64();
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        std::printf("    \"%s\"\n", encoded.mid(at, 76).constData());
}

TEST(VisionLoading, aStoppableInputEndsTheStreamAtTheBlockWhereItIsAskedToStop)
{
    std::string content;
    for (int i = 0; i < 1000; ++i)
        content += char('a' + i % 26);
    const struct {
        const char* name;
        int stopBeforeBlock; // -1: never
        std::string read;
        bool stopped;
    } cases[] = {
        {"never asked", -1, content, false},
        {"asked at once", 0, "", true},
        {"asked before the third block", 2, content.substr(0, 2 * 128), true},
        // The source runs out first (eight blocks, then its end): the
        // stream ends as at any end.
        {"asked once the source ran out", 9, content, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stringbuf source(content, std::ios::in);
        int asked = 0;
        StoppableInput input(source, [&] { return c.stopBeforeBlock >= 0 && asked++ >= c.stopBeforeBlock; }, 128);
        std::istream in(&input);
        std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(input.stopped(), c.stopped);
        EXPECT_EQ(input.delivered(), qint64(c.read.size()));
    }
}

TEST(VisionLoading, aDetectorCutOffByAStopIsAnErrorToldApartFromADamagedOne)
{
    // dlib's reader meets the stop as the end of a cut-off stream.
    std::stringbuf source(serializedFrontalFaceDetector(), std::ios::in);
    int blocks = 0;
    StoppableInput input(source, [&] { return ++blocks > 1; }, 4096);
    std::istream in(&input);
    dlib::frontal_face_detector detector;
    EXPECT_THROW(dlib::deserialize(detector, in), dlib::serialization_error);
    EXPECT_TRUE(input.stopped());
    EXPECT_EQ(input.delivered(), 4096);
}

} // namespace
} // namespace vorq::vision
