// A BMAT owned by a test: made with CreateBMAT, freed with DeleteBMAT.
#pragma once

#include <cstddef>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "lumisign.h"

namespace lumisign::test {

// Move-only, so that one object frees each BMAT; after a move the source holds null and can only
// be destroyed.
class Matrix {
  public:
    Matrix(int rows, int cols, unsigned char fill = 0) {
        CreateBMAT(&mat_, rows, cols);
        if (mat_ == nullptr || mat_->data == nullptr || rows <= 0 || cols <= 0) {
            throw std::runtime_error("cannot create the test matrix");
        }
        // Relies on the rows lying back to back from data[0], as Random, Clone and bytes do: a 3
        // by 4 matrix is one run of 12 bytes.
        std::memset(mat_->data[0], fill, size());
    }
    // Bytes from a fixed seed, so that every run sees the same matrix.
    static Matrix Random(int rows, int cols, unsigned seed) {
        Matrix m(rows, cols);
        std::mt19937 engine(seed);
        for (std::size_t i = 0; i < m.size(); ++i) {
            m.mat_->data[0][i] = static_cast<unsigned char>(engine() & 0xFF);
        }
        return m;
    }
    ~Matrix() {
        // Null after a move, or when a test cleared the pointer through slot().
        if (mat_ != nullptr) {
            DeleteBMAT(mat_);
        }
    }
    Matrix(Matrix&& other) noexcept : mat_(other.mat_) { other.mat_ = nullptr; }
    Matrix& operator=(Matrix&&) = delete;
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    Matrix Clone() const {
        Matrix copy(mat_->rows, mat_->cols);
        std::memcpy(copy.mat_->data[0], mat_->data[0], size());
        return copy;
    }

    BMAT* get() const { return mat_; }
    // Lets a callee free or replace the matrix through the pointer. Whatever it leaves there is
    // freed by the destructor, so it must be null or a live BMAT.
    BMAT** slot() { return &mat_; }
    int rows() const { return mat_->rows; }
    int cols() const { return mat_->cols; }
    std::size_t size() const {
        // Both factors are widened first, so the product is not computed in int.
        return static_cast<std::size_t>(mat_->rows) * static_cast<std::size_t>(mat_->cols);
    }
    // Row first, then column, with no bounds check.
    unsigned char& at(int y, int x) { return mat_->data[y][x]; }
    unsigned char at(int y, int x) const { return mat_->data[y][x]; }
    std::vector<unsigned char> bytes() const {
        return std::vector<unsigned char>(mat_->data[0], mat_->data[0] + size());
    }

  private:
    BMAT* mat_ = nullptr;
};

}  // namespace lumisign::test
