/*
 * Checks the direction, surface, point-set and weighted samplers mostly by statistics. A sample is
 * mapped to a pair (u, v) that is uniform on the unit square if the sampler has the right density,
 * and the pairs are binned and judged by chi-square. Exact corner cases use a generator that
 * replays queued values, and the Poisson disk is compared with a brute-force construction.
 * Samplers that accept a generator get one with a fixed seed. Those that draw from the thread's
 * generator need GlobalResetRandomSeeds before their draws, or their results would depend on the
 * tests run earlier.
 */
#include "core/DisturbedNormalRandomSampler.h"
#include "core/PoissonDisk.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomSamplers.h"
#include "core/SphericalDistribution.h"
#include "core/Stratified2DSampler.h"
#include "core/ThreadRandomGen.h"
#include "core/WeightedDistributionSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using Vorel::Normal;
using Vorel::Point;
using Vorel::RandomGeneratorMersenne;
using Vorel::Vector;

constexpr double Pi = 3.14159265358979323846;

// Hands out the values a test queues, to reach the samplers' exact corner cases.
class FixedGenerator : public Vorel::RandomNumberGenerator {
public:
    // A test must queue at least as many scalars as the sampler draws, since reading from an empty
    // deque is undefined.
    explicit FixedGenerator(std::deque<double> values) : values_(std::move(values)) {}
    double getScalar() override {
        const double value = values_.front();
        values_.pop_front();
        return value;
    }
    // A scaled draw takes one queued value, as the plain one does, so the queue holds unscaled
    // values in the order of the calls.
    double getScalar(const double& max) override { return getScalar() * max; }
    // Only uniform scalars come from the queue. The other draws return constants, and seeding
    // leaves the queue as it is.
    std::uint32_t getInteger() override { return 0; }
    std::uint32_t getInteger(const std::uint32_t&) override { return 0; }
    bool getBool() override { return false; }
    bool getBool(const double&) override { return false; }
    double getScalarNormal(const double&, const double&) override { return 0; }
    void seed(std::uint32_t) override {}
    void seed() override {}

private:
    std::deque<double> values_;
};

// Counts samples in equal-probability bins of (u, v), both expected uniform on [0, 1), and
// returns Pearson's chi-square.
class UniformBins {
public:
    explicit UniformBins(int side) : side_(side), counts_(side * side) {}
    void Add(double u, double v) {
        // A coordinate of exactly 1 would select bin 10 of 10, so it is put into the last one.
        // Conversion to int truncates towards zero, so a rounding error such as -1e-7 still lands
        // in bin 0.
        const int i = std::min(int(u * side_), side_ - 1);
        const int j = std::min(int(v * side_), side_ - 1);
        // A failed ASSERT leaves only this function, not the calling test: the sample stays
        // uncounted, the test is marked as failed and its loop goes on. These macros also require
        // a function that returns void.
        ASSERT_GE(i, 0);
        ASSERT_GE(j, 0);
        ++counts_[i * side_ + j];
        ++total_;
    }
    double ChiSquare() const {
        // With 100000 samples in 100 bins, each bin expects 1000. At least one sample must have
        // been added, because an empty grid divides 0 by 0 and the resulting NaN fails the
        // comparison with the limit.
        const double expected = double(total_) / counts_.size();
        double sum = 0;
        for (int count : counts_)
            sum += (count - expected) * (count - expected) / expected;
        return sum;
    }

private:
    int side_;
    std::vector<int> counts_;
    long total_ = 0;
};

// 10 x 10 bins give 99 degrees of freedom; a fair sampler exceeds 148.2 with probability 0.001.
constexpr double ChiSquare99At001 = 148.2;

double Azimuth01(const Vector& d, const Vector& t, const Vector& b) {
    // The angle of d about the axis perpendicular to t and b, as a fraction of a full turn
    // starting at t. atan2 returns negative angles for the second half turn, so d = -b gives
    // -pi/2, then 3 pi/2, and finally 0.75.
    const double phi = std::atan2(Dot(d, b), Dot(d, t));
    return (phi < 0 ? phi + 2 * Pi : phi) / (2 * Pi);
}

// An orthonormal frame (t, b, n) around unit n.
void Frame(const Vector& n, Vector& t, Vector& b) {
    // The helper axis must not be nearly parallel to n, or the cross product gets so short that
    // its direction is mostly rounding error. The x axis serves unless n leans close to it. For n
    // = (0, 0, 1) this gives t = (0, 1, 0) and b = (-1, 0, 0).
    t = Normalize(std::fabs(n.x) < 0.9f ? Cross(n, Vector(1, 0, 0)) : Cross(n, Vector(0, 1, 0)));
    // n and t are perpendicular unit vectors, so their product already has length 1.
    b = Cross(n, t);
}

