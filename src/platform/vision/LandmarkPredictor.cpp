// Like the detector's translation unit: at the build's -O2 GCC leaves the
// 136-float sums unvectorised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "platform/vision/LandmarkPredictor.h"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>

#include <algorithm>
#include <istream>

namespace vorq::vision {
namespace {

// How many trees ahead the leaves are fetched: enough to cover a trip to
// memory while the sums of the trees in between run.
constexpr unsigned long prefetchDistance = 16;
constexpr unsigned long cacheLine = 64;

void prefetch(const float* begin, unsigned long count)
{
    const char* bytes = reinterpret_cast<const char*>(begin);
    const unsigned long size = count * sizeof(float);
    for (unsigned long offset = 0; offset < size; offset += cacheLine)
        __builtin_prefetch(bytes + offset);
    // Leaves need not start on a line; their last line may lie one further.
    __builtin_prefetch(bytes + size - 1);
}

// Adds the chosen leaves to the shape, tree after tree: the same sums in the
// same order as dlib's, so the same floats.
[[gnu::always_inline]] inline void addLeaves(float* sum, const float* const* leaves, unsigned long count,
                                            unsigned long size)
{
    for (unsigned long t = 0; t < std::min(prefetchDistance, count); ++t)
        prefetch(leaves[t], size);
    for (unsigned long t = 0; t < count; ++t) {
        if (t + prefetchDistance < count)
            prefetch(leaves[t + prefetchDistance], size);
        const float* leaf = leaves[t];
        for (unsigned long i = 0; i < size; ++i)
            sum[i] += leaf[i];
    }
}

// Built twice: AVX2 adds 8 floats at a time where the baseline x86-64 build
// adds 4. Plain adds, no fused multiply-add, so both give the same floats.
#if defined(__GNUC__) && defined(__x86_64__)
[[gnu::target("avx2")]] void addLeavesAvx2(float* sum, const float* const* leaves, unsigned long count,
                                             unsigned long size)
{
    addLeaves(sum, leaves, count, size);
}
#endif

void addLeavesBaseline(float* sum, const float* const* leaves, unsigned long count, unsigned long size)
{
    addLeaves(sum, leaves, count, size);
}

using AddLeaves = void (*)(float*, const float* const*, unsigned long, unsigned long);

AddLeaves chosenAddLeaves()
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return addLeavesAvx2;
#endif
    return addLeavesBaseline;
}

} // namespace

