// The index benches' text: 3,000 made-up Spanish-looking words from a fixed seed, so every run and every bench
// searches the same corpus.
#pragma once

#include <random>
#include <string>
#include <vector>

inline std::vector<std::string> made_up_words() {
    std::mt19937 rng(7);
    const char* syllables[] = {"ra", "mo", "ven", "tas", "in", "for", "me", "pre", "su", "pues", "to", "cla",
                               "se", "re", "u", "nion", "pa", "dres", "cur", "so", "plan", "es", "co", "lar"};
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        for (int s = 2 + int(rng() % 3); s > 0; --s) w += syllables[rng() % 24];
        words.push_back(w);
    }
    return words;
}