// Two axis directions and two oblique ones with mixed signs, so that a sampler correct only about
// +z would fail.
const Vector TestNormals[] = {Vector(0, 0, 1), Vector(0, -1, 0), Normalize(Vector(1, 2, -3)),
                              Normalize(Vector(-0.3f, 0.1f, 0.2f))};

TEST(SphericalRandomSampler, UniformOverTheSphere) {
    RandomGeneratorMersenne generator(11u);
    Vorel::SphericalRandomSampler sampler(generator);
    UniformBins bins(10);
    for (int i = 0; i < 100000; ++i) {
        const Vector d = sampler.getDirection();
        ASSERT_NEAR(Length(d), 1.0f, 1e-5f);
        // Archimedes: z is uniform on [-1, 1] for a uniform sphere point.
        bins.Add((d.z + 1) / 2, Azimuth01(d, Vector(1, 0, 0), Vector(0, 1, 0)));
    }
    EXPECT_LT(bins.ChiSquare(), ChiSquare99At001);
}

TEST(CosineHemisphericalRandomSampler, CosineWeightedAboutTheNormal) {
    RandomGeneratorMersenne generator(12u);
    Vorel::CosineHemisphericalRandomSampler sampler(generator);
    for (const Vector& n : TestNormals) {
        SCOPED_TRACE(testing::Message() << n.x << " " << n.y << " " << n.z);
        Vector t, b;
        Frame(n, t, b);
        UniformBins bins(10);
        const int count = 100000;
        double sumCos = 0;
        for (int i = 0; i < count; ++i) {
            const Vector d = sampler.getDirection(n);
            ASSERT_NEAR(Length(d), 1.0f, 1e-5f);
            // Rounding can lift the dot product of two unit vectors slightly above 1. The check
            // below allows an equally small error under the horizon.
            const double cosine = std::min(1.0f, Dot(d, n));
            ASSERT_GE(cosine, -1e-6);
            sumCos += cosine;
            // With density cos/pi, cos^2 is uniform on [0, 1].
            bins.Add(cosine * cosine, Azimuth01(d, t, b));
        }
        // Mean of cos is 2/3 with variance 1/18; five standard errors.
        EXPECT_NEAR(sumCos / count, 2.0 / 3.0, 5 * std::sqrt(1.0 / 18 / count));
        EXPECT_LT(bins.ChiSquare(), ChiSquare99At001);
    }
}

TEST(CosineHemisphericalRandomSampler, DrawOppositeTheNormalGivesTheNormal) {
    // u1 = 1 gives the sphere point (0, 0, -1), which cancels n exactly.
    FixedGenerator generator({1.0, 0.25});
    // The sampler normalises the sum of the normal and a point on the unit sphere. Here that sum
    // is the zero vector, which has no direction, so the normal itself must come back. The second
    // queued value is the azimuth, which has no effect at the pole.
    Vorel::CosineHemisphericalRandomSampler sampler(generator);
    EXPECT_EQ(sampler.getDirection(Vector(0, 0, 1)), Vector(0, 0, 1));
}

TEST(HemisphericalRandomSampler, UniformOverTheHemisphere) {
    RandomGeneratorMersenne generator(13u);
    Vorel::HemisphericalRandomSampler sampler(generator);
    for (const Vector& n : TestNormals) {
        SCOPED_TRACE(testing::Message() << n.x << " " << n.y << " " << n.z);
        Vector t, b;
        Frame(n, t, b);
        UniformBins bins(10);
        for (int i = 0; i < 100000; ++i) {
            const Vector d = sampler.getDirection(Normal(n));
            ASSERT_NEAR(Length(d), 1.0f, 1e-5f);
            const double cosine = std::min(1.0f, Dot(d, n));
            ASSERT_GE(cosine, -1e-6);
            // For a uniform hemisphere the cosine itself is uniform on [0, 1], by the same
            // argument as z on the sphere, so it is binned without squaring.
            bins.Add(cosine, Azimuth01(d, t, b));
        }
        EXPECT_LT(bins.ChiSquare(), ChiSquare99At001);
    }
}

