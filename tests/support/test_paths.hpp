#pragma once
// Where a test program finds the repository and its own data folder.
//
// Both are absolute paths written by the build into one generated source per
// test program (cmake/Arborix.cmake), and this header is included ahead of every
// test source. Keeping the paths out of the compiler's command line lets the
// compiler cache reuse every other object in another checkout of the sources.
// Constant-initialised, so they may be read during static initialisation.

namespace arborix::test_paths {
extern const char* const source_dir;  // the repository root
extern const char* const data_dir;    // the calling test folder's data/
}  // namespace arborix::test_paths

#define ARBORIX_SOURCE_DIR (::arborix::test_paths::source_dir)
#define ARBORIX_TEST_DATA_DIR (::arborix::test_paths::data_dir)
