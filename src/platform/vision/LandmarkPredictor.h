#pragma once
// dlib's 68-point shape predictor (a cascade of regression-tree forests),
// read from dlib's model file into a layout that is quick to evaluate, and
// evaluated with the same arithmetic as dlib's shape_predictor, so it places
// the same landmarks.
//
// dlib keeps every tree's splits and every leaf in its own heap block; a
// face then reads 7500 leaves of 136 floats (15 cascades of 500 trees) from
// all over the model's 65 MB of leaves and waits for memory on each. Here every cascade's splits and leaves
// lie in one array, so that all the leaves a cascade needs are found first
// and fetched ahead of the sums.
//
// Thread safety: after read() the predictor is immutable; one predictor may
// place landmarks on several threads at once.

#include <dlib/image_processing/full_object_detection.h>
#include <dlib/matrix.h>
#include <dlib/opencv/cv_image.h>

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace vorq::vision {

class LandmarkPredictor {
public:
    // Reads a model written by dlib's serialize(shape_predictor). Throws
    // dlib::serialization_error (or std::bad_alloc on a damaged size field)
    // when the stream does not hold a consistent model.
    static LandmarkPredictor read(std::istream& in);

    unsigned long partCount() const { return static_cast<unsigned long>(m_initialShape.size() / 2); }

    // The landmarks of the face in box, in pixels of image.
    dlib::full_object_detection operator()(const dlib::cv_image<unsigned char>& image,
                                           const dlib::rectangle& box) const;

private:
    struct Split {
        std::uint32_t first;  // index of a sampled pixel
        std::uint32_t second; // index of another
        float threshold;      // the node goes left when first - second > threshold
    };
    struct Cascade {
        // Sampled pixels: a landmark of the shape and an offset from it.
        std::vector<unsigned long> anchors;
        std::vector<dlib::vector<float, 2>> offsets;
        // Trees of splitsPerTree nodes in breadth-first order and
        // splitsPerTree + 1 leaves of shapeSize floats each, tree after tree.
        unsigned long treeCount = 0;
        unsigned long splitsPerTree = 0;
        std::vector<Split> splits;
        std::vector<float> leaves;
    };

    dlib::matrix<float, 0, 1> m_initialShape;
    std::vector<Cascade> m_cascades;
};

} // namespace vorq::vision