TEST(ConicalRandomSampler, UniformInSolidAngleInsideTheCone) {
    RandomGeneratorMersenne generator(14u);
    // The parameter is the cosine of the half angle: -1 opens the cone to the whole sphere, 0 to a
    // hemisphere, and 0.99 leaves about 8 degrees. A cosine of 1 is tested separately because the
    // bin mapping divides by 1 - c.
    for (float c : {-1.0f, 0.0f, 0.8f, 0.99f}) {
        SCOPED_TRACE(c);
        Vorel::ConicalRandomSampler sampler(generator, c);
        UniformBins bins(10);
        for (int i = 0; i < 100000; ++i) {
            const Vector d = sampler.getDirection();
            ASSERT_NEAR(Length(d), 1.0f, 1e-5f);
            // The cone opens along -z, so the cosine with its axis is the negated z component. For
            // c = 0.8 a cosine of 0.9 maps to 0.5.
            const double cosine = -d.z;
            ASSERT_GE(cosine, c - 1e-6);
            // Uniform in solid angle: cos(theta) uniform on [c, 1].
            bins.Add((cosine - c) / (1 - c), Azimuth01(d, Vector(1, 0, 0), Vector(0, 1, 0)));
        }
        EXPECT_LT(bins.ChiSquare(), ChiSquare99At001);
    }
    // A cone without width has to return its axis on every draw, with no sideways component left
    // over from rounding.
    Vorel::ConicalRandomSampler pencil(generator, 1.0f);
    for (int i = 0; i < 100; ++i) {
        const Vector d = pencil.getDirection();
        EXPECT_FLOAT_EQ(d.z, -1.0f);
        EXPECT_EQ(d.x * d.x + d.y * d.y, 0.0f);
    }
}

TEST(SphereRandomSampler, PointsOnTheSurfaceWithOutwardNormals) {
    RandomGeneratorMersenne generator(15u);
    const Point centre(1, -2, 3);
    Vorel::SphereRandomSampler sampler(generator, centre, 2.5f);
    UniformBins bins(10);
    for (int i = 0; i < 100000; ++i) {
        const Vorel::SurfaceSample sample = sampler.getRandomSample();
        const Vector offset = sample.point - centre;
        ASSERT_NEAR(Length(offset), 2.5f, 1e-5f);
        // The offset divided by the radius is the unit outward direction, so a product of 1 proves
        // both that the normal is parallel to it and that it points away from the centre. An
        // inward normal would give -1.
        ASSERT_NEAR(Dot(sample.normal, offset / 2.5f), 1.0f, 1e-5f);
        bins.Add((sample.normal.z + 1) / 2,
                 Azimuth01(Vorel::AsVector(sample.normal), Vector(1, 0, 0), Vector(0, 1, 0)));
    }
    EXPECT_LT(bins.ChiSquare(), ChiSquare99At001);
}

TEST(HemisphereRandomSampler, PointsOnTheDomeCosineWeighted) {
    RandomGeneratorMersenne generator(16u);
    const Point centre(0, 1, 0);
    // The axis carries two settings: its direction orients the dome and its length, 2, is the
    // radius.
    const Vector axis(0, 0, 2);
    Vorel::HemisphereRandomSampler sampler(generator, centre, axis);
    const int count = 100000;
    double sumCos = 0;
    for (int i = 0; i < count; ++i) {
        const Vorel::SurfaceSample sample = sampler.getRandomSample();
        const Vector offset = sample.point - centre;
        ASSERT_NEAR(Length(offset), 2.0f, 1e-5f);
        ASSERT_GE(sample.normal.z, -1e-6f);
        ASSERT_NEAR(Dot(sample.normal, offset / 2.0f), 1.0f, 1e-5f);
        sumCos += sample.normal.z;
    }
    // Cosine weighting gives a mean of 2/3, where a uniform dome would give 1/2. The tolerance of
    // about 0.004 separates the two clearly.
    EXPECT_NEAR(sumCos / count, 2.0 / 3.0, 5 * std::sqrt(1.0 / 18 / count));
}

TEST(TriangleRandomSampler, WeightsFavourTheFirstVertex) {
    RandomGeneratorMersenne generator(17u);
    Vorel::TriangleRandomSampler::Attributes attributes;
    // The first attribute holds the vertex's barycentric basis vector, so it reads back the
    // weights; the others are positions that must follow the same weights.
    attributes[0] = {Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)};
    // With the weights w this attribute interpolates to (4 w.y, 4 w.z, 0), which ties it to the
    // weights read from the first one. The constant third attribute must stay at 1, since the
    // weights add up to 1.
    attributes[1] = {Vector(0, 0, 0), Vector(4, 0, 0), Vector(0, 4, 0)};
    attributes[2] = {Vector(1, 1, 1), Vector(1, 1, 1), Vector(1, 1, 1)};
    Vorel::TriangleRandomSampler sampler(generator, attributes);
    const int count = 100000;
    Vector sum;
    for (int i = 0; i < count; ++i) {
        const auto sample = sampler.getRandomSample();
        const Vector& w = sample[0];
        ASSERT_NEAR(w.x + w.y + w.z, 1.0f, 1e-6f);
        ASSERT_GE(std::min({w.x, w.y, w.z}), -1e-6f);
        ASSERT_NEAR(sample[1].x, 4 * w.y, 1e-5f);
        ASSERT_NEAR(sample[1].y, 4 * w.z, 1e-5f);
        ASSERT_NEAR(sample[2].x, 1.0f, 1e-5f);
        sum += w;
    }
    // E[u1] = 1/2 and E[u2 (1 - u1)] = 1/4; each weight's deviation is below 0.3.
    const double tolerance = 5 * 0.3 / std::sqrt(count);
    // Points uniform over the area would average 1/3 for each weight, so these means also
    // establish that the first vertex is favoured. The tolerance is about 0.005.
    EXPECT_NEAR(sum.x / count, 0.5, tolerance);
    EXPECT_NEAR(sum.y / count, 0.25, tolerance);
    EXPECT_NEAR(sum.z / count, 0.25, tolerance);
}

