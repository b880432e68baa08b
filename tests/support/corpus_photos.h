// The photos under tests/data/photos: every colour one and the grey sudoku.
#pragma once

namespace lumisign::test {

inline constexpr const char* kCorpusPhotos[] = {"HappyFish.png", "baboon.png", "board.png",
                                                "building.png",  "fruits.png", "pca_test1.png",
                                                "smarties.png",  "sudoku.png"};

}  // namespace lumisign::test