LandmarkPredictor LandmarkPredictor::read(std::istream& in)
{
    using dlib::serialization_error;
    int version = 0;
    dlib::deserialize(version, in);
    if (version != 1)
        throw serialization_error("Unexpected version found while deserializing dlib::shape_predictor.");

    LandmarkPredictor predictor;
    dlib::deserialize(predictor.m_initialShape, in);
    const unsigned long shapeSize = static_cast<unsigned long>(predictor.m_initialShape.size());
    if (shapeSize == 0 || shapeSize % 2 != 0)
        throw serialization_error("The mean shape has no points.");

    // The forests are read tree by tree into flat arrays (dlib writes a
    // std::vector as its size, then its elements), so that the 65 MB of
    // leaves are never held twice.
    unsigned long cascadeCount = 0;
    dlib::deserialize(cascadeCount, in);
    std::vector<Cascade> cascades;
    for (unsigned long c = 0; c < cascadeCount; ++c) {
        Cascade cascade;
        dlib::deserialize(cascade.treeCount, in);
        for (unsigned long t = 0; t < cascade.treeCount; ++t) {
            dlib::impl::regression_tree tree;
            deserialize(tree, in); // a friend of regression_tree, found by its namespace
            if (t == 0) {
                // The count comes from the file; a damaged one must not
                // reserve terabytes before the stream runs out.
                const unsigned long trees = std::min(cascade.treeCount, 1ul << 16);
                cascade.splitsPerTree = static_cast<unsigned long>(tree.splits.size());
                cascade.splits.reserve(trees * cascade.splitsPerTree);
                cascade.leaves.reserve(trees * (cascade.splitsPerTree + 1) * shapeSize);
            }
            if (tree.splits.size() != cascade.splitsPerTree || tree.leaf_values.size() != cascade.splitsPerTree + 1)
                throw serialization_error("The trees of a cascade differ in size.");
            // Indices too large for 32 bits are out of range anyway; they
            // are kept out of range for the check below.
            const auto index = [](unsigned long i) { return std::uint32_t(std::min<unsigned long>(i, UINT32_MAX)); };
            for (const dlib::impl::split_feature& split : tree.splits)
                cascade.splits.push_back(Split{index(split.idx1), index(split.idx2), split.thresh});
            for (const dlib::matrix<float, 0, 1>& leaf : tree.leaf_values) {
                if (static_cast<unsigned long>(leaf.size()) != shapeSize)
                    throw serialization_error("A leaf does not match the mean shape.");
                cascade.leaves.insert(cascade.leaves.end(), leaf.begin(), leaf.end());
            }
        }
        cascade.splits.shrink_to_fit();
        cascade.leaves.shrink_to_fit();
        // A tree walk ends on a leaf only when its nodes fill whole levels.
        const unsigned long leafCount = cascade.splitsPerTree + 1;
        if ((leafCount & (leafCount - 1)) != 0)
            throw serialization_error("A tree does not fill whole levels.");
        cascades.push_back(std::move(cascade));
    }

    std::vector<std::vector<unsigned long>> anchors;
    std::vector<std::vector<dlib::vector<float, 2>>> offsets;
    dlib::deserialize(anchors, in);
    dlib::deserialize(offsets, in);
    if (anchors.size() != cascades.size() || offsets.size() != cascades.size())
        throw serialization_error("The sampled pixels do not match the cascades.");
    for (size_t c = 0; c < cascades.size(); ++c) {
        Cascade& cascade = cascades[c];
        if (anchors[c].size() != offsets[c].size())
            throw serialization_error("The sampled pixels do not match their anchors.");
        for (unsigned long anchor : anchors[c])
            if (anchor >= shapeSize / 2)
                throw serialization_error("A sampled pixel is anchored to a point the shape lacks.");
        for (const Split& split : cascade.splits)
            if (split.first >= anchors[c].size() || split.second >= anchors[c].size())
                throw serialization_error("A split compares a pixel that is not sampled.");
        cascade.anchors = std::move(anchors[c]);
        cascade.offsets = std::move(offsets[c]);
    }
    predictor.m_cascades = std::move(cascades);
    return predictor;
}

dlib::full_object_detection LandmarkPredictor::operator()(const dlib::cv_image<unsigned char>& image,
                                                          const dlib::rectangle& box) const
{
    static const AddLeaves addLeavesFor = chosenAddLeaves();
    // Scratch reused from frame to frame on each thread.
    thread_local std::vector<float> pixels;
    thread_local std::vector<const float*> chosen;

    const unsigned long shapeSize = static_cast<unsigned long>(m_initialShape.size());
    dlib::matrix<float, 0, 1> shape = m_initialShape;
    float* const sum = &shape(0);
    for (const Cascade& cascade : m_cascades) {
        dlib::impl::extract_feature_pixel_values(image, box, shape, m_initialShape, cascade.anchors, cascade.offsets,
                                                 pixels);

        // Every tree's leaf depends only on the sampled pixels, so all of
        // them are known before the first sum.
        const unsigned long leafSize = (cascade.splitsPerTree + 1) * shapeSize;
        chosen.resize(cascade.treeCount);
        const Split* splits = cascade.splits.data();
        for (unsigned long t = 0; t < cascade.treeCount; ++t, splits += cascade.splitsPerTree) {
            unsigned long node = 0;
            while (node < cascade.splitsPerTree) {
                const Split& split = splits[node];
                node = pixels[split.first] - pixels[split.second] > split.threshold ? 2 * node + 1 : 2 * node + 2;
            }
            chosen[t] = cascade.leaves.data() + t * leafSize + (node - cascade.splitsPerTree) * shapeSize;
        }

        addLeavesFor(sum, chosen.data(), cascade.treeCount, shapeSize);
    }

    const dlib::point_transform_affine toImage = dlib::impl::unnormalizing_tform(box);
    std::vector<dlib::point> parts(shapeSize / 2);
    for (unsigned long i = 0; i < parts.size(); ++i)
        parts[i] = toImage(dlib::impl::location(shape, i));
    return dlib::full_object_detection(box, parts);
}

} // namespace vorq::vision