TEST(DisturbedNormalRandomSampler, TangentsFromTheTwoLargestComponents) {
    struct Case {
        Vector n, t, b;
    };
    // The tangent drops the smallest component of n, swaps the other two, negates one and
    // normalises: (0, 3, 4) becomes (0, -4, 3) / 5. The bitangent is n x t, once n is scaled to
    // unit length. On an axis two components tie for the smallest, and the first three rows fix
    // which one is dropped: y for the x axis, x for the other two.
    const Case cases[] = {
        {Vector(0, 0, 1), Vector(0, -1, 0), Vector(1, 0, 0)},
        {Vector(1, 0, 0), Vector(0, 0, 1), Vector(0, -1, 0)},
        {Vector(0, 1, 0), Vector(0, 0, 1), Vector(1, 0, 0)},
        {Vector(0, 3, 4), Vector(0, -0.8f, 0.6f), Vector(1, 0, 0)},  // x smallest
        {Vector(3, 0, 4), Vector(-0.8f, 0, 0.6f), Vector(0, -1, 0)}, // y smallest
        {Vector(3, 4, 0), Vector(-0.8f, 0.6f, 0), Vector(0, 0, 1)},  // z smallest
    };
    RandomGeneratorMersenne generator(18u);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n.x << " " << c.n.y << " " << c.n.z);
        Vorel::DisturbedNormalRandomSampler sampler(generator, c.n, 0.1f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(sampler.Tangent()[k], c.t[k], 1e-6f);
            EXPECT_NEAR(sampler.Bitangent()[k], c.b[k], 1e-6f);
        }
    }
}

TEST(DisturbedNormalRandomSampler, SpreadAndAngleShapeTheDisturbance) {
    RandomGeneratorMersenne generator(19u);
    const Vector n = Normalize(Vector(1, 2, 3));
    // Without spread the disturbance is zero and each draw must return the normal. The chosen n
    // has no zero component, so a comparison relative to the size of the values works for all
    // three.
    Vorel::DisturbedNormalRandomSampler still(generator, n, 0.0f);
    for (int i = 0; i < 100; ++i) {
        const Vector d = still.getRandomSample();
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(d[k], n[k]);
    }

    const Vector t(1, 0, 0), b(0, 1, 0), up(0, 0, 1);
    // Before the turn the disturbance lies along t only, because the second spread is 0. The
    // quarter turn carries it over to b, so a draw may have no component along t.
    Vorel::DisturbedNormalRandomSampler turned(generator, up, t, b, 1.0f, 0.0f, float(Pi / 2));
    double largestAlongB = 0;
    for (int i = 0; i < 1000; ++i) {
        const Vector d = turned.getRandomSample();
        ASSERT_NEAR(Length(d), 1.0f, 1e-5f);
        EXPECT_NEAR(Dot(d, t), 0.0f, 1e-6f);
        largestAlongB = std::max(largestAlongB, double(std::fabs(Dot(d, b))));
    }
    // Disc points reach |X| near 1, so the normal tilts up to 45 degrees towards b.
    EXPECT_GT(largestAlongB, 0.6);
    EXPECT_LE(largestAlongB, std::sqrt(0.5) + 1e-6);
}

TEST(PoissonDisk, PointsKeepTheirDistanceAcrossWrappedEdges) {
    const Vorel::PoissonDisk disk(1.0f, 512, 3u);
    ASSERT_EQ(disk.size(), 512u);
    const double radius = disk.Radius();
    // 512 disks of radius r/2 must fit in the unit torus: r is well below sqrt(4 / (512 pi)).
    EXPECT_GT(radius, 0.02);
    EXPECT_LT(radius, std::sqrt(4.0 / (512 * Pi)));
    // No two points of a unit torus are further apart than sqrt(0.5), so the start value of 2 is
    // replaced by the first pair.
    double closest = 2;
    for (std::size_t i = 0; i < disk.size(); ++i) {
        const Vorel::Point2& p = disk.Get(i);
        ASSERT_GE(p.x, 0.0f);
        ASSERT_LE(p.x, 1.0f);
        ASSERT_GE(p.y, 0.0f);
        ASSERT_LE(p.y, 1.0f);
        for (std::size_t j = i + 1; j < disk.size(); ++j) {
            const Vorel::Point2& q = disk.Get(j);
            double dx = std::fabs(double(p.x) - q.x), dy = std::fabs(double(p.y) - q.y);
            // The set tiles the plane, so the shorter way may cross an edge: x = 0.98 and x = 0.03
            // are 0.05 apart, not 0.95.
            dx = std::min(dx, 1 - dx);
            dy = std::min(dy, 1 - dy);
            closest = std::min(closest, std::sqrt(dx * dx + dy * dy));
        }
    }
    EXPECT_GE(closest, radius * (1 - 1e-5));
    // A point of the set is at distance zero from itself, so even a tiny distance is not exceeded.
    EXPECT_FALSE(disk.IsGreaterThanDistance(1e-12f, disk.Get(7)));
}

