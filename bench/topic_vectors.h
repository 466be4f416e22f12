// The vector law of the vector benchmarks: unit vectors that share one direction, as sentence embeddings do
// (random pairs at a cosine near 0.8), in topics of 2,000 chunks:
// v = normalize(m + 0.4·c + noise·z/√384) with m the common direction, c the topic's centre and z Gaussian noise
// (0.3 for a stored chunk; about 0.54 puts a new point at the distance of a short question from its passages).
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace bench_vectors {

using Vec = std::vector<float>;

inline constexpr std::size_t dimension = 384;
inline constexpr std::size_t topic_size = 2000;

inline void normalize(Vec& v) {
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    const auto norm = static_cast<float>(std::sqrt(sum));
    for (auto& x : v) x /= norm;
}

inline float dot(const Vec& a, const Vec& b) {
    float sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// One topic per 2,000 of `chunks` (at least one), each drawn from the same seeded stream.
class TopicSpace {
public:
    explicit TopicSpace(std::size_t chunks) : mean_(dimension) {
        std::mt19937 rng(5);
        std::normal_distribution<float> normal;
        for (auto& x : mean_) x = normal(rng);
        normalize(mean_);
        for (std::size_t t = 0; t < std::max<std::size_t>(1, chunks / topic_size); ++t) {
            Vec c(dimension);
            for (auto& x : c) x = normal(rng);
            normalize(c);
            centres_.push_back(std::move(c));
        }
    }
    std::size_t topics() const { return centres_.size(); }
    Vec point(std::mt19937& rng, std::size_t topic, float noise) const {
        std::normal_distribution<float> normal(0.0F, noise / std::sqrt(float(dimension)));
        Vec v(dimension);
        for (std::size_t i = 0; i < dimension; ++i) v[i] = mean_[i] + 0.4F * centres_[topic][i] + normal(rng);
        normalize(v);
        return v;
    }

private:
    Vec mean_;
    std::vector<Vec> centres_;
};

}  // namespace bench_vectors
