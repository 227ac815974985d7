#pragma once

namespace nuv::fft {

// One complex sample: two floats, real part first, so that a buffer of them has
// the interleaved layout every spectrum of this library uses.
struct Complex {
  float re;
  float im;
};

static_assert(sizeof(Complex) == 2 * sizeof(float));

// Written out by hand: std::complex<float> multiplication goes through the
// library's NaN-recovery path unless fast-math is on, which we never use.
inline Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
inline Complex operator*(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Complex operator*(Complex a, float s) { return {a.re * s, a.im * s}; }
inline Complex conj(Complex a) { return {a.re, -a.im}; }

}  // namespace nuv::fft