// The darts of a Mersenne twister seeded with seed, each kept when no point placed before lies
// nearer than the radius, wrapped copies included, tested against every point; after 1000 misses
// in a row the radius shrinks by 5%.
std::vector<Vorel::Point2> ThrowDartsAgainstEveryPoint(float side, std::size_t count,
                                                       std::uint32_t seed) {
    Vorel::RandomGeneratorMersenne generator(seed);
    std::vector<Vorel::Point2> points;
    // The first dart always stays, as there is nothing to compare it with. No two points of the
    // torus are further apart than 0.707 sides, so a second one fits only after seven shrinks,
    // when the radius is 0.95^7 = 0.698 sides.
    for (float radius = side; points.size() < count; radius *= 0.95f) {
        const float radiusSquared = radius * radius;
        for (int misses = 0; points.size() < count && misses < 1000;) {
            // y is drawn before x. Swapping the two would exchange the coordinates of each dart
            // and with them the expected set, even with the same seed.
            const float y = static_cast<float>(generator.getScalar(side));
            const float x = static_cast<float>(generator.getScalar(side));
            bool near = false;
            for (const Vorel::Point2& q : points)
                for (int i = -1; i <= 1 && !near; ++i)
                    for (int j = -1; j <= 1 && !near; ++j) {
                        // Tries the nine copies of q shifted by one side in each direction, which
                        // finds neighbours across edges and corners. The arithmetic stays in float
                        // because the results are compared exactly, and a dart near the limit
                        // could be judged differently in double.
                        const float dx = q.x + side * i - x;
                        const float dy = q.y + side * j - y;
                        // The comparison is strict, so a point exactly one radius away is kept.
                        near = dx * dx + dy * dy < radiusSquared;
                    }
            if (near) {
                ++misses;
            } else {
                points.emplace_back(x, y);
                misses = 0;
            }
        }
    }
    return points;
}

// Positions in pixels are read from the set by index, so a faster way of judging darts must keep
// every point where it was; seed 1 gives the image plane's set.
TEST(PoissonDisk, PlacesThePointsThatTestingEveryPointPlaces) {
    struct Case {
        float side;
        std::size_t count;
        std::uint32_t seed;
    };
    // Sides other than 1 show that distances and wrapping scale with the side, and the smaller
    // counts end at larger radii relative to it.
    const Case cases[] = {
        {1.0f, 512, 1u}, {1.0f, 512, 3u}, {1.0f, 512, 11u}, {2.5f, 150, 5u}, {0.25f, 40, 7u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " x " + std::to_string(c.count));
        const Vorel::PoissonDisk disk(c.side, c.count, c.seed);
        const std::vector<Vorel::Point2> expected =
            ThrowDartsAgainstEveryPoint(c.side, c.count, c.seed);
        ASSERT_EQ(disk.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Equality is exact on purpose. A single dart judged differently would change which
            // points are placed after it.
            ASSERT_EQ(disk.Get(i).x, expected[i].x) << i;
            ASSERT_EQ(disk.Get(i).y, expected[i].y) << i;
        }
    }
}

TEST(PoissonDisk, RejectsASideWithoutSize) {
    // NaN fails every ordered comparison and infinity passes a test for being positive, so
    // rejecting only values of 0 and below would let one or both through.
    for (float side : {0.0f, -1.0f, NAN, INFINITY})
        EXPECT_THROW(Vorel::PoissonDisk(side, 4, 1u), std::invalid_argument) << side;
}

// Image-plane positions are read from one set for the whole process, built by whichever thread
// asks first: what the thread generators gave before must not move a point.
TEST(PoissonDisk, ASeedGivesOneSetWhateverTheThreadGeneratorsHold) {
    Vorel::GlobalResetRandomSeeds(5u);
    const Vorel::PoissonDisk first(1.0f, 64, 9u);
    // Between the two sets the thread generators get another seed and lose a draw, so a disk that
    // took numbers from them would come out different.
    Vorel::GlobalResetRandomSeeds(6u);
    Vorel::GetThreadRandomGen().getScalar();
    const Vorel::PoissonDisk second(1.0f, 64, 9u);
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(first.Get(i).x, second.Get(i).x) << i;
        ASSERT_EQ(first.Get(i).y, second.Get(i).y) << i;
    }
    const Vorel::PoissonDisk other(1.0f, 64, 10u);
    EXPECT_NE(other.Get(0).x, first.Get(0).x) << "another seed, another set";
}

