# The tracked C and C++ files, NUL-separated (sourced by test.sh and format.sh).
cxx_sources() {
  git ls-files -z -- '*.c' '*.cpp' '*.h' '*.inc'
}