TEST(WeightedDistributionSet, PicksByCumulativeWeightAndSkipsEmptyEntries) {
    int objects[5] = {0, 1, 2, 3, 4};
    Vorel::WeightedDistributionSet<int> set;
    // size() is read before the entry is added, so it is the index of the new entry. Entries of
    // weight 0 count as well, which keeps objects and entries in step.
    for (float weight : {0.0f, 1.0f, 0.0f, 3.0f, 0.0f})
        set.Add(&objects[set.size()], weight);
    // Normalise returns the total from before the division. The cumulative weights are then 0,
    // 0.25, 0.25, 1 and 1.
    EXPECT_EQ(set.Normalise(), 4.0f);

    struct Case {
        float u;
        int object;
        float probability;
    };
    // A draw of 0 must skip the empty first entry, and a draw of 1 must stop at object 3 instead
    // of reaching the empty last one. The border value 0.25 still belongs to object 1. The
    // probability returned is the object's own share, not the cumulative one.
    const Case cases[] = {{0.0f, 1, 0.25f},  {0.1f, 1, 0.25f}, {0.25f, 1, 0.25f},
                          {0.26f, 3, 0.75f}, {0.9f, 3, 0.75f}, {1.0f, 3, 0.75f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        float probability = -1;
        EXPECT_EQ(*set.GetObjectAndRange(c.u, probability), c.object);
        EXPECT_FLOAT_EQ(probability, c.probability);
    }
}

TEST(WeightedDistributionSet, FrequenciesFollowTheWeights) {
    const std::vector<float> weights = {1, 7, 2, 0, 5, 0.5f, 4.5f, 0, 0, 10};
    // The second vector has its full size before any address is taken, because growing it later
    // would leave the set with dangling pointers. The weights add up to 30, with empty entries
    // between the others.
    std::vector<int> objects(weights.size());
    Vorel::WeightedDistributionSet<int> set;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        objects[i] = int(i);
        set.Add(&objects[i], weights[i]);
    }
    const float total = set.Normalise();
    RandomGeneratorMersenne generator(20u);
    const int count = 100000;
    std::vector<int> hits(weights.size());
    for (int i = 0; i < count; ++i) {
        float probability;
        const int chosen = *set.GetObjectAndRange(float(generator.getScalar()), probability);
        ASSERT_NEAR(probability, weights[chosen] / total, 1e-6f);
        ++hits[chosen];
    }
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const double p = weights[i] / total;
        // A hit count is binomial, so its deviation is sqrt(n p (1 - p)). Weight 10 of 30 expects
        // 33333 hits, give or take 745. For weight 0 the tolerance shrinks to 1e-9, and a single
        // hit fails.
        EXPECT_NEAR(hits[i], count * p, 5 * std::sqrt(count * p * (1 - p)) + 1e-9) << i;
    }
}

TEST(SphericalDistribution, OneSampleCoversTheWholeSphereUniformly) {
    Vorel::GlobalResetRandomSeeds(5u);
    // A lone sample has no neighbours to share the sphere with, so its patch is the whole sphere
    // wherever the sample lies.
    const Vorel::SphericalDistribution distribution({0.3f}, {1.0f}, {{2.0f}});
    ASSERT_TRUE(distribution.IsValid());
    // The total is the weight times the solid angle of the patch, here 2 * 4 pi.
    EXPECT_NEAR(distribution.TotalWeight(), 2 * 4 * Pi, 1e-5);
    UniformBins bins(10);
    for (int i = 0; i < 100000; ++i) {
        const Vector d = distribution.GetDirection();
        ASSERT_NEAR(Length(d), 1.0f, 1e-5f);
        bins.Add((d.z + 1) / 2, Azimuth01(d, Vector(1, 0, 0), Vector(0, 1, 0)));
    }
    EXPECT_LT(bins.ChiSquare(), ChiSquare99At001);
}

TEST(SphericalDistribution, PatchesGetTheirShareOfTheWeight) {
    Vorel::GlobalResetRandomSeeds(6u);
    // Polar samples at 0 and pi split the sphere at the equator; azimuth samples at 0 and pi
    // split it at pi/2, the last patch running on to 2 pi. Each weight multiplies its patch's
    // solid angle: pi/2 for phi below pi/2, 3 pi/2 above.
    const Vorel::SphericalDistribution distribution({0.0f, float(Pi)}, {0.0f, float(Pi)},
                                                    {{3.0f, 1.0f}, {0.0f, 4.0f}});
    // Upper and lower halves below pi/2, then above: 3 pi/2, pi/2, 0 and 6 pi of 8 pi.
    const double expected[4] = {3.0 / 16, 1.0 / 16, 0, 12.0 / 16};
    const int count = 100000;
    int hits[4] = {};
    for (int i = 0; i < count; ++i) {
        const Vector d = distribution.GetDirection();
        double phi = std::atan2(d.y, d.x);
        if (phi < 0)
            phi += 2 * Pi;
        // The outer index of the table is the azimuth and the inner one the polar angle, and the
        // hit index follows the same order. A direction at phi = 3 pi/2 below the equator counts
        // as 2 + 1 = 3, the patch of weight 4.
        ++hits[(phi < Pi / 2 ? 0 : 2) + (d.z > 0 ? 0 : 1)];
    }
    for (int k = 0; k < 4; ++k) {
        const double p = expected[k];
        EXPECT_NEAR(hits[k], count * p, 5 * std::sqrt(count * p * (1 - p)) + 1e-9) << k;
    }
}

TEST(SphericalDistribution, BadTablesAreRejected) {
    // The table needs at least one polar sample, a row per azimuth sample and a column per polar
    // sample. Each of the three calls breaks one of these rules.
    EXPECT_THROW(Vorel::SphericalDistribution({}, {0.0f}, {{}}), std::invalid_argument);
    EXPECT_THROW(Vorel::SphericalDistribution({0.0f, 1.0f}, {0.0f}, {{1.0f}}),
                 std::invalid_argument);
    EXPECT_THROW(Vorel::SphericalDistribution({0.0f}, {0.0f, 1.0f}, {{1.0f}}),
                 std::invalid_argument);
    // All weights being zero is no error at construction: the object reports that it is not valid,
    // and only a draw from it throws.
    const Vorel::SphericalDistribution dark({0.0f, 1.0f}, {0.0f}, {{0.0f, 0.0f}});
    EXPECT_FALSE(dark.IsValid());
    EXPECT_THROW(dark.GetDirection(), std::logic_error);
}

TEST(SphericalQuad, SolidAnglesAndHalfWayPatches) {
    // The solid angle is (cos thetaMin - cos thetaMax) * (phiMax - phiMin), which gives 2 * 2 pi
    // for the whole sphere and 1 * 1 for the patch after it.
    EXPECT_NEAR(Vorel::SphericalFunctionHelpers::ComputeSolidAngle(0, float(Pi), 0, float(2 * Pi)),
                4 * Pi, 1e-5);
    EXPECT_NEAR(Vorel::SphericalQuad(0, float(Pi / 2), 0, 1).SolidAngle(), 1.0, 1e-6);
    Vorel::SphericalQuad patch;
    // The arguments are the sample's own theta and phi, then those of its lower neighbour, then
    // those of its upper one. Each border lies halfway between the sample and that neighbour:
    // theta from (0.5 + 1) / 2 to (1 + 2) / 2, phi from (1 + 2) / 2 to (2 + 4) / 2.
    Vorel::SphericalFunctionHelpers::ComputeHalfWayPatch(1, 2, 0.5f, 1, 2, 4, patch);
    EXPECT_EQ(patch.thetaMin, 0.75f);
    EXPECT_EQ(patch.thetaMax, 1.5f);
    EXPECT_EQ(patch.phiMin, 1.5f);
    EXPECT_EQ(patch.phiMax, 3.0f);

    Vorel::GlobalResetRandomSeeds(8u);
    // The azimuth range ends below pi, so atan2 returns it directly, without adding a full turn.
    const Vorel::SphericalQuadRandomDirectionPicker picker(0.5f, 1.0f, 2.0f, 2.5f);
    for (int i = 0; i < 1000; ++i) {
        const Vector d = picker.GetDirection();
        const float theta = std::acos(d.z);
        const float phi = std::atan2(d.y, d.x);
        EXPECT_GE(theta, 0.5f - 1e-4f);
        EXPECT_LE(theta, 1.0f + 1e-4f);
        EXPECT_GE(phi, 2.0f - 1e-4f);
        EXPECT_LE(phi, 2.5f + 1e-4f);
    }
}

TEST(Stratified2DSampler, ConstantWeightGivesTheUniformDensity) {
    Vorel::GlobalResetRandomSeeds(9u);
    const Vorel::Stratified2DSampler sampler(16, -1, 3, 2, 2.5f, [](float, float) { return 7; });
    for (int i = 0; i < 10000; ++i) {
        float density = 0;
        const Vorel::Point2 p = sampler.GenerateSample(density);
        // The rectangle measures 4 by 0.5, so the density is 0.5 everywhere. The constant 7 must
        // cancel out, since only the ratio of the weights matters.
        ASSERT_FLOAT_EQ(density, 1.0f / (4 * 0.5f));
        ASSERT_GE(p.x, -1.0f);
        ASSERT_LE(p.x, 3.0f);
        ASSERT_GE(p.y, 2.0f);
        ASSERT_LE(p.y, 2.5f);
    }
}

TEST(Stratified2DSampler, DensityIntegratesAFunctionWithoutBias) {
    Vorel::GlobalResetRandomSeeds(10u);
    // Samples follow a + b, and the weight is 0 on the cells left of a = 1; the estimate of
    // the integral of a b over [1, 2] x [0, 1] (= 0.75) must still be unbiased.
    const Vorel::Stratified2DSampler sampler(
        8, 0, 2, 0, 1, [](float a, float b) { return a < 1 ? 0.0f : -(a + b); });
    // Eight columns over [0, 2] are 0.25 wide, so a = 1 is a cell border and no cell lies partly
    // in the excluded region. The negative sign in the weight function shows that the magnitude
    // counts: densities still have to be positive.
    const int count = 200000;
    double sum = 0, sumSquares = 0;
    for (int i = 0; i < count; ++i) {
        float density = 0;
        const Vorel::Point2 p = sampler.GenerateSample(density);
        ASSERT_GT(density, 0.0f);
        ASSERT_GE(p.x, 1.0f);
        // Dividing the integrand by the density makes its average an estimate of the integral. A
        // density that did not match the actual distribution of the samples would shift that
        // average.
        const double value = p.x * p.y / density;
        sum += value;
        sumSquares += value * value;
    }
    const double mean = sum / count;
    const double standardError = std::sqrt((sumSquares / count - mean * mean) / count);
    EXPECT_NEAR(mean, 0.75, 5 * standardError);
}

TEST(Stratified2DSampler, DensityOfAPointIsThatOfItsDraws) {
    Vorel::GlobalResetRandomSeeds(11u);
    const Vorel::Stratified2DSampler sampler(8, 0, 2, 0, 1,
                                             [](float a, float b) { return a < 1 ? 0.0f : a + b; });
    for (int i = 0; i < 1000; ++i) {
        float density = 0;
        const Vorel::Point2 p = sampler.GenerateSample(density);
        // The lookup must find the cell the sample was drawn from, even when the point has been
        // rounded close to a border.
        ASSERT_FLOAT_EQ(sampler.GetDensity(p), density);
    }
    EXPECT_EQ(sampler.GetDensity(Vorel::Point2(0.5f, 0.5f)), 0.0f) << "a cell of weight 0";
    // The upper corner would give cell index 8 in a grid of 8, so it has to be counted as part of
    // the last cell. A coordinate of NaN compares as neither inside nor outside and must still
    // give density 0.
    EXPECT_GT(sampler.GetDensity(Vorel::Point2(2, 1)), 0.0f) << "the far corner is inside";
    EXPECT_EQ(sampler.GetDensity(Vorel::Point2(2.01f, 0.5f)), 0.0f) << "outside";
    EXPECT_EQ(sampler.GetDensity(Vorel::Point2(1.5f, std::nanf(""))), 0.0f);
}

TEST(Stratified2DSampler, BadSettingsAreRejected) {
    const Vorel::Stratified2DSampler::WeightFunction empty;
    // Calling an empty std::function throws bad_function_call, and the constructor lets it
    // through. A grid without cells and one whose weights are all zero are refused as invalid
    // arguments, the latter because there is nothing to normalise by.
    EXPECT_THROW(Vorel::Stratified2DSampler(4, 0, 1, 0, 1, empty), std::bad_function_call);
    EXPECT_THROW(Vorel::Stratified2DSampler(0, 0, 1, 0, 1, [](float, float) { return 1; }),
                 std::invalid_argument);
    EXPECT_THROW(Vorel::Stratified2DSampler(4, 0, 1, 0, 1, [](float, float) { return 0; }),
                 std::invalid_argument);
}

TEST(Stratified2DSampler, PrintsItsSettingsAndWeights) {
    // The weight is taken at the centre of each cell, so the left column shows b = 2.25 and 2.75.
    // The -1 of the right column is stored as 1.
    const Vorel::Stratified2DSampler sampler(2, 0, 1, 2, 3,
                                             [](float a, float b) { return a < 0.5f ? b : -1; });
    std::ostringstream out;
    out << sampler;
    // Nothing separates the entries, so the tail reads as 0,0 :2.25 then 1,0 :1 then 0,1 :2.75
    // then 1,1 :1. The first index, along a, runs fastest.
    EXPECT_EQ(out.str(), "stratified samplera: 0 1b: 2 3sampling rate: 2"
                         "0,0 :2.251,0 :10,1 :2.751,1 :1");
}

} // namespace
